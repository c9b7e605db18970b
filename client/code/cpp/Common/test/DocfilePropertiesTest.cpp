#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>

#include "DateTime.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "Properties.h"
#include "PropertySetStorage.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using namespace lumivale;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using testsupport::TempFolder;

namespace {

template <class F>
std::string ThrownText(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void NewDocfile(const std::wstring& path)
{
    IStorage* s = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | DocfileReadWriteMode, 0, &s));
    s->Release();
}

// Writes values of any type straight through the codec, as another program would.
void WriteRaw(const std::wstring& path, REFFMTID fmtid, const PROPSPEC& spec, const PROPVARIANT& value)
{
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, DocfileReadWriteMode, nullptr, 0, root.Put()));
    ComPtr<IPropertySetStorage> sets;
    ASSERT_EQ(S_OK, OpenPropertySetStorage(root.Get(), sets.Put()));
    ComPtr<IPropertyStorage> props;
    if (FAILED(sets->Open(fmtid, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, props.Put()))) {
        ASSERT_EQ(S_OK, sets->Create(fmtid, &fmtid, PROPSETFLAG_ANSI, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, props.Put()));
    }
    ASSERT_EQ(S_OK, props->WriteMultiple(1, &spec, &value, 0x1000));
    ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
}

PROPSPEC Id(PROPID id)
{
    PROPSPEC s;
    s.ulKind = PRSPEC_PROPID;
    s.propid = id;
    return s;
}

PROPSPEC Named(const wchar_t* name)
{
    PROPSPEC s;
    s.ulKind = PRSPEC_LPWSTR;
    s.lpwstr = const_cast<wchar_t*>(name);
    return s;
}

PROPVARIANT Variant(VARTYPE vt)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    return v;
}

std::vector<std::wstring> Names(const IProperties& bag) { return *bag.GetPropertyNames(); }

class DocfilePropertiesTest : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        NewDocfile(path);
    }
    void TearDown() override { CoUninitialize(); }
    TempFolder folder{L"docfile"};
    std::wstring path = folder / L"doc.doc";
};

}  // namespace

TEST_F(DocfilePropertiesTest, FileWithoutSetsReadsEmptyAndTheFirstWriteCreatesTheSet)
{
    DocfileProperties bag(path, false);
    EXPECT_TRUE(Names(bag).empty());
    EXPECT_FALSE(bag.GetProperty(L"Lumivale DocumentId"));
    EXPECT_FALSE(bag.HasProperty(L"Lumivale DocumentId"));
    EXPECT_TRUE(bag.GetDateTimeProperty(L"vantor_save").is_not_a_date_time());
    EXPECT_FALSE(bag.GetProperty(L"7"));

    bag.SetProperty(L"Lumivale DocumentId", L"abc+/def");
    bag.SetProperty(L"Second", L"2");
    bag.SetProperty(L"lumivale documentid", L"changed");  // the set's names ignore case
    const std::vector<std::wstring> expected = {L"Lumivale DocumentId", L"Second"};
    EXPECT_EQ(expected, Names(bag));
    EXPECT_EQ(L"changed", *bag.GetProperty(L"Lumivale DocumentId"));
}

TEST_F(DocfilePropertiesTest, RemovalCreatesAnEmptySetAndIgnoresAbsentNames)
{
    {
        DocfileProperties bag(path, false);
        bag.RemoveProperty(L"absent");
        ComPtr<IPropertySetStorage> sets;
        ASSERT_EQ(S_OK, OpenPropertySetStorage(bag.GetStorage(), sets.Put()));
        ComPtr<IPropertyStorage> created;
        EXPECT_EQ(S_OK, sets->Open(FMTID_UserDefinedProperties, STGM_SHARE_EXCLUSIVE, created.Put()));  // now empty
        created.Reset();
        bag.SetProperty(L"a", L"1");
        bag.SetProperty(L"b", L"2");
        bag.RemoveProperty(L"A");
    }
    DocfileProperties reread(path, true);
    EXPECT_EQ(std::vector<std::wstring>{L"b"}, Names(reread));
}

