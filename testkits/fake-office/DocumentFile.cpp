/*
 * Reads and writes documents as OLE compound files holding a text stream, a summary property set
 * and a user-defined property set. Reading opens the storage, or takes the caller's, and fills a
 * DocumentContent; a file that is not a compound file yields only text. Writing converts the same
 * structure back, either into the existing storage or into a temporary file in the target's folder
 * that is then moved over the target. FromProperty and ToProperty convert values between the two
 * forms, and the table from BuiltInProperties links stored index names to summary ids in both
 * directions. Failed steps that are checked surface as _com_error.
 */
#include "DocumentFile.h"

#include <objbase.h>
#include <propidl.h>

#include <cstdio>
#include <functional>

#include "ComPtr.h"
#include "FakeObject.h"
#include "PropertySetStorage.h"

using lumivale::ComPtr;

namespace fakeoffice {

namespace {

// ReadText tries these in order, so the first name that opens supplies the text even if a later
// one exists too.
const wchar_t* const kMainStreams[] = {L"WordDocument", L"Workbook", L"PowerPoint Document"};

void Check(HRESULT hr)
{
    if (FAILED(hr))
        throw _com_error(hr);
}

// Must wrap the API call directly or follow it at once, because another call in between could
// overwrite the last error it reads.
void CheckWin32(BOOL ok)
{
    if (!ok)
        throw _com_error(HRESULT_FROM_WIN32(::GetLastError()));
}

// Tries counter values until a name is not found in the folder. It only picks the name and does
// not create the file. The counter is shared by all calls and starts between 0 and 0xFFF; from
// 0xFFF the first name tried uses 0x1000. The mask keeps the number within four hex digits,
// wrapping from 0xFFFF to 0.
std::wstring FreeName(const std::wstring& folder, const wchar_t* pattern)
{
    static unsigned counter = ::GetTickCount() & 0xFFF;
    for (;;) {
        wchar_t name[64];
        std::swprintf(name, 64, pattern, ++counter & 0xFFFF);
        const std::wstring path = folder + L"\\" + name;
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            return path;
    }
}

// Copies the value, so the caller can clear the PROPVARIANT afterwards. A type of 0 means the
// VARTYPE is not supported, and both readers then drop the property. VT_I2 is widened to long, so
// it comes back as VT_I4, which ToProperty accepts.
_variant_t FromProperty(const PROPVARIANT& p, long& type)
{
    _variant_t v;
    switch (p.vt) {
    case VT_LPSTR:
        type = TypeString;
        return _variant_t(p.pszVal ? p.pszVal : "");
    case VT_LPWSTR:
        type = TypeString;
        return _variant_t(p.pwszVal ? p.pwszVal : L"");
    case VT_BSTR:
        type = TypeString;
        return _variant_t(p.bstrVal ? p.bstrVal : L"");
    case VT_I2:
        type = TypeNumber;
        return _variant_t(static_cast<long>(p.iVal));
    case VT_I4:
        type = TypeNumber;
        return _variant_t(static_cast<long>(p.lVal));
    case VT_BOOL:
        type = TypeBoolean;
        return _variant_t(p.boolVal != VARIANT_FALSE);
    case VT_R8:
        type = TypeFloat;
        return _variant_t(p.dblVal);
    // File times are stored in UTC while StoredProperty holds local time, hence the conversion
    // first. If a conversion fails, the date stays 0 but the property is still kept as a date.
    case VT_FILETIME: {
        type = TypeDate;
        FILETIME local;
        SYSTEMTIME st;
        DATE date = 0;
        if (::FileTimeToLocalFileTime(&p.filetime, &local) && ::FileTimeToSystemTime(&local, &st))
            ::SystemTimeToVariantTime(&st, &date);
        v.vt = VT_DATE;
        v.date = date;
        return v;
    }
    default:
        type = 0;
        return v;
    }
}

// The caller clears the result with PropVariantClear.
PROPVARIANT ToProperty(const _variant_t& value)
{
    // Starts as VT_EMPTY, and vt is set only once the matching member is valid.
    PROPVARIANT p;
    ::PropVariantInit(&p);
    switch (value.vt) {
    case VT_BSTR: {
        // With length -1 the count includes the terminator: "Ab" needs 3 bytes in a single-byte
        // code page. A result of 0 still allocates one byte, which then holds an empty string.
        const int bytes = ::WideCharToMultiByte(CP_ACP, 0, value.bstrVal ? value.bstrVal : L"", -1, nullptr, 0, nullptr, nullptr);
        p.pszVal = static_cast<char*>(::CoTaskMemAlloc(bytes > 0 ? bytes : 1));
        if (!p.pszVal)
            throw _com_error(E_OUTOFMEMORY);
        p.pszVal[0] = 0;
        ::WideCharToMultiByte(CP_ACP, 0, value.bstrVal ? value.bstrVal : L"", -1, p.pszVal, bytes, nullptr, nullptr);
        p.vt = VT_LPSTR;
        break;
    }
    case VT_I4:
        p.vt = VT_I4;
        p.lVal = value.lVal;
        break;
    case VT_BOOL:
        p.vt = VT_BOOL;
        p.boolVal = value.boolVal;
        break;
    case VT_R8:
        p.vt = VT_R8;
        p.dblVal = value.dblVal;
        break;
    case VT_DATE: {
        SYSTEMTIME st;
        FILETIME local;
        // VariantTimeToSystemTime reports only success or failure and sets no last error, so
        // failure is mapped to E_INVALIDARG here.
        Check(::VariantTimeToSystemTime(value.date, &st) ? S_OK : E_INVALIDARG);
        CheckWin32(::SystemTimeToFileTime(&st, &local));
        CheckWin32(::LocalFileTimeToFileTime(&local, &p.filetime));
        p.vt = VT_FILETIME;
        break;
    }
    default:
        throw _com_error(DISP_E_TYPEMISMATCH);
    }
    return p;
}

// Returns an empty string when none of the known streams opens.
std::wstring ReadText(IStorage* storage)
{
    for (const wchar_t* name : kMainStreams) {
        ComPtr<IStream> stream;
        if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put())))
            continue;
        std::wstring text;
        wchar_t buffer[512];
        ULONG got = 0;
        // Read counts bytes, not characters. A text of 600 characters is 1200 bytes: the first
        // pass gives 1024 bytes (512 characters), the second 176 (88), and the third 0, which ends
        // the loop.
        while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0)
            text.append(buffer, got / sizeof(wchar_t));
        return text;
    }
    return std::wstring();
}

