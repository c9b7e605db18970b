// Building and sending the menu exchange's messages through a connector; the texts of the
// failures name the step that the connector refused.
#include "menu.h"

#include <algorithm>

#include "Logger.h"
#include "RuntimeError.h"

namespace lumivale {

// Fetched during this file's dynamic initialisation, so the logging here must not be used from
// initialisers that may run before it.
static Logger* const logger = Logger::GetInstance();

void MenuLogDebug(const wchar_t* templ, const std::wstring& insert) { logger->Debug(templ, insert); }

namespace {

// The two menu messages differ in their event word and the element that carries the id.
struct MenuMessageKind {
    const wchar_t* event;
    const wchar_t* idElement;
    // The last three members are the exception texts for a refused creation, a refused "Event"
    // element and a refused id element, in the order in which the steps run.
    const char* createRefused;
    const char* eventRefused;
    const char* idRefused;
};

const char MessageRefused[] = "runtime_error : pSendMsg != NULL";
// The initialisers are positional, and MenuShowRequest copies pointers out of this object, so it
// has to stay defined above that one.
const MenuMessageKind MenuShow = {
    VANTOR_MSGELEMENT_MENUSHOW_COMMAND, VANTOR_MSGELEMENT_MENUID_NAME, MessageRefused,
    "runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_EVENT_NAME, VANTOR_MSGELEMENT_MENUSHOW_COMMAND)",
    "runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_MENUID_NAME, id.c_str())"};
// The request that waits for its menu names the missing message after its own variable.
const MenuMessageKind MenuShowRequest = {MenuShow.event, MenuShow.idElement, "runtime_error : pSendMessage != NULL",
                                         MenuShow.eventRefused, MenuShow.idRefused};
const MenuMessageKind MenuInvoke = {
    VANTOR_MSGELEMENT_MENUINVOKE, VANTOR_MSGELEMENT_MENU_INVOKE_ID, MessageRefused,
    "runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_EVENT_NAME, VANTOR_MSGELEMENT_MENUINVOKE)",
    "runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_MENU_INVOKE_ID, id.c_str())"};

// Creates the request, then adds the event word, the id, the folder and the files in that order.
// The message has an owner from its creation on, so a throw at a later step does not leak it; on
// success the ownership passes to the caller.
UnsentMessage BuildMenuMessage(const MenuMessageKind& kind, IAddinConnector* lpVantorConnector, const std::wstring& id,
                               const std::wstring& directory, const std::vector<std::wstring>& filenames)
{
    CHECK_ARGUMENT(lpVantorConnector);
    // The temporary string from MakeUniqueName lives until the end of this full expression, so its
    // c_str() is valid during CreateMessage.
    UnsentMessage message(lpVantorConnector->CreateMessage(REQ, lpVantorConnector->MakeUniqueName().c_str()),
                          {lpVantorConnector});
    ConnMsg* const pSendMsg = message.get();
    if (!pSendMsg)
        THROW_RUNTIME_ERROR(kind.createRefused);
    if (!lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_EVENT_NAME, kind.event))
        THROW_RUNTIME_ERROR(kind.eventRefused);
    if (!lpVantorConnector->AddMessageElement(pSendMsg, kind.idElement, id.c_str()))
        THROW_RUNTIME_ERROR(kind.idRefused);
    if (!directory.empty())
        CHECK_RUNTIME(lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_FILE_ROOT, directory.c_str()));
    for (size_t i = 0; i < filenames.size(); ++i) {
        // Numbering starts at 1: filenames[0] travels as "File1", filenames[1] as "File2".
        const std::wstring elementName = L"File" + std::to_wstring(i + 1);
        const wchar_t* const acElementName = elementName.c_str();
        CHECK_RUNTIME(lpVantorConnector->AddMessageElement(pSendMsg, acElementName, filenames[i].c_str()));
    }
    return message;
}

