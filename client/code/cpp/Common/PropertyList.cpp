/*
 * Collects a compound file's "Lumivale " properties and its save time into a heap-allocated list,
 * and resolves paths on substituted drives. ReadDocumentVersionProperties drives the first part:
 * it opens the storage, pulls pairs through a PropertyReader (open, next until false, close), then
 * adds the time stamp from the summary set. The list is built from zero-filled blocks, so a
 * half-made node or list can be freed at any point. Results are all or nothing: one failed copy
 * into the list discards it. NormalizeDevicePath stands apart and works on path text and drive
 * mappings only.
 */
#include "PropertyList.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "CodePageText.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FileStore.h"
#include "PropertySetStorage.h"
#include "UniqueResource.h"

namespace lumivale {

namespace {

// STGM_READ is zero, so these flags ask for read access without naming it.
const DWORD SetReadMode = STGM_SHARE_EXCLUSIVE | STGM_SIMPLE;  // 0x08000010
const wchar_t Prefix[] = L"Lumivale ";
// Units in Prefix with its trailing blank and without the terminator; change both together.
const size_t PrefixLength = 9;

// An empty result means that the conversion or the allocation failed, and NextLumivaleProperty
// then skips the property.
UniqueBstr AnsiToBstr(const char* text)
{
    std::wstring wide;
    if (!ToWide(CP_ACP, text, text ? std::strlen(text) : 0, wide))
        return UniqueBstr();
    return UniqueBstr(::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

}  // namespace

void* HeapAllocZero(SIZE_T size) { return ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void HeapFreeIf(void* block)
{
    if (block)
        ::HeapFree(::GetProcessHeap(), 0, block);
}

// The zero fill is what makes the list valid and empty: both of its pointers start as null.
PropertyList* NewPropertyList() { return static_cast<PropertyList*>(HeapAllocZero(sizeof(PropertyList))); }

bool DupWideString(wchar_t** out, const wchar_t* text)
{
    if (!out || !text)
        return false;
    const SIZE_T bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(HeapAllocZero(bytes));
    if (!copy)
        return false;
    std::memcpy(copy, text, bytes);
    *out = copy;
    return true;
}

bool AddPropertyPair(PropertyList* list, const wchar_t* name, const wchar_t* value)
{
    if (!list || !name || !value)
        return false;
    auto* node = static_cast<PropertyNode*>(HeapAllocZero(sizeof(PropertyNode)));
    // The copies are made in order, so when this fails value is still null and only name may need
    // freeing. The node is linked after both succeed, which keeps half-made nodes out of the
    // chain.
    if (!node || !DupWideString(&node->name, name) || !DupWideString(&node->value, value)) {
        if (node) {
            HeapFreeIf(node->name);
            HeapFreeIf(node);
        }
        return false;
    }
    node->next = list->first;
    list->first = node;
    return true;
}

void FreePropertyList(PropertyList* list)
{
    if (!list)
        return;
    for (PropertyNode* node = list->first; node;) {
        // Read before the node is freed, since the link lives inside it.
        PropertyNode* next = node->next;
        HeapFreeIf(node->name);
        HeapFreeIf(node->value);
        HeapFreeIf(node);
        node = next;
    }
    HeapFreeIf(list->extendedVersionId);
    HeapFreeIf(list);
}

// Each step needs the interface from the one before. A document without custom properties stops at
// Open; the enumerator of a fresh reader then stays null and NextLumivaleProperty reports the end
// at once.
void OpenPropertyReader(PropertyReader* reader, IStorage* storage)
{
    reader->ok = false;
    reader->storage = storage;  // a reference of its own
    if (!storage || FAILED(OpenPropertySetStorage(storage, reader->setStorage.Put())))
        return;
    if (FAILED(reader->setStorage->Open(FMTID_UserDefinedProperties, SetReadMode, reader->properties.Put())))
        return;
    if (FAILED(reader->properties->Enum(reader->enumerator.Put())))
        return;
    reader->ok = true;
}

bool NextLumivaleProperty(PropertyReader* reader, BSTR* name, BSTR* value)
{
    *name = nullptr;
    *value = nullptr;
    if (!reader->enumerator)
        return false;
    STATPROPSTG entry;
    while (reader->enumerator->Next(1, &entry, nullptr) == S_OK) {
        // Takes over the name that the enumerator allocated, so every path out of this iteration
        // frees it.
        const UniqueCoTaskMemString entryName(entry.lpwstrName);
        const bool wanted = entryName && std::wcslen(entryName.get()) >= PrefixLength &&
                            std::wcsncmp(entryName.get(), Prefix, PrefixLength) == 0;
        if (!wanted)
            continue;
        PROPSPEC spec;
        spec.ulKind = PRSPEC_PROPID;
        spec.propid = entry.propid;
        UniquePropVariant v;
        if (FAILED(reader->properties->ReadMultiple(1, &spec, v.put())))
            continue;
        UniqueBstr text;
        // A null BSTR counts as an empty string, so the property is still reported, with an empty
        // value.
        if (v->vt == VT_BSTR)
            text.reset(::SysAllocString(v->bstrVal ? v->bstrVal : L""));
        else if (v->vt == VT_LPSTR)
            text = AnsiToBstr(v->pszVal);
        else
            continue;
        if (!text)
            continue;
        UniqueBstr copiedName(::SysAllocString(entryName.get()));
        if (!copiedName)
            return false;
        *name = copiedName.release();
        *value = text.release();
        return true;
    }
    return false;
}

// Releases in the reverse order of opening, the storage last.
void ClosePropertyReader(PropertyReader* reader)
{
    reader->enumerator.Reset();
    reader->properties.Reset();
    reader->setStorage.Reset();
    reader->storage.Reset();
    reader->ok = false;
}

HRESULT ReadSummaryProperty(IStorage* storage, PROPID id, PROPVARIANT** out)
{
    ComPtr<IPropertySetStorage> sets;
    RETURN_IF_FAILED(OpenPropertySetStorage(storage, sets.Put()));
    ComPtr<IPropertyStorage> properties;
    RETURN_IF_FAILED(sets->Open(FMTID_SummaryInformation, SetReadMode, properties.Put()));
    // Zero-filled, so the value is a valid VT_EMPTY until ReadMultiple fills it. It is handed to
    // the caller before the read and is the caller's to free even when the read fails.
    auto* value = static_cast<PROPVARIANT*>(::GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(PROPVARIANT)));
    if (!value)
        return E_OUTOFMEMORY;
    *out = value;
    PROPSPEC spec;
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    return properties->ReadMultiple(1, &spec, value);
}

char* FormatFileTime(const FILETIME& time, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = '\0';
    SYSTEMTIME st;
    if (!::FileTimeToSystemTime(&time, &st))
        return buffer;
    // The result takes 19 characters and the terminator, such as "2024-03-05T09:07:02".
    const int n = std::snprintf(buffer, size, "%4d-%02d-%02dT%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                                st.wMinute, st.wSecond);
    if (n < 0)
        buffer[0] = '\0';
    return buffer;
}

void ReadDocumentVersionProperties(const wchar_t* path, PropertyList** out)
{
    *out = nullptr;
    if (!path || ::StgIsStorageFile(path) != S_OK)
        return;
    ComPtr<IStorage> storage;
    if (UnhookedStgOpenStorage(path, nullptr, DocfileReadOnlyMode, nullptr, 0, storage.Put()) != S_OK)
        return;
    PropertyList* list = NewPropertyList();
    if (!list)
        return;
    bool complete = true;
    PropertyReader reader;
    OpenPropertyReader(&reader, storage.Get());
    UniqueBstr name;
    UniqueBstr value;
    while (complete && NextLumivaleProperty(&reader, name.put(), value.put())) {
        if (std::wcscmp(name.get(), keys::ExtendedVersionId) == 0) {
            // Should the property occur twice, the last value wins and the earlier copy is freed
            // here. The property also goes into the chain as an ordinary pair.
            HeapFreeIf(list->extendedVersionId);
            list->extendedVersionId = nullptr;
            complete = DupWideString(&list->extendedVersionId, value.get());
        }
        complete = complete && AddPropertyPair(list, name.get(), value.get());
    }
    ClosePropertyReader(&reader);

    // The current time is the fallback; it is replaced only when the summary set holds a real
    // FILETIME.
    FILETIME saved;
    ::GetSystemTimeAsFileTime(&saved);
    UniqueGlobalPropVariant summary;
    if (ReadSummaryProperty(storage.Get(), PIDSI_LASTSAVE_DTM, summary.put()) == S_OK && summary.get()->vt == VT_FILETIME)
        saved = summary.get()->filetime;
    char stamp[25];
    FormatFileTime(saved, stamp, sizeof stamp);
    // Added last because AddPropertyPair inserts in front: a search from the head meets this stamp
    // before any stored property of the same name.
    complete = complete && AddPropertyPair(list, keys::TimeStamp, Widen(stamp).c_str());  // digits and separators
    if (!complete) {
        FreePropertyList(list);
        return;
    }
    *out = list;
}

DWORD GetLongFilePath(const wchar_t* path, wchar_t* out, DWORD size)
{
    // GetLongPathNameW fails for a path that does not exist, while GetFullPathNameW works on the
    // text alone. When the buffer is too small both return the size they need, so callers must
    // compare the result with size.
    DWORD n = ::GetLongPathNameW(path, out, size);
    if (n == 0)
        n = ::GetFullPathNameW(path, size, out, nullptr);
    return n;
}

DWORD NormalizeDevicePath(const wchar_t* path, wchar_t* out, DWORD size)
{
    DWORD n = GetLongFilePath(path, out, size);
    if (n > size)
        return ERROR_INSUFFICIENT_BUFFER;
    if (n == 0)
        return ::GetLastError();
    if (n < 2 || out[1] != L':')
        return 0;  // no drive to look behind (a UNC path)
    const wchar_t drive[3] = {out[0], L':', 0};
    wchar_t target[MAX_PATH];
    if (!::QueryDosDeviceW(drive, target, MAX_PATH))
        return ::GetLastError();
    if (std::wcsncmp(target, L"\\??\\", 4) != 0)
        return 0;
    // With X: standing for C:\Work, "X:\a\b.txt" has a folder of 7 and a rest of 8 characters, so
    // 16 are needed with the terminator, and the joined path is "C:\Work\a\b.txt".
    const size_t folderLength = std::wcslen(target) - 4;
    const size_t restLength = std::wcslen(out + 2);
    if (folderLength + restLength + 1 > size)
        return ERROR_INSUFFICIENT_BUFFER;
    // Joined in a separate string because out supplies the rest of the path and is then
    // overwritten by the next call.
    std::wstring joined(target + 4);
    joined += out + 2;
    n = GetLongFilePath(joined.c_str(), out, size);
    if (n > size)
        return ERROR_INSUFFICIENT_BUFFER;
    if (n == 0)
        return ::GetLastError();
    return 0;
}

}  // namespace lumivale
