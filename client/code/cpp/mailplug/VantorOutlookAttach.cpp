/*
 * Examines documents attached to Outlook mail and turns what their property sets hold into
 * messages for the connector. ProcessAttach reports one attachment, opened as stream and storage,
 * as an "EmailFound" event; GetAttachmentInfoForEmailFooterRequestMsg saves an attachment to disk
 * and adds it to a footer request that several attachments may share. Both paths give a document
 * that needs restamping to CheckStraggler as a temporary copy, close that copy before the check,
 * reopen it afterwards and read the properties from there. AppendLumivaleProperties and
 * AppendTimeStamp then fill the message for either path. Summary properties of the original
 * storage are read once and kept in the object.
 */
#include "VantorOutlookAttach.h"

#include <cstring>

#include "BoundaryGuard.h"
#include "CodePageText.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FileStore.h"
#include "Logger.h"
#include "MailRules.h"
#include "PropertyList.h"
#include "PropertySetStorage.h"
#include "StragglerDetector.h"
#include "VantorConnMsgProtocol.h"
#include "VantorConnector.h"
#include "VerifyFailure.h"

using lumivale::ComPtr;
using lumivale::ConnMsg;
using lumivale::TraceScope;
namespace mail = lumivale::mail;

// A failed check: the verify line with this file and line, and the operation fails.
#define VERIFY_OR_RETURN(expr, result) \
    do {                               \
        if (!(expr)) {                 \
            VERIFY_FAILED();           \
            return result;             \
        }                              \
    } while (0)

