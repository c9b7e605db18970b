// The footer request of an outgoing e-mail and its reply: the send on Outlook's UI thread
// (CVantorOutlookItem::SendAndHandleFooterMsg) waits in slices for the reply that the reader
// thread hands over, then applies it to the mail item.
//
// One send waits at a time. The add-in's send-item access (FooterExchange, a lock that lives as
// long as the add-in) pairs them: the UI thread publishes the pending send with its exchange id
// before the request goes out and withdraws both after the wait
// (CVantorOutlookItem::ResetSendItemSyncObjects); the reader thread matches a reply and hands it
// over under the same lock (FooterExchange::HandleEmailItemFooterReplyMsg), so a reply can neither
// slip between the two nor reach a send that has given up.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "AutomationObject.h"
#include "IAddinConnector.h"
#include "UniqueResource.h"

class UiThreadCalls;

namespace lumivale {
namespace mail {

// How long a send waits: the connection is looked at after each slice, and the whole wait ends at
// the limit (rounded to whole seconds from the send).
struct FooterWaitBounds {
    DWORD sliceMs = 5000;
    DWORD limitSeconds = 305;
};
// The bounds every send uses; tests shorten them.
extern FooterWaitBounds g_footerWaitBounds;

enum class FooterWaitResult {
    Replied,    // the reply event was set
    GaveUp,     // the connection was found lost, or the limit passed
    Failed,     // the wait itself failed
};
// Waits on the event in slices; after each slice that timed out, `connected` is asked. Meanwhile
// the calls the reader thread hands to this (the UI) thread are run here when `served` is given:
// the reader thread hands the reply over only after its command before it has run.
FooterWaitResult WaitForFooterReply(HANDLE replyEvent, const std::function<bool()>& connected, const FooterWaitBounds& bounds,
                                    const std::wstring& exchangeId, UiThreadCalls* served);

// Applies the footer reply to the mail: "CancelSend" = "True" sets `cancel`; a footer is inserted
// into the body of this format (HTMLBody for HTML and rich text, Body for plain text), saving the
// mail first and after when it is not saved. A reply without usable segments changes nothing.
void ApplyFooterReply(const ConnMsg* reply, int format, const AutomationObject& mailItem, bool& cancel);

// The name of a footer event: "LumivaleEmailItemFooterEvent" and two decimal numbers.
std::wstring MakeFooterEventName();

// One send's side of the exchange, owned by the send: its footer event (made at its first
// request), the exchange id it awaits and the reply the reader thread handed over.
struct PendingFooter {
    UniqueHandle event;
    std::wstring exchangeId;  // under the send-item access
    UniqueConnMsg reply{nullptr, {nullptr}};

    // Whether the message answers this send (exchange ids equal, case-sensitive).
    bool Awaits(const ConnMsg* message) const;
    // Stores the reply (freeing one stored before) and sets the footer event.
    void HandOver(UniqueConnMsg message);
};

// The send-item access and the send pending under it.
class FooterExchange {
public:
    // A lock made with the add-in, gone with it: Obtain always succeeds (true) and cannot time
    // out; Release leaves it.
    bool ObtainSendItemAccess();
    bool ReleaseSendItemAccess();
    // Under the access: the send whose footer request waits for its reply (null: none).
    void SetPendingSendItem(PendingFooter* send);
    // A send goes: it is no longer pending, whatever path it took.
    void CloseSendItemMutex(const PendingFooter* send);
    // Reader thread: whether the message answers the pending send, and the reply handed to that
    // send (when it still waits for it; otherwise the message stays with the caller). Always true.
    bool ReplyExchangeIdMatching(const ConnMsg* message);
    bool HandleEmailItemFooterReplyMsg(UniqueConnMsg& message);

private:
    CriticalSection m_lock;
    PendingFooter* m_pending = nullptr;  // under m_lock
};

// Holds the send-item access for a scope.
class SendItemAccess {
public:
    explicit SendItemAccess(FooterExchange& exchange) : m_exchange(exchange), m_held(exchange.ObtainSendItemAccess()) {}
    ~SendItemAccess()
    {
        if (m_held)
            m_exchange.ReleaseSendItemAccess();
    }
    SendItemAccess(const SendItemAccess&) = delete;
    SendItemAccess& operator=(const SendItemAccess&) = delete;

private:
    FooterExchange& m_exchange;
    bool m_held;
};

}  // namespace mail
}  // namespace lumivale

// The value of the message's element of this name (exact); null when the message, the name or
// every element is missing. Always true.
bool GetMsgElementValue(const lumivale::ConnMsg* message, const wchar_t* name, const wchar_t*& value);