// A set that cannot be opened is skipped without an error, so a document lacking it just has no
// such properties.
void ReadSet(IPropertySetStorage* sets, REFFMTID fmtid, const std::function<void(IPropertyStorage*)>& read)
{
    ComPtr<IPropertyStorage> set;
    if (SUCCEEDED(sets->Open(fmtid, STGM_READ | STGM_SHARE_EXCLUSIVE, set.Put())))
        read(set.Get());
}

}  // namespace

// The index, written as decimal text, is the key used in DocumentContent::builtIn: "3" is Author.
// A summaryId of 0 keeps an entry out of both reading and writing, as with index 13.
const std::vector<BuiltInProperty>& BuiltInProperties()
{
    static const std::vector<BuiltInProperty> all = {
        {1, L"Title", TypeString, PIDSI_TITLE},
        {2, L"Subject", TypeString, PIDSI_SUBJECT},
        {3, L"Author", TypeString, PIDSI_AUTHOR},
        {4, L"Keywords", TypeString, PIDSI_KEYWORDS},
        {5, L"Comments", TypeString, PIDSI_COMMENTS},
        {6, L"Template", TypeString, PIDSI_TEMPLATE},
        {7, L"Last author", TypeString, PIDSI_LASTAUTHOR},
        {8, L"Revision number", TypeString, PIDSI_REVNUMBER},
        {9, L"Application name", TypeString, PIDSI_APPNAME},
        {10, L"Last print date", TypeDate, PIDSI_LASTPRINTED},
        {11, L"Creation date", TypeDate, PIDSI_CREATE_DTM},
        {12, L"Last save time", TypeDate, PIDSI_LASTSAVE_DTM},
        {13, L"Total editing time", TypeNumber, 0},
        {14, L"Number of pages", TypeNumber, PIDSI_PAGECOUNT},
        {15, L"Number of words", TypeNumber, PIDSI_WORDCOUNT},
        {16, L"Number of characters", TypeNumber, PIDSI_CHARCOUNT},
    };
    return all;
}

