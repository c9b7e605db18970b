#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <utility>
#include <vector>

#include "DocfileProperties.h"
#include "FileStore.h"
#include "PropertyList.h"
#include "PropertySetStorage.h"
#include "TestSupport.h"

using namespace lumivale;
using testsupport::TempFolder;
using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

namespace {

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
    std::memset(buffer, 'x', sizeof buffer);
    return FormatFileTime(ft, buffer, size);
}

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
    EXPECT_EQ("2006-03-04T05:06:07", Format(127859223671234567ull));
    EXPECT_EQ("1601-01-01T00:00:00", Format(0));
    EXPECT_EQ("", Format(0xFFFFFFFFFFFFFFFFull));  // cannot be converted
    EXPECT_EQ("2006-03-0", Format(127859223671234567ull, 10));  // bounded and terminated
}

TEST_F(PropertyListTest, AClosedTrackedDocumentGivesItsPairsBehindTheTimeStamp)
{
    const std::wstring path = folder / L"tracked.doc";
    IStorage* s = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | DocfileReadWriteMode, 0, &s));
    {
        DocfileProperties bag(s);
        FileStore store(bag);
        store.StartTracking();
        store.Store(bag);
        bag.SetProperty(L"Lumivale", L"no blank");
        bag.SetProperty(L"lumivale small", L"small letters");
        bag.SetProperty(L"Lumivale Untracked", L"true");
        bag.SetDateTimeProperty(L"Lumivale When", boost::posix_time::time_from_string("2001-01-01 00:00:00"));
        bag.SetDateTimeProperty(L"12", boost::posix_time::time_from_string("2006-03-04 05:06:07"));
        ComPtr<IPropertySetStorage> sets;
        ASSERT_EQ(S_OK, OpenPropertySetStorage(bag.GetStorage(), sets.Put()));
        ComPtr<IPropertyStorage> props;
        ASSERT_EQ(S_OK, sets->Open(FMTID_UserDefinedProperties, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, props.Put()));
        PROPSPEC spec;
        spec.ulKind = PRSPEC_LPWSTR;
        spec.lpwstr = const_cast<wchar_t*>(L"Lumivale Count");
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_I4;
        v.lVal = 4;
        ASSERT_EQ(S_OK, props->WriteMultiple(1, &spec, &v, 0x1000));
        ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
    }
    // What should come back: the "Lumivale " strings in reverse enumeration order.
    Pairs expected;
    std::wstring extended;
    {
        const DocfileProperties bag(path, true);
        const auto names = bag.GetPropertyNames();
        for (const std::wstring& name : *names) {
            if (name.compare(0, 9, L"Lumivale ") != 0 || name == L"Lumivale When" || name == L"Lumivale Count")
                continue;
            expected.insert(expected.begin(), {name, *bag.GetProperty(name)});
        }
        extended = *bag.GetProperty(keys::ExtendedVersionId);
    }
    expected.insert(expected.begin(), {L"Lumivale TimeStamp", L"2006-03-04T05:06:07"});
    ASSERT_GE(expected.size(), 10u);

    PropertyList* list = reinterpret_cast<PropertyList*>(1);
    ReadDocumentVersionProperties(path.c_str(), &list);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(expected, PairsOf(list));
    ASSERT_NE(nullptr, list->extendedVersionId);
    EXPECT_EQ(extended, list->extendedVersionId);
    FreePropertyList(list);
}

TEST_F(PropertyListTest, FilesThatCannotBeReadGiveNoList)
{
    const std::wstring rtf = folder / L"letter.doc";
    ASSERT_TRUE(testsupport::WriteBytes(rtf, "{\\rtf1 hello}"));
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
    for (wchar_t c = L'Q'; c <= L'Y' && !letter; ++c) {
        const wchar_t root[] = {c, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            letter = c;
    }
    ASSERT_NE(0, letter);
    const wchar_t drive[] = {letter, L':', 0};
    ASSERT_TRUE(DefineDosDeviceW(0, drive, folder.Path().c_str()));
    struct Undefine {
        const wchar_t* drive;
        const std::wstring& target;
        ~Undefine() { DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive, target.c_str()); }
    } undefine{drive, folder.Path()};

    wchar_t out[260];
    ASSERT_EQ(0u, NormalizeDevicePath((std::wstring(drive) + L"\\Deep Folder\\file.doc").c_str(), out, 260));
    wchar_t expected[260];
    ASSERT_NE(0u, GetLongPathNameW(file.c_str(), expected, 260));
    EXPECT_EQ(0, _wcsicmp(expected, out)) << testing::PrintToString(std::wstring(out));

    ASSERT_EQ(0u, NormalizeDevicePath(file.c_str(), out, 260));  // an ordinary drive: the long path
    EXPECT_EQ(0, _wcsicmp(expected, out));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), NormalizeDevicePath(file.c_str(), out, 10));
}