namespace {

lumivale::Logger* const logger = lumivale::Logger::GetInstance();

const PROPID kFirstSummaryId = 2;   // title
const size_t kSummaryCount = 18;    // ids 2 to 19
const PROPID kAppNameId = 18;       // PIDSI_APPNAME
const PROPID kLastSaveTimeId = 13;  // PIDSI_LASTSAVE_DTM
// Bytes per read and write in StageAttachment; the buffer there has exactly this size.
const ULONG kCopyChunk = 51200;
const size_t kUriCapacity = 201;
// StageAttachment requires a shorter name than this, so 257 characters is the longest path it
// hands out.
const size_t kMaxStagedPathLength = 258;

// 1971-01-01 00:00:00: dates before it are no usable time stamps.
const SYSTEMTIME kEarliestStamp = {1971, 1, 5, 1, 0, 0, 0, 0};

// The earliest stamp as an OLE date, for comparison with the item's date: 1971-01-01 is day 25934.
// Should the conversion fail, 0 is returned, which lies in 1899 and lets later dates through.
DATE EarliestStampDate()
{
    DATE date = 0;
    SYSTEMTIME st = kEarliestStamp;
    ::SystemTimeToVariantTime(&st, &date);
    return date;
}

// Strictly later: midnight on 1971-01-01 itself is refused. A time that cannot be converted to a
// FILETIME counts as not later, so GetTimeStampText moves on to its next source.
bool LaterThanEarliestStamp(const SYSTEMTIME& t)
{
    FILETIME a, b;
    if (!::SystemTimeToFileTime(&t, &a) || !::SystemTimeToFileTime(&kEarliestStamp, &b))
        return false;
    return ::CompareFileTime(&a, &b) > 0;
}

std::string StampText(const SYSTEMTIME& t)
{
    return mail::FormatTimeStampText(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

std::string Narrow(const std::wstring& text)
{
    std::string bytes;
    lumivale::FromWide(CP_ACP, text.c_str(), text.size(), bytes);
    return bytes;
}

// A summary string value as wide text; false for other types.
bool TextOf(const PROPVARIANT& value, std::wstring& text)
{
    if (value.vt == VT_LPSTR && value.pszVal)
        return lumivale::ToWide(CP_ACP, value.pszVal, std::strlen(value.pszVal), text);
    // Both types hold a pointer to wide characters at the same place in the union, so a BSTR can
    // be read through pwszVal. The text ends at the first null character.
    if ((value.vt == VT_LPWSTR || value.vt == VT_BSTR) && value.pwszVal) {
        text = value.pwszVal;
        return true;
    }
    return false;
}

// A zero FILETIME stands for 1601-01-01 and converts without error, so it has to be recognised as
// "not set" by its value.
bool IsEmptyFileTime(const FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }

// A new, empty "Vantor" file in the user's temporary folder.
bool NewTemporaryFile(std::wstring& path)
{
    wchar_t folder[MAX_PATH];
    // When the buffer is too small the return value is the size needed, not an error, hence the
    // check against MAX_PATH as well as 0.
    const DWORD length = ::GetTempPathW(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH)
        return false;
    wchar_t name[MAX_PATH];
    // With 0 as the number, Windows picks an unused name and creates the file, which reserves it;
    // from here on the caller has a file to delete. Windows uses only the first three characters
    // of the prefix, so the names begin with "Van".
    if (!::GetTempFileNameW(folder, L"Vantor", 0, name))
        return false;
    path = name;
    return true;
}

// Deletes a temporary copy at scope end (its storage released first), with the warning on failure.
struct TemporaryCopy {
    std::wstring path;
    ComPtr<IStorage> storage;
    ~TemporaryCopy()
    {
        // OpenCopy shares the file with nobody, so the deletion would fail while this storage is
        // still open.
        storage.Reset();
        // An empty path means that no copy was made, as for a document that is not a straggler.
        if (!path.empty() && !::DeleteFileW(path.c_str()))
            logger->Warn(L"Could not delete the staged straggler attachment file %1", path);
    }
};

// Opens the copy for this caller alone. Nothing else can open the file until the storage is
// released, so CheckStraggler has to run before this call or after a Reset.
HRESULT OpenCopy(const std::wstring& path, ComPtr<IStorage>& storage)
{
    return ::StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Put());
}

}  // namespace

// A null storage counts as not tracked.
bool IsTrackedStorage(IStorage* storage)
{
    if (!storage)
        return false;
    const lumivale::DocfileProperties properties{ComPtr<IStorage>(storage)};
    return lumivale::FileStore(properties).IsTracked();
}

CVantorOutlookAttach::CVantorOutlookAttach(const OutlookMail& item, const lumivale::AutomationObject& attachment)
    : m_item(item), m_attachment(attachment)
{
}

// Used where the attachment is already open. If the property sets cannot be opened the object is
// still made, but m_propertySetStorage stays empty and ProcessAttach returns 1.
CVantorOutlookAttach::CVantorOutlookAttach(const OutlookMail& item, const lumivale::AutomationObject& attachment, IStream* stream,
                                           ComPtr<IStorage> storage)
    : CVantorOutlookAttach(item, attachment)
{
    m_stream = stream;
    m_storage = std::move(storage);
    // The project's own property-set codec, bounded against damaged sets, in place of the
    // storage's QueryInterface.
    if (m_storage && FAILED(lumivale::OpenPropertySetStorage(m_storage.Get(), m_propertySetStorage.Put())))
        m_propertySetStorage.Reset();
}

// Returns 0 when the event was sent or the attachment is no matching Office document, and 1 when a
// step failed. An Office document that is no straggler is reported from its own storage, without a
// copy.
int CVantorOutlookAttach::ProcessAttach()
{
    TraceScope trace("CVantorOutlookAttach::ProcessAttach");
    VERIFY_OR_RETURN(m_propertySetStorage, 1);
    lumivale::CVantorConnector* connector = m_item.GetConnector();
    VERIFY_OR_RETURN(connector, 1);
    bool isOfficeDocument = false, isStraggler = false;
    VERIFY_OR_RETURN(IsStraggler(isOfficeDocument, isStraggler), 1);
    if (!isOfficeDocument)
        return 0;
    logger->Debug(L"Detect a vantor document");

    // Declared ahead of the message because RetrieveEventMsg reads from its storage; the file is
    // deleted on every way out of this method.
    TemporaryCopy staged;
    if (isStraggler) {
        const std::wstring fileName = m_attachment.GetText(L"FileName");
        logger->Debug(L"Detected a straggler vantor attachment: %1", fileName);
        // The mail keeps its attachment as it came: the restamp goes into a private copy.
        const bool copied = StageAttachment(staged.path);
        VERIFY_OR_RETURN(copied && !staged.path.empty(), 1);
        // StageAttachment has closed its file handle by now, so the path is free for the check and
        // then for the exclusive open.
        lumivale::CheckStraggler(staged.path.c_str(), fileName.c_str(), nullptr);
        VERIFY_OR_RETURN(SUCCEEDED(OpenCopy(staged.path, staged.storage)) && staged.storage, 1);
    }
    ConnMsg* message = nullptr;
    VERIFY_OR_RETURN(RetrieveEventMsg(message, staged.storage.Get()) && message, 1);
    VERIFY_OR_RETURN(connector->SendAddInEventMsg(message), 1);
    return 0;
}

// The return value says only whether the check could be made; the answers are in the two flags. A
// missing or unsuitable application name is an answer, not a failure: it returns true with
// isOfficeDocument false.
bool CVantorOutlookAttach::IsStraggler(bool& isOfficeDocument, bool& isStraggler)
{
    TraceScope trace("CVantorOutlookAttach::IsStraggler");
    isOfficeDocument = true;
    isStraggler = false;
    VERIFY_OR_RETURN(m_propertySetStorage, false);
    const lumivale::UniqueGlobalPropVariant name = GetBuiltinPropValue(kAppNameId);
    std::wstring applicationName;
    // A document without an application name still gives a non-null value, of type VT_EMPTY;
    // TextOf refuses that, so both tests are needed.
    if (!name || !TextOf(*name.get(), applicationName)) {
        logger->Debug(L"Get appname built in prop failure: %1!hs! AT LINE: %2!d!", __FILE__, __LINE__);
        isOfficeDocument = false;
        return true;
    }
    if (!mail::IsOfficeDocumentAttachment(true, applicationName, m_attachment.GetText(L"FileName"))) {
        logger->Warn(L"Vantor document but not a matching applicaton name %1", applicationName);
        isOfficeDocument = false;
        return true;
    }
    lumivale::DocfileProperties properties{m_storage};
    // An untracked document is not put to the detector and keeps isStraggler false.
    if (!lumivale::FileStore(properties).IsUntracked())
        isStraggler = lumivale::StragglerDetector(&properties).IsStraggler();
    return true;
}

// Refills the cache from scratch. m_summaryCount is set only after everything was read, so a
// failed load leaves it at 0 and the next GetBuiltinPropValue tries again.
bool CVantorOutlookAttach::LoadSummaryCache()
{
    for (lumivale::UniquePropVariant& value : m_summaryValues)
        value.reset();
    m_summaryCount = 0;
    VERIFY_OR_RETURN(m_propertySetStorage, false);
    ComPtr<IPropertyStorage> summary;
    if (FAILED(m_propertySetStorage->Open(FMTID_SummaryInformation, STGM_READ | STGM_SHARE_EXCLUSIVE, summary.Put()))) {
        logger->Debug(L"Open property set failure: %1!hs! AT LINE: %2!d!", __FILE__, __LINE__);
        return false;
    }
    for (size_t i = 0; i < kSummaryCount; ++i) {
        m_summarySpecs[i].ulKind = PRSPEC_PROPID;
        // Index 0 asks for id 2 and index 16 for id 18, the application name.
        m_summarySpecs[i].propid = kFirstSummaryId + static_cast<PROPID>(i);
    }
    // All 18 in one call; each value goes to its owner at once.
    PROPVARIANT read[kSummaryCount];
    VERIFY_OR_RETURN(SUCCEEDED(summary->ReadMultiple(kSummaryCount, m_summarySpecs, read)), false);
    // A plain structure copy: strings and other memory behind the values now belong to
    // m_summaryValues, so the local array must not be cleared as well.
    for (size_t i = 0; i < kSummaryCount; ++i)
        *m_summaryValues[i].put() = read[i];
    m_summaryCount = kSummaryCount;
    return true;
}

// Returns a deep copy that the caller owns, independent of the cache. Null means that the set
// could not be read, the id lies outside 2 to 19 or the copy failed; a property the document lacks
// comes back as VT_EMPTY.
lumivale::UniqueGlobalPropVariant CVantorOutlookAttach::GetBuiltinPropValue(PROPID id)
{
    TraceScope trace("CVantorOutlookAttach::GetBuiltinPropValue");
    if (m_summaryCount == 0 && !LoadSummaryCache())
        return lumivale::UniqueGlobalPropVariant();
    for (size_t i = 0; i < m_summaryCount; ++i) {
        if (m_summarySpecs[i].propid != id)
            continue;
        lumivale::UniqueGlobalPropVariant copy(static_cast<PROPVARIANT*>(::GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(PROPVARIANT))));
        VERIFY_OR_RETURN(copy, lumivale::UniqueGlobalPropVariant());
        VERIFY_OR_RETURN(SUCCEEDED(::PropVariantCopy(copy.get(), &m_summaryValues[i].get())), lumivale::UniqueGlobalPropVariant());
        return copy;
    }
    return lumivale::UniqueGlobalPropVariant();
}

