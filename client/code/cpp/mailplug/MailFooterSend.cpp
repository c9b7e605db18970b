#include "MailFooterSend.h"

#include <random>
#include <utility>

#include "BoundaryGuard.h"
#include "Logger.h"
#include "MailFooter.h"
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

void FooterReplyExchange::Publish(const std::wstring& exchangeId, HANDLE replyEvent)
{
    CriticalSectionLock hold(m_lock);
    m_exchangeId = exchangeId;
    m_replyEvent = replyEvent;
    m_reply.reset();
}

bool FooterReplyExchange::HandOver(UniqueConnMsg& reply)
{
    CriticalSectionLock hold(m_lock);
    if (!reply || m_exchangeId.empty() || !reply->GetName() || m_exchangeId != reply->GetName())
        return false;
    m_reply = std::move(reply);
    if (!::SetEvent(m_replyEvent))
        logger->Error(L"Failed to set EmailItem event");
    return true;
}

UniqueConnMsg FooterReplyExchange::Withdraw()
{
    CriticalSectionLock hold(m_lock);
    m_exchangeId.clear();
    m_replyEvent = nullptr;
    return std::move(m_reply);
}

FooterWaitResult WaitForFooterReply(HANDLE replyEvent, const std::function<bool()>& connected, const FooterWaitBounds& bounds,
                                    const std::wstring& exchangeId)
{
    const DWORD sent = ::GetTickCount();
    for (;;) {
        const DWORD result = ::WaitForSingleObject(replyEvent, bounds.sliceMs);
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

std::wstring MakeFooterEventName()
{
    static std::mt19937 random(static_cast<unsigned>(::GetTickCount() ^ ::GetCurrentProcessId()));
    const uint32_t second = static_cast<uint32_t>(random()) | ::GetCurrentThreadId();  // the random number paired with the thread id first
    const uint32_t first = ::GetCurrentProcessId() | static_cast<uint32_t>(random());
    return kFooterEventPrefix + std::to_wstring(static_cast<int32_t>(first)) + std::to_wstring(static_cast<int32_t>(second));
}

bool SendAndHandleFooterMsg(const FooterSender& sender, UniqueConnMsg request, int format, const AutomationObject& mailItem,
                            bool& cancel)
{
    TraceScope trace("CVantorOutlookItem::SendAndHandleFooterMsg");
    cancel = false;
    if (!sender.connector || !sender.exchange) {
        logger->Warn(L"Cannot send footer request message - pConnector is NULL");
        return true;
    }
    if (!request || !mailItem) {
        logger->Warn(L"Invalid mailItem");
        return true;
    }
    const std::wstring exchangeId = request->GetName() ? request->GetName() : L"";
    if (exchangeId.empty()) {
        logger->Error(L"Invalid message");
        return true;
    }
    if (format == kFormatUnspecified) {
        logger->Warn(L"Cannot handle message body format of olFormatUnspecified.");
        return true;
    }
    const UniqueHandle replyEvent(::CreateEventW(nullptr, FALSE, FALSE, MakeFooterEventName().c_str()));
    if (!replyEvent) {
        logger->Error(L"Failed to create email item event");
        return false;
    }

    // The exchange id is awaited before the request can be answered.
    sender.exchange->Publish(exchangeId, replyEvent.get());
    logger->Debug(L"Footer request message with exchange id %1 is on the way", exchangeId);
    if (!sender.connector->SendAddInEventMsg(request.release())) {
        sender.exchange->Withdraw();
        logger->Error(L"Failed to send and wait for reply on EmailFooterRequested msg");
        return false;
    }
    const FooterWaitResult waited = WaitForFooterReply(replyEvent.get(), sender.connected, g_footerWaitBounds, exchangeId);
    const UniqueConnMsg reply = sender.exchange->Withdraw();
    if (waited == FooterWaitResult::Failed)
        return false;
    if (waited != FooterWaitResult::Replied || !reply)
        return true;

    const FooterReply answer = ReadFooterReply([&reply](const std::wstring& name, std::wstring& value) {
        const wchar_t* found = reply->GetElementValue(name.c_str());
        if (!found)
            return false;
        value = found;
        return true;
    });
    if (answer.kind == FooterReplyKind::CancelSend)
        cancel = true;
    else if (answer.kind == FooterReplyKind::Footer && !answer.footer.empty())
        BOUNDARY_GUARD([&] { ApplyFooter(format, mailItem, answer.footer); });
    return true;
}

}  // namespace mail
}  // namespace lumivale