TEST_F(DocfilePropertiesTest, DigitNamesAddressTheSummarySet)
{
    PROPVARIANT pages = Variant(VT_I4);
    pages.lVal = 42;
    WriteRaw(path, FMTID_SummaryInformation, Id(14), pages);
    DocfileProperties bag(path, false);
    EXPECT_EQ(L"42", *bag.GetProperty(L"13"));
    bag.SetProperty(L"7", L"Anna");
    EXPECT_EQ(L"Anna", *bag.GetProperty(L"007"));   // leading zeros: the same id
    bag.SetProperty(L"13", L"many");                  // a string replaces the number
    EXPECT_EQ(L"many", *bag.GetProperty(L"13"));
    EXPECT_TRUE(Names(bag).empty());                  // summary properties are never listed

    // Names that are no usable summary id are refused with the system's own errors.
    for (const wchar_t* bad : {L"", L"0", L"99999999999999999999", L"2147483647"})
        EXPECT_NE(std::string::npos, ThrownText([&] { bag.GetProperty(bad); }).find("runtime_error : "))
            << testing::PrintToString(std::wstring(bad));
}

TEST_F(DocfilePropertiesTest, DateTimesKeepTheMillisecondAndTypesAreNeverOverwritten)
{
    DocfileProperties bag(path, false);
    bag.SetDateTimeProperty(L"vantor_save", time_from_string("2006-03-04 05:06:07.089999"));
    EXPECT_EQ(time_from_string("2006-03-04 05:06:07.089"), bag.GetDateTimeProperty(L"vantor_save"));
    bag.SetProperty(L"text", L"t");

    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetProperty(L"vantor_save", L"x"); }),
                         " - vantor_save is not a string property"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetDateTimeProperty(L"text", time_from_string("2001-01-01 00:00:00")); }),
                         " - text is not a datetime property"));
    EXPECT_EQ(time_from_string("2006-03-04 05:06:07.089"), bag.GetDateTimeProperty(L"vantor_save"));
    EXPECT_EQ(L"t", *bag.GetProperty(L"text"));
}

TEST_F(DocfilePropertiesTest, OtherTypesAreNeitherStringsNorDateTimesAndCopiesDropThem)
{
    PROPVARIANT yes = Variant(VT_BOOL);
    yes.boolVal = VARIANT_TRUE;
    WriteRaw(path, FMTID_UserDefinedProperties, Named(L"Flag"), yes);
    PROPVARIANT number = Variant(VT_R8);
    number.dblVal = 42.5;
    WriteRaw(path, FMTID_UserDefinedProperties, Named(L"Count"), number);
    PROPVARIANT text = Variant(VT_LPSTR);
    text.pszVal = const_cast<char*>("digits");
    WriteRaw(path, FMTID_UserDefinedProperties, Named(L"2006"), text);  // a digit-only custom name
    DocfileProperties bag(path, false);
    bag.SetProperty(L"Lumivale DocumentId", L"id");
    EXPECT_TRUE(bag.HasProperty(L"Flag"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.GetProperty(L"Flag"); }), " - Flag is not a string property"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetProperty(L"Count", L"1"); }), " - Count is not a string property"));

    const std::vector<std::wstring> listed = {L"Flag", L"Count", L"Lumivale DocumentId"};
    EXPECT_EQ(listed, Names(bag));
    const Properties copy(bag);
    EXPECT_EQ(std::vector<std::wstring>{L"Lumivale DocumentId"}, Names(copy));
}

TEST_F(DocfilePropertiesTest, TextUsesTheAnsiCodePageBothWays)
{
    // Characters of the ANSI code page beyond Latin-1 survive (0x80 is the euro sign in 1252).
    const std::wstring value = L"Gr\u00fcn \u20ac \u0152";
    PROPVARIANT raw = Variant(VT_LPSTR);
    std::string ansi(64, '\0');
    ansi.resize(WideCharToMultiByte(CP_ACP, 0, value.c_str(), -1, &ansi[0], 64, nullptr, nullptr) - 1);
    raw.pszVal = &ansi[0];
    WriteRaw(path, FMTID_UserDefinedProperties, Named(L"Raw"), raw);
    {
        DocfileProperties bag(path, false);
        EXPECT_EQ(value, *bag.GetProperty(L"Raw"));
        bag.SetProperty(L"Written", value);
        bag.SetProperty(L"Raw", *bag.GetProperty(L"Raw"));
    }
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, DocfileReadOnlyMode, nullptr, 0, root.Put()));
    ComPtr<IPropertySetStorage> sets;
    ASSERT_EQ(S_OK, OpenPropertySetStorage(root.Get(), sets.Put()));
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, sets->Open(FMTID_UserDefinedProperties, STGM_SHARE_EXCLUSIVE, props.Put()));
    const PROPSPEC specs[] = {Named(L"Raw"), Named(L"Written")};
    PROPVARIANT read[2];
    ASSERT_EQ(S_OK, props->ReadMultiple(2, specs, read));
    EXPECT_EQ(ansi, read[0].pszVal);  // the file's bytes round-trip unchanged
    EXPECT_EQ(ansi, read[1].pszVal);
    PropVariantClear(&read[0]);
    PropVariantClear(&read[1]);
}

