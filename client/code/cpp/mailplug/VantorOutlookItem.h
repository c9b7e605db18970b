// CVantorOutlookItem: one mail item of Outlook, wrapped for one operation: the check for tracked
// attachments (new mail, selection, scans, "EmailExists"), a send with its footer request, or the
// staging of an attachment. It reads what the messages to the Java application say about the
// e-mail: entry id, dates, subject, sender and recipients (through MAPI), the folder it lies in
// along its parent chain, and its body format.
//
// Outlook's objects belong to its UI thread: every operation here runs there, but for the hand-over
// of a footer reply, which the reader thread makes under the add-in's send-item access.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "AutomationObject.h"
#include "IAddinConnector.h"
#include "MailRules.h"
#include "UniqueResource.h"
#include "VantorOutlookAttach.h"

class CVantorMailPlug;

namespace lumivale {
class CVantorConnector;
}

class CVantorOutlookItem final : public AttachmentMail {
public:
    // Outlook's body formats.
    enum BodyFormat { FormatUnspecified = 0, FormatPlain = 1, FormatHtml = 2, FormatRichText = 3 };

    // `owner` may be null (no connector then); the wrapper holds its own reference on the item.
    CVantorOutlookItem(CVantorMailPlug* owner, const lumivale::AutomationObject& mailItem);
    // An item that went through a send is no longer reachable from the reader thread.
    ~CVantorOutlookItem();
    CVantorOutlookItem(const CVantorOutlookItem&) = delete;
    CVantorOutlookItem& operator=(const CVantorOutlookItem&) = delete;

    CVantorMailPlug* Owner() const { return m_owner; }
    const lumivale::AutomationObject& MailItem() const { return m_mailItem; }

    // The mail's EntryID; false (with the verify line) without a mail item.
    bool GetItemEntryId(std::wstring& entryId) const override;
    // ReceivedTime as an OLE date, 0 without a mail item.
    DATE GetItemDateTime() const override;
    // SentOn (sent) or ReceivedTime as UTC time-stamp text; false without a mail item.
    bool GetItemDateTime(bool sent, std::string& text) const override;
    std::wstring GetSubject() const override;
    // Sender and display recipients through the item's MAPIOBJECT; empty when any step fails.
    std::wstring GetFrom() const override;
    std::wstring GetTo() const override;
    std::wstring GetCc() const override;
    std::wstring GetBcc() const override;
    // The folder information along the parent chain; false (and a warning) on any failure.
    bool GetFolderInfo(lumivale::mail::FolderInfo& info) const override;
    // 0 to 3 (BodyFormat); 0 on any failure.
    int GetBodyFormat() const override;
    // The owner's Outlook version text ("9", "10", "11"); true and empty without owner.
    bool GetAppVersion(std::wstring& version) const override;
    lumivale::CVantorConnector* GetConnector() const override;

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
    // Reader thread, under the owner's send-item access: whether the reply answers this item's
    // request (exchange ids equal, case-sensitive), and the reply handed over (a reply stored
    // before is freed) with the footer event set.
    bool ReplyExchangeIdMatching(const lumivale::ConnMsg* message) const;
    bool SetReturnMsg(lumivale::UniqueConnMsg message);
    // UI thread, after the wait or a failed send: under the send-item access, no send is pending
    // and this item awaits no exchange id.
    void ResetSendItemSyncObjects();
    // Saves the first attachment of that name (exact, case-sensitive) to the stage path as the
    // Java application gives it (a drive or UNC path; a file there is replaced whole). Throws
    // CVantorMailPlugException ("602" and its text).
    void StageAttachment(const std::wstring& attachmentFileName, const std::wstring& stagePath);

private:
    std::wstring ReadMapiString(ULONG tag) const;
    // One attachment of CheckItem: opened as a storage over its data, reported when tracked.
    void CheckAttachment(const lumivale::AutomationObject& attachment);

    CVantorMailPlug* m_owner;
    lumivale::AutomationObject m_mailItem;
    // The send of this item: its footer event (made at the first request), the reply the reader
    // thread handed over, the exchange id awaited (under the send-item access), and whether a
    // request was sent.
    lumivale::UniqueHandle m_footerEvent;
    lumivale::UniqueConnMsg m_reply{nullptr, {nullptr}};
    std::wstring m_exchangeId;
    bool m_sendFlag = false;
};
