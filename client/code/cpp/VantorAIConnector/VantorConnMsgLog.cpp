/*
 * Writes connector errors and whole messages to the shared logger; DumpMessage walks the element
 * list only when its level is enabled, and accepts a null message.
 */
#include "VantorConnMsgLog.h"

#include "ConnProtocolLog.h"
#include "Logger.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

// The text goes in as an argument, not as the format.
void ConnLogError(const wchar_t* text) { logger->Error(L"%1", text); }

void DumpMessage(const ConnMsg* message, int level)
{
    if (!logger->IsEnabled(level))
        return;
    // A null message and a kind without a word both end up as "Invalid message header".
    const wchar_t* word = message ? KindWord(message->GetKind()) : nullptr;
    const wchar_t* name = message ? message->GetName() : nullptr;
    logger->Log(level, L"%1 [%2]", word ? word : L"Invalid message header", name ? name : L"NULL");
    for (const ConnMsgElement* e = message ? message->GetFirstElement() : nullptr; e; e = e->next)
        logger->Log(level, L"%1%2%3", e->name, L":", e->value);
    logger->Log(level, L"END");
}

}  // namespace lumivale
