/*
 * Writes property sets into compound files through IPropertySetStorage and IPropertyStorage, then
 * checks them twice: through the same interfaces, and by parsing the raw stream with the propset
 * codec. Tests start from a new docfile at the fixture's path, filled by Create or with prepared
 * bytes from PutStream. Helpers build specifiers and values, and turn results into text or lists
 * that compare in one assertion. The read-write root mode is exclusive, so a root must be released
 * before the file is opened again, which is why many tests write in an inner block.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ComPtr.h"
#include "LibreOfficeStreams.h"
#include "PropertySetStorage.h"
#include "PropertySetStream.h"
#include "SlotPatch.h"
#include "TestSupport.h"

using namespace lumivale;
using propset::Bytes;
using testsupport::TempFolder;

namespace {

// Deny-none sharing lets other openers of the file keep reading and writing while this root is
// open.
const DWORD RootReadOnly = STGM_READ | STGM_SHARE_DENY_NONE | STGM_DIRECT_SWMR;  // 0x00400040
const DWORD RootReadWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;             // 0x00000012
// STGM_READ is 0, so the mode without STGM_READWRITE is the read-only one. Elements inside a
// storage have to be opened with exclusive sharing, whatever mode the root has.
const DWORD SetRead = STGM_SHARE_EXCLUSIVE | STGM_SIMPLE;                       // 0x08000010
const DWORD SetWrite = STGM_SHARE_EXCLUSIVE | STGM_SIMPLE | STGM_READWRITE;     // 0x08000012
const DWORD SetCreate = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;                  // 0x00000012
// Holds both the document-summary section and the user-defined section, so tests of either set
// look into this one stream.
const wchar_t DocSummaryName[] = L"\005DocumentSummaryInformation";

// STGM_CREATE replaces a file already at the path, which lets a test call this repeatedly in a
// loop. The check is an EXPECT because gtest's ASSERT macros return without a value and do not
// compile here; after a failure the pointer comes back null.
ComPtr<IStorage> NewDocfile(const std::wstring& path)
{
    ComPtr<IStorage> s;
    EXPECT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | RootReadWrite, 0, s.Put()));
    return s;
}

// On failure the mode is printed in hex, to be matched with the values beside the constants above.
// The caller gets a null pointer then and runs on, since only an EXPECT guards the call.
ComPtr<IStorage> OpenRoot(const std::wstring& path, DWORD mode)
{
    ComPtr<IStorage> s;
    EXPECT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, s.Put())) << std::hex << mode;
    return s;
}

// Callers often use the result as a temporary that dies at the end of the statement, while the
// property storage obtained from it is used long after. That storage must therefore not depend on
// the caller keeping the set storage.
ComPtr<IPropertySetStorage> SetsOf(IStorage* storage)
{
    ComPtr<IPropertySetStorage> sets;
    EXPECT_EQ(S_OK, OpenPropertySetStorage(storage, sets.Put()));
    return sets;
}

// Replaces a stream of the same name. The exclusive stream is released on return, so a property
// set can open it next. A failed ASSERT leaves only this helper, not the calling test.
void PutStream(IStorage* storage, const wchar_t* name, const Bytes& bytes)
{
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, storage->CreateStream(name, STGM_CREATE | RootReadWrite, 0, 0, stream.Put()));
    ULONG done = 0;
    ASSERT_EQ(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done));
}

// A stream that cannot be opened gives an empty result, the same as a stream of length zero. At
// most 65536 bytes are read and anything longer is cut off, so this suits small sets only.
Bytes GetStream(IStorage* storage, const wchar_t* name)
{
    ComPtr<IStream> stream;
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put())))
        return Bytes();
    Bytes bytes(1 << 16);
    ULONG done = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &done);
    bytes.resize(done);
    return bytes;
}

// Borrows the name without copying it: the string has to outlive the specifier. The const_cast is
// there because the struct's field is not const.
PROPSPEC ByName(const wchar_t* name)
{
    PROPSPEC s;
    s.ulKind = PRSPEC_LPWSTR;
    s.lpwstr = const_cast<wchar_t*>(name);
    return s;
}

PROPSPEC ById(PROPID id)
{
    PROPSPEC s;
    s.ulKind = PRSPEC_PROPID;
    s.propid = id;
    return s;
}

// Borrows the text, so the result must never go to PropVariantClear, which would hand a literal or
// a std::string's buffer to the COM allocator.
PROPVARIANT Ansi(const char* text)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPSTR;
    v.pszVal = const_cast<char*>(text);
    return v;
}

PROPVARIANT Int(LONG n)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// Splits the 64-bit tick count into halves: 0x01c46a4e4cc5b287 gives low 0x4cc5b287 and high
// 0x01c46a4e.
PROPVARIANT Time(ULONGLONG t)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_FILETIME;
    v.filetime.dwLowDateTime = static_cast<DWORD>(t);
    v.filetime.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return v;
}

// The value of one property as text for comparisons: "<empty>", "I4:5", "LPSTR:abc", ...
std::string Read(IPropertyStorage* props, const PROPSPEC& spec)
{
    PROPVARIANT v;
    // An absent property is no failure: ReadMultiple then returns S_FALSE, which FAILED does not
    // catch, and leaves VT_EMPTY. So "<empty>" means not there and "failed" means a real error.
    const HRESULT hr = props->ReadMultiple(1, &spec, &v);
    if (FAILED(hr))
        return "failed";
    std::string out;
    switch (v.vt) {
    case VT_EMPTY: out = "<empty>"; break;
    case VT_I4: out = "I4:" + std::to_string(v.lVal); break;
    case VT_LPSTR: out = std::string("LPSTR:") + v.pszVal; break;
    case VT_FILETIME:
        out = "FILETIME:" + std::to_string((ULONGLONG(v.filetime.dwHighDateTime) << 32) | v.filetime.dwLowDateTime);
        break;
    case VT_BOOL: out = v.boolVal ? "BOOL:true" : "BOOL:false"; break;
    // The fraction is dropped, so 42.0 reads "R8:42" and 42.9 would as well.
    case VT_R8: out = "R8:" + std::to_string(static_cast<int>(v.dblVal)); break;
    default: out = "vt " + std::to_string(v.vt); break;
    }
    // The value read belongs to the caller. Its text has been copied into the result by now, so it
    // can be freed.
    PropVariantClear(&v);
    return out;
}

// One enumerated property without its value; the equality operator lets EXPECT_EQ compare whole
// vectors, order included.
struct Listed {
    std::wstring name;
    PROPID id;
    VARTYPE vt;
    bool operator==(const Listed& o) const { return name == o.name && id == o.id && vt == o.vt; }
};

std::vector<Listed> List(IPropertyStorage* props)
{
    std::vector<Listed> out;
    ComPtr<IEnumSTATPROPSTG> e;
    EXPECT_EQ(S_OK, props->Enum(e.Put()));
    STATPROPSTG s;
    while (e->Next(1, &s, nullptr) == S_OK) {
        // A property without a name in the dictionary comes with a null name. It is listed as
        // "<unnamed>", because building a wstring from null is undefined.
        out.push_back({s.lpwstrName ? s.lpwstrName : L"<unnamed>", s.propid, s.vt});
        // The enumerator allocates each name for the caller; CoTaskMemFree accepts the null of an
        // unnamed property.
        CoTaskMemFree(s.lpwstrName);
    }
    return out;
}

// The text a VT_LPSTR carries for `wide` in the ANSI code page.
std::string InAnsi(const std::wstring& wide)
{
    // Text and terminator have to fit in 256 bytes. Characters outside the ANSI code page are
    // replaced by a default character, so callers pass only text the code page can hold.
    char buf[256] = {};
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, buf, sizeof buf, nullptr, nullptr);
    return buf;
}

// COM is initialized before each test body and released after it, when the body's local interface
// pointers are already gone. The folder must be declared before the path, which is built from it.
class PropertySetStorageTest : public testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
    TempFolder folder{L"propset"};
    std::wstring path = folder / L"doc.doc";
};

}  // namespace

TEST_F(PropertySetStorageTest, CreatesAnAnsiUserSetAndFindsNamesWithoutRegardToCase)
{
    {
        ComPtr<IStorage> root = NewDocfile(path);
        ComPtr<IPropertyStorage> props;
        ASSERT_EQ(S_OK, SetsOf(root.Get())->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties,
                                                   PROPSETFLAG_ANSI, SetCreate, props.Put()));
        const PROPSPEC specs[] = {ByName(L"Lumivale DocumentId"), ByName(L"Count"), ByName(L"When")};
        const PROPVARIANT values[] = {Ansi("abc+/def"), Int(5), Time(0x01c46a4e4cc5b287ull)};
        // 0x1000 is the lowest id for names that are new to the set. The three names take 0x1000,
        // 0x1001 and 0x1002 in the order of the specifiers, which the list below expects.
        ASSERT_EQ(S_OK, props->WriteMultiple(3, specs, values, 0x1000));
        ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
    }
    ComPtr<IStorage> root = OpenRoot(path, RootReadOnly);
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, SetsOf(root.Get())->Open(FMTID_UserDefinedProperties, SetRead, props.Put()));
    // The lookup ignores case, but the list further down still shows the spelling that was first
    // written.
    EXPECT_EQ("LPSTR:abc+/def", Read(props.Get(), ByName(L"lumivale DOCUMENTID")));
    EXPECT_EQ("I4:5", Read(props.Get(), ByName(L"count")));
    EXPECT_EQ("FILETIME:127343574001234567", Read(props.Get(), ByName(L"When")));
    EXPECT_EQ("<empty>", Read(props.Get(), ByName(L"Missing")));
    const std::vector<Listed> expected = {
        {L"Lumivale DocumentId", 0x1000, VT_LPSTR}, {L"Count", 0x1001, VT_I4}, {L"When", 0x1002, VT_FILETIME}};
    EXPECT_EQ(expected, List(props.Get()));
    STATPROPSETSTG stat;
    ASSERT_EQ(S_OK, props->Stat(&stat));
    EXPECT_TRUE(IsEqualGUID(FMTID_UserDefinedProperties, stat.fmtid));
    EXPECT_EQ(DWORD(PROPSETFLAG_ANSI), stat.grfFlags);

    // Stored as Office stores it: the second section of the document-summary stream.
    const Bytes bytes = GetStream(root.Get(), DocSummaryName);
    const propset::PropertySetStream stream = propset::ParseStream(bytes.data(), bytes.size());
    ASSERT_EQ(2u, stream.sections.size());
    // The test created only the user-defined set, yet the stream must begin with a
    // document-summary section, so that the user section comes second.
    EXPECT_TRUE(stream.sections[0].Fmtid() == propset::FmtidDocSummaryInformation);
    EXPECT_TRUE(stream.sections[1].Fmtid() == propset::FmtidUserDefinedProperties);
    // PROPSETFLAG_ANSI at creation makes the section carry the system's ANSI code page.
    EXPECT_EQ(GetACP(), stream.sections[1].CodePage());
    // The system's summary set is a separate stream that was not created.
    ComPtr<IPropertyStorage> summary;
    EXPECT_EQ(STG_E_FILENOTFOUND, SetsOf(root.Get())->Open(FMTID_SummaryInformation, SetRead, summary.Put()));
}

// Starts from a foreign stream with two sections, adds one property, and checks that nothing else
// in the stream changed in content.
TEST_F(PropertySetStorageTest, ReadsAndExtendsTheUserSectionBehindAnotherWritersFirstSection)
{
    const Bytes original = propset::FromHex(propset::LibreOfficeDocSummaryHex);
    // The header takes 28 bytes and each section entry 20, so with two entries the first section
    // starts at 28 + 2 * 20 = 68 = 0x44 and ends at 0x5c, where the second begins.
    const Bytes firstSection(original.begin() + 0x44, original.begin() + 0x44 + propset::LibreOfficeFirstSectionSize);
    {
        ComPtr<IStorage> root = NewDocfile(path);
        PutStream(root.Get(), DocSummaryName, original);
    }
    ComPtr<IStorage> root = OpenRoot(path, RootReadWrite);
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, SetsOf(root.Get())->Open(FMTID_UserDefinedProperties, SetWrite, props.Put()));
    // What LibreOffice stored, read through the ANSI code page (1252): "Gr\xfcn \x80".
    EXPECT_EQ("LPSTR:Gr\xfcn \x80", Read(props.Get(), ByName(L"GR\u00d6\u00dfE")));
    EXPECT_EQ("BOOL:true", Read(props.Get(), ByName(L"flag")));
    EXPECT_EQ("LPSTR:abc+/def", Read(props.Get(), ByName(L"Lumivale DocumentId")));
    EXPECT_EQ("R8:42", Read(props.Get(), ByName(L"Count")));
    EXPECT_EQ("FILETIME:127343574001234567", Read(props.Get(), ByName(L"When")));
    const std::vector<Listed> before = {{L"2006", 2, VT_LPSTR},          {L"Count", 3, VT_R8},
                                        {L"Flag", 4, VT_BOOL},           {L"Gr\u00f6\u00dfe", 5, VT_LPSTR},
                                        {L"Lumivale DocumentId", 6, VT_LPSTR}, {L"When", 7, VT_FILETIME}};
    EXPECT_EQ(before, List(props.Get()));

    // The new name needs an id at or above 0x1000, although the writer's own ids 2 to 7 leave
    // lower ones free: the last argument is a lower bound, not a hint.
    const PROPSPEC spec = ByName(L"Lumivale VersionId");
    const PROPVARIANT value = Ansi("v1");
    ASSERT_EQ(S_OK, props->WriteMultiple(1, &spec, &value, 0x1000));
    ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
    // Releases the set before the stream is opened again with exclusive sharing.
    props.Reset();

    // LibreOffice's first section stays byte for byte where the first entry (offset 44) points.
    const Bytes after = GetStream(root.Get(), DocSummaryName);
    // 28 bytes of header and the first 20-byte entry end at 48; the entry's last four bytes, 44 to
    // 47, hold the offset.
    ASSERT_GE(after.size(), 48u);
    // The offset is little-endian. The top byte is widened before its shift, since a byte of 0x80
    // or more shifted by 24 would not fit in an int.
    const size_t firstAt = after[44] | after[45] << 8 | after[46] << 16 | size_t(after[47]) << 24;
    ASSERT_LE(firstAt + firstSection.size(), after.size());
    EXPECT_EQ(firstSection, Bytes(after.begin() + firstAt, after.begin() + firstAt + firstSection.size()));
    const propset::PropertySetStream stream = propset::ParseStream(after.data(), after.size());
    const propset::Section& user = stream.sections[1];
    EXPECT_EQ(propset::CodePageUtf8, user.CodePage());  // the writer's code page stays
    ASSERT_TRUE(user.Find(4));
    // Type 0x0000000b (VT_BOOL), then 0xffff for true, then two bytes of padding. Values not
    // written by the call must come through as raw bytes and not be encoded anew.
    EXPECT_EQ(propset::FromHex("0b000000ffff0000"), user.Find(4)->value) << "LibreOffice's boolean as it stored it";
    ASSERT_TRUE(user.FindName(0x1000));
    EXPECT_EQ("Lumivale VersionId", user.FindName(0x1000)->name);
}

TEST_F(PropertySetStorageTest, AddsTheUserSectionWhenOnlyTheFirstExists)
{
    const Bytes firstOnly = propset::FromHex(propset::LibreOfficeFirstSectionOnlyHex);
    ComPtr<IStorage> root = NewDocfile(path);
    PutStream(root.Get(), DocSummaryName, firstOnly);
    ComPtr<IPropertySetStorage> sets = SetsOf(root.Get());
    ComPtr<IPropertyStorage> props;
    // The stream exists but lacks the section, and that must give the same result as an absent
    // stream. Open never adds the section; that is left to Create.
    EXPECT_EQ(STG_E_FILENOTFOUND, sets->Open(FMTID_UserDefinedProperties, SetWrite, props.Put()));
    ASSERT_EQ(S_OK, sets->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties, PROPSETFLAG_ANSI,
                                 SetCreate, props.Put()));
    props.Reset();  // released without a write: the empty set is there all the same
    const Bytes after = GetStream(root.Get(), DocSummaryName);
    // The second 20-byte entry pushes the first section from 28 + 20 = 48 to 68, while its 24
    // bytes stay the same.
    EXPECT_TRUE(std::equal(firstOnly.begin() + 48, firstOnly.end(), after.begin() + 68));
    ASSERT_EQ(S_OK, sets->Open(FMTID_UserDefinedProperties, SetRead, props.Put()));
    EXPECT_TRUE(List(props.Get()).empty());
    props.Reset();
    // Without a create flag in the mode, Create refuses to replace a set that exists, even an
    // empty one.
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, sets->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties,
                                                    PROPSETFLAG_ANSI, SetCreate, props.Put()));
    // Deleting the user set leaves the first section.
    ASSERT_EQ(S_OK, sets->Delete(FMTID_UserDefinedProperties));
    // The comparison covers the whole stream, so Delete must also take out the entry, set the
    // count back to 1 and move the offset back to 48.
    EXPECT_EQ(firstOnly, GetStream(root.Get(), DocSummaryName));
}

TEST_F(PropertySetStorageTest, ReadOnlyStorageRefusesWritesAndStillReads)
{
    {
        ComPtr<IStorage> root = NewDocfile(path);
        PutStream(root.Get(), DocSummaryName, propset::FromHex(propset::LibreOfficeDocSummaryHex));
    }
    ComPtr<IStorage> root = OpenRoot(path, RootReadOnly);
    ComPtr<IPropertySetStorage> sets = SetsOf(root.Get());
    ComPtr<IPropertyStorage> props;
    // The refusal has to come at Open and not at the first write, and the out pointer must stay
    // null.
    const HRESULT open = sets->Open(FMTID_UserDefinedProperties, SetWrite, props.Put());
    EXPECT_EQ(STG_E_ACCESSDENIED, open) << std::hex << open;
    EXPECT_FALSE(props);
    // Only failure is required here, not a particular code.
    EXPECT_TRUE(FAILED(sets->Create(FMTID_SummaryInformation, &FMTID_SummaryInformation, PROPSETFLAG_ANSI,
                                    SetCreate, props.Put())));
    ASSERT_EQ(S_OK, sets->Open(FMTID_UserDefinedProperties, SetRead, props.Put()));
    EXPECT_EQ("BOOL:true", Read(props.Get(), ByName(L"Flag")));
    const PROPSPEC spec = ByName(L"x");
    const PROPVARIANT value = Int(1);
    // The set was opened for reading, so both changes are refused. The name "x" is not in the set,
    // and deleting an absent name otherwise succeeds, so the mode must be checked before the name
    // is looked up.
    EXPECT_EQ(STG_E_ACCESSDENIED, props->WriteMultiple(1, &spec, &value, 0x1000));
    EXPECT_EQ(STG_E_ACCESSDENIED, props->DeleteMultiple(1, &spec));
}

TEST_F(PropertySetStorageTest, DamagedStreamIsReportedAndNeverReplaced)
{
    // Begins like a property-set header but ends after 11 of its 28 bytes, so parsing has to stop
    // on the length.
    const Bytes junk = {0xFE, 0xFF, 0, 0, 5, 0, 2, 0, 1, 2, 3};
    ComPtr<IStorage> root = NewDocfile(path);
    PutStream(root.Get(), L"\005SummaryInformation", junk);
    PutStream(root.Get(), DocSummaryName, junk);
    ComPtr<IPropertySetStorage> sets = SetsOf(root.Get());
    ComPtr<IPropertyStorage> props;
    EXPECT_EQ(STG_E_INVALIDHEADER, sets->Open(FMTID_SummaryInformation, SetRead, props.Put()));
    EXPECT_EQ(STG_E_INVALIDHEADER, sets->Open(FMTID_UserDefinedProperties, SetWrite, props.Put()));
    // Create must not take an unreadable stream for an absent one: writing a new set over it would
    // destroy what is there. The byte comparisons below confirm that both streams are untouched.
    EXPECT_EQ(STG_E_INVALIDHEADER, sets->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties,
                                                PROPSETFLAG_ANSI, SetCreate, props.Put()));
    EXPECT_EQ(junk, GetStream(root.Get(), DocSummaryName));
    EXPECT_EQ(junk, GetStream(root.Get(), L"\005SummaryInformation"));
}

TEST_F(PropertySetStorageTest, FailedWritesChangeNothingAndRevertDropsWhatWasNotCommitted)
{
    ComPtr<IStorage> root = NewDocfile(path);
    ComPtr<IPropertySetStorage> sets = SetsOf(root.Get());
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, sets->Create(FMTID_SummaryInformation, &FMTID_SummaryInformation, PROPSETFLAG_ANSI, SetCreate,
                                 props.Put()));
    PROPVARIANT vector;
    PropVariantInit(&vector);
    // A vector of strings is a type the writer does not accept. It stands second, behind a valid
    // value, to show that the call is all or nothing: "Anna" must not remain.
    vector.vt = VT_VECTOR | VT_LPSTR;
    const PROPSPEC specs[] = {ById(8), ById(14)};
    const PROPVARIANT mixed[] = {Ansi("Anna"), vector};
    EXPECT_EQ(STG_E_INVALIDPARAMETER, props->WriteMultiple(2, specs, mixed, 0x1000));
    EXPECT_EQ("<empty>", Read(props.Get(), ById(8)));
    const PROPVARIANT reserved = Int(1);
    // Id 1 holds the section's code page, which decides how its strings are decoded, so it cannot
    // be written as an ordinary property.
    const PROPSPEC codePage = ById(1);
    EXPECT_EQ(STG_E_INVALIDPARAMETER, props->WriteMultiple(1, &codePage, &reserved, 0x1000));

    const PROPVARIANT good[] = {Ansi("Anna"), Int(12)};
    ASSERT_EQ(S_OK, props->WriteMultiple(2, specs, good, 0x1000));
    ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
    const PROPVARIANT later = Ansi("Bert");
    // The count of 1 takes just the first specifier, id 8; id 14 keeps 12 throughout.
    ASSERT_EQ(S_OK, props->WriteMultiple(1, specs, &later, 0x1000));
    EXPECT_EQ("LPSTR:Bert", Read(props.Get(), ById(8)));
    // Goes back to the last commit, not to the empty set that Create made.
    ASSERT_EQ(S_OK, props->Revert());
    EXPECT_EQ("LPSTR:Anna", Read(props.Get(), ById(8)));
    EXPECT_EQ("I4:12", Read(props.Get(), ById(14)));

    // What was written and not committed reaches the stream at the final release.
    ASSERT_EQ(S_OK, props->WriteMultiple(1, specs, &later, 0x1000));
    props.Reset();
    ASSERT_EQ(S_OK, sets->Open(FMTID_SummaryInformation, SetRead, props.Put()));
    EXPECT_EQ("LPSTR:Bert", Read(props.Get(), ById(8)));
    PROPVARIANT two[2];
    // S_FALSE is returned when none of the requested properties exist; ids 2 and 3 were never
    // written. The temporary vector lives until the call ends, so its data pointer holds for that
    // long.
    EXPECT_EQ(S_FALSE, props->ReadMultiple(2, std::vector<PROPSPEC>{ById(2), ById(3)}.data(), two));
}

TEST_F(PropertySetStorageTest, DeletesValuesWithTheirNamesAndManagesNames)
{
    ComPtr<IStorage> root = NewDocfile(path);
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, SetsOf(root.Get())->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties,
                                               PROPSETFLAG_ANSI, SetCreate, props.Put()));
    const PROPSPEC specs[] = {ByName(L"a"), ByName(L"b"), ById(7)};
    const PROPVARIANT values[] = {Int(1), Int(2), Int(3)};
    // With 2 as the lowest id for new names, "a" gets 2 and "b" gets 3. The third value goes
    // straight to id 7 and has no name.
    ASSERT_EQ(S_OK, props->WriteMultiple(3, specs, values, 2));
    // "A" removes "a" and its id 2; the absent name is passed over and the call still returns
    // S_OK.
    const PROPSPEC gone[] = {ByName(L"A"), ByName(L"absent")};
    ASSERT_EQ(S_OK, props->DeleteMultiple(2, gone));
    const std::vector<Listed> left = {{L"b", 3, VT_I4}, {L"<unnamed>", 7, VT_I4}};
    EXPECT_EQ(left, List(props.Get()));
    // The freed id is taken again by the next new name.
    const PROPSPEC next = ByName(L"c");
    ASSERT_EQ(S_OK, props->WriteMultiple(1, &next, values, 2));
    const PROPID ids[] = {2, 7};
    LPOLESTR names[2];
    // Id 2 now belongs to "c". Id 7 has a value but no name, so its slot comes back null while the
    // call succeeds.
    ASSERT_EQ(S_OK, props->ReadPropertyNames(2, ids, names));
    EXPECT_STREQ(L"c", names[0]);
    EXPECT_EQ(nullptr, names[1]);
    CoTaskMemFree(names[0]);
    const PROPID seven = 7;
    LPOLESTR taken = const_cast<LPOLESTR>(L"B");
    // Names must be unique without regard to case, because lookups ignore it: a second "B" would
    // make "b" ambiguous.
    EXPECT_EQ(STG_E_INVALIDPARAMETER, props->WritePropertyNames(1, &seven, &taken));  // "b" has it
    LPOLESTR fresh = const_cast<LPOLESTR>(L"Seven");
    ASSERT_EQ(S_OK, props->WritePropertyNames(1, &seven, &fresh));
    EXPECT_EQ("I4:3", Read(props.Get(), ByName(L"seven")));
    // Only the name goes. The value stays and can be reached by id, unlike DeleteMultiple, which
    // removes both.
    ASSERT_EQ(S_OK, props->DeletePropertyNames(1, &seven));
    EXPECT_EQ("<empty>", Read(props.Get(), ByName(L"seven")));
    EXPECT_EQ("I4:3", Read(props.Get(), ById(7)));
}

// Each call below handles every property of a set of 200,000 names. A lookup that scanned the
// dictionary, or a search for a free id that started from the bottom for each new name, would keep
// these calls busy for hours.
TEST_F(PropertySetStorageTest, TwoHundredThousandNamesAreWrittenListedAndReadInOneCallEach)
{
    const ULONG count = 200000;
    // Sized once up front, so the strings do not move while the specifiers point into them.
    std::vector<std::wstring> names(count);
    std::vector<PROPSPEC> specs(count);
    std::vector<PROPVARIANT> values(count);
    for (ULONG i = 0; i < count; ++i) {
        names[i] = L"Name" + std::to_wstring(i);
        specs[i] = ByName(names[i].c_str());
        values[i] = Int(static_cast<LONG>(i));
    }
    {
        ComPtr<IStorage> root = NewDocfile(path);
        ComPtr<IPropertyStorage> props;
        ASSERT_EQ(S_OK, SetsOf(root.Get())->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties,
                                                   PROPSETFLAG_ANSI, SetCreate, props.Put()));
        ASSERT_EQ(S_OK, props->WriteMultiple(count, specs.data(), values.data(), 2));
        ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
    }
    ComPtr<IStorage> root = OpenRoot(path, RootReadWrite);
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, SetsOf(root.Get())->Open(FMTID_UserDefinedProperties, SetWrite, props.Put()));
    const std::vector<Listed> listed = List(props.Get());
    ASSERT_EQ(count, listed.size());
    EXPECT_EQ((Listed{L"Name0", 2, VT_I4}), listed.front());
    // Ids start at 2, so name number i has id i + 2 and the last one has 199999 + 2 = 200001.
    EXPECT_EQ((Listed{L"Name199999", count + 1, VT_I4}), listed.back());
    for (ULONG i = 0; i < count; ++i) {
        names[i] = L"NAME" + std::to_wstring(i);  // found without regard to case
        // Assigning a new string may move its buffer, so each specifier has to be made again after
        // its name changes.
        specs[i] = ByName(names[i].c_str());
    }
    std::vector<PROPVARIANT> read(count);
    ASSERT_EQ(S_OK, props->ReadMultiple(count, specs.data(), read.data()));
    ULONG right = 0;
    for (ULONG i = 0; i < count; ++i)
        right += read[i].vt == VT_I4 && read[i].lVal == static_cast<LONG>(i);
    EXPECT_EQ(count, right);

    // Names removed or added earlier in the same call count for the specifiers behind them.
    const PROPSPEC gone[] = {ByName(L"name5"), ByName(L"Name5")};
    ASSERT_EQ(S_OK, props->DeleteMultiple(2, gone));
    const PROPSPEC added[] = {ByName(L"Fresh"), ByName(L"FRESH"), ByName(L"Other")};
    const PROPVARIANT addedValues[] = {Int(-1), Int(-2), Int(-3)};
    // "Fresh" takes id 7, freed by "Name5" (5 + 2). "FRESH" must find the name just added and
    // overwrite -1 with -2. "Other" gets the next free id, 200002, behind the 200001 of the last
    // name.
    ASSERT_EQ(S_OK, props->WriteMultiple(3, added, addedValues, 2));
    EXPECT_EQ("I4:-2", Read(props.Get(), ById(7)));  // the id that "Name5" freed
    EXPECT_EQ("I4:-3", Read(props.Get(), ById(count + 2)));
    // 200000 names, less one deleted, plus two added: 200001.
    EXPECT_EQ(count + 1, List(props.Get()).size());
}

namespace {

// A medium that fails under the write of the new bytes.
HRESULT STDMETHODCALLTYPE FailingStreamWrite(IStream*, const void*, ULONG, ULONG* written)
{
    // The count may be null, as IStream::Write allows; otherwise it reports that nothing was
    // written.
    if (written)
        *written = 0;
    return STG_E_MEDIUMFULL;
}
const size_t StreamWriteSlot = 4;  // QueryInterface, AddRef, Release, Read, Write

}  // namespace

// The set is written in place (direct mode): whether it shrinks or grows, a write that fails
// leaves the old bytes in the file, neither cut short nor with a tail added.
TEST_F(PropertySetStorageTest, AWriteThatFailsLeavesTheOldSetInTheFile)
{
    const wchar_t* const names[] = {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h"};
    std::vector<PROPSPEC> specs;
    std::vector<PROPVARIANT> values;
    for (const wchar_t* name : names) {
        // The specifiers point at the literals in the array above, which outlive both rounds of
        // the loop.
        specs.push_back(ByName(name));
        values.push_back(Ansi("a value long enough to move the stream's end"));
    }
    for (const bool shrink : {true, false}) {
        {
            ComPtr<IStorage> root = NewDocfile(path);
            ComPtr<IPropertyStorage> props;
            ASSERT_EQ(S_OK, SetsOf(root.Get())->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties,
                                                       PROPSETFLAG_ANSI, SetCreate, props.Put()));
            ASSERT_EQ(S_OK, props->WriteMultiple(4, specs.data(), values.data(), 2));
            ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
        }
        // The temporary root is released at the end of the statement; otherwise the exclusive open
        // that follows would be refused.
        const Bytes before = GetStream(OpenRoot(path, RootReadOnly).Get(), DocSummaryName);
        ASSERT_FALSE(before.empty());
        {
            ComPtr<IStorage> root = OpenRoot(path, RootReadWrite);
            ComPtr<IPropertyStorage> props;
            ASSERT_EQ(S_OK, SetsOf(root.Get())->Open(FMTID_UserDefinedProperties, SetWrite, props.Put()));
            // Starting from "a" to "d", one round deletes three properties and the other adds "e"
            // to "h", so the new stream is shorter or longer than the old one.
            if (shrink)
                ASSERT_EQ(S_OK, props->DeleteMultiple(3, specs.data()));
            else
                ASSERT_EQ(S_OK, props->WriteMultiple(4, specs.data() + 4, values.data() + 4, 2));
            // The test cannot reach the stream the property storage writes to. A second stream of
            // the same root supplies the method slot to patch instead. It stays in the file, so
            // only the property stream is compared afterwards.
            ComPtr<IStream> sameKind;
            ASSERT_EQ(S_OK, root->CreateStream(L"scratch", STGM_CREATE | RootReadWrite, 0, 0, sameKind.Put()));
            {
                testsupport::SlotPatch failing(testsupport::SlotPatch::MethodSlot(sameKind.Get(), StreamWriteSlot),
                                               reinterpret_cast<void*>(&FailingStreamWrite));
                ASSERT_TRUE(failing.Patched());
                EXPECT_EQ(STG_E_MEDIUMFULL, props->Commit(STGC_DEFAULT)) << (shrink ? "shrinking" : "growing");
            }
            // Drops the pending changes. Without this the final release would write them, now that
            // the failing write is out of scope, and the comparison below would see the new set.
            EXPECT_EQ(S_OK, props->Revert());
        }
        EXPECT_EQ(before, GetStream(OpenRoot(path, RootReadOnly).Get(), DocSummaryName))
            << (shrink ? "shrinking" : "growing");
    }
}

TEST_F(PropertySetStorageTest, UnicodeSetsStoreAnsiTextAsUtf16)
{
    ComPtr<IStorage> root = NewDocfile(path);
    ComPtr<IPropertyStorage> props;
    // Flags of 0, without PROPSETFLAG_ANSI, make a Unicode set: the ANSI text passed in is
    // converted on writing and back on reading.
    ASSERT_EQ(S_OK, SetsOf(root.Get())->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties, 0,
                                               SetCreate, props.Put()));
    const std::string text = InAnsi(L"caf\u00e9 \u20ac");
    const PROPSPEC spec = ByName(L"Na\u00efve \u4e2d");
    const PROPVARIANT value = Ansi(text.c_str());
    ASSERT_EQ(S_OK, props->WriteMultiple(1, &spec, &value, 0x1000));
    ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
    EXPECT_EQ("LPSTR:" + text, Read(props.Get(), ByName(L"NA\u00cfVE \u4e2d")));
    props.Reset();
    const Bytes bytes = GetStream(root.Get(), DocSummaryName);
    const propset::PropertySetStream stream = propset::ParseStream(bytes.data(), bytes.size());
    const propset::Section& user = stream.sections[1];
    EXPECT_EQ(propset::CodePageUnicode, user.CodePage());
    std::string stored;
    ASSERT_TRUE(propset::ReadCodePageString(user.Find(0x1000)->value, propset::CodePageUnicode, stored));
    // Six characters make 12 bytes of little-endian UTF-16, with the euro sign U+20AC as ac 20.
    // The length is passed explicitly because the text contains null bytes, and the terminator is
    // not part of the result.
    EXPECT_EQ(std::string("c\0a\0f\0\xe9\0 \0\xac\x20", 12), stored);
    // Seven characters, 14 bytes. The last, U+4E2D, is outside code page 1252, so the name must
    // not pass through the ANSI code page on its way.
    EXPECT_EQ(std::string("N\0a\0\xef\0v\0e\0 \0\x2d\x4e", 14), user.FindName(0x1000)->name);
}

TEST_F(PropertySetStorageTest, AnsiSetsRefuseNamesTheirCodePageCannotHold)
{
    ASSERT_EQ(1252u, GetACP()) << "a UTF-8 ANSI code page would hold every name; the test environment sets 1252";
    ComPtr<IStorage> root = NewDocfile(path);
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, SetsOf(root.Get())->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties,
                                               PROPSETFLAG_ANSI, SetCreate, props.Put()));
    const PROPSPEC spec = ByName(L"\u4e2d\u6587");
    const PROPVARIANT value = Int(1);
    // The call has to fail rather than store replacement characters, under which the name could no
    // longer be found. The empty list shows that the value was not kept without its name.
    EXPECT_EQ(STG_E_INVALIDPARAMETER, props->WriteMultiple(1, &spec, &value, 0x1000));
    EXPECT_TRUE(List(props.Get()).empty());
}

TEST_F(PropertySetStorageTest, WorksOverAStorageOpenedForTheSingleWriterMode)
{
    // The returned pointer is dropped at once, which closes the new file before it is opened in
    // the other mode.
    NewDocfile(path);
    // The JNI natives' modes: STGM_DIRECT_SWMR with deny-write for writing, deny-none for reading.
    const DWORD swmrWrite = STGM_DIRECT_SWMR | STGM_SHARE_DENY_WRITE | STGM_READWRITE;  // 0x00400022
    {
        ComPtr<IStorage> root = OpenRoot(path, swmrWrite);
        // OpenRoot only records a failure, so the test has to stop here before it uses a null
        // root.
        ASSERT_TRUE(root);
        ComPtr<IPropertyStorage> props;
        ASSERT_EQ(S_OK, SetsOf(root.Get())->Create(FMTID_UserDefinedProperties, &FMTID_UserDefinedProperties,
                                                   PROPSETFLAG_ANSI, SetCreate, props.Put()));
        const PROPSPEC spec = ByName(L"Lumivale DocumentId");
        const PROPVARIANT value = Ansi("d");
        ASSERT_EQ(S_OK, props->WriteMultiple(1, &spec, &value, 0x1000));
        ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
        // The set is committed first, so that its bytes are in the storage when the root itself is
        // committed.
        ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
    }
    ComPtr<IStorage> root = OpenRoot(path, RootReadOnly);
    ComPtr<IPropertyStorage> props;
    // Exclusive sharing alone, without STGM_SIMPLE, is a valid mode for reading a set too.
    ASSERT_EQ(S_OK, SetsOf(root.Get())->Open(FMTID_UserDefinedProperties, STGM_SHARE_EXCLUSIVE, props.Put()));
    EXPECT_EQ("LPSTR:d", Read(props.Get(), ByName(L"Lumivale DocumentId")));
}

// Builds the stream with the codec, because Create would put a document-summary section in front.
// The user section must be found by its format id and not by its position.
TEST_F(PropertySetStorageTest, AUserSetStoredAloneStillReadsAndDeletesWithItsStream)
{
    propset::PropertySetStream alone;
    propset::Section user(propset::FmtidUserDefinedProperties, propset::CodePageUtf8);
    user.SetName(2, "Solo");
    user.Set(2, propset::MakeI4(9));
    alone.sections.push_back(user);
    ComPtr<IStorage> root = NewDocfile(path);
    PutStream(root.Get(), DocSummaryName, propset::WriteStream(alone));
    ComPtr<IPropertySetStorage> sets = SetsOf(root.Get());
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, sets->Open(FMTID_UserDefinedProperties, SetRead, props.Put()));
    EXPECT_EQ("I4:9", Read(props.Get(), ByName(L"solo")));
    props.Reset();
    // The stream exists, but its only section is the user set, so the document-summary set counts
    // as absent.
    EXPECT_EQ(STG_E_FILENOTFOUND, sets->Open(FMTID_DocSummaryInformation, SetRead, props.Put()));
    ASSERT_EQ(S_OK, sets->Delete(FMTID_UserDefinedProperties));
    EXPECT_TRUE(GetStream(root.Get(), DocSummaryName).empty());  // no stream without a section
}
