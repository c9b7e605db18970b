/*
 * Tests the store that keeps a document's version metadata in a property bag: whether it is
 * tracked, its ids, sequence number, author and lists, and how all of it is written back. A
 * FileStore is built from a bag, works on its own snapshot, and touches a target bag when Store is
 * called. Each value's key ends in the extended version id, which is itself a property, so
 * changing that id means moving the keys. Broken values are not found on construction but when
 * read, and reported through checks whose text the tests compare.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>

#include <functional>

#include "Exceptions.h"
#include "FileStore.h"
#include "TestSupport.h"

using namespace lumivale;
using Ids = std::vector<std::wstring>;

namespace {

std::string ThrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// The text after " - " of a failed check.
std::string Check(const std::function<void()>& f)
{
    const std::string text = ThrownText(f);
    const size_t dash = text.find(" - ");
    return dash == std::string::npos ? text : text.substr(dash + 3);
}

// A tracked version under the extended version id "X".
Properties TrackedBag(const wchar_t* metadataVersion = L"1.2")
{
    Properties bag;
    // This property names the suffix that the other keys carry. Lists are stored as a size and
    // entries numbered from 1.
    bag.SetProperty(keys::ExtendedVersionId, L"X");
    // Null leaves the key out, which is a different case from an empty value.
    if (metadataVersion)
        bag.SetProperty(L"Lumivale MetadataVersion.X", metadataVersion);
    bag.SetProperty(L"Lumivale DocumentId.X", L"doc");
    bag.SetProperty(L"Lumivale VersionId.X", L"v1");
    bag.SetProperty(L"Lumivale SequenceNumber.X", L"1");
    bag.SetProperty(L"Lumivale AuthorId.X", L"anna");
    bag.SetProperty(L"Lumivale MasterDocumentId.X", L"doc");
    bag.SetProperty(L"Lumivale UrVersionIdsSize.X", L"1");
    bag.SetProperty(L"Lumivale UrVersionId1.X", L"v1");
    return bag;
}

Ids Names(const IProperties& bag) { return *bag.GetPropertyNames(); }

// The marker keeps a missing property apart from an empty one.
std::wstring Value(const IProperties& bag, const std::wstring& name)
{
    const auto v = bag.GetProperty(name);
    return v ? *v : L"<absent>";
}

// Records how Store used the batch; fails the n-th write when asked.
class BatchingBag : public Properties, public IPropertyBatch {
public:
    void SetProperty(const std::wstring& name, const std::wstring& value) override
    {
        // Counted before storing, so the failing write leaves nothing behind. The count starts at
        // 1, so the default of -1 matches no write.
        if (++writes == failAt)
            throw std::runtime_error("disk full");
        Properties::SetProperty(name, value);
    }
    // The three batch calls are just recorded: writes land in the bag at once, even if the batch
    // is abandoned later.
    void BeginBatch() override { journal += "begin;"; }
    void CommitBatch() override { journal += "commit;"; }
    void AbandonBatch() noexcept override { journal += "abandon;"; }
    int writes = 0;
    int failAt = -1;
    std::string journal;
};

}  // namespace

TEST(FileStore, MetadataVersionDecidesWhetherADocumentIsTracked)
{
    struct Case { const wchar_t* version; const char* outcome; };
    // The version is compared as a number, and 1.2 is the lowest that counts as tracked; "1.20"
    // and "2" pass as well. A missing key means 1.0, but an empty one is an error.
    const Case cases[] = {
        {nullptr, "untracked"},  // no key: version 1.0
        {L"1.1", "untracked"},
        {L"1.2", "tracked"},
        {L"1.20", "tracked"},
        {L"2", "tracked"},
        {L"abc", "conversion error"},
        {L"", "runtime_error : !metadataVersion || !metadataVersion->empty()"},
    };
    for (const Case& c : cases) {
        // Built outside the try block: a broken version must not fail until IsTracked reads it.
        const FileStore store(TrackedBag(c.version));
        std::string outcome;
        try {
            outcome = store.IsTracked() ? "tracked" : "untracked";
        } catch (const boost::bad_lexical_cast&) {
            outcome = "conversion error";
        } catch (const std::runtime_error& e) {
            outcome = std::string(e.what()).substr(std::string(e.what()).find(" - ") + 3);
        }
        EXPECT_EQ(c.outcome, outcome) << testing::PrintToString(std::wstring(c.version ? c.version : L"<none>"));
    }
}

TEST(FileStore, UntrackedMarker)
{
    Properties marked;
    marked.SetProperty(keys::Untracked, L"TRUE");
    EXPECT_TRUE(FileStore(marked).IsUntracked());
    EXPECT_FALSE(FileStore(marked).IsTracked());
    // The marker may be absent or "true" in any letter case; other text is an error and does not
    // count as false.
    marked.SetProperty(keys::Untracked, L"maybe");
    EXPECT_EQ("runtime_error : !result || boost::iequals(*result, TrueString)",
              Check([&] { FileStore(marked).IsUntracked(); }));
    // A tracked metadata version wins over the untracked marker.
    Properties both = TrackedBag();
    both.SetProperty(keys::Untracked, L"true");
    EXPECT_TRUE(FileStore(both).IsTracked());
    EXPECT_FALSE(FileStore(both).IsUntracked());
    EXPECT_FALSE(FileStore(Properties()).IsUntracked());
}

TEST(FileStore, StartTrackingThenTwoNewVersions)
{
    testsupport::DataFolder data;
    // StartTracking takes the author from this user id, checked below as "u1".
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
    Properties bag = TrackedBag();
    // This key and the date below are leftovers of earlier metadata that Store has to clear, while
    // "Other" has to stay.
    bag.SetProperty(L"Lumivale Old", L"x");
    bag.SetDateTimeProperty(keys::VantorSave, boost::posix_time::time_from_string("2001-01-01 00:00:00"));
    bag.SetProperty(L"Other", L"kept");
    FileStore store(bag);
    // Starts a new identity in place of "X": the document is its own master, the sequence is 1,
    // its first version is the one unratified id, and there are no contributors.
    store.StartTracking();
    const std::wstring first = store.GetVersionId();
    EXPECT_NE(L"X", *store.GetExtendedVersionId());
    EXPECT_EQ(22u, store.GetExtendedVersionId()->size());
    EXPECT_EQ(store.GetDocumentId(), store.GetMasterDocumentId());
    EXPECT_EQ(1, store.GetSequenceNumber());
    EXPECT_EQ(L"u1", store.GetAuthorId());
    EXPECT_EQ(Ids{first}, *store.GetUnratifiedVersionIds());
    EXPECT_TRUE(store.GetContributors()->empty());
    const std::wstring document = store.GetDocumentId();

    // Each new version raises the sequence number, replaces the author, and appends to both lists;
    // the document ids stay.
    store.NewVersion(L"v2", L"a2", Ids{L"c1"});
    store.NewVersion(L"v3", L"a3", Ids{L"c2", L"c3"});
    EXPECT_EQ(3, store.GetSequenceNumber());
    EXPECT_EQ((Ids{first, L"v2", L"v3"}), *store.GetUnratifiedVersionIds());
    EXPECT_EQ((Ids{L"c1", L"c2", L"c3"}), *store.GetContributors());
    EXPECT_EQ(L"a3", store.GetAuthorId());
    EXPECT_EQ(document, store.GetDocumentId());
    EXPECT_EQ(document, store.GetMasterDocumentId());

    // The source bag is untouched until Store; Store writes exactly the current version's keys.
    EXPECT_EQ(L"X", Value(bag, keys::ExtendedVersionId));
    store.Store(bag);
    const std::wstring x = *store.GetExtendedVersionId();
    const Ids expected = {
        L"Lumivale ContributorsSize." + x, L"Lumivale Contributor1." + x, L"Lumivale Contributor2." + x,
        L"Lumivale Contributor3." + x, L"Lumivale AuthorId." + x, L"Lumivale DocumentId." + x,
        L"Lumivale ExtendedVersionId", L"Lumivale MasterDocumentId." + x, L"Lumivale MetadataVersion." + x,
        L"Lumivale SequenceNumber." + x, L"Lumivale UrVersionIdsSize." + x, L"Lumivale UrVersionId1." + x,
        L"Lumivale UrVersionId2." + x, L"Lumivale UrVersionId3." + x, L"Lumivale VersionId." + x, L"Other"};
    Ids names = Names(bag);
    Ids sorted = expected;
    // Both lists are sorted, so the order in which Store writes is left open.
    std::sort(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, names);
    EXPECT_EQ(L"1.2", Value(bag, L"Lumivale MetadataVersion." + x));
    EXPECT_EQ(L"3", Value(bag, L"Lumivale SequenceNumber." + x));
    EXPECT_EQ(L"3", Value(bag, L"Lumivale UrVersionIdsSize." + x));
}

TEST(FileStore, NewVersionOfAnUntrackedDocumentThrowsAndChangesNothing)
{
    Properties bag;
    bag.SetProperty(keys::Untracked, L"true");
    FileStore store(bag);
    EXPECT_EQ("invalid_state : IsTracked()", Check([&] { store.NewVersion(L"v", L"a", Ids()); }));
    Properties target;
    // Storing after the refused call shows that the snapshot still has nothing but the marker.
    store.Store(target);
    EXPECT_EQ(Ids{keys::Untracked}, Names(target));
    EXPECT_EQ(L"true", Value(target, keys::Untracked));
}

TEST(FileStore, ChangingTheExtendedVersionIdMovesEveryKey)
{
    Properties plain;
    plain.SetProperty(keys::Untracked, L"true");
    FileStore bare(plain);
    bare.ChangeExtendedVersionId(L"N");
    Properties out;
    bare.Store(out);  // metadata version 1.0 now: neither tracked nor untracked
    EXPECT_TRUE(Names(out).empty());
    EXPECT_EQ(L"N", *bare.GetExtendedVersionId());
    // The untracked marker did not survive the change of id.
    EXPECT_FALSE(bare.GetUntracked());

    Properties bag = TrackedBag();
    bag.SetProperty(L"Lumivale ContributorsSize.X", L"1");
    bag.SetProperty(L"Lumivale Contributor1.X", L"c");
    FileStore store(bag);
    store.ChangeExtendedVersionId(L"Y");
    EXPECT_EQ(L"v1", store.GetVersionId());
    EXPECT_EQ(Ids{L"c"}, *store.GetContributors());
    EXPECT_EQ(Ids{L"v1"}, *store.GetUnratifiedVersionIds());
    // Exact comparison works, because parsing "1.2" and the literal give the same nearest float.
    EXPECT_EQ(1.2f, store.GetMetadataVersion());
    EXPECT_EQ("runtime_error : !newExtendedVersionId.empty()", Check([&] { store.ChangeExtendedVersionId(L""); }));
}

TEST(FileStore, ListsShrinkAndGrowExactly)
{
    Properties bag = TrackedBag();
    FileStore store(bag);
    // Going from five entries to two has to delete numbers 3 to 5: an entry right behind the
    // stated size is treated as broken metadata.
    store.SetContributors(Ids{L"a", L"b", L"c", L"d", L"e"});
    store.SetContributors(Ids{L"p", L"q"});
    Properties out;
    store.Store(out);
    for (const wchar_t* name : {L"Lumivale Contributor3.X", L"Lumivale Contributor4.X", L"Lumivale Contributor5.X"})
        EXPECT_FALSE(out.HasProperty(name)) << testing::PrintToString(std::wstring(name));
    EXPECT_EQ(L"2", Value(out, L"Lumivale ContributorsSize.X"));
    EXPECT_EQ(L"q", Value(out, L"Lumivale Contributor2.X"));
    store.SetContributors(Ids());
    // Appending nothing to an empty list must not bring back a size key, as the second Store
    // shows.
    store.AppendContributors(Ids());
    EXPECT_EQ(0, store.GetContributorsSize());
    Properties none;
    store.Store(none);
    EXPECT_FALSE(none.HasProperty(L"Lumivale ContributorsSize.X"));
    EXPECT_EQ("runtime_error : !unratifiedVersionId.empty()", Check([&] { store.AddUnratifiedVersionId(L""); }));
}

TEST(FileStore, BrokenMetadataIsReportedWithTheFailedCheck)
{
    struct Case { const wchar_t* name; const wchar_t* value; std::function<void(FileStore&)> read; const char* text; };
    // Each case puts one value into a good bag, then reads or sets. A size of 2 with one id lacks
    // an entry, a second id with size 1 is one too many, and a contributor without a size key
    // counts against 0. The last three break nothing and test the setters' own limits.
    const Case cases[] = {
        {L"Lumivale SequenceNumber.X", L"12a", [](FileStore& s) { s.GetSequenceNumber(); },
         "runtime_error : sequenceNumber && !sequenceNumber->empty() && boost::all(*sequenceNumber, boost::is_digit())"},
        {L"Lumivale UrVersionIdsSize.X", L"x", [](FileStore& s) { s.GetUnratifiedVersionIds(); },
         "runtime_error : !number->empty() && boost::all(*number, boost::is_digit())"},
        {L"Lumivale UrVersionIdsSize.X", L"2", [](FileStore& s) { s.GetUnratifiedVersionIds(); },
         "runtime_error : versionId && !versionId->empty()"},
        {L"Lumivale UrVersionId2.X", L"extra", [](FileStore& s) { s.GetUnratifiedVersionIds(); },
         "runtime_error : !properties.GetProperty(propertyKeys.UnratifiedVersionId(currentSize + 1))"},
        {L"Lumivale Contributor1.X", L"extra", [](FileStore& s) { s.GetContributors(); },
         "runtime_error : !properties.GetProperty(propertyKeys.Contributor(currentSize + 1))"},
        {L"Lumivale DocumentId.X", L"", [](FileStore& s) { s.GetDocumentId(); },
         "runtime_error : documentId && !documentId->empty()"},
        {L"Lumivale VersionId.X", L"", [](FileStore& s) { s.GetVersionId(); },
         "runtime_error : versionId && !versionId->empty()"},
        {L"Lumivale MasterDocumentId.X", L"", [](FileStore& s) { s.GetMasterDocumentId(); },
         "runtime_error : masterDocumentId && !masterDocumentId->empty()"},
        {L"Lumivale ExtendedVersionId", L"", [](FileStore& s) { s.GetDocumentId(); },
         "runtime_error : !result || !result->empty()"},
        {L"Lumivale DocumentId.X", L"doc", [](FileStore& s) { s.SetDocumentId(L""); },
         "runtime_error : !documentId.empty()"},
        {L"Lumivale DocumentId.X", L"doc", [](FileStore& s) { s.SetSequenceNumber(-1); },
         "runtime_error : sequenceNumber >= 0"},
        {L"Lumivale DocumentId.X", L"doc", [](FileStore& s) { s.SetMetadataVersion(0.9f); },
         "runtime_error : metadataVersion >= 1.0f"},
    };
    for (const Case& c : cases) {
        Properties bag = TrackedBag();
        bag.SetProperty(c.name, c.value);
        FileStore store(bag);
        EXPECT_EQ(c.text, Check([&] { c.read(store); })) << testing::PrintToString(std::wstring(c.name));
    }
    // The extra parentheses are needed: without them the line would declare a function.
    FileStore empty((Properties()));
    EXPECT_EQ("runtime_error : extendedVersionId", Check([&] { empty.GetVersionId(); }));
    EXPECT_EQ(L"anna", FileStore(TrackedBag()).GetAuthorId());
    Properties noAuthor = TrackedBag();
    // The author is optional and reads as empty when missing, whereas an empty document or version
    // id throws.
    noAuthor.RemoveProperty(L"Lumivale AuthorId.X");
    EXPECT_EQ(L"", FileStore(noAuthor).GetAuthorId());
}

TEST(FileStore, NumbersReadBackAsWritten)
{
    struct Case { float version; const wchar_t* text; };
    // The text must be the short decimal form: 1.2f widened to double would print as 1.2000000477
    // or so.
    for (const Case& c : {Case{1.2f, L"1.2"}, Case{1.25f, L"1.25"}, Case{3.0f, L"3"}, Case{1.1f, L"1.1"}}) {
        Properties bag = TrackedBag();
        FileStore store(bag);
        store.SetMetadataVersion(c.version);
        Properties out;
        store.Store(out);
        // Version 1.1 is below the tracked limit, so its stored text is not checked, just the
        // value read back from the store.
        if (c.version >= 1.2f) {
            EXPECT_EQ(c.text, Value(out, L"Lumivale MetadataVersion.X"));
        }
        EXPECT_EQ(c.version, store.GetMetadataVersion());
    }
}

TEST(FileStore, CopyingMetadata)
{
    Properties mineBag = TrackedBag();
    FileStore mine(mineBag);
    Properties otherBag = TrackedBag();
    otherBag.SetProperty(L"Lumivale SequenceNumber.X", L"7");
    const FileStore same(otherBag);
    // Both have version id "v1", so the copy happens and brings over sequence number 7.
    EXPECT_TRUE(mine.CopyMetadataIfSameVersion(same));
    EXPECT_EQ(7, mine.GetSequenceNumber());

    otherBag.SetProperty(L"Lumivale VersionId.X", L"v9");
    // With "v9" against "v1" nothing is copied and the call says so.
    EXPECT_FALSE(mine.CopyMetadataIfSameVersion(FileStore(otherBag)));
    EXPECT_EQ(L"v1", mine.GetVersionId());

    Properties untracked;
    untracked.SetProperty(keys::Untracked, L"True");
    // Copies without comparing versions, so a tracked store can become untracked.
    mine.CopyMetadataFrom(FileStore(untracked));
    EXPECT_TRUE(mine.IsUntracked());
    EXPECT_FALSE(mine.CopyMetadataIfSameVersion(same));
    mine.CopyMetadataFrom(FileStore(Properties()));
    Properties out;
    // Storing empty metadata still clears Lumivale keys already in the target.
    out.SetProperty(L"Lumivale Foreign", L"x");
    mine.Store(out);
    EXPECT_TRUE(Names(out).empty());
}

TEST(FileStore, StoreWritesInOneBatchAndDropsItOnFailure)
{
    const FileStore store(TrackedBag());
    BatchingBag ok;
    store.Store(ok);
    EXPECT_EQ("begin;commit;", ok.journal);
    EXPECT_EQ(L"v1", Value(ok, L"Lumivale VersionId.X"));

    BatchingBag failing;
    // The fourth write throws in the middle of the batch. Store has to abandon it and let the
    // error reach the caller.
    failing.failAt = 4;
    EXPECT_NE(std::string::npos, ThrownText([&] { store.Store(failing); }).find("disk full"));
    EXPECT_EQ("begin;abandon;", failing.journal);
}

// Every value is read and checked before the target is touched: a broken snapshot leaves the
// target's metadata as it was and opens no batch.
TEST(FileStore, StoreFromABrokenSourceLeavesTheTargetUntouched)
{
    struct Case { const wchar_t* name; const wchar_t* value; };
    // The values run from the first read to the last, so a write made between two reads would show
    // up in one of the cases.
    const Case broken[] = {
        {L"Lumivale DocumentId.X", L""},             // the first value read
        {L"Lumivale SequenceNumber.X", L"12a"},
        {L"Lumivale UrVersionIdsSize.X", L"2"},      // a list read after every single value
        {L"Lumivale Contributor1.X", L"extra"},      // the last thing read
    };
    for (const Case& c : broken) {
        Properties source = TrackedBag();
        source.SetProperty(c.name, c.value);
        const FileStore store(source);
        BatchingBag target;
        // The qualified calls bypass the counting override, so the setup does not add to `writes`.
        target.Properties::SetProperty(keys::ExtendedVersionId, L"Y");
        target.Properties::SetProperty(L"Lumivale DocumentId.Y", L"other");
        target.Properties::SetProperty(L"Title", L"kept");
        const Ids before = Names(target);
        EXPECT_NE("<nothing thrown>", ThrownText([&] { store.Store(target); })) << testing::PrintToString(std::wstring(c.name));
        // Removals are not counted by the bag, so names and values are compared as well as the
        // journal and the write count.
        EXPECT_EQ(before, Names(target));
        EXPECT_EQ(L"Y", Value(target, keys::ExtendedVersionId));
        EXPECT_EQ(L"other", Value(target, L"Lumivale DocumentId.Y"));
        EXPECT_EQ("", target.journal) << "no batch was opened";
        EXPECT_EQ(0, target.writes);
    }
}
