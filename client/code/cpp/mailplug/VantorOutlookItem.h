// CVantorOutlookItem: one mail item of Outlook, wrapped for one operation: the check for tracked
// attachments (new mail, selection, scans, "EmailExists"), a send with its footer request, or the
// staging of an attachment. It reads what the messages to the Java application say about the
// e-mail: entry id, dates, subject, sender and recipients (through MAPI), the folder it lies in
// along its parent chain, and its body format.
//
// Outlook's objects belong to its UI thread: every operation here runs there.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "AutomationObject.h"
#include "MailRules.h"

class CVantorMailPlug;

namespace lumivale {
class CVantorConnector;
}

class CVantorOutlookItem {
public:
    // Outlook's body formats.
    enum BodyFormat { FormatUnspecified = 0, FormatPlain = 1, FormatHtml = 2, FormatRichText = 3 };

    // `owner` may be null (no connector then); the wrapper holds its own reference on the item.
    CVantorOutlookItem(CVantorMailPlug* owner, const lumivale::AutomationObject& mailItem);

    CVantorMailPlug* Owner() const { return m_owner; }
    const lumivale::AutomationObject& MailItem() const { return m_mailItem; }

    // The mail's EntryID; false (with the verify line) without a mail item.
    bool GetItemEntryId(std::wstring& entryId) const;
    // ReceivedTime as an OLE date, 0 without a mail item.
    DATE GetItemDateTime() const;
    // SentOn (sent) or ReceivedTime as UTC time-stamp text; false without a mail item.
    bool GetItemDateTime(bool sent, std::string& text) const;
    std::wstring GetSubject() const;
    // Sender and display recipients through the item's MAPIOBJECT; empty when any step fails.
    std::wstring GetFrom() const;
    std::wstring GetTo() const;
    std::wstring GetCc() const;
    std::wstring GetBcc() const;
    // The folder information along the parent chain; false (and a warning) on any failure.
    bool GetFolderInfo(lumivale::mail::FolderInfo& info) const;
    // 0 to 3 (BodyFormat); 0 on any failure.
    int GetBodyFormat() const;
    // The owner's Outlook version text ("9", "10", "11"); true and empty without owner.
    bool GetAppVersion(std::wstring& version) const;
    lumivale::CVantorConnector* GetConnector() const;

    // Examines every Office attachment and reports the tracked ones ("EmailFound"). False only
    // without a mail item or when the walk itself fails; a bad attachment is skipped.
    bool CheckItem();
    // The footer request of a mail being sent: built from its tracked Office attachments, sent to
    // the Java application and its reply applied (SendAndHandleFooterMsg). A mail without tracked
    // attachments sends no request. `cancel` is set when the reply cancels the send. False only
    // when the request could not be built or the walk failed.
    bool RequestFooter(bool& cancel);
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
};
