#include "MailFooterSend.h"

#include <random>
#include <utility>

#include "BoundaryGuard.h"
#include "Logger.h"
#include "MailFooter.h"
#include "UiThreadCalls.h"
#include "VantorConnMsgProtocol.h"

namespace lumivale {
namespace mail {

FooterWaitBounds g_footerWaitBounds;

namespace {

Logger* const logger = Logger::GetInstance();

const wchar_t kFooterEventPrefix[] = L"LumivaleEmailItemFooterEvent";

void ApplyFooter(int format, const AutomationObject& mailItem, const std::wstring& footer)
{
    if (!mailItem.GetBool(L"Saved"))
        mailItem.Call(L"Save");
    const wchar_t* property = format == kFormatPlain ? L"Body" : L"HTMLBody";
    const FooterInsertion insertion = InsertFooter(format, mailItem.GetText(property), footer);
    switch (insertion.placement) {
    case FooterPlacement::Inserted:
        mailItem.Put(property, _bstr_t(insertion.body.c_str()));
        break;
    case FooterPlacement::NoEndOfBody:
        // The body is the user's mail and logs are uploaded: only its length is logged. The old
        // footers are gone from it all the same: no footer of an earlier send goes out again.
        logger->Error(L"Attempting to insert footer, but could not find end of body (</body>) tag. Email body length is %1!d!",
                      static_cast<int>(insertion.body.size()));
        mailItem.Put(property, _bstr_t(insertion.body.c_str()));
        break;
    case FooterPlacement::UnknownFormat:
        logger->Warn(L"Unknown email format (olFormatUnspecified, or default case statement)");
        break;
    }
    if (!mailItem.GetBool(L"Saved"))
        mailItem.Call(L"Save");
}

}  // namespace

FooterWaitResult WaitForFooterReply(HANDLE replyEvent, const std::function<bool()>& connected, const FooterWaitBounds& bounds,
                                    const std::wstring& exchangeId, UiThreadCalls* served)
{
    const DWORD sent = ::GetTickCount();
    for (;;) {
        // One slice; the calls run meanwhile do not lengthen it.
        const DWORD sliceStart = ::GetTickCount();
        DWORD result;
        for (;;) {
            const HANDLE callWaiting = served ? served->CallWaiting() : nullptr;
            const HANDLE waits[] = {replyEvent, callWaiting};
            const DWORD spent = ::GetTickCount() - sliceStart;
            result = ::WaitForMultipleObjects(callWaiting ? 2 : 1, waits, FALSE, spent >= bounds.sliceMs ? 0 : bounds.sliceMs - spent);
            if (result != WAIT_OBJECT_0 + 1)
                break;
            served->RunWaitingCalls();
        }
        if (result == WAIT_OBJECT_0) {
            logger->Debug(L"Received footer request reply message with exchange id %1", exchangeId);
            return FooterWaitResult::Replied;
        }
        if (result == WAIT_FAILED) {
            logger->Error(L"Failure returned on WaitForSignleObject in SendAndWaitForReturnMsg %1!d!", static_cast<int>(result));
            return FooterWaitResult::Failed;
        }
        if (result == WAIT_TIMEOUT && !connected()) {
            logger->Warn(L"Detect Outlook is not connected to vantor while waiting for footer request reply message with exchange id %1",
                         exchangeId);
            return FooterWaitResult::GaveUp;
        }
        if ((static_cast<uint64_t>(::GetTickCount() - sent) + 500) / 1000 >= bounds.limitSeconds) {
            logger->Warn(L"Outlook times out while waiting for footer request reply message with exchange id %1", exchangeId);
            return FooterWaitResult::GaveUp;
        }
    }
}

void ApplyFooterReply(const ConnMsg* reply, int format, const AutomationObject& mailItem, bool& cancel)
{
    const FooterReply answer = ReadFooterReply([reply](const std::wstring& name, std::wstring& value) {
        const wchar_t* found = nullptr;
        GetMsgElementValue(reply, name.c_str(), found);
        if (!found)
            return false;
        value = found;
        return true;
    });
    if (answer.kind == FooterReplyKind::CancelSend)
        cancel = true;
    else if (answer.kind == FooterReplyKind::Footer && !answer.footer.empty())
        BOUNDARY_GUARD([&] { ApplyFooter(format, mailItem, answer.footer); });
}

std::wstring MakeFooterEventName()
{
    static std::mt19937 random(static_cast<unsigned>(::GetTickCount() ^ ::GetCurrentProcessId()));
    const uint32_t second = static_cast<uint32_t>(random()) | ::GetCurrentThreadId();  // the random number paired with the thread id first
    const uint32_t first = ::GetCurrentProcessId() | static_cast<uint32_t>(random());
    return kFooterEventPrefix + std::to_wstring(static_cast<int32_t>(first)) + std::to_wstring(static_cast<int32_t>(second));
}

}  // namespace mail
}  // namespace lumivale

bool GetMsgElementValue(const lumivale::ConnMsg* message, const wchar_t* name, const wchar_t*& value)
{
    value = message && name && message->GetFirstElement() ? message->GetElementValue(name) : nullptr;
    return true;
}

namespace lumivale {
namespace mail {

// The operations of the send-item access trace under the add-in's name, as the logs know them.

bool FooterExchange::ObtainSendItemAccess()
{
    TraceScope trace("CVantorMailPlug::ObtainSendItemAccess");
    m_lock.Enter();
    return true;
}

bool FooterExchange::ReleaseSendItemAccess()
{
    TraceScope trace("CVantorMailPlug::ReleaseSendItemAccess");
    m_lock.Leave();
    return true;
}

void FooterExchange::CloseSendItemMutex(const PendingFooter* send)
{
    TraceScope trace("CVantorMailPlug::CloseSendItemMutex");
    // The lock stays; what must go with the send is every way the reader thread could still reach it.
    SendItemAccess access(*this);
    if (m_pending == send)
        m_pending = nullptr;
}

bool FooterExchange::ReplyExchangeIdMatching(const ConnMsg* message)
{
    TraceScope trace("CVantorMailPlug::ReplyExchangeIdMatching");
    if (!message)
        return false;
    SendItemAccess access(*this);
    return m_pending && m_pending->Awaits(message);
}

bool FooterExchange::HandleEmailItemFooterReplyMsg(UniqueConnMsg& message)
{
    TraceScope trace("CVantorMailPlug::HandleEmailItemFooterReplyMsg");
    if (!message)
        return true;
    SendItemAccess access(*this);
    // Matched again under this hold: the send may have given up (or the next one begun) since the
    // reader thread asked. A reply nobody waits for any more stays with the caller, which frees it.
    if (m_pending && m_pending->Awaits(message.get()))
        m_pending->HandOver(std::move(message));
    return true;
}

void FooterExchange::SetPendingSendItem(PendingFooter* send)
{
    m_pending = send;
}

bool PendingFooter::Awaits(const ConnMsg* message) const
{
    return message && message->GetName() && !exchangeId.empty() && exchangeId == message->GetName();
}

void PendingFooter::HandOver(UniqueConnMsg message)
{
    TraceScope trace("CVantorOutlookItem::SetReturnMsg");
    if (!message)
        return;
    reply = std::move(message);  // a reply stored before for the same exchange is freed
    if (!event || !::SetEvent(event.get()))
        logger->Error(L"Failed to set EmailItem event");
}

}  // namespace mail
}  // namespace lumivale
