#include "MailFooterSend.h"

#include <random>
#include <utility>

#include "BoundaryGuard.h"
#include "Logger.h"
#include "MailFooter.h"
#include "UiThreadCalls.h"
#include "VantorConnMsgProtocol.h"
#include "VantorMailPlug.h"
#include "VantorOutlookItem.h"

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

namespace {

// Holds the add-in's send-item access for a scope.
class SendItemAccess {
public:
    explicit SendItemAccess(CVantorMailPlug& addin) : m_addin(addin), m_held(addin.ObtainSendItemAccess()) {}
    ~SendItemAccess()
    {
        if (m_held)
            m_addin.ReleaseSendItemAccess();
    }
    SendItemAccess(const SendItemAccess&) = delete;
    SendItemAccess& operator=(const SendItemAccess&) = delete;

private:
    CVantorMailPlug& m_addin;
    bool m_held;
};

}  // namespace

// The send-item access is a lock of the add-in, made with it and gone with it: it always exists,
// and a wait for it cannot time out.
bool CVantorMailPlug::ObtainSendItemAccess()
{
    lumivale::TraceScope trace("CVantorMailPlug::ObtainSendItemAccess");
    m_sendItemLock.Enter();
    return true;
}

bool CVantorMailPlug::ReleaseSendItemAccess()
{
    lumivale::TraceScope trace("CVantorMailPlug::ReleaseSendItemAccess");
    m_sendItemLock.Leave();
    return true;
}

void CVantorMailPlug::CloseSendItemMutex(const CVantorOutlookItem* item)
{
    lumivale::TraceScope trace("CVantorMailPlug::CloseSendItemMutex");
    // The lock stays; what must go with the item is every way the reader thread could still reach it.
    SendItemAccess access(*this);
    if (m_pendingSendItem == item)
        m_pendingSendItem = nullptr;
}

bool CVantorMailPlug::ReplyExchangeIdMatching(const lumivale::ConnMsg* message)
{
    lumivale::TraceScope trace("CVantorMailPlug::ReplyExchangeIdMatching");
    if (!message)
        return false;
    SendItemAccess access(*this);
    return m_pendingSendItem && m_pendingSendItem->ReplyExchangeIdMatching(message);
}

bool CVantorMailPlug::HandleEmailItemFooterReplyMsg(lumivale::UniqueConnMsg& message)
{
    lumivale::TraceScope trace("CVantorMailPlug::HandleEmailItemFooterReplyMsg");
    if (!message)
        return true;
    SendItemAccess access(*this);
    // Matched again under this hold: the send may have given up (or the next one begun) since the
    // reader thread asked. A reply nobody waits for any more stays with the caller, which frees it.
    if (m_pendingSendItem && m_pendingSendItem->ReplyExchangeIdMatching(message.get()))
        m_pendingSendItem->SetReturnMsg(std::move(message));
    return true;
}

void CVantorMailPlug::SetPendingSendItem(CVantorOutlookItem* item)
{
    m_pendingSendItem = item;
}

CVantorOutlookItem::~CVantorOutlookItem()
{
    if (m_sendFlag && m_owner)
        m_owner->CloseSendItemMutex(this);
}

bool CVantorOutlookItem::ReplyExchangeIdMatching(const lumivale::ConnMsg* message) const
{
    return message && message->GetName() && !m_exchangeId.empty() && m_exchangeId == message->GetName();
}

bool CVantorOutlookItem::SetReturnMsg(lumivale::UniqueConnMsg message)
{
    lumivale::TraceScope trace("CVantorOutlookItem::SetReturnMsg");
    if (!message)
        return true;
    m_reply = std::move(message);  // a reply stored before for the same exchange is freed
    if (!m_footerEvent || !::SetEvent(m_footerEvent.get()))
        lumivale::Logger::GetInstance()->Error(L"Failed to set EmailItem event");
    return true;
}

void CVantorOutlookItem::ResetSendItemSyncObjects()
{
    lumivale::TraceScope trace("CVantorOutlookItem::ResetSendItemSyncObjects");
    SendItemAccess access(*m_owner);
    m_owner->SetPendingSendItem(nullptr);
    m_exchangeId.clear();
}

bool CVantorOutlookItem::SendAndHandleFooterMsg(lumivale::UniqueConnMsg request, bool& cancel)
{
    lumivale::TraceScope trace("CVantorOutlookItem::SendAndHandleFooterMsg");
    lumivale::Logger* const logger = lumivale::Logger::GetInstance();
    cancel = false;
    lumivale::CVantorConnector* connector = GetConnector();
    if (!connector) {
        logger->Warn(L"Cannot send footer request message - pConnector is NULL");
        return true;
    }
    m_reply.reset();
    if (!request || !m_mailItem || !m_owner) {
        logger->Warn(L"Invalid mailItem");
        return true;
    }
    const std::wstring exchangeId = request->GetName() ? request->GetName() : L"";
    if (exchangeId.empty()) {
        logger->Error(L"Invalid message");
        return true;
    }
    const int format = GetBodyFormat();
    if (format == lumivale::mail::kFormatUnspecified) {
        logger->Warn(L"Cannot handle message body format of olFormatUnspecified.");
        return true;
    }
    if (m_footerEvent) {
        if (!::ResetEvent(m_footerEvent.get())) {
            logger->Error(L"Failed to reset the email item event");
            return false;
        }
    } else {
        m_footerEvent.reset(::CreateEventW(nullptr, FALSE, FALSE, lumivale::mail::MakeFooterEventName().c_str()));
        if (!m_footerEvent) {
            logger->Error(L"Failed to create email item event");
            return false;
        }
    }

    // The send is pending with its exchange id before the request can be answered.
    m_sendFlag = true;
    {
        SendItemAccess access(*m_owner);
        m_owner->SetPendingSendItem(this);
        m_exchangeId = exchangeId;
    }
    logger->Debug(L"Footer request message with exchange id %1 is on the way", exchangeId);
    if (!connector->SendAddInEventMsg(request.release())) {
        ResetSendItemSyncObjects();
        logger->Error(L"Failed to send and wait for reply on EmailFooterRequested msg");
        return false;
    }
    const lumivale::mail::FooterWaitResult waited = lumivale::mail::WaitForFooterReply(
        m_footerEvent.get(), [this] { return m_owner->ConnectedToVantor(); }, lumivale::mail::g_footerWaitBounds, exchangeId,
        m_owner->UiCalls());
    ResetSendItemSyncObjects();
    // Nothing is handed over any more: the reply stored, if one came, is this thread's.
    const lumivale::UniqueConnMsg reply = std::move(m_reply);
    if (waited == lumivale::mail::FooterWaitResult::Failed)
        return false;
    if (waited != lumivale::mail::FooterWaitResult::Replied || !reply)
        return true;
    lumivale::mail::ApplyFooterReply(reply.get(), format, m_mailItem, cancel);
    return true;
}