// Sending without a connection is skipped without a word: the caller asks again later.
void SendMenuMessage(const MenuMessageKind& kind, IAddinConnector* lpVantorConnector, const std::wstring& id,
                     const std::wstring& directory, const std::vector<std::wstring>& filenames)
{
    bool connected = false;
    // The order matters: the pointer is tested before it is used, and connected counts only when
    // IsConnected itself succeeded.
    if (!lpVantorConnector || !lpVantorConnector->IsConnected(connected) || !connected)
        return;
    // release() ends this function's ownership before the send, so the message is not deleted here
    // even when the send fails and the check throws.
    ConnMsg* const pSendMessage = BuildMenuMessage(kind, lpVantorConnector, id, directory, filenames).release();
    CHECK_RUNTIME(lpVantorConnector->SendAddInEventMsg(pSendMessage));
}

}  // namespace

UnsentMessage BuildMenuShowMessage(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                                   const std::vector<std::wstring>& filenames)
{
    return BuildMenuMessage(MenuShow, connector, id, directory, filenames);
}

UnsentMessage BuildMenuInvokeMessage(IAddinConnector* connector, const std::wstring& id,
                                     const std::wstring& directory, const std::vector<std::wstring>& filenames)
{
    return BuildMenuMessage(MenuInvoke, connector, id, directory, filenames);
}

// Checks the arguments, empties the description, sends the request and blocks until a reply or the
// time-out, then parses the reply into this object.
bool MenuDescription::RequestForFiles(IAddinConnector* connector, const std::wstring& menuId,
                                      const std::wstring& directory, const std::vector<std::wstring>& filenames,
                                      unsigned long timeoutMs)
{
    using std::find;
    using std::wstring;
    // The argument checks come before the clearing, so a call that throws here leaves the previous
    // menu in place.
    CHECK_ARGUMENT(!directory.empty());
    CHECK_ARGUMENT(!filenames.empty());
    // Looks for an empty string among the names; reaching the end means that there is none.
    CHECK_ARGUMENT(find(filenames.begin(), filenames.end(), wstring()) == filenames.end());
    // Emptied before the connection test, so that each false return below leaves no stale menu,
    // and because ParseMenuResponse throws on a description that is not empty.
    items.clear();
    hasToolbar = false;
    bool connected = false;
    if (!connector || !connector->IsConnected(connected) || !connected)
        return false;
    UnsentMessage pSendMessage = BuildMenuMessage(MenuShowRequest, connector, menuId, directory, filenames);
    ConnMsg* received = nullptr;
    // The connector takes the request whether or not an answer comes, hence release() and no
    // deletion afterwards.
    const bool answered = connector->SendAndWaitForReply(pSendMessage.release(), timeoutMs, received);
    // Wrapped straight after the wait, so the reply is freed on every way out, also when parsing
    // throws.
    const UniqueConnMsg reply(received, {connector});
    // A link that broke meanwhile is answered by the connector itself with an error: no menu.
    if (!answered || !reply || reply->GetKind() == ERR) {
        // The same line is logged for an error reply as for a time-out.
        logger->Warn(L"timeout waiting for menu");
        return false;
    }
    // A reply without usable "Item" elements still returns true, with an empty description;
    // callers that need items have to test IsEmpty.
    ParseMenuResponse(*this, *reply);
    return true;
}

void SendMenuShowEvent(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                       const std::vector<std::wstring>& filenames)
{
    // The id travels in the "MenuId" element and names a menu.
    SendMenuMessage(MenuShow, connector, id, directory, filenames);
}

void SendMenuInvokeEvent(IAddinConnector* connector, const std::wstring& id, const std::wstring& directory,
                         const std::vector<std::wstring>& filenames)
{
    // Here the id travels in the "ID" element and names the chosen item, not the menu.
    SendMenuMessage(MenuInvoke, connector, id, directory, filenames);
}

}  // namespace lumivale
