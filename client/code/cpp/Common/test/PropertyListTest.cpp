/*
 * Checks the linked list of name and value pairs, the formatting of file times, the reading of a
 * document's properties into such a list, and the resolving of device paths. The document tests
 * create a compound file in a temporary folder, partly fill it with hand-laid property streams,
 * and walk the list that ReadDocumentVersionProperties returns from front to back. A file that
 * cannot be read gives a null list; a list that is returned belongs to the caller, who releases it
 * with FreePropertyList.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <utility>
#include <vector>

#include "DocfileProperties.h"
#include "PropertyList.h"
#include "RawPropertySet.h"
#include "TestSupport.h"

using namespace lumivale;
using testsupport::TempFolder;
using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

namespace {

// A null list gives no pairs, the same as an empty one, so tests that must tell them apart check
// the pointer first.
Pairs PairsOf(const PropertyList* list)
{
    Pairs out;
    for (const PropertyNode* n = list ? list->first : nullptr; n; n = n->next)
        out.emplace_back(n->name, n->value);
    return out;
}

std::string Format(ULONGLONG ticks, size_t size = 25)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    char buffer[25];
    // Filling the buffer with x makes a missing terminator visible, since no stray zero byte can
    // end the text by chance. The size passed on must not exceed these 25 bytes.
    std::memset(buffer, 'x', sizeof buffer);
    return FormatFileTime(ft, buffer, size);
}

// COM is opened and closed around each test on its own thread. The folder is a member, so it is
// created before SetUp and removed only after TearDown.
class PropertyListTest : public testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
    TempFolder folder{L"proplist"};
};

}  // namespace

TEST(PropertyList, PairsGoInFrontAndEverythingIsFreed)
{
    PropertyList* list = NewPropertyList();
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(AddPropertyPair(list, L"a", L"1"));
    EXPECT_TRUE(AddPropertyPair(list, L"b", L""));
    // An empty value is a valid pair, a null value is refused. Refused calls leave the list as it
    // was, as the comparison below shows.
    EXPECT_FALSE(AddPropertyPair(list, L"c", nullptr));
    EXPECT_FALSE(AddPropertyPair(nullptr, L"c", L"3"));
    EXPECT_EQ((Pairs{{L"b", L""}, {L"a", L"1"}}), PairsOf(list));
    EXPECT_TRUE(DupWideString(&list->extendedVersionId, L"X"));
    EXPECT_FALSE(DupWideString(nullptr, L"X"));
    FreePropertyList(list);
    FreePropertyList(nullptr);
}

TEST(PropertyList, FileTimesFormatWithoutTimeZone)
{
    // The ticks are 100 ns steps since 1601. This value ends in 7.1234567 seconds, and the
    // fraction is cut off.
    EXPECT_EQ("2006-03-04T05:06:07", Format(127859223671234567ull));
    EXPECT_EQ("1601-01-01T00:00:00", Format(0));
    EXPECT_EQ("", Format(0xFFFFFFFFFFFFFFFFull));  // cannot be converted
    // A size of 10 leaves room for nine characters and the terminator.
    EXPECT_EQ("2006-03-0", Format(127859223671234567ull, 10));  // bounded and terminated
}

// The document's sets as another program writes them (the tests' own writer), so the list is
// checked against bytes our codec did not make.
TEST_F(PropertyListTest, AClosedTrackedDocumentGivesItsPairsBehindTheTimeStamp)
{
    const std::wstring path = folder / L"tracked.doc";
    {
        // The storage must be released at the end of this block, because PutStream opens the same
        // file for exclusive use.
        ComPtr<IStorage> root;
        ASSERT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | DocfileReadWriteMode, 0, root.Put()));
    }
    // Identifiers start at 2, as 0 is the dictionary and 1 the code page. A value becomes a pair
    // only if it is a string and its name starts with "Lumivale ", blank included and case
    // respected, so 9, 10, 12 and 13 drop out.
    const std::vector<rawset::Value> user = {
        {2, "Lumivale ExtendedVersionId", rawset::Lpstr("X")},
        {3, "Lumivale MetadataVersion.X", rawset::Lpstr("1.2")},
        {4, "Lumivale DocumentId.X", rawset::Lpstr("doc")},
        {5, "Lumivale VersionId.X", rawset::Lpstr("v1")},
        {6, "Lumivale SequenceNumber.X", rawset::Lpstr("1")},
        {7, "Lumivale AuthorId.X", rawset::Lpstr("anna")},
        {8, "Lumivale MasterDocumentId.X", rawset::Lpstr("doc")},
        {9, "Lumivale", rawset::Lpstr("no blank")},
        {10, "lumivale small", rawset::Lpstr("small letters")},
        {11, "Lumivale Untracked", rawset::Lpstr("true")},
        {12, "Lumivale When", rawset::Filetime(126227808000000000ull)},  // 2001-01-01: a date, not a pair
        {13, "Lumivale Count", rawset::I4(4)},                              // a number, not a pair
    };
    ASSERT_EQ(S_OK, rawset::PutStream(path, L"\005DocumentSummaryInformation",
                                      rawset::Stream({{rawset::DocSummary, rawset::Section(1252, {})},
                                                      {rawset::UserDefined, rawset::Section(1252, user)}})));
    // The last save time 2006-03-04 05:06:07.1234567.
    ASSERT_EQ(S_OK, rawset::PutStream(path, L"\005SummaryInformation",
                                      rawset::Stream({{rawset::Summary,
                                                       rawset::Section(1252, {{13, "", rawset::Filetime(127859223671234567ull)}})}})));
    // The "Lumivale " strings go in front one by one: in reverse order, behind the time stamp.
    const Pairs expected = {
        {L"Lumivale TimeStamp", L"2006-03-04T05:06:07"},
        {L"Lumivale Untracked", L"true"},
        {L"Lumivale MasterDocumentId.X", L"doc"},
        {L"Lumivale AuthorId.X", L"anna"},
        {L"Lumivale SequenceNumber.X", L"1"},
        {L"Lumivale VersionId.X", L"v1"},
        {L"Lumivale DocumentId.X", L"doc"},
        {L"Lumivale MetadataVersion.X", L"1.2"},
        {L"Lumivale ExtendedVersionId", L"X"},
    };
    PropertyList* list = reinterpret_cast<PropertyList*>(1);
    ReadDocumentVersionProperties(path.c_str(), &list);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(expected, PairsOf(list));
    // The version id appears twice in the result: as an ordinary pair and in this field of the
    // list.
    ASSERT_NE(nullptr, list->extendedVersionId);
    EXPECT_STREQ(L"X", list->extendedVersionId);
    FreePropertyList(list);
}

TEST_F(PropertyListTest, FilesThatCannotBeReadGiveNoList)
{
    const std::wstring rtf = folder / L"letter.doc";
    ASSERT_TRUE(testsupport::WriteBytes(rtf, "{\\rtf1 hello}"));
    // The pointer starts with a value that is not null, so finding null afterwards proves that the
    // call itself cleared it.
    PropertyList* list = reinterpret_cast<PropertyList*>(1);
    ReadDocumentVersionProperties(rtf.c_str(), &list);
    EXPECT_EQ(nullptr, list);
    list = reinterpret_cast<PropertyList*>(1);
    ReadDocumentVersionProperties((folder / L"missing.doc").c_str(), &list);
    EXPECT_EQ(nullptr, list);
}

TEST_F(PropertyListTest, WithoutLastSaveTimeTheStampIsNow)
{
    const std::wstring path = folder / L"empty.doc";
    // The new file holds no property streams at all, yet it is a readable compound file, so a list
    // is expected with just the time stamp in it.
    IStorage* s = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | DocfileReadWriteMode, 0, &s));
    s->Release();
    SYSTEMTIME now;
    GetSystemTime(&now);
    PropertyList* list = nullptr;
    ReadDocumentVersionProperties(path.c_str(), &list);
    ASSERT_NE(nullptr, list);
    const Pairs pairs = PairsOf(list);
    ASSERT_EQ(1u, pairs.size());
    EXPECT_EQ(L"Lumivale TimeStamp", pairs[0].first);
    // The clock moves on between the two readings, so only the year is compared, and the length:
    // 10 for the date, 1 for the T and 8 for the time make 19.
    EXPECT_EQ(std::to_wstring(now.wYear) + L"-", pairs[0].second.substr(0, 5));
    EXPECT_EQ(19u, pairs[0].second.size());
    EXPECT_EQ(nullptr, list->extendedVersionId);
    FreePropertyList(list);
}

TEST_F(PropertyListTest, SubstitutedDrivesLeadToTheirFolder)
{
    testsupport::MakeFolders(folder / L"Deep Folder");
    const std::wstring file = folder / L"Deep Folder\\file.doc";
    ASSERT_TRUE(testsupport::WriteBytes(file, "x"));
    wchar_t letter = 0;
    // Takes the first letter from Q to Y that has no root directory, so that no drive in use is
    // redirected.
    for (wchar_t c = L'Q'; c <= L'Y' && !letter; ++c) {
        const wchar_t root[] = {c, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            letter = c;
    }
    ASSERT_NE(0, letter);
    const wchar_t drive[] = {letter, L':', 0};
    ASSERT_TRUE(DefineDosDeviceW(0, drive, folder.Path().c_str()));
    // A drive definition outlives the process, so it is removed in a destructor, which also runs
    // when an ASSERT leaves the test early. The exact match makes sure that only this test's own
    // definition is taken away.
    struct Undefine {
        const wchar_t* drive;
        const std::wstring& target;
        ~Undefine() { DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive, target.c_str()); }
    } undefine{drive, folder.Path()};

    wchar_t out[260];
    // The result is 0 on success and otherwise a Win32 error code, such as the one for the buffer
    // of 10 characters below.
    ASSERT_EQ(0u, NormalizeDevicePath((std::wstring(drive) + L"\\Deep Folder\\file.doc").c_str(), out, 260));
    wchar_t expected[260];
    // The temporary folder's path may contain short 8.3 names, so the expected path is put into
    // its long form too.
    ASSERT_NE(0u, GetLongPathNameW(file.c_str(), expected, 260));
    EXPECT_EQ(0, _wcsicmp(expected, out)) << testing::PrintToString(std::wstring(out));

    ASSERT_EQ(0u, NormalizeDevicePath(file.c_str(), out, 260));  // an ordinary drive: the long path
    EXPECT_EQ(0, _wcsicmp(expected, out));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), NormalizeDevicePath(file.c_str(), out, 10));
}