TEST_F(DocfilePropertiesTest, ReadOnlyBagsReadButNeverWrite)
{
    DocfileProperties(path, false).SetProperty(L"a", L"1");
    DocfileProperties bag(path, true);
    EXPECT_EQ(L"1", *bag.GetProperty(L"a"));
    for (auto write : std::vector<std::function<void()>>{[&] { bag.SetProperty(L"a", L"2"); },
                                                          [&] { bag.RemoveProperty(L"a"); },
                                                          [&] { bag.SetProperty(L"7", L"x"); }})
        EXPECT_TRUE(EndsWith(ThrownText(write), " - Couldn't open property set -2147287035"));
    EXPECT_EQ(L"1", *bag.GetProperty(L"a"));
}

TEST_F(DocfilePropertiesTest, AFileHeldAsOfficeHoldsItOpensOnlyForReading)
{
    DocfileProperties(path, false).SetProperty(L"a", L"1");
    // Office keeps its document open for writing and denies write access to others.
    UniqueFile held(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(INVALID_HANDLE_VALUE, held.get());
    const std::string text = ThrownText([&] { DocfileProperties second(path, false); });
    EXPECT_EQ(0u, text.find("exception at DocfileProperties.cpp, line ")) << text;
    EXPECT_TRUE(EndsWith(text, " - Couldn't open storage file: '" + Narrow(path) + "' HRESULT: -2147287008")) << text;
    DocfileProperties reader(path, true);
    EXPECT_EQ(L"1", *reader.GetProperty(L"a"));
}

TEST_F(DocfilePropertiesTest, ConstructionFailures)
{
    EXPECT_TRUE(EndsWith(ThrownText([&] { DocfileProperties(folder / L"missing.doc", true); }), "HRESULT: -2147287038"));
    EXPECT_TRUE(EndsWith(ThrownText([] { DocfileProperties(static_cast<IStorage*>(nullptr)); }),
                         " - logic_error : storage"));
}

TEST_F(DocfilePropertiesTest, TakesOverTheCallersReference)
{
    IStorage* storage = nullptr;
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, DocfileReadWriteMode, nullptr, 0, &storage));
    storage->AddRef();  // our own, to watch the count
    {
        DocfileProperties bag(storage);
        bag.SetProperty(L"x", L"y");
    }
    EXPECT_EQ(0u, storage->Release());
}

TEST_F(DocfilePropertiesTest, BatchesWriteOnceOrNotAtAll)
{
    DocfileProperties bag(path, false);
    bag.SetProperty(L"keep", L"1");
    {
        PropertyBatchScope batch(bag);
        bag.RemoveProperty(L"keep");
        bag.SetProperty(L"dropped", L"2");
        EXPECT_EQ(L"2", *bag.GetProperty(L"dropped"));  // the batch reads its own changes
    }
    EXPECT_EQ(std::vector<std::wstring>{L"keep"}, Names(bag));
    {
        PropertyBatchScope batch(bag);
        bag.RemoveProperty(L"keep");
        for (int i = 0; i < 20; ++i)
            bag.SetProperty(L"n" + std::to_wstring(i), std::to_wstring(i));
        bag.SetDateTimeProperty(L"12", time_from_string("2006-03-04 05:06:07"));
        batch.Commit();
    }
    EXPECT_EQ(20u, Names(bag).size());
    EXPECT_EQ(L"19", *bag.GetProperty(L"n19"));
    EXPECT_EQ(time_from_string("2006-03-04 05:06:07"), bag.GetDateTimeProperty(L"12"));
}

TEST_F(DocfilePropertiesTest, LastSaveTimeIsZeroWhenItCannotBeRead)
{
    const ptime saved = time_from_string("2006-03-04 05:06:07.089");
    DocfileProperties(path, false).SetDateTimeProperty(L"12", saved);
    EXPECT_EQ(saved, FromFileTime(GetLastSaveFileTime(path)));
    NewDocfile(path);

    const FILETIME none = GetLastSaveFileTime(path);
    EXPECT_EQ(0u, none.dwLowDateTime | none.dwHighDateTime);
    const FILETIME missing = GetLastSaveFileTime(folder / L"missing.doc");
    EXPECT_EQ(0u, missing.dwLowDateTime | missing.dwHighDateTime);
    DocfileProperties(path, false).SetProperty(L"12", L"not a time");
    const FILETIME wrongType = GetLastSaveFileTime(path);
    EXPECT_EQ(0u, wrongType.dwLowDateTime | wrongType.dwHighDateTime);
}
