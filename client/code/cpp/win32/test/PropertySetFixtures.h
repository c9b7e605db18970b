// Compound documents for the property tests, made at test time: an empty docfile, property sets
// in a chosen code page with values of each type, and a reader that lists what a set holds.
// Sets are written and read through the project's property-set codec, as the code under test.
//
//   fixtures::MakeDocument(path);
//   fixtures::WriteSet(path, FMTID_UserDefinedProperties, fixtures::Unicode,
//                      {fixtures::Text(L"Client", "Lumen"), fixtures::Int(L"Pages", 3)});
//   EXPECT_EQ(L"Lumen", fixtures::ReadSet(path, FMTID_UserDefinedProperties).at(L"Client").text);
#pragma once

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ComPtr.h"
#include "PropertySetStorage.h"

namespace fixtures {

// A property to write: by name, or by id when the name is empty.
struct Property {
    std::wstring name;
    PROPID id;
    PROPVARIANT value;
    std::string text;  // a VT_LPSTR value's bytes (ANSI)
};

inline Property Text(const std::wstring& name, const std::string& ansi, PROPID id = 0)
{
    Property p{name, id, {}, ansi};
    p.value.vt = VT_LPSTR;
    return p;
}

inline Property Time(const std::wstring& name, WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                     PROPID id = 0)
{
    Property p{name, id, {}, {}};
    const SYSTEMTIME st = {year, month, 0, day, hour, minute, second, 0};
    p.value.vt = VT_FILETIME;
    ::SystemTimeToFileTime(&st, &p.value.filetime);
    return p;
}

inline Property Int(const std::wstring& name, LONG number, PROPID id = 0)
{
    Property p{name, id, {}, {}};
    p.value.vt = VT_I4;
    p.value.lVal = number;
    return p;
}

inline Property Bool(const std::wstring& name, bool flag)
{
    Property p{name, 0, {}, {}};
    p.value.vt = VT_BOOL;
    p.value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return p;
}

// The set's code page when it is created: the ANSI page or UTF-16.
enum SetKind { Ansi = PROPSETFLAG_ANSI, Unicode = 0 };

inline void MakeDocument(const std::wstring& path)
{
    lumivale::ComPtr<IStorage> storage;
    ASSERT_EQ(S_OK, ::StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                       storage.Put()));
    lumivale::ComPtr<IStream> body;  // a document has more than its property sets
    ASSERT_EQ(S_OK, storage->CreateStream(L"WordDocument", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, body.Put()));
    ASSERT_EQ(S_OK, body->Write("body", 4, nullptr));
}

// Creates the set (replacing one there) and writes the properties into it.
inline void WriteSet(const std::wstring& path, REFFMTID fmtid, SetKind kind, std::vector<Property> properties)
{
    lumivale::ComPtr<IStorage> storage;
    ASSERT_EQ(S_OK, ::StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                     storage.Put()));
    lumivale::ComPtr<IPropertySetStorage> sets;
    ASSERT_EQ(S_OK, lumivale::OpenPropertySetStorage(storage.Get(), sets.Put()));
    lumivale::ComPtr<IPropertyStorage> set;
    ASSERT_EQ(S_OK, sets->Create(fmtid, &fmtid, kind, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, set.Put()));
    std::vector<PROPSPEC> specs;
    std::vector<PROPVARIANT> values;
    for (Property& p : properties) {
        PROPSPEC spec;
        if (p.name.empty()) {
            spec.ulKind = PRSPEC_PROPID;
            spec.propid = p.id;
        } else {
            spec.ulKind = PRSPEC_LPWSTR;
            spec.lpwstr = &p.name[0];
        }
        if (p.value.vt == VT_LPSTR)
            p.value.pszVal = &p.text[0];
        specs.push_back(spec);
        values.push_back(p.value);
    }
    if (!specs.empty()) {
        ASSERT_EQ(S_OK, set->WriteMultiple(static_cast<ULONG>(specs.size()), specs.data(), values.data(), 2));
    }
    ASSERT_EQ(S_OK, set->Commit(STGC_DEFAULT));
}