// Copies the attachment's stream byte for byte into a new temporary file. On success the caller
// owns the file and must delete it; on failure `path` is empty and the file is removed here.
bool CVantorOutlookAttach::StageAttachment(std::wstring& path)
{
    TraceScope trace("CVantorOutlookAttach::StageAttachment");
    path.clear();
    VERIFY_OR_RETURN(m_stream, false);
    std::wstring name;
    VERIFY_OR_RETURN(NewTemporaryFile(name), false);
    // The copy goes with every failure below, not only with the caller's clean-up.
    struct Discard {
        // Refers to the local name and not to `path`, which stays empty until the copy is
        // complete.
        const std::wstring& name;
        bool keep = false;
        ~Discard()
        {
            if (!keep)
                ::DeleteFileW(name.c_str());
        }
    } discard{name};
    // Declared after `discard`, so it is destroyed first: the handle, opened without sharing, is
    // closed before the deletion is tried.
    const lumivale::UniqueFile file(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    VERIFY_OR_RETURN(file, false);
    LARGE_INTEGER start = {};
    // Without this the copy would start wherever an earlier reader had left the stream.
    VERIFY_OR_RETURN(SUCCEEDED(m_stream->Seek(start, STREAM_SEEK_SET, nullptr)), false);
    std::string buffer(kCopyChunk, '\0');
    for (;;) {
        ULONG read = 0;
        // A stream of 120000 bytes comes in pieces of 51200, 51200 and 17600. If the last piece
        // arrives with S_OK, one more read returns 0 bytes and ends the loop.
        const HRESULT hr = m_stream->Read(&buffer[0], kCopyChunk, &read);
        VERIFY_OR_RETURN(SUCCEEDED(hr), false);
        // Bytes delivered with S_FALSE (the end) are written too.
        if (read > 0) {
            DWORD written = 0;
            VERIFY_OR_RETURN(::WriteFile(file.get(), buffer.data(), read, &written, nullptr) && written == read, false);
        }
        if (read == 0 || hr == S_FALSE)
            break;
    }
    VERIFY_OR_RETURN(name.size() < kMaxStagedPathLength, false);
    path = name;
    discard.keep = true;
    return true;
}

// An empty result from ContextResLink is the failure case; `link` is then empty too.
bool CVantorOutlookAttach::GenerateContextResLink(const std::wstring& entryId, std::string& link, size_t capacity)
{
    TraceScope trace("CVantorOutlookAttach::GenerateContextResLink");
    link = mail::ContextResLink(Narrow(entryId), capacity);
    VERIFY_OR_RETURN(!link.empty(), false);
    return true;
}

// Tries three sources in turn: the document's last-saved time, the mail item's date, and the
// present time in UTC. The first two must be later than 1971-01-01 and give non-empty text, so a
// document saved at time zero takes the item's date. `lastSaved` may be null.
std::string CVantorOutlookAttach::GetTimeStampText(const PROPVARIANT* lastSaved) const
{
    if (lastSaved && lastSaved->vt == VT_FILETIME && !IsEmptyFileTime(lastSaved->filetime)) {
        SYSTEMTIME st;
        if (::FileTimeToSystemTime(&lastSaved->filetime, &st) && LaterThanEarliestStamp(st)) {
            char text[49];
            lumivale::FormatFileTime(lastSaved->filetime, text, sizeof text);
            if (text[0])
                return text;
        }
    }
    const DATE received = m_item.GetItemDateTime();
    SYSTEMTIME st;
    if (received > EarliestStampDate() && ::VariantTimeToSystemTime(received, &st)) {
        const std::string text = StampText(st);
        if (!text.empty())
            return text;
    }
    ::GetSystemTime(&st);
    return StampText(st);
}

// Adds each usable property of the storage as an element of the same name. Empty values and
// unsendable names are skipped without failing; a refused element ends the loop and gives false.
// `extendedVersionId` may be null when the caller does not need that value, which is sent in
// either case.
bool CVantorOutlookAttach::AppendLumivaleProperties(ConnMsg* message, IStorage* storage, std::wstring* extendedVersionId) const
{
    lumivale::CVantorConnector* connector = m_item.GetConnector();
    lumivale::PropertyReader reader;
    lumivale::OpenPropertyReader(&reader, storage);
    lumivale::UniqueBstr name, value;
    bool ok = true;
    while (ok && lumivale::NextLumivaleProperty(&reader, name.put(), value.put())) {
        if (!value || !*value.get())
            continue;
        if (!lumivale::IsValidElementName(name.get())) {
            // A name the wire cannot carry (a document anyone could have written): left out.
            logger->Warn(L"Skipped the attachment property %1: its name cannot be sent", name.get());
            continue;
        }
        if (extendedVersionId && std::wcscmp(name.get(), lumivale::keys::ExtendedVersionId) == 0)
            *extendedVersionId = value.get();
        ok = connector->AddMessageElement(message, name.get(), value.get());
    }
    // Reached after a failed add too, since the loop ends through `ok` and not through a return.
    lumivale::ClosePropertyReader(&reader);
    return ok;
}

// Reads the last-saved time from the storage passed in, not from the summary cache: the cache
// belongs to the original attachment, while `storage` may be the restamped copy.
bool CVantorOutlookAttach::AppendTimeStamp(ConnMsg* message, IStorage* storage) const
{
    lumivale::UniqueGlobalPropVariant lastSaved;
    if (lumivale::ReadSummaryProperty(storage, kLastSaveTimeId, lastSaved.put()) != S_OK)
        lastSaved.reset();
    const std::string stamp = GetTimeStampText(lastSaved.get());
    return m_item.GetConnector()->AddMessageElementA(message, lumivale::keys::TimeStamp, stamp.c_str());
}

// Builds the "EmailFound" event. `message` stays null unless every step succeeds; the caller
// receives it only through the release at the end. `staged` is null for a document that was not
// copied.
bool CVantorOutlookAttach::RetrieveEventMsg(ConnMsg*& message, IStorage* staged)
{
    TraceScope trace("CVantorOutlookAttach::RetrieveEventMsg");
    message = nullptr;
    lumivale::CVantorConnector* connector = m_item.GetConnector();
    VERIFY_OR_RETURN(connector, false);
    // Owns the half-built message, so each early return below can leave without cleaning up.
    lumivale::UnsentMessage built(connector->CreateMessage(lumivale::REQ, connector->MakeUniqueName().c_str()), {connector});
    ConnMsg* m = built.get();
    VERIFY_OR_RETURN(m, false);
    auto add = [&](const wchar_t* name, const std::wstring& value) { return connector->AddMessageElement(m, name, value.c_str()); };
    // Leaves an empty field out of the message and counts that as success. The folder fields below
    // use `add` and are therefore sent even when empty.
    auto addIfAny = [&](const wchar_t* name, const std::wstring& value) { return value.empty() || add(name, value); };

    VERIFY_OR_RETURN(add(L"Event", L"EmailFound"), false);
    VERIFY_OR_RETURN(addIfAny(L"From", m_item.GetFrom()), false);
    VERIFY_OR_RETURN(addIfAny(L"To", m_item.GetTo()), false);
    VERIFY_OR_RETURN(addIfAny(L"CC", m_item.GetCc()), false);
    VERIFY_OR_RETURN(addIfAny(L"BCC", m_item.GetBcc()), false);
    VERIFY_OR_RETURN(addIfAny(L"Subject", m_item.GetSubject()), false);
    VERIFY_OR_RETURN(addIfAny(L"AttachmentFileName", m_attachment.GetText(L"FileName")), false);

    mail::FolderInfo folder;
    VERIFY_OR_RETURN(m_item.GetFolderInfo(folder), false);
    std::string date;
    // Needs the folder information first, because whether the item was sent is an input to its
    // date.
    VERIFY_OR_RETURN(m_item.GetItemDateTime(folder.isSent, date), false);
    VERIFY_OR_RETURN(add(L"FolderName", folder.folderName), false);
    VERIFY_OR_RETURN(add(L"FolderIDPath", folder.folderIdPath), false);
    VERIFY_OR_RETURN(add(L"FolderNamePath", folder.folderNamePath), false);
    VERIFY_OR_RETURN(add(L"Profile", folder.profile), false);
    VERIFY_OR_RETURN(connector->AddMessageElementA(m, L"IsTemporary", folder.isDeleted ? "True" : "False"), false);
    VERIFY_OR_RETURN(connector->AddMessageElementA(m, L"IsSent", folder.isSent ? "True" : "False"), false);
    VERIFY_OR_RETURN(connector->AddMessageElementA(m, L"Date", date.c_str()), false);

    std::wstring entryId;
    std::string uri;
    VERIFY_OR_RETURN(m_item.GetItemEntryId(entryId) && !entryId.empty(), false);
    VERIFY_OR_RETURN(GenerateContextResLink(entryId, uri, kUriCapacity), false);
    VERIFY_OR_RETURN(connector->AddMessageElementA(m, L"URI", uri.c_str()), false);

    IStorage* source = staged ? staged : m_storage.Get();
    VERIFY_OR_RETURN(AppendLumivaleProperties(m, source, nullptr), false);
    VERIFY_OR_RETURN(AppendTimeStamp(m, source), false);
    message = built.release();
    return true;
}

// Adds one attachment to the footer request. `message` starts as null and is created by the first
// tracked attachment; later calls extend it. An untracked attachment returns true and changes
// neither `message` nor `counter`. After a failure `message` is null, so the caller must not go on
// using an earlier copy of the pointer.
bool CVantorOutlookAttach::GetAttachmentInfoForEmailFooterRequestMsg(ConnMsg*& message, int& counter)
{
    TraceScope trace("CVantorOutlookAttach::GetAttachmentInfoForEmailFooterRequestMsg");
    lumivale::CVantorConnector* connector = m_item.GetConnector();
    // On failure the whole request goes, with what earlier attachments added.
    auto fail = [&] {
        if (connector && message)
            connector->DeleteMessage(message);
        message = nullptr;
        return false;
    };
    if (counter < 0 || !m_attachment || !connector) {
        VERIFY_FAILED();
        return fail();
    }
    TemporaryCopy copy;
    if (!NewTemporaryFile(copy.path)) {
        VERIFY_FAILED();
        return fail();
    }
    // The guard turns an exception into false, so that fail() still gets to delete the request.
    const bool saved = BOUNDARY_GUARD([&] { m_attachment.Call(L"SaveAsFile", {copy.path.c_str()}); });
    // StgIsStorageFile answers S_FALSE for a file that is no compound file. That is a success
    // code, so only a comparison with S_OK catches it; such an attachment fails the whole request.
    if (!saved || ::StgIsStorageFile(copy.path.c_str()) != S_OK || FAILED(OpenCopy(copy.path, copy.storage)) || !copy.storage) {
        VERIFY_FAILED();
        return fail();
    }
    bool tracked = false;
    if (!BOUNDARY_GUARD([&] { tracked = IsTrackedStorage(copy.storage.Get()); })) {
        VERIFY_FAILED();
        return fail();
    }
    if (!tracked)
        return true;
    // Ends the exclusive open from the tracking test, which would keep CheckStraggler from the
    // file. The reopened storage then shows the properties as the check left them.
    copy.storage.Reset();
    lumivale::CheckStraggler(copy.path.c_str(), m_attachment.GetText(L"FileName").c_str(), nullptr);
    if (FAILED(OpenCopy(copy.path, copy.storage)) || !copy.storage) {
        VERIFY_FAILED();
        return fail();
    }

    // Elements for the mail as a whole go in once, with the first tracked attachment.
    if (!message) {
        const wchar_t* format = mail::EmailFormatText(m_item.GetBodyFormat());
        std::wstring version;
        message = connector->CreateMessage(lumivale::REQ, connector->MakeUniqueName().c_str());
        if (!message || !format || !connector->AddMessageElement(message, L"Event", mail::kFooterRequestedCommand) ||
            !connector->AddMessageElement(message, L"EmailFormat", format) || !m_item.GetAppVersion(version) ||
            !connector->AddMessageElement(message, L"OfficeVersion", version.c_str())) {
            VERIFY_FAILED();
            return fail();
        }
    }
    std::wstring extendedVersionId;
    // The version id is required here: a document without one, or with an empty one, fails the
    // request, because the attachment's own element is made from it.
    if (!AppendLumivaleProperties(message, copy.storage.Get(), &extendedVersionId) || extendedVersionId.empty() ||
        !AppendTimeStamp(message, copy.storage.Get())) {
        VERIFY_FAILED();
        return fail();
    }
    // Raised before use, so a caller that starts at 0 gets number 1 in the first element name and
    // 2 in the second. Untracked attachments leave no gaps in the numbering.
    ++counter;
    const std::wstring value = mail::FooterAttachmentElementValue(m_attachment.GetText(L"FileName"), extendedVersionId);
    if (!connector->AddMessageElement(message, mail::FooterAttachmentElementName(counter).c_str(), value.c_str())) {
        VERIFY_FAILED();
        return fail();
    }
    return true;
}
