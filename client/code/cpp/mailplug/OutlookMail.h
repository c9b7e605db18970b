// OutlookMail: one mail item of Outlook, and what the messages to the Java application say about
// it: entry id, dates, subject, sender and recipients (through MAPI), the folder it lies in along
// its parent chain, its body format and Outlook's version. The mail item wrapper
// (CVantorOutlookItem) is one; its attachments read their mail through it.
//
// MailItemOwner is what the add-in lends a wrapper for its one operation. The wrapper takes it by
// value when it is made and never reaches back into the add-in.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "AutomationObject.h"
#include "ComPtr.h"
#include "MailRules.h"

class UiThreadCalls;

namespace lumivale {
class CVantorConnector;
namespace mail {
class FooterExchange;
}
}  // namespace lumivale

// Outlook's version as the add-in tells them apart (0: not supported).
struct OutlookVersion {
    enum ClientVersion { VersionUnsupported = 0, Outlook2000 = 1, Outlook2002 = 2, Outlook2003 = 3 };
    // "9", "10" or "11"; null for an unsupported version.
    static const wchar_t* Text(int clientVersion);
};

struct MailItemOwner {
    int clientVersion = OutlookVersion::VersionUnsupported;
    lumivale::CVantorConnector* connector = nullptr;
    // The calls the reader thread hands to the UI thread, served while a send waits.
    UiThreadCalls* uiCalls = nullptr;
    // The send-item access, which pairs a send with the reader thread's hand-over of its reply.
    lumivale::mail::FooterExchange* footerExchange = nullptr;
};

// Whether the Java application can be told anything: the connector is connected and a user is
// configured.
bool ConnectedToJavaApplication(lumivale::CVantorConnector* connector);

class OutlookMail {
public:
    // Outlook's body formats.
    enum BodyFormat { FormatUnspecified = 0, FormatPlain = 1, FormatHtml = 2, FormatRichText = 3 };

    // Without an add-in: no connector, no version, no body format.
    explicit OutlookMail(const lumivale::AutomationObject& mailItem);
    // The wrapper holds its own reference on the item.
    OutlookMail(const MailItemOwner& owner, const lumivale::AutomationObject& mailItem);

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
    // The owner's Outlook version text ("9", "10", "11"); true and empty without owner, false for
    // a version the add-in does not support.
    bool GetAppVersion(std::wstring& version) const;
    lumivale::CVantorConnector* GetConnector() const;

protected:
    bool m_hasOwner;
    MailItemOwner m_owner;
    lumivale::AutomationObject m_mailItem;

private:
    std::wstring ReadMapiString(ULONG tag) const;
};

// The IUnknown an Outlook object's MAPIOBJECT property holds; null when it holds none.
lumivale::ComPtr<IUnknown> MapiObjectOf(const lumivale::AutomationObject& object);

// The OLE date read as local time, converted to UTC, as "yyyy-mm-ddThh:mm:ss"; empty on failure.
std::string FormatDateAsUtc(DATE date);
