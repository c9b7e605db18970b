// A document's tracking properties as plain (name, value) pairs for events and replies: every
// custom property whose name begins with "Lumivale " plus "Lumivale TimeStamp".
//
// PropertyList and its nodes and strings are separate zero-filled blocks of the process heap.
// AddPropertyPair puts the new pair in front, so the chain lists pairs in reverse order of
// addition. Whoever receives a list frees it with FreePropertyList (null is allowed). Nothing here
// throws; a failed allocation gives a false result or a null list.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oleauto.h>

#include "ComPtr.h"

namespace lumivale {

struct PropertyNode {
    PropertyNode* next;
    wchar_t* name;   // never null
    wchar_t* value;  // never null
};

struct PropertyList {
    wchar_t* extendedVersionId;  // null when the document has none
    PropertyNode* first;
};

void* HeapAllocZero(SIZE_T size);
void HeapFreeIf(void* block);

// A new empty list, or null when the heap is exhausted.
PropertyList* NewPropertyList();
// Copies both strings into a new node in front of the chain; false (and no change) when an
// allocation fails or an argument is null.
bool AddPropertyPair(PropertyList* list, const wchar_t* name, const wchar_t* value);
void FreePropertyList(PropertyList* list);
// Stores a heap copy of the text in *out when both are non-null; false when the copy fails.
bool DupWideString(wchar_t** out, const wchar_t* text);

// Reader of the user-defined property set of an open compound file.
struct PropertyReader {
    ComPtr<IStorage> storage;
    ComPtr<IPropertySetStorage> setStorage;
    ComPtr<IPropertyStorage> properties;
    ComPtr<IEnumSTATPROPSTG> enumerator;
    bool ok = false;
};
void OpenPropertyReader(PropertyReader* reader, IStorage* storage);
// The next property named "Lumivale " + something whose value is VT_BSTR or VT_LPSTR (the ANSI
// code page); other types and unreadable values are skipped. Both outputs are BSTRs the caller
// frees (SysFreeString); false at the end.
bool NextLumivaleProperty(PropertyReader* reader, BSTR* name, BSTR* value);
void ClosePropertyReader(PropertyReader* reader);

// Reads one summary property into a PROPVARIANT allocated with GlobalAlloc (the caller clears it
// and frees it with GlobalFree). Returns the open's failure (and leaves *out alone), else the
// ReadMultiple result (S_FALSE when the property is absent).
HRESULT ReadSummaryProperty(IStorage* storage, PROPID id, PROPVARIANT** out);

// "yyyy-mm-ddThh:mm:ss" of the FILETIME's calendar fields (no time-zone conversion), bounded and
// terminated; the empty string when the FILETIME cannot be converted. Callers pass 25 bytes.
char* FormatFileTime(const FILETIME& time, char* buffer, size_t size);

// The tracking properties of a closed compound file: "Lumivale TimeStamp" (its last save time, or
// now in UTC without one) in front of every readable "Lumivale " string property, with the
// extended version id copied into the list record. *out is null when the file is no compound file,
// cannot be opened, or memory runs out.
void ReadDocumentVersionProperties(const wchar_t* path, PropertyList** out);

// The path on the folder behind a substituted drive (DefineDosDevice / subst), else the long form
// of the path. Returns 0 or a Win32 error (ERROR_INSUFFICIENT_BUFFER when `size` characters are
// too few). Callers pass 260 characters.
DWORD NormalizeDevicePath(const wchar_t* path, wchar_t* out, DWORD size);
// GetLongPathNameW, or GetFullPathNameW when that gives 0; returns the length it gave.
DWORD GetLongFilePath(const wchar_t* path, wchar_t* out, DWORD size);

}  // namespace lumivale
