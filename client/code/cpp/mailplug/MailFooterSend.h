// The footer request of an outgoing e-mail and its reply: the send on Outlook's UI thread
// (CVantorOutlookItem::SendAndHandleFooterMsg) waits in slices for the reply that the reader
// thread hands over, then applies it to the mail item.
//
// One send waits at a time. The add-in's send-item access (CVantorMailPlug::ObtainSendItemAccess,
// a lock that lives as long as the add-in) pairs them: the UI thread publishes the pending send
// item with its exchange id before the request goes out and withdraws both after the wait
// (CVantorOutlookItem::ResetSendItemSyncObjects); the reader thread matches a reply and hands it
// over under the same lock (CVantorMailPlug::HandleEmailItemFooterReplyMsg), so a reply can
// neither slip between the two nor reach a send that has given up.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "AutomationObject.h"
#include "IAddinConnector.h"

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

}  // namespace mail
}  // namespace lumivale

// The value of the message's element of this name (exact); null when the message, the name or
// every element is missing. Always true.
bool GetMsgElementValue(const lumivale::ConnMsg* message, const wchar_t* name, const wchar_t*& value);
