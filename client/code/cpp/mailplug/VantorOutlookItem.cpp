#include "VantorOutlookItem.h"

#include <exception>
#include <vector>

#include "BoundaryGuard.h"
#include "ComPtr.h"
#include "Exceptions.h"
#include "Logger.h"
#include "MapiLayer.h"
#include "OfficeIds.h"
#include "UniqueResource.h"
#include "VantorMailPlug.h"
#include "VantorMailPlugException.h"
#include "VantorOutlookAttach.h"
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

bool IsFolder(const AutomationObject& object)
{
    ComPtr<IUnknown> folder;
    return object && SUCCEEDED(object.Get()->QueryInterface(lumivale::kIID_OutlookMAPIFolder, folder.PutVoid())) && folder;
}

// The IUnknown a MAPIOBJECT property holds; null when it holds none.
ComPtr<IUnknown> MapiObjectOf(const AutomationObject& object)
{
    const _variant_t value = object.Get(L"MAPIOBJECT");
    if ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal)
        return ComPtr<IUnknown>(value.punkVal);
    return ComPtr<IUnknown>();
}

bool SameTextUserLocale(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringW(LOCALE_USER_DEFAULT, 0, a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size())) ==
           CSTR_EQUAL;
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator + 1);
}

[[noreturn]] void Refuse(const wchar_t* message)
{
    throw CVantorMailPlugException(mail::kErrNum602, message);
}

// Staging an attachment fails as its save does, whatever step failed: the reason as an HRESULT.
[[noreturn]] void StageFailed(HRESULT hr)
{
    logger->Warn(L"Attachment SaveAsFile failed with HRESULT %1!d!", static_cast<long>(hr));
    Refuse(L"Attachment SaveAsFile failed");
}

}  // namespace

CVantorOutlookItem::CVantorOutlookItem(CVantorMailPlug* owner, const AutomationObject& mailItem) : m_owner(owner), m_mailItem(mailItem) {}

bool CVantorOutlookItem::GetItemEntryId(std::wstring& entryId) const
{
    TraceScope trace("CVantorOutlookItem::GetItemEntryId");
    if (!m_mailItem) {
        VERIFY_FAILED();
        return false;
    }
    entryId = m_mailItem.GetText(L"EntryID");
    return true;
}

DATE CVantorOutlookItem::GetItemDateTime() const
{
    TraceScope trace("CVantorOutlookItem::GetItemDateTime");
    if (!m_mailItem)
        return 0;
    const _variant_t received = m_mailItem.Get(L"ReceivedTime");
    return received.vt == VT_DATE ? received.date : 0;
}

bool CVantorOutlookItem::GetItemDateTime(bool sent, std::string& text) const
{
    TraceScope trace("CVantorOutlookItem::GetItemDateTime");
    text.clear();
    return BOUNDARY_GUARD([&] {
        CHECK_RUNTIME_TEXT("m_pMailItem != NULL", m_mailItem);
        const _variant_t date = m_mailItem.Get(sent ? L"SentOn" : L"ReceivedTime");
        if (date.vt == VT_DATE)
            text = FormatDateAsUtc(date.date);
    });
}

std::wstring CVantorOutlookItem::GetSubject() const
{
    TraceScope trace("CVantorOutlookItem::GetSubject");
    return m_mailItem ? m_mailItem.GetText(L"Subject") : std::wstring();
}

std::wstring CVantorOutlookItem::ReadMapiString(ULONG tag) const
{
    std::wstring value;
    if (!m_mailItem)
        return value;
    // A failing MAPIOBJECT read is Outlook's error and goes to the caller.
    const ComPtr<IUnknown> mapiObject = MapiObjectOf(m_mailItem);
    if (mapiObject)
        lumivale::ReadMapiStringProperty(mapiObject.Get(), tag, value);
    return value;
}

std::wstring CVantorOutlookItem::GetFrom() const
{
    TraceScope trace("CVantorOutlookItem::GetFrom");
    return ReadMapiString(lumivale::kPR_SENDER_NAME_A);
}

std::wstring CVantorOutlookItem::GetTo() const
{
    TraceScope trace("CVantorOutlookItem::GetTo");
    return ReadMapiString(lumivale::kPR_DISPLAY_TO_A);
}

std::wstring CVantorOutlookItem::GetCc() const
{
    TraceScope trace("CVantorOutlookItem::GetCc");
    return ReadMapiString(lumivale::kPR_DISPLAY_CC_A);
}

