/*
 * Creates small compound files on disk, changes their properties as another program's save would,
 * and checks how CheckStraggler reacts. A tracked file carries markers that repeat its last save
 * time and last author; once these differ from the file's own values, the check gives the file a
 * new version. A typical test builds the file, alters it, runs the check and compares properties
 * from before and after. Objects that read or write a file hold it open, so they live in inner
 * scopes or temporaries that end before the next call opens the same path.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <map>

#include "DateTime.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FileStore.h"
#include "PropertySetStorage.h"
#include "StragglerDetector.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using namespace lumivale;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using testsupport::TempFolder;

namespace {

const ptime FirstSave = time_from_string("2006-03-04 05:06:07.089");

// Every user-defined property of a file as text, to see whether a check changed anything.
std::map<std::wstring, std::wstring> Snapshot(const std::wstring& path)
{
    std::map<std::wstring, std::wstring> all;
    const DocfileProperties bag(path, true);
    const auto names = bag.GetPropertyNames();
    for (const std::wstring& name : *names) {
        // GetProperty throws a runtime_error for a value that is not text, such as the save
        // marker, so the date-time reading is the fallback and both kinds end up as comparable
        // strings.
        try {
            all[name] = *bag.GetProperty(name);
        } catch (const std::runtime_error&) {
            all[name] = Widen(boost::posix_time::to_iso_string(bag.GetDateTimeProperty(name)));
        }
    }
    // The last author (7) and last save time (12) are summary properties, outside the user-defined
    // names listed above, so they are read by number. A missing author becomes an empty string
    // instead of a null dereference.
    for (const wchar_t* summary : {L"7", L"12"}) {
        try {
            const auto v = bag.GetProperty(summary);
            all[summary] = v ? *v : L"";
        } catch (const std::runtime_error&) {
            all[summary] = Widen(boost::posix_time::to_iso_string(bag.GetDateTimeProperty(summary)));
        }
    }
    return all;
}

// Writes a FILETIME with 100-ns digits as the last save time, as Office and LibreOffice do.
void SetRawLastSave(const std::wstring& path, ULONGLONG ticks)
{
    // The ASSERT macros return from this helper alone; a calling test goes on after a failure
    // here. The property storage is written directly because a ptime with the usual microsecond
    // resolution would lose the seventh digit.
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, DocfileReadWriteMode, nullptr, 0, root.Put()));
    ComPtr<IPropertySetStorage> sets;
    ASSERT_EQ(S_OK, OpenPropertySetStorage(root.Get(), sets.Put()));
    ComPtr<IPropertyStorage> props;
    ASSERT_EQ(S_OK, sets->Open(FMTID_SummaryInformation, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, props.Put()));
    PROPSPEC spec;
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = PIDSI_LASTSAVE_DTM;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_FILETIME;
    // A FILETIME holds the 64-bit tick count as two 32-bit halves: the cast keeps the low half and
    // the shift brings down the high one.
    v.filetime.dwLowDateTime = static_cast<DWORD>(ticks);
    v.filetime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    ASSERT_EQ(S_OK, props->WriteMultiple(1, &spec, &v, 0x1000));
    ASSERT_EQ(S_OK, props->Commit(STGC_DEFAULT));
}

// Gives each test its own folder with one tracked file at sequence number 1. COM is initialized
// before the file is made, and the tests' local COM users are destroyed at the end of the test
// body, before TearDown closes COM.
class StragglerDetectorTest : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        MakeTrackedFile(path);
    }
    void TearDown() override { CoUninitialize(); }

    // A tracked .doc committed by the system: its markers match its last save and last author.
    static void MakeTrackedFile(const std::wstring& file)
    {
        IStorage* s = nullptr;
        ASSERT_EQ(S_OK, StgCreateDocfile(file.c_str(), STGM_CREATE | DocfileReadWriteMode, 0, &s));
        // Releasing the new storage closes the file, so that DocfileProperties can open the same
        // path for writing.
        s->Release();
        DocfileProperties bag(file, false);
        bag.SetProperty(L"7", L"Anna");
        bag.SetDateTimeProperty(L"12", FirstSave);
        FileStore store(bag);
        store.StartTracking();
        store.Store(bag);
        // Commit comes last because it copies properties 7 and 12 into the markers; with an author
        // or save time set afterwards, the file would look as if saved elsewhere.
        StragglerDetector(&bag).Commit();
    }

    // Another program saved the file: new last save time and author.
    void SaveElsewhere(const std::wstring& file, const wchar_t* author = L"Bert")
    {
        // Both values change while the markers keep the old ones, and this mismatch is what the
        // check looks for.
        DocfileProperties bag(file, false);
        bag.SetDateTimeProperty(L"12", time_from_string("2007-01-02 03:04:05.006"));
        bag.SetProperty(L"7", author);
    }

    // The folder must be declared before the path, since members are initialized in declaration
    // order and the path is built from the folder.
    TempFolder folder{L"straggler"};
    std::wstring path = folder / L"doc.doc";
};

}  // namespace

TEST(Straggler, OnlyOfficeBinaryNamesAreChecked)
{
    struct Case { const wchar_t* path; bool office; };
    const Case cases[] = {{L"a.doc", true}, {L"C:\\X\\A.DOC", true}, {L"b.Xls", true}, {L"c.ppt", true},
                          {L"a.dot", false}, {L"a.docx", false}, {L"a.rtf", false}, {L"doc", false},
                          {L"a.doc.txt", false}, {L"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.office, IsOfficeBinaryFile(c.path)) << testing::PrintToString(std::wstring(c.path));
    EXPECT_EQ(S_OK, CheckStraggler(L"Z:\\nowhere\\missing.rtf", nullptr, nullptr));  // not even opened
    EXPECT_EQ(S_OK, CheckStraggler(nullptr, nullptr, nullptr));
}

TEST(Straggler, TripwireIsTheDigestOfTheDocumentsOwnValues)
{
    // The first digest comes from a bag with nothing but an extended version id, which shows that
    // absent values are accepted. The second adds author, save time and three more summary values.
    // Both have 22 characters: 16 digest bytes in base64 without padding.
    Properties bag;
    bag.SetProperty(keys::ExtendedVersionId, L"abc");
    EXPECT_EQ(L"zhRzz4DGs/2o49/ABq3DFQ", StragglerDetector(&bag).ComputeTripwire());
    bag.SetProperty(L"7", L"Anna");
    bag.SetDateTimeProperty(L"12", time_from_string("2006-03-04 05:06:07.089999"));
    bag.SetProperty(L"13", L"3");
    bag.SetProperty(L"14", L"120");
    bag.SetProperty(L"15", L"700");
    EXPECT_EQ(L"HDtslx2G6PUEqOkDmD2rBg", StragglerDetector(&bag).ComputeTripwire());
}

TEST(Straggler, CommitClearAndTouchOnABag)
{
    Properties bag;
    bag.SetProperty(L"7", L"Anna");
    StragglerDetector detector(&bag);
    const ptime before = UtcNow();
    detector.Commit();  // no last save time: now
    const ptime saved = bag.GetDateTimeProperty(L"12");
    EXPECT_LE(before, saved);
    EXPECT_EQ(saved, bag.GetDateTimeProperty(keys::VantorSave));
    EXPECT_EQ(L"Anna", *bag.GetProperty(keys::LastSavedBy));
    EXPECT_FALSE(detector.IsStraggler());
    // Set by hand so that Clear has all three markers to remove.
    bag.SetProperty(keys::Tripwire, L"t");
    detector.Clear();
    for (const wchar_t* marker : {keys::VantorSave, keys::LastSavedBy, keys::Tripwire})
        EXPECT_FALSE(bag.HasProperty(marker));
    EXPECT_FALSE(detector.IsStraggler());  // both comparisons need both values
    bag.SetProperty(keys::VantorSave, L"a string where a date-time belongs");
    EXPECT_FALSE(detector.IsStraggler());  // reading errors count as no change
}

TEST_F(StragglerDetectorTest, AMatchingFileStaysUnchanged)
{
    // CheckStraggler returns S_OK both for a matching file and for one it restamped, so the result
    // alone proves nothing; the two snapshots show that no property was written.
    const auto before = Snapshot(path);
    EXPECT_EQ(S_OK, CheckStraggler(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(before, Snapshot(path));
}

TEST_F(StragglerDetectorTest, AFileSavedElsewhereIsRestampedOnce)
{
    FileStore old((DocfileProperties(path, true)));
    SaveElsewhere(path);
    std::wstring tripwire;
    {
        DocfileProperties bag(path, true);
        // The expected id must be computed after the foreign save and before the check. The digest
        // includes the extended version id, which the check replaces, so a later computation would
        // give another value.
        tripwire = StragglerDetector(&bag).ComputeTripwire();
    }
    // A capital .DOC name goes through the whole check.
    const std::wstring upper = folder / L"UPPER.DOC";
    ASSERT_TRUE(CopyFileW(path.c_str(), upper.c_str(), FALSE));
    EXPECT_EQ(S_OK, CheckStraggler(upper.c_str(), nullptr, nullptr));

    {
        DocfileProperties bag(upper, true);
        FileStore now(bag);
        EXPECT_NE(*old.GetExtendedVersionId(), *now.GetExtendedVersionId());
        EXPECT_EQ(tripwire, now.GetVersionId());
        EXPECT_EQ(22u, tripwire.size());
        EXPECT_EQ(old.GetSequenceNumber() + 1, now.GetSequenceNumber());
        // The earlier unratified ids stay in their order and the new version id is appended, while
        // the author id is emptied and the document id is kept.
        std::vector<std::wstring> expected = *old.GetUnratifiedVersionIds();
        expected.push_back(tripwire);
        EXPECT_EQ(expected, *now.GetUnratifiedVersionIds());
        EXPECT_EQ(L"", now.GetAuthorId());
        EXPECT_EQ(old.GetDocumentId(), now.GetDocumentId());
        EXPECT_EQ(bag.GetDateTimeProperty(L"12"), bag.GetDateTimeProperty(keys::VantorSave));
        EXPECT_EQ(L"Bert", *bag.GetProperty(keys::LastSavedBy));
    }  // the reader lets go of the file before the next check

    const auto after = Snapshot(upper);
    EXPECT_EQ(S_OK, CheckStraggler(upper.c_str(), nullptr, nullptr));
    EXPECT_EQ(after, Snapshot(upper));
}

TEST_F(StragglerDetectorTest, HundredNanosecondSaveTimesAreRestampedOnlyOnce)
{
    // 2006-03-04 05:06:07.1234567 (a save by another program, with 100-ns digits).
    SetRawLastSave(path, 127859223671234567ull);
    EXPECT_EQ(S_OK, CheckStraggler(path.c_str(), nullptr, nullptr));
    const auto restamped = Snapshot(path);
    // Tracking began at 1 and the changed time alone, with the author still the same, raises it to
    // 2. If the marker kept fewer digits than the comparison uses, each further check would see a
    // difference and count up again.
    EXPECT_EQ(2, FileStore(DocfileProperties(path, true)).GetSequenceNumber());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(S_OK, CheckStraggler(path.c_str(), nullptr, nullptr));
        EXPECT_EQ(restamped, Snapshot(path)) << "check " << i;
    }
}

TEST_F(StragglerDetectorTest, TwoCopiesGetTheSameVersionIdAndDifferentExtendedIds)
{
    SaveElsewhere(path);
    const std::wstring copy = folder / L"copy.doc";
    // The copy is made after the foreign save but before either check, so both files enter with
    // the same digest inputs. Each check then draws its own extended id.
    ASSERT_TRUE(CopyFileW(path.c_str(), copy.c_str(), FALSE));
    EXPECT_EQ(S_OK, CheckStraggler(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(S_OK, CheckStraggler(copy.c_str(), nullptr, nullptr));
    const FileStore a((DocfileProperties(path, true)));
    const FileStore b((DocfileProperties(copy, true)));
    EXPECT_EQ(a.GetVersionId(), b.GetVersionId());
    EXPECT_NE(*a.GetExtendedVersionId(), *b.GetExtendedVersionId());
}

TEST_F(StragglerDetectorTest, UntrackedFilesAreNeverRestamped)
{
    {
        DocfileProperties bag(path, false);
        // The markers are set to disagree with the file's save time and author, so a tracked file
        // in this state would be restamped; the untracked flag has to be what prevents it.
        FileStore::RemoveAllMetadata(bag);
        bag.SetProperty(keys::Untracked, L"true");
        bag.SetDateTimeProperty(keys::VantorSave, time_from_string("1999-01-01 00:00:00"));
        bag.SetProperty(keys::LastSavedBy, L"Someone else");
    }
    const auto before = Snapshot(path);
    EXPECT_EQ(S_OK, CheckStraggler(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(before, Snapshot(path));
}

TEST_F(StragglerDetectorTest, AFileHeldByOfficeIsRestampedIntoTheTargetOnly)
{
    SaveElsewhere(path);
    const auto before = Snapshot(path);
    // Sharing for reading alone keeps others from opening the file for writing. Without a target
    // the check fails with a sharing violation; with one it returns S_FALSE and puts the new
    // version into the target.
    UniqueFile held(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(STG_E_SHAREVIOLATION, CheckStraggler(path.c_str(), nullptr, nullptr));
    OnBeforeStorageOpen(path.c_str(), 0, 0);  // the hooks' call: the same check, nothing happens

    Properties target;
    EXPECT_EQ(S_FALSE, CheckStraggler(path.c_str(), nullptr, &target));
    // The handle is closed first so that the snapshot can open the file and show that its
    // properties are still the old ones.
    held.reset();
    EXPECT_EQ(before, Snapshot(path));
    const FileStore restamped(target);
    EXPECT_TRUE(restamped.IsTracked());
    EXPECT_EQ(2, restamped.GetSequenceNumber());
    EXPECT_EQ(22u, restamped.GetVersionId().size());
}

TEST_F(StragglerDetectorTest, TheStorageOpenHookRestampsAClosedStraggler)
{
    SaveElsewhere(path);
    OnBeforeStorageOpen(path.c_str(), 0, 0);
    EXPECT_EQ(2, FileStore(DocfileProperties(path, true)).GetSequenceNumber());
    OnBeforeStorageOpen(nullptr, 0, 0);
}

TEST_F(StragglerDetectorTest, AFileThatIsNoCompoundFileIsLeftAlone)
{
    // The name passes the extension test, so the file is opened and the failure comes from its
    // content. The bytes are compared afterwards to show that the attempt wrote nothing.
    const std::wstring rtf = folder / L"letter.doc";
    const std::string text = "{\\rtf1 hello}";
    ASSERT_TRUE(testsupport::WriteBytes(rtf, text));
    const HRESULT hr = CheckStraggler(rtf.c_str(), nullptr, nullptr);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(text, testsupport::ReadBytes(rtf));
    // The type check can come from another name (an attachment staged under a temporary name).
    EXPECT_EQ(S_OK, CheckStraggler(rtf.c_str(), L"letter.txt", nullptr));
}

TEST_F(StragglerDetectorTest, AFileWithoutLastSaveTimeGetsNowOnCommit)
{
    {
        DocfileProperties bag(path, false);
        bag.RemoveProperty(L"12");
        const ptime before = UtcNow();
        StragglerDetector(&bag).Commit();
        const ptime saved = bag.GetDateTimeProperty(L"12");
        // A time read back from the file may be slightly earlier than the clock reading because
        // finer digits are dropped, hence one millisecond of slack. The in-memory bag above needs
        // none.
        EXPECT_LE(before - boost::posix_time::milliseconds(1), saved);
        EXPECT_EQ(saved, bag.GetDateTimeProperty(keys::VantorSave));
    }
    EXPECT_EQ(S_OK, CheckStraggler(path.c_str(), nullptr, nullptr));
    // Still 1: the time written by Commit matches its marker after the file is reopened, so the
    // check does not restamp it.
    EXPECT_EQ(1, FileStore(DocfileProperties(path, true)).GetSequenceNumber());
}