DocumentContent ReadDocument(const std::wstring& path)
{
    DocumentContent content;
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw _com_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Compared with S_OK because a file that is not a storage gives S_FALSE, which SUCCEEDED would
    // accept.
    if (::StgIsStorageFile(path.c_str()) != S_OK) {
        // A foreign format: its bytes become the text.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        CheckWin32(file != INVALID_HANDLE_VALUE);
        char buffer[4096];
        DWORD got = 0;
        std::string bytes;
        while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            bytes.append(buffer, got);
        ::CloseHandle(file);
        // Widens each byte to one character without decoding, so 10 bytes give 10 characters;
        // compound stays false.
        content.text.assign(bytes.begin(), bytes.end());
        return content;
    }
    ComPtr<IStorage> storage;
    Check(::StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, storage.Put()));
    return ReadDocument(storage.Get());
}

DocumentContent ReadDocument(IStorage* storage)
{
    DocumentContent content;
    content.compound = true;
    content.text = ReadText(storage);
    ComPtr<IPropertySetStorage> sets;
    Check(lumivale::OpenPropertySetStorage(storage, sets.Put()));
    ReadSet(sets.Get(), FMTID_SummaryInformation, [&](IPropertyStorage* set) {
        for (const BuiltInProperty& b : BuiltInProperties()) {
            if (!b.summaryId)
                continue;
            PROPSPEC spec = {PRSPEC_PROPID, {b.summaryId}};
            PROPVARIANT value;
            ::PropVariantInit(&value);
            // ReadMultiple returns S_FALSE when the property is absent, so only S_OK means there
            // is a value to convert.
            if (set->ReadMultiple(1, &spec, &value) == S_OK) {
                long type = 0;
                _variant_t v = FromProperty(value, type);
                // The type recorded is the one from the table, not the one found in the file; the
                // found type only decides whether the value is usable.
                if (type)
                    content.builtIn.push_back({std::to_wstring(b.index), b.type, v});
            }
            ::PropVariantClear(&value);
        }
    });
    ReadSet(sets.Get(), FMTID_UserDefinedProperties, [&](IPropertyStorage* set) {
        ComPtr<IEnumSTATPROPSTG> entries;
        if (FAILED(set->Enum(entries.Put())))
            return;
        STATPROPSTG entry;
        while (entries->Next(1, &entry, nullptr) == S_OK) {
            // Only named entries are custom properties. The name is allocated by the enumerator
            // and has to be freed here after it has been copied.
            if (entry.lpwstrName) {
                PROPSPEC spec;
                spec.ulKind = PRSPEC_PROPID;
                spec.propid = entry.propid;
                PROPVARIANT value;
                ::PropVariantInit(&value);
                if (set->ReadMultiple(1, &spec, &value) == S_OK) {
                    long type = 0;
                    _variant_t v = FromProperty(value, type);
                    if (type)
                        content.custom.push_back({entry.lpwstrName, type, v});
                }
                ::PropVariantClear(&value);
                ::CoTaskMemFree(entry.lpwstrName);
            }
        }
    });
    return content;
}