std::wstring CVantorOutlookItem::GetBcc() const
{
    TraceScope trace("CVantorOutlookItem::GetBcc");
    return ReadMapiString(lumivale::kPR_DISPLAY_BCC_A);
}

bool CVantorOutlookItem::GetFolderInfo(mail::FolderInfo& info) const
{
    TraceScope trace("CVantorOutlookItem::GetFolderInfo");
    info = mail::FolderInfo();
    bool ok = false;
    BOUNDARY_GUARD([&] {
        CHECK_RUNTIME_TEXT("m_pMailItem != NULL", m_mailItem);
        std::vector<mail::FolderLink> chain;
        AutomationObject parent = m_mailItem.GetObject(L"Parent");
        while (IsFolder(parent) && chain.size() < kMaxFolderDepth) {
            chain.push_back({parent.GetText(L"EntryID"), parent.GetText(L"Name")});
            parent = parent.GetObject(L"Parent");
        }
        ok = mail::ComposeFolderInfo(chain, info);
    });
    if (!ok)
        logger->Warn(L"CVantorOutlookItem::GetFolderInfo returns false");
    return ok;
}

int CVantorOutlookItem::GetBodyFormat() const
{
    TraceScope trace("CVantorOutlookItem::GetBodyFormat");
    return BOUNDARY_GUARD(0, [&]() -> int {
        if (!m_mailItem || !m_owner)
            return FormatUnspecified;
        switch (m_owner->ClientVersionCode()) {
        case CVantorMailPlug::Outlook2002:
        case CVantorMailPlug::Outlook2003: {
            const long format = m_mailItem.GetLong(L"BodyFormat");
            return format >= FormatUnspecified && format <= FormatRichText ? static_cast<int>(format) : FormatUnspecified;
        }
        case CVantorMailPlug::Outlook2000: {
            // Outlook 2000 has no BodyFormat: the open editor, else the bodies, tell.
            const AutomationObject application = m_mailItem.GetObject(L"Application");
            const AutomationObject inspector = application ? application.GetObject(L"ActiveInspector") : AutomationObject();
            if (inspector)
                return inspector.GetLong(L"EditorType") == olEditorHTML ? FormatHtml : FormatUnspecified;
            if (!m_mailItem.GetText(L"HTMLBody").empty())
                return FormatHtml;
            return m_mailItem.GetText(L"Body").empty() ? FormatUnspecified : FormatPlain;
        }
        default:
            return FormatUnspecified;
        }
    });
}

bool CVantorOutlookItem::GetAppVersion(std::wstring& version) const
{
    TraceScope trace("CVantorOutlookItem::GetAppVersion");
    version.clear();
    if (!m_owner)
        return true;
    lumivale::UniqueBstr text;
    const bool ok = m_owner->GetAppVersion(text);
    if (text)
        version = text.get();
    return ok;
}

lumivale::CVantorConnector* CVantorOutlookItem::GetConnector() const
{
    TraceScope trace("CVantorOutlookItem::GetConnector");
    return m_owner ? m_owner->Connector() : nullptr;
}

bool CVantorOutlookItem::CheckItem()
{
    TraceScope trace("CVantorOutlookItem::CheckItem");
    if (!m_mailItem) {
        VERIFY_FAILED();
        return false;
    }
    return BOUNDARY_GUARD([&] {
        const AutomationObject attachments = m_mailItem.GetObject(L"Attachments");
        const long count = attachments ? attachments.GetLong(L"Count") : 0;
        for (long i = 1; i <= count; ++i) {
            std::wstring fileName;
            // Attachments are anyone's documents: one that cannot be read is skipped, never the walk.
            const bool examined = BOUNDARY_GUARD([&] {
                const AutomationObject attachment = attachments.Item(i);
                if (!attachment)
                    return;
                fileName = attachment.GetText(L"FileName");
                if (mail::IsExaminedAttachmentName(fileName))
                    CheckAttachment(attachment);
            });
            if (!examined)
                logger->Warn(L"Failed to scan attachment %1", fileName);
        }
    });
}

void CVantorOutlookItem::CheckAttachment(const AutomationObject& attachment)
{
    const ComPtr<IUnknown> mapiObject = MapiObjectOf(attachment);
    ComPtr<IStream> stream;
    ComPtr<IStorage> storage;
    if (!mapiObject || FAILED(lumivale::OpenAttachmentDataStream(mapiObject.Get(), stream)) ||
        FAILED(lumivale::OpenStorageOnStream(stream.Get(), storage)) || !storage)
        return;
    if (!IsTrackedStorage(storage.Get()))
        return;
    CVantorOutlookAttach attach(this, attachment, stream.Get(), storage);
    if (attach.ProcessAttach() != 0)
        logger->Error(L"Failed to process attachment\n");
}