// What a set holds, by name (unnamed properties as "#<id>"): the type and, for strings, dates
// and numbers, the value as text.
struct Stored {
    VARTYPE vt;
    std::wstring text;
    bool operator==(const Stored& o) const { return vt == o.vt && text == o.text; }
};
inline std::ostream& operator<<(std::ostream& out, const Stored& s)
{
    return out << "vt " << s.vt << " \"" << std::string(s.text.begin(), s.text.end()) << "\"";
}

inline std::wstring FromAnsi(const char* text)
{
    wchar_t buffer[1024] = {};
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, 1024);
    return buffer;
}

inline std::wstring IsoTime(const FILETIME& time)
{
    SYSTEMTIME st;
    ::FileTimeToSystemTime(&time, &st);
    wchar_t text[32];
    swprintf(text, 32, L"%04d-%02d-%02dT%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond);
    return text;
}

struct SetContents {
    bool exists = false;
    UINT codePage = 0;
    std::map<std::wstring, Stored> properties;
};

inline SetContents ReadSet(const std::wstring& path, REFFMTID fmtid)
{
    SetContents result;
    lumivale::ComPtr<IStorage> storage;
    if (::StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE | STGM_DIRECT_SWMR, nullptr, 0,
                         storage.Put()) != S_OK)
        return result;
    lumivale::ComPtr<IPropertySetStorage> sets;
    lumivale::ComPtr<IPropertyStorage> set;
    if (lumivale::OpenPropertySetStorage(storage.Get(), sets.Put()) != S_OK ||
        sets->Open(fmtid, STGM_READ | STGM_SHARE_EXCLUSIVE, set.Put()) != S_OK)
        return result;
    result.exists = true;
    PROPSPEC codePage = {PRSPEC_PROPID, {PID_CODEPAGE}};
    PROPVARIANT cp;
    ::PropVariantInit(&cp);
    if (set->ReadMultiple(1, &codePage, &cp) == S_OK && cp.vt == VT_I2)
        result.codePage = static_cast<USHORT>(cp.iVal);
    lumivale::ComPtr<IEnumSTATPROPSTG> entries;
    EXPECT_EQ(S_OK, set->Enum(entries.Put()));
    STATPROPSTG entry;
    while (entries && entries->Next(1, &entry, nullptr) == S_OK) {
        const std::wstring name = entry.lpwstrName ? entry.lpwstrName : L"#" + std::to_wstring(entry.propid);
        ::CoTaskMemFree(entry.lpwstrName);
        PROPSPEC spec = {PRSPEC_PROPID, {entry.propid}};
        PROPVARIANT v;
        ::PropVariantInit(&v);
        EXPECT_TRUE(SUCCEEDED(set->ReadMultiple(1, &spec, &v)));
        Stored s{v.vt, {}};
        if (v.vt == VT_LPSTR)
            s.text = FromAnsi(v.pszVal);
        else if (v.vt == VT_FILETIME)
            s.text = IsoTime(v.filetime);
        else if (v.vt == VT_I4)
            s.text = std::to_wstring(v.lVal);
        else if (v.vt == VT_BOOL)
            s.text = v.boolVal ? L"true" : L"false";
        ::PropVariantClear(&v);
        result.properties[name] = s;
    }
    return result;
}

// The tracking metadata of one version under the extended version id `x`, as the Java
// application writes it.
inline std::vector<std::pair<std::wstring, std::wstring>> TrackedValues(const std::wstring& x)
{
    return {
        {L"Lumivale ExtendedVersionId", x},
        {L"Lumivale MetadataVersion." + x, L"1.2"},
        {L"Lumivale DocumentId." + x, L"doc-" + x},
        {L"Lumivale VersionId." + x, L"version-" + x},
        {L"Lumivale SequenceNumber." + x, L"1"},
        {L"Lumivale AuthorId." + x, L"anna"},
        {L"Lumivale MasterDocumentId." + x, L"doc-" + x},
    };
}

inline std::vector<Property> AsTextProperties(const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    std::vector<Property> out;
    for (const auto& v : values)
        out.push_back(Text(v.first, std::string(v.second.begin(), v.second.end())));
    return out;
}

}  // namespace fixtures
