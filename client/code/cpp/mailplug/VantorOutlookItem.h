// CVantorOutlookItem: one mail item of Outlook, wrapped for one operation: the check for tracked
// attachments (new mail, selection, scans, "EmailExists"), a send with its footer request, or the
// staging of an attachment. What the messages to the Java application say about the e-mail it
// reads as an OutlookMail.
//
// Outlook's objects belong to its UI thread: every operation here runs there, but for the hand-over
// of a footer reply, which the reader thread makes under the add-in's send-item access.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "AutomationObject.h"
#include "IAddinConnector.h"
#include "MailFooterSend.h"
#include "OutlookMail.h"

class CVantorOutlookItem final : public OutlookMail {
public:
    using OutlookMail::OutlookMail;
    // An item that went through a send is no longer reachable from the reader thread.
    ~CVantorOutlookItem();
    CVantorOutlookItem(const CVantorOutlookItem&) = delete;
    CVantorOutlookItem& operator=(const CVantorOutlookItem&) = delete;

    // Examines every Office attachment and reports the tracked ones ("EmailFound"). False only
    // without a mail item or when the walk itself fails; a bad attachment is skipped.
    bool CheckItem();
    // The footer request of a mail being sent: built from its tracked Office attachments, sent to
    // the Java application and its reply applied (SendAndHandleFooterMsg). A mail without tracked
    // attachments sends no request. `cancel` is set when the reply cancels the send. False only
    // when the request could not be built or the walk failed.
    bool RequestFooter(bool& cancel);
    // Sends the footer request (the connector owns it from then on) with this item pending, waits
    // for the reply and applies it (MailFooterSend.h). No reply within the bounds, a lost
    // connection or an unusable reply leave the mail unchanged and `cancel` false. False when the
    // request could not be sent or the wait failed.
    bool SendAndHandleFooterMsg(lumivale::UniqueConnMsg request, bool& cancel);
    // UI thread, after the wait or a failed send: under the send-item access, no send is pending
    // and this item awaits no exchange id.
    void ResetSendItemSyncObjects();
    // Saves the first attachment of that name (exact, case-sensitive) to the stage path as the
    // Java application gives it (a drive or UNC path; a file there is replaced whole). Throws
    // CVantorMailPlugException ("602" and its text).
    void StageAttachment(const std::wstring& attachmentFileName, const std::wstring& stagePath);

private:
    // One attachment of CheckItem: opened as a storage over its data, reported when tracked.
    void CheckAttachment(const lumivale::AutomationObject& attachment);

    // The send of this item: what the reader thread hands the reply to, and whether a request was
    // sent.
    lumivale::mail::PendingFooter m_pending;
    bool m_sendFlag = false;
};
