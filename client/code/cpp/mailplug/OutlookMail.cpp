/*
 * Reads one mail item's fields through Outlook's automation properties and, for sender and
 * recipients, through the MAPI object behind it. Dates pass through FormatDateAsUtc into the mail
 * rules' time stamp, and the folders above the mail are gathered into a chain that
 * ComposeFolderInfo turns into paths and flags. The readers keep no results, so each call asks
 * Outlook again. What depends on the Outlook version needs the constructor that takes an owner.
 */
#include "OutlookMail.h"

#include <vector>

#include "BoundaryGuard.h"
#include "ComPtr.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "Logger.h"
#include "MapiLayer.h"
#include "OfficeIds.h"
#include "VantorConnector.h"
#include "VerifyFailure.h"

using lumivale::AutomationObject;
using lumivale::ComPtr;
using lumivale::TraceScope;
namespace mail = lumivale::mail;

namespace {

lumivale::Logger* const logger = lumivale::Logger::GetInstance();

const long olEditorHTML = 2;
// A parent chain longer than this is no folder tree Outlook would build.
const size_t kMaxFolderDepth = 256;

// Ends the walk in GetFolderInfo: above a store's root folder comes the session, which does not
// answer the folder interface.
bool IsFolder(const AutomationObject& object)
{
    ComPtr<IUnknown> folder;
    return object && SUCCEEDED(object.Get()->QueryInterface(lumivale::kIID_OutlookMAPIFolder, folder.PutVoid())) && folder;
}

}  // namespace

ComPtr<IUnknown> MapiObjectOf(const AutomationObject& object)
{
    const _variant_t value = object.Get(L"MAPIOBJECT");
    // Both variant types keep their pointer in the same place, and an IDispatch is also an
    // IUnknown, so punkVal serves for either.
    if ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal)
        return ComPtr<IUnknown>(value.punkVal);
    return ComPtr<IUnknown>();
}

// The readers are the mail item wrapper's (CVantorOutlookItem): they trace under its name.

const wchar_t* OutlookVersion::Text(int clientVersion)
{
    // The version is the index into this table, so enumerators and entries must stay in step. The
    // range test keeps any other number from reading outside it.
    static const wchar_t* const texts[] = {nullptr, L"9", L"10", L"11"};
    return clientVersion >= Outlook2000 && clientVersion <= Outlook2003 ? texts[clientVersion] : nullptr;
}

bool ConnectedToJavaApplication(lumivale::CVantorConnector* connector)
{
    // The add-in's question, wherever it is asked from: the logs know it by the add-in's name.
    TraceScope trace("CVantorMailPlug::ConnectedToVantor");
    bool connected = false;
    // IsConnected returns whether the question could be answered and puts the answer in the
    // variable, so both are tested. A live connection without a user id still counts as not
    // connected.
    return connector && connector->IsConnected(connected) && connected && lumivale::HasUserId();
}

std::string FormatDateAsUtc(DATE date)
{
    SYSTEMTIME local, utc;
    // The null time zone means the one set on this machine. At one hour ahead of UTC, 09:30
    // becomes 08:30, and the date may change with it. A date that cannot be converted gives the
    // empty text.
    if (!::VariantTimeToSystemTime(date, &local) || !::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc))
        return std::string();
    return mail::FormatTimeStampText(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
}

// Without an owner the Outlook version is unknown: GetBodyFormat then answers FormatUnspecified,
// and GetAppVersion succeeds with an empty text.
OutlookMail::OutlookMail(const AutomationObject& mailItem) : m_hasOwner(false), m_mailItem(mailItem) {}

OutlookMail::OutlookMail(const MailItemOwner& owner, const AutomationObject& mailItem) : m_hasOwner(true), m_owner(owner), m_mailItem(mailItem)
{
}

bool OutlookMail::GetItemEntryId(std::wstring& entryId) const
{
    TraceScope trace("CVantorOutlookItem::GetItemEntryId");
    // The result only says that there was an item. A mail that was never saved has no id yet, so
    // true can come with an empty text.
    if (!m_mailItem) {
        VERIFY_FAILED();
        return false;
    }
    entryId = m_mailItem.GetText(L"EntryID");
    return true;
}

DATE OutlookMail::GetItemDateTime() const
{
    TraceScope trace("CVantorOutlookItem::GetItemDateTime");
    if (!m_mailItem)
        return 0;
    const _variant_t received = m_mailItem.Get(L"ReceivedTime");
    // Zero stands for "no date". The value stays in local time, unlike the text of the other
    // overload, which is in UTC.
    return received.vt == VT_DATE ? received.date : 0;
}

bool OutlookMail::GetItemDateTime(bool sent, std::string& text) const
{
    TraceScope trace("CVantorOutlookItem::GetItemDateTime");
    text.clear();
    return BOUNDARY_GUARD([&] {
        CHECK_RUNTIME_TEXT("m_pMailItem != NULL", m_mailItem);
        const _variant_t date = m_mailItem.Get(sent ? L"SentOn" : L"ReceivedTime");
        // A property that is no date, or one that cannot be converted, leaves the text empty
        // without raising an error, so callers should look at the text as well as the result.
        if (date.vt == VT_DATE)
            text = FormatDateAsUtc(date.date);
    });
}

