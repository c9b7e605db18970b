// The property-storage layer of the compound-document natives on real compound files: summary
// names, opening with the single-writer lock, and the rewrite of a Unicode set as ANSI.
#include <gtest/gtest.h>

#include <functional>

#include "JNIException.h"
#include "PropertySetFixtures.h"
#include "PropertyStorage.h"
#include "TestSupport.h"

using namespace lumivale;
using fixtures::Stored;

namespace {

// Exercises the property-storage classes on compound files in a temporary folder, along with the
// two lookups between summary property ids and names. The fixtures write and read sets through
// their own opening of the document, so what a test stores is checked from outside the object that
// stored it. That object lives in an inner block and is gone before the fixtures read again.
// CodeOf turns a thrown HResultException into its code and gives S_OK when nothing is thrown,
// which lets failures be compared as plain values.
HRESULT CodeOf(const std::function<void()>& f)
{
    // Catches HResultException and nothing else; another exception type leaves the function and
    // fails the test.
    try {
        f();
        return S_OK;
    } catch (const HResultException& e) {
        return e.code;
    }
}

TEST(SummaryPropertyNames, TableBothWays)
{
    const struct {
        PROPID id;
        const wchar_t* name;
    } rows[] = {
        {2, L"PIDSI_TITLE"},      {3, L"PIDSI_SUBJECT"},      {4, L"PIDSI_AUTHOR"},        {5, L"PIDSI_KEYWORDS"},
        {6, L"PIDSI_COMMENTS"},   {7, L"PIDSI_TEMPLATE"},     {8, L"PIDSI_LASTAUTHOR"},    {9, L"PIDSI_REVNUMBER"},
        {10, L"PIDSI_EDITTIME"},  {11, L"PIDSI_LASTPRINTED"}, {12, L"PIDSI_CREATE_DTM"},   {13, L"PIDSI_LASTSAVE_DTM"},
        {18, L"PIDSI_APPNAME"},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(r.name, summaryPropertyName(r.id));
        EXPECT_EQ(r.id, summaryPropertyId(r.name));
    }
    // 14 and 17 are the two ends of the gap between 13 and 18; 1 and 19 lie just outside the first
    // and last row.
    for (PROPID other : {0u, 1u, 14u, 17u, 19u, 0x1000u})
        EXPECT_STREQ(L"(Unknown)", summaryPropertyName(other)) << other;
    // The match is exact: another case or a trailing blank finds nothing. No row has id 0, so 0
    // can mean "not found".
    for (const wchar_t* other : {L"pidsi_title", L"PIDSI_PAGECOUNT", L"", L"(Unknown)", L"PIDSI_TITLE "})
        EXPECT_EQ(0u, summaryPropertyId(other)) << other;
}

class PropertyStorageTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each one starts with its own folder and
    // document.
    void SetUp() override { fixtures::MakeDocument(doc); }

    // Must stay above doc: members are initialised in declaration order, and doc is built from
    // dir.
    testsupport::TempFolder dir;
    const std::wstring doc = dir / L"report.doc";
};

TEST_F(PropertyStorageTest, OpenFailuresCarryTheStorageError)
{
    EXPECT_EQ(STG_E_FILENOTFOUND, CodeOf([&] { PropertyStorageFile((dir / L"absent.doc").c_str(), PropertyFileReadMode); }));
    const std::wstring text = dir / L"text.doc";
    ASSERT_TRUE(testsupport::WriteBytes(text, "plain text, no compound file"));
    // Only failure is required here, not a particular code, unlike the absent file above.
    EXPECT_TRUE(FAILED(CodeOf([&] { PropertyStorageFile(text.c_str(), PropertyFileReadMode); })));
}

TEST_F(PropertyStorageTest, OneWriterAtATimeReadersBeside)
{
    // The writer stays open to the end of the test, so both later opens happen beside it.
    PropertyStorageFile writer(doc.c_str(), PropertyFileWriteMode);
    const HRESULT second = CodeOf([&] { PropertyStorageFile(doc.c_str(), PropertyFileWriteMode); });
    EXPECT_TRUE(FAILED(second)) << std::hex << second;
    EXPECT_EQ(S_OK, CodeOf([&] { PropertyStorageFile(doc.c_str(), PropertyFileReadMode); }));
}

TEST_F(PropertyStorageTest, MissingSetIsSFalseToReadersAndCreatedForWriters)
{
    {
        PropertyStorageFile file(doc.c_str(), PropertyFileReadMode);
        // S_FALSE is a success code, so FAILED() would not notice it; the constructor throws it
        // all the same, and the test compares the exact value.
        EXPECT_EQ(S_FALSE, CodeOf([&] { PropertyStorageSet(file, false, FMTID_UserDefinedProperties); }));
    }
    {
        PropertyStorageFile file(doc.c_str(), PropertyFileWriteMode);
        // With true as the second argument the missing set is created, starting out as ANSI and
        // without properties.
        PropertyStorageSet set(file, true, FMTID_UserDefinedProperties);
        EXPECT_FALSE(set.IsUnicode());
        EXPECT_EQ(0u, set.Count());
        // The commit comes while set and file are both alive; they are then destroyed in reverse
        // order, set first, before ReadSet opens the document.
        set.CommitWithStorage(STGC_DEFAULT);
    }
    const fixtures::SetContents made = fixtures::ReadSet(doc, FMTID_UserDefinedProperties);
    EXPECT_TRUE(made.exists);
    EXPECT_EQ(::GetACP(), made.codePage);
}