bool CVantorOutlookItem::RequestFooter(bool& cancel)
{
    TraceScope trace("CVantorOutlookItem::RequestFooter");
    cancel = false;
    lumivale::CVantorConnector* connector = GetConnector();
    if (!m_mailItem || !connector) {
        logger->Warn(L"Invalid mail item");
        return true;
    }
    return BOUNDARY_GUARD([&] {
        const AutomationObject attachments = m_mailItem.GetObject(L"Attachments");
        const long count = attachments ? attachments.GetLong(L"Count") : 0;
        if (count < 1) {
            logger->Debug(L"No attachments - bailing out");
            return;
        }
        // One request for the mail: its first tracked attachment creates it, the others add to it;
        // a failing attachment drops what was built, and a later tracked one starts anew.
        lumivale::UniqueConnMsg request(nullptr, {connector});
        int counter = 0;
        for (long i = 1; i <= count; ++i) {
            const AutomationObject attachment = attachments.Item(i);
            if (!attachment)
                continue;
            const std::wstring name = attachment.GetText(L"FileName");
            if (name.empty())
                continue;
            if (name.size() >= mail::kMaxAttachmentNameLength) {
                logger->Error(L"found attachment file name string is longer than max len(500). skip the attachment");
                continue;
            }
            if (!mail::HasOfficeExtension(name))
                continue;
            CVantorOutlookAttach attach(this, attachment);
            lumivale::ConnMsg* built = request.release();
            try {
                attach.GetAttachmentInfoForEmailFooterRequestMsg(built, counter);
            } catch (...) {
                request.reset(built);
                throw;
            }
            request.reset(built);
        }
        if (!request)
            return;
        if (!SendAndHandleFooterMsg(std::move(request), cancel))
            logger->Error(L"Failed to send and wait for return message for footer");
    });
}

void CVantorOutlookItem::StageAttachment(const std::wstring& attachmentFileName, const std::wstring& stagePath)
{
    TraceScope trace("CVantorOutlookItem::StageAttachment");
    PassRefusalsOn(__FILE__, __LINE__, L"Failed to stage the email attachment while handling StageAttachment command message", [&] {
        const AutomationObject attachments = m_mailItem ? m_mailItem.GetObject(L"Attachments") : AutomationObject();
        if (!attachments) {
            logger->Warn(L"MailItem attachments object returns a null pointer");
            Refuse(L"MailItem attachments object is not valid");
        }
        AutomationObject found;
        const long count = attachments.GetLong(L"Count");
        for (long i = 1; i <= count && !found; ++i) {
            const AutomationObject attachment = attachments.Item(i);
            if (!attachment) {
                logger->Warn(L"Found attachment index %1!d! with null pointer in StageAttachment", i);
                continue;
            }
            if (SameTextUserLocale(attachment.GetText(L"FileName"), attachmentFileName))
                found = attachment;
        }
        if (!found) {
            logger->Warn(L"Failed to find attachment that matches requested name %1", attachmentFileName);
            Refuse(L"Failed to find attachment that matches requested attachment name");
        }

        // The Java application names the path and it is used as given (UNC paths too), over any
        // file there. The attachment is saved beside it under a new name first and then moved in
        // place, so the path never holds a half-written file. Every way this fails is the save
        // failing, with the reason as an HRESULT.
        if (!mail::IsUsableStagePath(stagePath))
            StageFailed(HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
        wchar_t staging[MAX_PATH];
        if (!::GetTempFileNameW(FolderOf(stagePath).c_str(), L"Vantor", 0, staging))
            StageFailed(HRESULT_FROM_WIN32(::GetLastError()));
        struct StagingFile {
            const wchar_t* path;
            bool keep = false;
            ~StagingFile()
            {
                if (!keep)
                    ::DeleteFileW(path);
            }
        } cleanup{staging};
        try {
            found.Call(L"SaveAsFile", {staging});
        } catch (const _com_error& e) {
            StageFailed(e.Error());
        }
        if (!::MoveFileExW(staging, stagePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            StageFailed(HRESULT_FROM_WIN32(::GetLastError()));
        cleanup.keep = true;
        logger->Debug(L"Successfully stage the attachment %1", attachmentFileName);
    });
}
