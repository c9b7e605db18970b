// The footer request of an outgoing e-mail and its reply: the send on Outlook's UI thread waits in
// slices for the reply that the reader thread hands over, then applies it to the mail item.
//
// One send waits at a time. The exchange (made with the add-in, destroyed after the reader thread
// has ended) pairs them under one lock: the UI thread publishes the awaited exchange id before
// the request goes out and withdraws it after the wait; the reader thread matches a reply and
// hands it over under the same lock, so a reply can neither slip between the two nor reach a send
// that has given up.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "AutomationObject.h"
#include "IAddinConnector.h"
#include "UniqueResource.h"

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

class FooterReplyExchange {
public:
    FooterReplyExchange() = default;
    FooterReplyExchange(const FooterReplyExchange&) = delete;
    FooterReplyExchange& operator=(const FooterReplyExchange&) = delete;

    // UI thread, before the request is sent: the exchange id awaited and the event its reply sets
    // (the caller keeps the event open until Withdraw).
    void Publish(const std::wstring& exchangeId, HANDLE replyEvent);
    // Reader thread: a reply for the awaited exchange id is taken (a reply already stored for it
    // is freed) and the event set; true when taken. Otherwise the reply stays with the caller.
    bool HandOver(UniqueConnMsg& reply);
    // UI thread, after the wait: nothing is awaited any more; the stored reply, if one came.
    UniqueConnMsg Withdraw();

private:
    CriticalSection m_lock;
    std::wstring m_exchangeId;
    HANDLE m_replyEvent = nullptr;
    UniqueConnMsg m_reply{nullptr, {nullptr}};
};

enum class FooterWaitResult {
    Replied,    // the reply event was set
    GaveUp,     // the connection was found lost, or the limit passed
    Failed,     // the wait itself failed
};
// Waits on the event in slices; after each slice that timed out, `connected` is asked.
FooterWaitResult WaitForFooterReply(HANDLE replyEvent, const std::function<bool()>& connected, const FooterWaitBounds& bounds,
                                    const std::wstring& exchangeId);

// What a send needs besides the mail: the connector, the exchange, and whether the Java
// application is still connected.
struct FooterSender {
    IAddinConnector* connector = nullptr;
    FooterReplyExchange* exchange = nullptr;
    std::function<bool()> connected;
};

// Sends the footer request (the connector owns it from then on) and waits for the reply. A reply
// with "CancelSend" = "True" sets `cancel`; one with a footer has it inserted into the mail's body
// of this format (HTMLBody for HTML and rich text, Body for plain text), saving the mail first and
// after when it is not saved. No reply within the bounds, a lost connection or an unusable reply
// leave the mail unchanged and `cancel` false. False when the request could not be sent or the
// wait failed.
bool SendAndHandleFooterMsg(const FooterSender& sender, UniqueConnMsg request, int format, const AutomationObject& mailItem,
                            bool& cancel);

// The name of a footer event: "LumivaleEmailItemFooterEvent" and two decimal numbers.
std::wstring MakeFooterEventName();

}  // namespace mail
}  // namespace lumivale
