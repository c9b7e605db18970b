/*
 * Tests the property bag over a compound file: names map to the user-defined set or, when made of
 * digits, to the summary set, and values go through the system's property storage. Each test gets
 * a new empty document from the fixture, writes through one bag and often reads through a second
 * one or the raw stream, to see what really reached the file. Sets that the bag would not write
 * itself come from the rawset helpers, and a full disk is simulated by FailingLockBytes. Bags hold
 * their file open, so scopes and temporaries in the tests decide when it can be opened again.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>

#include "DateTime.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "Properties.h"
#include "PropertySetStorage.h"
#include "RawPropertySet.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using namespace lumivale;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using testsupport::TempFolder;

namespace {

// Gives the exception's text, or a marker when nothing was thrown, so a missing exception shows up
// as a failed text comparison. Exceptions not derived from std::exception pass through.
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

// Messages start with a source file and line number that shift with edits, so tests compare the
// tail. The size test must come first: for a shorter `s` the unsigned subtraction would wrap.
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// STGM_CREATE replaces a file already there, which the last-save test uses to get rid of its
// properties. The Release closes the file; without it the bags could not open it.
void NewDocfile(const std::wstring& path)
{
    IStorage* s = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | DocfileReadWriteMode, 0, &s));
    s->Release();
}

// A user-defined set as another program writes it (code page 1252, behind an empty document
// summary section), from the tests' own writer.
void WriteUserSet(const std::wstring& path, const std::vector<rawset::Value>& values)
{
    const std::string stream = rawset::Stream({{rawset::DocSummary, rawset::Section(1252, {})},
                                               {rawset::UserDefined, rawset::Section(1252, values)}});
    ASSERT_EQ(S_OK, rawset::PutStream(path, L"\005DocumentSummaryInformation", stream));
}

std::vector<std::wstring> Names(const IProperties& bag) { return *bag.GetPropertyNames(); }

// The bytes under a compound file, in memory, with writes that fail on demand (a full disk): the
// system's storage over it then fails the writes the property sets commit. A test double of a
// system interface, so it is written out by hand.
class FailingLockBytes final : public ILockBytes {
public:
    // The null handle lets the system allocate the memory, and TRUE frees it together with the
    // inner object.
    FailingLockBytes() { CreateILockBytesOnHGlobal(nullptr, TRUE, m_inner.Put()); }
    // Off at first, because creating the compound file already writes; tests switch it on once the
    // document exists.
    bool failWrites = false;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ILockBytes) ? this : nullptr;
        if (!*out)
            return E_NOINTERFACE;
        // Counted for the caller, and only after the interface matched.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    // The last release deletes the object, so it has to come from `new`; the private destructor
    // keeps it off the stack. The count is kept in a local because the member is gone after the
    // delete.
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = InterlockedDecrement(&m_refs);
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHODIMP ReadAt(ULARGE_INTEGER at, void* buffer, ULONG size, ULONG* done) override
    {
        return m_inner->ReadAt(at, buffer, size, done);
    }
    // WriteAt, Flush and SetSize all fail under the flag, so neither new content, growth nor a
    // flush can get through. Reads keep working.
    STDMETHODIMP WriteAt(ULARGE_INTEGER at, const void* buffer, ULONG size, ULONG* done) override
    {
        return failWrites ? STG_E_MEDIUMFULL : m_inner->WriteAt(at, buffer, size, done);
    }
    STDMETHODIMP Flush() override { return failWrites ? STG_E_MEDIUMFULL : m_inner->Flush(); }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return failWrites ? STG_E_MEDIUMFULL : m_inner->SetSize(size); }
    STDMETHODIMP LockRegion(ULARGE_INTEGER at, ULARGE_INTEGER size, DWORD type) override
    {
        return m_inner->LockRegion(at, size, type);
    }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER at, ULARGE_INTEGER size, DWORD type) override
    {
        return m_inner->UnlockRegion(at, size, type);
    }
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override { return m_inner->Stat(stat, flags); }

private:
    ~FailingLockBytes() = default;
    // The creator's reference, which ComPtr::Attach takes over without adding another.
    LONG m_refs = 1;
    ComPtr<ILockBytes> m_inner;
};

// googletest builds a new fixture for each test, so no document is shared. `folder` must stay
// declared before `path`, whose initialiser uses it.
class DocfilePropertiesTest : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        NewDocfile(path);
    }
    // Runs after the test body, when its local bags and COM pointers have already been released.
    void TearDown() override { CoUninitialize(); }
    TempFolder folder{L"docfile"};
    std::wstring path = folder / L"doc.doc";
};

}  // namespace

TEST_F(DocfilePropertiesTest, FileWithoutSetsReadsEmptyAndTheFirstWriteCreatesTheSet)
{
    // The second argument asks for read-only access: false here opens for writing.
    DocfileProperties bag(path, false);
    EXPECT_TRUE(Names(bag).empty());
    EXPECT_FALSE(bag.GetProperty(L"Lumivale DocumentId"));
    EXPECT_FALSE(bag.HasProperty(L"Lumivale DocumentId"));
    // A missing date is reported as not_a_date_time, without an exception.
    EXPECT_TRUE(bag.GetDateTimeProperty(L"vantor_save").is_not_a_date_time());
    EXPECT_FALSE(bag.GetProperty(L"7"));

    bag.SetProperty(L"Lumivale DocumentId", L"abc+/def");
    bag.SetProperty(L"Second", L"2");
    // Changes the value of the first property and keeps its original spelling, so the list below
    // still has two names.
    bag.SetProperty(L"lumivale documentid", L"changed");  // the set's names ignore case
    const std::vector<std::wstring> expected = {L"Lumivale DocumentId", L"Second"};
    EXPECT_EQ(expected, Names(bag));
    EXPECT_EQ(L"changed", *bag.GetProperty(L"Lumivale DocumentId"));
}

TEST_F(DocfilePropertiesTest, RemovalCreatesAnEmptySetAndIgnoresAbsentNames)
{
    {
        DocfileProperties bag(path, false);
        // Removing a name from a file without a set creates the set, as the Open below proves.
        bag.RemoveProperty(L"absent");
        ComPtr<IPropertySetStorage> sets;
        ASSERT_EQ(S_OK, OpenPropertySetStorage(bag.GetStorage(), sets.Put()));
        ComPtr<IPropertyStorage> created;
        EXPECT_EQ(S_OK, sets->Open(FMTID_UserDefinedProperties, STGM_SHARE_EXCLUSIVE, created.Put()));  // now empty
        // Opened share-exclusive, so it has to be released before the bag opens the same set
        // again.
        created.Reset();
        bag.SetProperty(L"a", L"1");
        bag.SetProperty(L"b", L"2");
        bag.RemoveProperty(L"A");
    }
    // The inner scope has closed the writing bag, so this one reads what was stored in the file.
    DocfileProperties reread(path, true);
    EXPECT_EQ(std::vector<std::wstring>{L"b"}, Names(reread));
}

TEST_F(DocfilePropertiesTest, DigitNamesAddressTheSummarySet)
{
    // The name is one less than the stored property id: id 14 is read as "13".
    ASSERT_EQ(S_OK, rawset::PutStream(path, L"\005SummaryInformation",
                                      rawset::Stream({{rawset::Summary, rawset::Section(1252, {{14, "", rawset::I4(42)}})}})));
    DocfileProperties bag(path, false);
    // The stored integer comes back as decimal text.
    EXPECT_EQ(L"42", *bag.GetProperty(L"13"));
    bag.SetProperty(L"7", L"Anna");
    EXPECT_EQ(L"Anna", *bag.GetProperty(L"007"));   // leading zeros: the same id
    // The summary set allows this change of type, whereas a number in the user-defined set refuses
    // a string.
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
    // The fraction is cut, not rounded: .089999 is stored as .089.
    bag.SetDateTimeProperty(L"vantor_save", time_from_string("2006-03-04 05:06:07.089999"));
    EXPECT_EQ(time_from_string("2006-03-04 05:06:07.089"), bag.GetDateTimeProperty(L"vantor_save"));
    bag.SetProperty(L"text", L"t");

    // A set property keeps its type: a string over a date throws, and so does a date over a
    // string. The last two checks show that the old values survived.
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetProperty(L"vantor_save", L"x"); }),
                         " - vantor_save is not a string property"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetDateTimeProperty(L"text", time_from_string("2001-01-01 00:00:00")); }),
                         " - text is not a datetime property"));
    EXPECT_EQ(time_from_string("2006-03-04 05:06:07.089"), bag.GetDateTimeProperty(L"vantor_save"));
    EXPECT_EQ(L"t", *bag.GetProperty(L"text"));
}

TEST_F(DocfilePropertiesTest, OtherTypesAreNeitherStringsNorDateTimesAndCopiesDropThem)
{
    // Ids start at 2, as 0 and 1 are reserved in a property set for the dictionary and the code
    // page.
    WriteUserSet(path, {{2, "Flag", rawset::Bool(true)},
                        {3, "Count", rawset::R8(42.5)},
                        {4, "2006", rawset::Lpstr("digits")}});  // a digit-only custom name
    DocfileProperties bag(path, false);
    bag.SetProperty(L"Lumivale DocumentId", L"id");
    EXPECT_TRUE(bag.HasProperty(L"Flag"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.GetProperty(L"Flag"); }), " - Flag is not a string property"));
    EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetProperty(L"Count", L"1"); }), " - Count is not a string property"));

    // "2006" is left out although it is stored, because a name of digits would be looked up in the
    // summary set.
    const std::vector<std::wstring> listed = {L"Flag", L"Count", L"Lumivale DocumentId"};
    EXPECT_EQ(listed, Names(bag));
    // Flag and Count are listed but cannot be read as text or date, so the copy has just the
    // string.
    const Properties copy(bag);
    EXPECT_EQ(std::vector<std::wstring>{L"Lumivale DocumentId"}, Names(copy));
}

TEST_F(DocfilePropertiesTest, TextUsesTheAnsiCodePageBothWays)
{
    // Characters of the ANSI code page beyond Latin-1 survive (0x80 is the euro sign in 1252).
    const std::wstring value = L"Gr\u00fcn \u20ac \u0152";
    WriteUserSet(path, {{2, "Raw", rawset::Lpstr("Gr\xfcn \x80 \x8c")}});
    {
        DocfileProperties bag(path, false);
        EXPECT_EQ(value, *bag.GetProperty(L"Raw"));
        bag.SetProperty(L"Written", value);
        // Writing back what was read makes the stored "Raw" the bag's own encoding too, not the
        // bytes put there at the start.
        bag.SetProperty(L"Raw", *bag.GetProperty(L"Raw"));
    }
    // Both values in the file as the 1252 bytes of a VT_LPSTR: type 30, length 9 with the NUL.
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, DocfileReadOnlyMode, nullptr, 0, root.Put()));
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, root->OpenStream(L"\005DocumentSummaryInformation", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                     stream.Put()));
    std::string bytes(4096, '\0');
    ULONG got = 0;
    ASSERT_EQ(S_OK, stream->Read(&bytes[0], static_cast<ULONG>(bytes.size()), &got));
    bytes.resize(got);
    // 17 bytes: 4 for the type, 4 for the length, and 8 characters with their NUL. The count is
    // passed because the literal contains NULs.
    const std::string stored("\x1e\0\0\0\x09\0\0\0Gr\xfcn \x80 \x8c\0", 17);
    const size_t first = bytes.find(stored);
    ASSERT_NE(std::string::npos, first);
    // Searching on from just behind the first match finds the second property's copy.
    EXPECT_NE(std::string::npos, bytes.find(stored, first + 1));
}

TEST_F(DocfilePropertiesTest, ReadOnlyBagsReadButNeverWrite)
{
    // The temporary bag ends with this statement and closes the file before the next line opens
    // it.
    DocfileProperties(path, false).SetProperty(L"a", L"1");
    DocfileProperties bag(path, true);
    EXPECT_EQ(L"1", *bag.GetProperty(L"a"));
    // Setting, removing and a summary property each have to open their set for writing, and that
    // is where a read-only bag fails.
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
    // Position 0 pins the prefix with the source file name, while the line number stays free to
    // change.
    EXPECT_EQ(0u, text.find("exception at DocfileProperties.cpp, line ")) << text;
    EXPECT_TRUE(EndsWith(text, " - Couldn't open storage file: '" + Narrow(path) + "' HRESULT: -2147287008")) << text;
    // Read-only mode tolerates the other handle's write access, so this succeeds while `held` is
    // still open.
    DocfileProperties reader(path, true);
    EXPECT_EQ(L"1", *reader.GetProperty(L"a"));
}

TEST_F(DocfilePropertiesTest, ConstructionFailures)
{
    EXPECT_TRUE(EndsWith(ThrownText([&] { DocfileProperties(folder / L"missing.doc", true); }), "HRESULT: -2147287038"));
    EXPECT_TRUE(EndsWith(ThrownText([] { DocfileProperties(ComPtr<IStorage>()); }),
                         " - logic_error : storage"));
}

TEST_F(DocfilePropertiesTest, TakesOverTheCallersReference)
{
    IStorage* storage = nullptr;
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, DocfileReadWriteMode, nullptr, 0, &storage));
    // The count is now 2. The bag takes over one reference without adding its own and drops it at
    // the end of the block, so the final Release must return 0.
    storage->AddRef();  // our own, to watch the count
    {
        DocfileProperties bag(ComPtr<IStorage>::Attach(storage));
        bag.SetProperty(L"x", L"y");
    }
    EXPECT_EQ(0u, storage->Release());
}

TEST_F(DocfilePropertiesTest, BatchesWriteOnceOrNotAtAll)
{
    DocfileProperties bag(path, false);
    bag.SetProperty(L"keep", L"1");
    {
        // Without a Commit the end of the scope drops the changes: "keep" is still there
        // afterwards and "dropped" is not.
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
        // Goes to the summary set within the same batch, so one commit covers both sets. It is not
        // listed, which leaves 20 names.
        bag.SetDateTimeProperty(L"12", time_from_string("2006-03-04 05:06:07"));
        batch.Commit();
    }
    EXPECT_EQ(20u, Names(bag).size());
    EXPECT_EQ(L"19", *bag.GetProperty(L"n19"));
    EXPECT_EQ(time_from_string("2006-03-04 05:06:07"), bag.GetDateTimeProperty(L"12"));
}

TEST_F(DocfilePropertiesTest, LastSaveTimeIsZeroWhenItCannotBeRead)
{
    // Name "12" is the summary property that GetLastSaveFileTime reads.
    const ptime saved = time_from_string("2006-03-04 05:06:07.089");
    DocfileProperties(path, false).SetDateTimeProperty(L"12", saved);
    EXPECT_EQ(saved, FromFileTime(GetLastSaveFileTime(path)));
    NewDocfile(path);

    const FILETIME none = GetLastSaveFileTime(path);
    // The OR is zero only when both halves are.
    EXPECT_EQ(0u, none.dwLowDateTime | none.dwHighDateTime);
    const FILETIME missing = GetLastSaveFileTime(folder / L"missing.doc");
    EXPECT_EQ(0u, missing.dwLowDateTime | missing.dwHighDateTime);
    // A string in place of the date also gives zero, with no exception.
    DocfileProperties(path, false).SetProperty(L"12", L"not a time");
    const FILETIME wrongType = GetLastSaveFileTime(path);
    EXPECT_EQ(0u, wrongType.dwLowDateTime | wrongType.dwHighDateTime);
}

// A commit the storage refuses is an error of the write that made it, in and out of a batch; it
// is never taken as written.
TEST_F(DocfilePropertiesTest, AFailedCommitIsReported)
{
    // `bytes` refers into the object that `owner` keeps alive, so `owner` must stay declared
    // first.
    struct Document {
        ComPtr<ILockBytes> owner = ComPtr<ILockBytes>::Attach(new FailingLockBytes);
        FailingLockBytes& bytes = static_cast<FailingLockBytes&>(*owner.Get());
        // The returned reference belongs to the caller, who hands it to the bag through Attach.
        IStorage* Storage()
        {
            IStorage* storage = nullptr;
            EXPECT_EQ(S_OK, StgCreateDocfileOnILockBytes(owner.Get(), STGM_CREATE | DocfileReadWriteMode, 0, &storage));
            return storage;
        }
    };
    {
        Document document;
        DocfileProperties bag(ComPtr<IStorage>::Attach(document.Storage()));
        bag.SetProperty(L"Lumivale DocumentId", L"written");
        EXPECT_EQ(L"written", *bag.GetProperty(L"Lumivale DocumentId"));
        // Switched on after one write went through, so the failure that follows comes from the
        // refused commit and not from the setup.
        document.bytes.failWrites = true;
        EXPECT_TRUE(EndsWith(ThrownText([&] { bag.SetProperty(L"Lumivale VersionId", L"refused"); }),
                             "runtime_error : properties->Commit(STGC_DEFAULT) == S_OK"));
    }
    {
        Document document;
        DocfileProperties bag(ComPtr<IStorage>::Attach(document.Storage()));
        bag.SetProperty(L"Lumivale DocumentId", L"written");
        bag.BeginBatch();
        bag.SetProperty(L"Lumivale VersionId", L"batched");
        bag.SetDateTimeProperty(L"12", time_from_string("2006-03-04 05:06:07"));
        // Both sets have a change pending at this point, and CommitBatch is the call that meets
        // the failure.
        document.bytes.failWrites = true;
        // The storage's own failure code (the one the bytes gave, or its translation) is in the text.
        EXPECT_NE(std::string::npos, ThrownText([&] { bag.CommitBatch(); }).find(" - Couldn't write property set -"));
    }
}
