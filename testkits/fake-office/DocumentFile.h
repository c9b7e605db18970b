// The fake hosts' documents on disk: real compound files with a main stream (the document's text),
// the summary set (built-in properties) and the user-defined set (custom properties), read and
// written through ole32 and the project's property-set code. Save writes a temporary file in the
// document's folder and then moves or replaces it over the document, each host in its own way.
#pragma once

#include <windows.h>
#include <comdef.h>

#include <string>
#include <vector>

namespace fakeoffice {

// Office's property types (msoPropertyType).
enum PropertyType : long { TypeNumber = 1, TypeBoolean = 2, TypeDate = 3, TypeString = 4, TypeFloat = 5 };

struct StoredProperty {
    std::wstring name;
    long type;
    _variant_t value;  // VT_I4, VT_BOOL, VT_DATE (local time), VT_BSTR or VT_R8
};

struct DocumentContent {
    bool compound = false;  // false: a file in a foreign format, read as text
    std::wstring text;
    std::vector<StoredProperty> builtIn;  // by built-in index in `name` ("1".."16")
    std::vector<StoredProperty> custom;
};

// How the saved temporary file is put in place of the document.
enum class ReplaceStyle {
    RenameAside,   // the document is moved aside, the new file moved in, the old one deleted (MoveFileW)
    ReplaceFile,   // ReplaceFileW over an existing document
    MoveReplacing,  // MoveFileExW with MOVEFILE_REPLACE_EXISTING
    InPlace         // the existing compound file is opened for writing and rewritten (StgOpenStorage);
                    // a new file or one in another format is written as with MoveReplacing
};

// Reads a document; throws _com_error for a file that cannot be read.
DocumentContent ReadDocument(const std::wstring& path);
// Reads a compound document from a storage the caller holds open (read access is enough).
DocumentContent ReadDocument(IStorage* storage);
// Writes content to a temporary file in the target's folder named after tempPattern (with %04X or
// %08X for a counter), then puts it in place of target. Returns the temporary file's name; throws
// _com_error (with the system error) when a step fails. An in-place save returns the target.
std::wstring WriteDocument(const std::wstring& target, const std::wstring& mainStream, const DocumentContent& content,
                           const wchar_t* tempPattern, ReplaceStyle style);

// The built-in properties: index, name, type; the summary set id each index is stored under (0:
// kept in memory only).
struct BuiltInProperty {
    long index;
    const wchar_t* name;
    long type;
    PROPID summaryId;
};
const std::vector<BuiltInProperty>& BuiltInProperties();

}  // namespace fakeoffice