namespace {

// STGM_CREATE replaces an existing set, so properties missing from values disappear from the file.
// The ANSI flag matches the CP_ACP strings that ToProperty makes.
void WriteSet(IPropertySetStorage* sets, REFFMTID fmtid, const std::vector<std::pair<PROPSPEC, _variant_t>>& values)
{
    ComPtr<IPropertyStorage> set;
    Check(sets->Create(fmtid, &fmtid, PROPSETFLAG_ANSI, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, set.Put()));
    for (const auto& entry : values) {
        PROPVARIANT value = ToProperty(entry.second);
        // Names not yet in the set get ids from PID_FIRST_USABLE upwards. The result is checked
        // only after the clear, so a failure does not leak the value.
        const HRESULT hr = set->WriteMultiple(1, &entry.first, &value, PID_FIRST_USABLE);
        ::PropVariantClear(&value);
        Check(hr);
    }
    Check(set->Commit(STGC_DEFAULT));
}

// Shared by both ways of saving, so it must work on a new storage and on one that already has
// these streams and sets.
void WriteContent(IStorage* storage, const std::wstring& mainStream, const DocumentContent& content)
{
    ComPtr<IStream> stream;
    Check(storage->CreateStream(mainStream.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Put()));
    ULONG written = 0;
    Check(stream->Write(content.text.data(), static_cast<ULONG>(content.text.size() * sizeof(wchar_t)), &written));
    stream.Reset();
    ComPtr<IPropertySetStorage> sets;
    Check(lumivale::OpenPropertySetStorage(storage, sets.Put()));
    // Matches by index text: "3" is stored under PIDSI_AUTHOR, while "13" has no summary id and is
    // left out.
    std::vector<std::pair<PROPSPEC, _variant_t>> summary;
    for (const StoredProperty& p : content.builtIn)
        for (const BuiltInProperty& b : BuiltInProperties())
            if (b.summaryId && std::to_wstring(b.index) == p.name) {
                PROPSPEC spec;
                spec.ulKind = PRSPEC_PROPID;
                spec.propid = b.summaryId;
                summary.emplace_back(spec, p.value);
            }
    WriteSet(sets.Get(), FMTID_SummaryInformation, summary);
    std::vector<std::pair<PROPSPEC, _variant_t>> custom;
    for (const StoredProperty& p : content.custom) {
        PROPSPEC spec;
        spec.ulKind = PRSPEC_LPWSTR;
        // The spec borrows the name's buffer, so content must stay unchanged until WriteSet has
        // returned.
        spec.lpwstr = const_cast<LPOLESTR>(p.name.c_str());
        custom.emplace_back(spec, p.value);
    }
    // With no custom properties the old set must go, or an in-place save would keep removed ones.
    // The result is not checked because a new file has no such set to delete.
    if (!custom.empty())
        WriteSet(sets.Get(), FMTID_UserDefinedProperties, custom);
    else
        sets->Delete(FMTID_UserDefinedProperties);
    Check(storage->Commit(STGC_DEFAULT));
}

// The exclusive storage is released on return, which lets WriteDocument rename the file
// afterwards.
void WriteTemporary(const std::wstring& path, const std::wstring& mainStream, const DocumentContent& content)
{
    ComPtr<IStorage> storage;
    Check(::StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Put()));
    WriteContent(storage.Get(), mainStream, content);
}

// Office's in-place save: the document's own storage, opened for writing, gets the new contents.
void WriteInPlace(const std::wstring& path, const std::wstring& mainStream, const DocumentContent& content)
{
    ComPtr<IStorage> storage;
    Check(::StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Put()));
    WriteContent(storage.Get(), mainStream, content);
}

}  // namespace

std::wstring WriteDocument(const std::wstring& target, const std::wstring& mainStream, const DocumentContent& content,
                           const wchar_t* tempPattern, ReplaceStyle style)
{
    // An in-place save of a missing or non-compound target falls through to the temporary file and
    // ends in the last branch or the plain move.
    if (style == ReplaceStyle::InPlace && ::StgIsStorageFile(target.c_str()) == S_OK) {
        WriteInPlace(target, mainStream, content);
        return target;
    }
    const std::wstring folder = FolderOf(target).empty() ? std::wstring(L".") : FolderOf(target);
    const std::wstring temporary = FreeName(folder, tempPattern);
    try {
        WriteTemporary(temporary, mainStream, content);
        const bool exists = ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
        // With no target there is nothing to replace, so every style uses a plain move;
        // ReplaceFileW in particular needs an existing target.
        if (!exists) {
            CheckWin32(::MoveFileW(temporary.c_str(), target.c_str()));
        } else if (style == ReplaceStyle::RenameAside) {
            // The temporary file already exists by now, so this second search cannot return its
            // name.
            const std::wstring aside = FreeName(folder, tempPattern);
            CheckWin32(::MoveFileW(target.c_str(), aside.c_str()));
            if (!::MoveFileW(temporary.c_str(), target.c_str())) {
                // Saved before the move that puts the document back, since that call can change
                // the last error.
                const DWORD error = ::GetLastError();
                ::MoveFileW(aside.c_str(), target.c_str());
                throw _com_error(HRESULT_FROM_WIN32(error));
            }
            ::DeleteFileW(aside.c_str());
        } else if (style == ReplaceStyle::ReplaceFile) {
            CheckWin32(::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr));
        } else {
            CheckWin32(::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
        }
    } catch (...) {
        ::DeleteFileW(temporary.c_str());
        throw;
    }
    // After the move no file has this name any more; it only tells the caller which name was used.
    return temporary;
}

}  // namespace fakeoffice
