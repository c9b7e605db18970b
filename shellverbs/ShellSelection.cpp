/*
 * Picks the supported documents out of a shell selection. GetSelectionFromDataObject fetches the
 * CF_HDROP block, locks it, has ParseDropFiles split it into raw names, decodes each with NameText
 * and keeps those IsSupportedFile accepts. The scope classes give the block back on every way out.
 * The path helpers work on text alone, except IsDirectory, which asks the shell.
 */
#include "ShellSelection.h"

#include <shellapi.h>
#include <shlobj.h>

#include "CodePageText.h"
#include "ComPtr.h"
#include "DropFiles.h"
#include "Logger.h"
#include "RuntimeError.h"
#include "UniqueResource.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

// Without the dot and compared whole, ignoring case: "DOC" matches, "docx" does not.
const wchar_t* const SupportedExtensions[] = {L"doc", L"xls", L"ppt"};
// A data object that keeps offering formats is not followed for ever.
const int MaxLoggedFormats = 256;

// The medium a data object hands out, released at scope end.
class StorageMedium {
public:
    StorageMedium() = default;
    // A medium that was never filled is still zeroed, that is TYMED_NULL, and releasing it does
    // nothing.
    ~StorageMedium() { ::ReleaseStgMedium(&m_medium); }
    StorageMedium(const StorageMedium&) = delete;
    StorageMedium& operator=(const StorageMedium&) = delete;
    STGMEDIUM* put() { return &m_medium; }
    const STGMEDIUM& get() const { return m_medium; }

private:
    STGMEDIUM m_medium = {};
};

// A global block locked for the scope.
class GlobalLockScope {
public:
    explicit GlobalLockScope(HGLOBAL block) : m_block(block), m_data(::GlobalLock(block)) {}
    ~GlobalLockScope()
    {
        if (m_data)
            ::GlobalUnlock(m_block);
    }
    GlobalLockScope(const GlobalLockScope&) = delete;
    GlobalLockScope& operator=(const GlobalLockScope&) = delete;
    const void* data() const { return m_data; }

private:
    HGLOBAL m_block;
    void* m_data;
};

void LogOfferedFormats(IDataObject* data)
{
    ComPtr<IEnumFORMATETC> formats;
    if (FAILED(data->EnumFormatEtc(DATADIR_GET, formats.Put())) || !formats)
        return;
    FORMATETC format;
    ULONG fetched = 0;
    for (int i = 0; i < MaxLoggedFormats && formats->Next(1, &format, &fetched) == S_OK && fetched == 1; ++i) {
        // The enumerator allocates the target device with the COM task allocator and leaves it to
        // the caller, so each round frees its own.
        const UniqueCoTaskMem targetDevice(format.ptd);
        char name[256];
        // Only registered formats have a name; for a predefined one such as CF_HDROP the call
        // returns 0 and the number is logged.
        if (::GetClipboardFormatNameA(format.cfFormat, name, sizeof name) > 0)
            logger->Debug(L"IDataObject contains data in '%1!hs!' format", name);
        else
            logger->Debug(L"IDataObject contains data in predefined format: %1!d!", format.cfFormat);
    }
}

std::wstring NameText(const DropFileList& list, const std::string& bytes)
{
    std::wstring name;
    if (list.wide) {
        // Joins little-endian pairs: 0x41 0x00 gives "A". The unsigned casts keep a byte of 0x80
        // or more from being sign-extended into the other half.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            name += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    } else if (!ToWide(CP_ACP, bytes.data(), bytes.size(), name))
        name.clear();
    return name;
}

}  // namespace

bool IsDirectory(const std::wstring& path)
{
    if (path.empty())
        return false;
    SHFILEINFOW info = {};
    // With SHGFI_ATTR_SPECIFIED this field is also an input: it limits the query to the folder
    // bit.
    info.dwAttributes = SFGAO_FOLDER;
    return ::SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_ATTRIBUTES | SHGFI_ATTR_SPECIFIED) &&
           (info.dwAttributes & SFGAO_FOLDER);
}

std::wstring Extension(const std::wstring& path)
{
    // The last dot of the whole path counts, so "C:\a.b\file" yields "b\file", which matches no
    // supported extension.
    const size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot + 1);
}

std::wstring DirectoryPart(const std::wstring& path)
{
    // The backslash stays with the directory: "C:\docs\a.doc" gives "C:\docs\" here and "a.doc" in
    // FileNamePart. Without a backslash both return the whole path.
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash + 1);
}

std::wstring FileNamePart(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool IsSupportedFile(const std::wstring& path)
{
    const std::wstring extension = Extension(path);
    bool supported = false;
    for (const wchar_t* known : SupportedExtensions)
        supported = supported || _wcsicmp(extension.c_str(), known) == 0;
    // The extension is tested first, so the shell is asked only about names that match; a folder
    // called "old.doc" is refused here.
    return supported && !IsDirectory(path);
}

std::vector<std::wstring> GetSelectionFromDataObject(IDataObject* data, size_t enough)
{
    std::vector<std::wstring> selection;
    if (!data)
        return selection;
    if (logger->GetLevel() >= Logger::LevelDebug)
        LogOfferedFormats(data);
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    StorageMedium medium;
    // hGlobal is one member of a union, meaningful only when tymed says TYMED_HGLOBAL.
    if (FAILED(data->GetData(&format, medium.put())) || medium.get().tymed != TYMED_HGLOBAL)
        return selection;
    const HGLOBAL block = medium.get().hGlobal;
    // Declared after `medium`, so it is destroyed first: the block is unlocked before it is
    // released.
    GlobalLockScope locked(block);
    if (!locked.data())
        THROW_RUNTIME_ERROR("GlobalLock(stg.hGlobal) == NULL");
    DropFileList list;
    if (!ParseDropFiles(locked.data(), ::GlobalSize(block), list)) {
        logger->Debug(L"malformed file list refused");
        return selection;
    }
    for (const std::string& bytes : list.names) {
        // Counts accepted files, not names seen: with `enough` 1 the search ends at the first
        // supported file.
        if (selection.size() >= enough)
            break;
        const std::wstring name = NameText(list, bytes);
        // An ANSI name that could not be converted arrives here empty. The longest name kept has
        // 259 characters, leaving room for a NUL within MAX_PATH.
        if (name.empty() || name.size() >= MAX_PATH)
            continue;
        if (IsSupportedFile(name))
            selection.push_back(name);
    }
    return selection;
}

}  // namespace lumivale