std::wstring OutlookMail::GetSubject() const
{
    TraceScope trace("CVantorOutlookItem::GetSubject");
    return m_mailItem ? m_mailItem.GetText(L"Subject") : std::wstring();
}

std::wstring OutlookMail::ReadMapiString(ULONG tag) const
{
    // The result of ReadMapiStringProperty is dropped on purpose of a plain text return: an absent
    // property, a missing MAPI library and an empty field all come back as empty text.
    std::wstring value;
    if (!m_mailItem)
        return value;
    // A failing MAPIOBJECT read is Outlook's error and goes to the caller.
    const ComPtr<IUnknown> mapiObject = MapiObjectOf(m_mailItem);
    if (mapiObject)
        lumivale::ReadMapiStringProperty(mapiObject.Get(), tag, value);
    return value;
}

std::wstring OutlookMail::GetFrom() const
{
    TraceScope trace("CVantorOutlookItem::GetFrom");
    // This is the sender's display name and not an address.
    return ReadMapiString(lumivale::kPR_SENDER_NAME_A);
}

std::wstring OutlookMail::GetTo() const
{
    TraceScope trace("CVantorOutlookItem::GetTo");
    return ReadMapiString(lumivale::kPR_DISPLAY_TO_A);
}

std::wstring OutlookMail::GetCc() const
{
    TraceScope trace("CVantorOutlookItem::GetCc");
    return ReadMapiString(lumivale::kPR_DISPLAY_CC_A);
}

std::wstring OutlookMail::GetBcc() const
{
    TraceScope trace("CVantorOutlookItem::GetBcc");
    return ReadMapiString(lumivale::kPR_DISPLAY_BCC_A);
}

bool OutlookMail::GetFolderInfo(mail::FolderInfo& info) const
{
    TraceScope trace("CVantorOutlookItem::GetFolderInfo");
    info = mail::FolderInfo();
    // Becomes true only in the last step inside the guard, so an error anywhere in the walk leaves
    // it false and the warning is logged.
    bool ok = false;
    BOUNDARY_GUARD([&] {
        CHECK_RUNTIME_TEXT("m_pMailItem != NULL", m_mailItem);
        std::vector<mail::FolderLink> chain;
        AutomationObject parent = m_mailItem.GetObject(L"Parent");
        // The depth limit ends a walk whose parents would never run out. A mail whose parent is no
        // folder gives an empty chain, which ComposeFolderInfo refuses.
        while (IsFolder(parent) && chain.size() < kMaxFolderDepth) {
            // Links are added from the mail's own folder upwards, the order ComposeFolderInfo
            // relies on.
            chain.push_back({parent.GetText(L"EntryID"), parent.GetText(L"Name")});
            parent = parent.GetObject(L"Parent");
        }
        ok = mail::ComposeFolderInfo(chain, info);
    });
    if (!ok)
        logger->Warn(L"CVantorOutlookItem::GetFolderInfo returns false");
    return ok;
}

int OutlookMail::GetBodyFormat() const
{
    TraceScope trace("CVantorOutlookItem::GetBodyFormat");
    return BOUNDARY_GUARD(0, [&]() -> int {
        if (!m_mailItem || !m_hasOwner)
            return FormatUnspecified;
        switch (m_owner.clientVersion) {
        case OutlookVersion::Outlook2002:
        case OutlookVersion::Outlook2003: {
            const long format = m_mailItem.GetLong(L"BodyFormat");
            // A number outside the known formats becomes FormatUnspecified, so callers only meet
            // values they can handle.
            return format >= FormatUnspecified && format <= FormatRichText ? static_cast<int>(format) : FormatUnspecified;
        }
        case OutlookVersion::Outlook2000: {
            // Outlook 2000 has no BodyFormat: the open editor, else the bodies, tell.
            const AutomationObject application = m_mailItem.GetObject(L"Application");
            const AutomationObject inspector = application ? application.GetObject(L"ActiveInspector") : AutomationObject();
            // An open inspector decides alone and the bodies are not read. Any editor other than
            // HTML gives FormatUnspecified, as it does not tell plain from rich text here.
            if (inspector)
                return inspector.GetLong(L"EditorType") == olEditorHTML ? FormatHtml : FormatUnspecified;
            // HTML is tested first because an HTML mail also has a plain Body, and the reverse
            // order would report it as plain.
            if (!m_mailItem.GetText(L"HTMLBody").empty())
                return FormatHtml;
            return m_mailItem.GetText(L"Body").empty() ? FormatUnspecified : FormatPlain;
        }
        default:
            return FormatUnspecified;
        }
    });
}

bool OutlookMail::GetAppVersion(std::wstring& version) const
{
    TraceScope trace("CVantorOutlookItem::GetAppVersion");
    version.clear();
    // A mail without an owner is no failure and has just no version to report; false is kept for
    // an owner whose version is not in the table.
    if (!m_hasOwner)
        return true;
    const wchar_t* const text = OutlookVersion::Text(m_owner.clientVersion);
    if (text)
        version = text;
    return text != nullptr;
}

lumivale::CVantorConnector* OutlookMail::GetConnector() const
{
    TraceScope trace("CVantorOutlookItem::GetConnector");
    // Handed out as stored, without a test. ConnectedToJavaApplication accepts null and checks the
    // connection, so ask it before using the pointer.
    return m_owner.connector;
}