TEST_F(PropertyStorageTest, UnicodeSetIsRewrittenAsAnsiWithTheSameNamesAndValues)
{
    // Covers text, time, integer and boolean values, a name with non-ASCII letters, and a property
    // that has the id 7 but no name.
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Unicode,
                       {fixtures::Text(L"Client", "Lumen"), fixtures::Text(L"Gr\u00f6\u00dfe", "gro\xdf"),
                        fixtures::Time(L"Due", 2004, 7, 15, 9, 30, 0), fixtures::Int(L"Pages", 12),
                        fixtures::Bool(L"Draft", true), fixtures::Text(L"", "without a name", 7)});
    const fixtures::SetContents before = fixtures::ReadSet(doc, FMTID_UserDefinedProperties);
    // 1200 is the UTF-16 code page, which marks a Unicode set. Without this check the test could
    // pass on a set that was ANSI from the start.
    ASSERT_EQ(1200u, before.codePage);
    ASSERT_EQ(6u, before.properties.size());
    // A property without a name is listed under its id, here "#7". The extra parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    ASSERT_EQ((Stored{VT_LPSTR, L"without a name"}), before.properties.at(L"#7"));
    {
        PropertyStorageFile file(doc.c_str(), PropertyFileWriteMode);
        PropertyStorageSet set(file, true, FMTID_UserDefinedProperties);
        EXPECT_TRUE(set.IsUnicode());
        // The nameless property is counted too: five named ones and #7 make six.
        EXPECT_EQ(6u, set.Count());
        set.ConvertToAnsi();
        EXPECT_FALSE(set.IsUnicode());
        set.CommitWithStorage(STGC_DEFAULT);
    }
    const fixtures::SetContents after = fixtures::ReadSet(doc, FMTID_UserDefinedProperties);
    EXPECT_EQ(::GetACP(), after.codePage);
    // Compares the whole map, so a lost name, a changed type or value, or a new id for #7 would
    // show.
    EXPECT_EQ(before.properties, after.properties);
}

TEST_F(PropertyStorageTest, EmptyUnicodeSetBecomesAnEmptyAnsiSet)
{
    // With no properties to carry over, the code page alone shows that the rewrite took place.
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Unicode, {});
    {
        PropertyStorageFile file(doc.c_str(), PropertyFileWriteMode);
        PropertyStorageSet set(file, true, FMTID_UserDefinedProperties);
        set.ConvertToAnsi();
        set.CommitWithStorage(STGC_DEFAULT);
    }
    const fixtures::SetContents after = fixtures::ReadSet(doc, FMTID_UserDefinedProperties);
    EXPECT_EQ(::GetACP(), after.codePage);
    EXPECT_TRUE(after.properties.empty());
}

// A name the ANSI code page cannot hold makes the rewrite fail; the Unicode set stays whole.
TEST_F(PropertyStorageTest, FailedRewriteLeavesTheUnicodeSet)
{
    // Three Cyrillic letters and a Chinese character, none of which code page 1252 contains.
    const std::wstring name = L"\u0418\u043c\u044f \u4e2d";
    // Set by the call below when a character had to be replaced by the default one. The flag
    // WC_NO_BEST_FIT_CHARS keeps look-alike substitutes from passing as a fit, and the zero-sized
    // output means nothing is written.
    BOOL lossy = FALSE;
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, nullptr, 0, nullptr, &lossy);
    ASSERT_TRUE(lossy) << "code page 1252 (LC_ALL in tools/wine-run.sh) cannot hold the name";
    // Convertible properties stand on both sides of the bad one, so a rewrite that stopped
    // half-way would show in the comparison at the end.
    fixtures::WriteSet(doc, FMTID_UserDefinedProperties, fixtures::Unicode,
                       {fixtures::Text(L"Client", "Lumen"), fixtures::Text(name, "x"), fixtures::Int(L"Pages", 3)});
    const fixtures::SetContents before = fixtures::ReadSet(doc, FMTID_UserDefinedProperties);
    {
        PropertyStorageFile file(doc.c_str(), PropertyFileWriteMode);
        PropertyStorageSet set(file, true, FMTID_UserDefinedProperties);
        // No commit follows: set and file are closed right after the failure, and ReadSet then
        // sees what the document holds.
        EXPECT_EQ(STG_E_INVALIDPARAMETER, CodeOf([&] { set.ConvertToAnsi(); }));
    }
    const fixtures::SetContents after = fixtures::ReadSet(doc, FMTID_UserDefinedProperties);
    EXPECT_EQ(1200u, after.codePage);
    EXPECT_EQ(before.properties, after.properties);
    EXPECT_EQ((Stored{VT_LPSTR, L"x"}), after.properties.at(name));
}

}  // namespace
