// The file hooks and the save detector in a real process under Wine: Wine's ole32 and kernel32
// hooked by the hook engine, real compound files, saves made by the fake Office host's own save
// code, and a recording connector in place of the Java application.
#include <windows.h>
#include <process.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "CaptainHook.h"
#include "ComPtr.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "HookEngine.h"
#include "RecordingConnector.h"
#include "SaveDetectorTestSupport.h"
#include "TestSupport.h"
#include "comhook.h"
#include "vantorThread.h"
#include "workerWindow.h"
#include "workerWindowTestSupport.h"
// Whole log lines, level included, as the e-mail add-in's tests match them.
#include "../../mailplug/test/LoggedRun.h"

using namespace lumivale;
using namespace savetest;
using fakeoffice::ReplaceStyle;
using Queued = std::vector<std::wstring>;

namespace {

// The data folder (user id, logger settings) for the whole run. The logger reads its settings
// once, when the program starts, so the tests that read log lines run again in a child process
// that starts with this folder (RunLogged).
class DataFolderEnvironment : public ::testing::Environment {
public:
    // The folder is made once and kept: when gtest repeats the run it may call SetUp again, and a
    // new folder would part the tests from the log the logger already writes to.
    void SetUp() override
    {
        if (!folder) {
            folder.reset(new testsupport::DataFolder);
            // Two settings here are relied on by tests: NewStartsALineage expects "tester" as the
            // author id, and the INFO level lets the "Save detected" line into native.log.
            folder->Write(L"ai.config", "user.id=tester\r\nlogger.level=INFO\r\nlogger.file=native.log\r\n");
        }
    }
    static std::string Log() { return folder->Read(L"native.log"); }
    static std::unique_ptr<testsupport::DataFolder> folder;
};
std::unique_ptr<testsupport::DataFolder> DataFolderEnvironment::folder;
// Registered during static initialization, so the environment is known before the tests are run.
// gtest takes ownership of the object; it must not be deleted here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new DataFolderEnvironment);

// Set by RunLogged around the child process and inherited by it. Without this mark the child would
// take the parent's branch of the macro and start a further child.
const wchar_t ChildFlag[] = L"SAVEDETECT_LOGGED_CHILD";

// With no buffer the call returns the size the value needs, terminator included: 2 for "1", and 0
// when the variable does not exist.
bool InLoggedChild() { return ::GetEnvironmentVariableW(ChildFlag, nullptr, 0) > 0; }

// Runs this test again in a child process whose logger writes native.log of the data folder;
// returns what this child logged (every child of the run appends to the same log).
std::string RunLogged()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The variable lasts until this function returns, so tests that run later in this process do
    // not take themselves for the child.
    testsupport::ScopedEnv child(ChildFlag, L"1");
    const std::wstring filter = Widen(std::string(test->test_suite_name()) + "." + test->name());
    // The log grows over the run, so its length before the child starts marks where the child's
    // own lines begin: with 300 bytes before and 420 after, the last 120 are returned.
    const size_t before = DataFolderEnvironment::Log().size();
    // The filter names the one running test, and exit code 0 means that its checks passed in the
    // child too. This matters because the parent returns from the macro without running the test's
    // body itself.
    EXPECT_EQ(0u, testsupport::RunProcess(L"\"" + testsupport::SiblingProgram(L"savedetector_tests.exe") +
                                          L"\" --gtest_filter=" + filter));
    const std::string log = DataFolderEnvironment::Log();
    // A log that did not grow gives an empty string. The comparison also keeps substr from being
    // called with a start beyond the end, which would throw.
    return log.size() > before ? log.substr(before) : std::string();
}

// In the parent: runs the test in the logged child and checks that what it logged has a whole
// line at `level` whose message matches `pattern`.
#define EXPECT_LOGGED_IN_CHILD(level, pattern)                                        \
    if (!InLoggedChild()) {                                                           \
        const std::string log = RunLogged();                                          \
        EXPECT_TRUE(maillog::HasLineMatching(log, level, pattern)) << log;            \
        return;                                                                       \
    }

// Each test gets a fresh fixture, so the connector's and the host's records start empty, while the
// hooks, the callback queue and the two global pointers belong to the process. SetUp and TearDown
// therefore have to bring that shared state to a known point around every test. Tests that remove
// the hooks themselves put them back when they need them again; TearDown removes them in any case.
class SaveDetection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        connector.SetConnected(true);
        g_addinConnector = &connector;
        g_saveDetectorHost = &host;
        // Drops callbacks left over from earlier work before the hooks can add new ones, so a test
        // finds only entries of its own.
        TakeQueued();
        InstallFileHooks();
        // A hook that failed to install would make the "nothing was queued" tests pass for the
        // wrong reason. A fatal failure here keeps gtest from running the test body.
        ASSERT_EQ(7, InstalledFileHooks());
    }
    void TearDown() override
    {
        // The hooks go first: emptied the other way round, the queue could be filled again by a
        // file call made in between, and the entry would outlive this test's host and connector.
        RemoveFileHooks();
        TakeQueued();
        g_saveDetectorHost = nullptr;
        g_addinConnector = nullptr;
        ::CoUninitialize();
    }
    std::wstring Path(const wchar_t* name) const { return folder / name; }
    // Counts messages sent, not callbacks queued, so it stays at 0 until something runs the queue,
    // be it RunPendingCallbacks or the timer.
    size_t Versioned() const { return CountContaining(connector.Sent(), "Event:FileVersioned"); }

    testsupport::TempFolder folder{L"savedetect"};
    recording::RecordingConnector connector;
    RecordingHost host;
};

// One row of the table test: act makes the calls and returns what they queued, expected builds the
// queue it should equal. Both are functions of the paths because the file names are chosen only
// when the row runs.
struct EdgeCase {
    const char* what;
    std::function<Queued(const std::wstring& doc, const std::wstring& other)> act;
    std::function<Queued(const std::wstring& doc, const std::wstring& other)> expected;
};

// A tracked compound file parked under a temporary name, waiting to be moved over a document.
void Park(const std::wstring& temporary)
{
    // MakeDocument creates the file past the hooks, so the value is still in it. The hooked open
    // and final release below are what turn it into a pending rename kept under this path.
    MakeDocument(temporary, true, L"PreventAdoption");
    ComPtr<IStorage> storage;
    ASSERT_EQ(S_OK, ::StgOpenStorage(temporary.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                     storage.Put()));
    // The release has to come before the lookup, since it is the final release that the hooks act
    // on.
    storage.Reset();
    bool flag = false;
    ASSERT_TRUE(FindPendingRename(temporary, flag));
    // The open above queued its own entries; they are dropped so that a caller sees only what its
    // move or replace adds.
    TakeQueued();
}

}  // namespace

TEST_F(SaveDetection, EdgeCasesOfTheHooks)
{
    // Each row works on its own pair of files: doc exists and is tracked when act starts, while
    // other is only a free name that the row may create.
    const EdgeCase cases[] = {
        {"a storage made without a name is hooked, and its final release queues nothing",
         [](const std::wstring&, const std::wstring&) {
             ComPtr<IStorage> storage;
             EXPECT_EQ(S_OK, ::StgCreateDocfile(nullptr,
                                                STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                                0, storage.Put()));
             // Being hooked is checked as well as the empty queue: an unhooked storage would queue
             // nothing either, and the row would prove little.
             EXPECT_TRUE(IsStorageHooked(storage.Get()));
             storage.Reset();
             return TakeQueued();
         },
         [](const std::wstring&, const std::wstring&) { return Queued{}; }},
        {"a storage asked for as another interface is left as it is",
         [](const std::wstring&, const std::wstring& other) {
             ComPtr<IPropertySetStorage> sets;
             const HRESULT hr = ::StgCreateStorageEx(other.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                                     STGFMT_STORAGE, 0, nullptr, nullptr, IID_IPropertySetStorage,
                                                     reinterpret_cast<void**>(sets.Put()));
             if (hr == S_OK) {
                 // The cast serves this check alone. The pointer leads to another interface's
                 // table, so no IStorage method may be called through it.
                 EXPECT_FALSE(IsStorageHooked(reinterpret_cast<IStorage*>(sets.Get())));
             }
             sets.Reset();
             return TakeQueued();
         },
         [](const std::wstring&, const std::wstring&) { return Queued{}; }},
        {"a failed ReplaceFileW tells nothing: the parked file stays parked",
         [](const std::wstring& doc, const std::wstring& other) {
             Park(other);
             // The replacement file does not exist, so the call fails while doc itself is there.
             // The entry parked under other must still be found afterwards.
             EXPECT_FALSE(::ReplaceFileW(doc.c_str(), (other + L".missing").c_str(), nullptr, 0, nullptr, nullptr));
             bool flag = false;
             EXPECT_TRUE(FindPendingRename(other, flag));
             return TakeQueued();
         },
         [](const std::wstring&, const std::wstring&) { return Queued{}; }},
        {"a failed MoveFileW changes nothing: the document keeps its metadata",
         [](const std::wstring& doc, const std::wstring& other) {
             MakeDocument(other, false);
             EXPECT_FALSE(::MoveFileW(doc.c_str(), other.c_str()));  // the target exists
             // A move that succeeds to another name strips the version, as
             // ACompoundFileMovedToAnotherNameLosesItsMetadata shows; a version still present
             // means that nothing was stripped ahead of the failed move.
             EXPECT_NE(L"", VersionId(ReadProperties(doc)));
             return TakeQueued();
         },
         [](const std::wstring&, const std::wstring&) { return Queued{}; }},
        {"a failed MoveFileExW changes nothing either",
         [](const std::wstring& doc, const std::wstring& other) {
             MakeDocument(other, false);
             // Flags of 0 leave out MOVEFILE_REPLACE_EXISTING, so the existing target makes the
             // call fail.
             EXPECT_FALSE(::MoveFileExW(doc.c_str(), other.c_str(), 0));
             EXPECT_NE(L"", VersionId(ReadProperties(doc)));
             return TakeQueued();
         },
         [](const std::wstring&, const std::wstring&) { return Queued{}; }},
        {"a storage released by two owners is reported once, at the last release",
         [](const std::wstring& doc, const std::wstring&) {
             // A plain pointer keeps the count in the test's hands: the open gives 1, AddRef 2,
             // the first Release returns 1 and the second 0. The queue is read between the two to
             // show that the first one reports nothing.
             IStorage* storage = nullptr;
             EXPECT_EQ(S_OK, ::StgOpenStorage(doc.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage));
             storage->AddRef();
             EXPECT_EQ(1u, storage->Release());
             EXPECT_EQ(Queued{}, TakeQueued());
             EXPECT_EQ(0u, storage->Release());
             return TakeQueued();
         },
         [](const std::wstring& doc, const std::wstring&) { return Queued{L"released " + doc}; }},
        {"a storage still open when the tables are restored keeps working with its own",
         [](const std::wstring& doc, const std::wstring&) {
             ComPtr<IStorage> storage;
             EXPECT_EQ(S_OK, ::StgOpenStorage(doc.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                              storage.Put()));
             EXPECT_TRUE(IsStorageHooked(storage.Get()));
             // The storage is open across the removal on purpose. Its table must hold the original
             // entries again, or the calls below would go through replaced ones.
             RemoveFileHooks();
             EXPECT_FALSE(IsStorageHooked(storage.Get()));
             ComPtr<IStream> stream;
             EXPECT_EQ(S_OK, storage->CreateStream(L"Extra", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                                   stream.Put()));
             stream.Reset();
             STATSTG stat = {};
             EXPECT_EQ(S_OK, storage->Stat(&stat, STATFLAG_NONAME));
             EXPECT_EQ(S_OK, storage->Commit(STGC_DEFAULT));
             storage.Reset();
             // Put back because the following rows and files share the process's hooks. The
             // storage was released before this, so its final release went unseen and the queue
             // stays empty.
             InstallFileHooks();
             return TakeQueued();
         },
         [](const std::wstring&, const std::wstring&) { return Queued{}; }},
    };
    int n = 0;
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter rises here and is reused for the second name, so the first row gets
        // edge1.doc and edge1.tmp. Separate names keep one row's pending renames and leftovers
        // from reaching the next.
        const std::wstring doc = Path((L"edge" + std::to_wstring(++n) + L".doc").c_str());
        const std::wstring other = Path((L"edge" + std::to_wstring(n) + L".tmp").c_str());
        MakeDocument(doc, true);
        TakeQueued();
        // Calling expected has no side effects, so it does not matter which of the two arguments
        // is evaluated first.
        EXPECT_EQ(c.expected(doc, other), c.act(doc, other));
    }
}

// Below the file hooks, a layer that turns every successful StgCreateDocfile into another
// success code (as STG_S_CONVERTED is one): the hooks must leave such an object alone.
namespace {
// HookAPI writes the address of the next procedure here, and UnhookAPI takes the same variable to
// identify the hook to remove.
HRESULT(WINAPI* NextCreateDocfile)(const OLECHAR*, DWORD, DWORD, IStorage**) = &::StgCreateDocfile;
HRESULT WINAPI ConvertingCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** storage)
{
    const HRESULT hr = NextCreateDocfile(name, mode, reserved, storage);
    // Failures pass through unchanged; only S_OK is turned into the other success code, and the
    // caller still receives a real storage that it has to release.
    return hr == S_OK ? STG_S_CONVERTED : hr;
}
}  // namespace

TEST_F(SaveDetection, ASuccessCodeOtherThanSOkLeavesTheStorageUnhooked)
{
    // The order builds the layers: with the file hooks off, the converting hook goes in first, and
    // the file hooks installed after it then call it as their next procedure. Hooked in the other
    // order, it would change the result after the file hooks had already seen S_OK.
    RemoveFileHooks();
    ASSERT_TRUE(HookAPI("ole32.dll", "StgCreateDocfile", reinterpret_cast<void*>(&ConvertingCreateDocfile),
                        reinterpret_cast<void**>(&NextCreateDocfile), 0));
    InstallFileHooks();
    IStorage* storage = nullptr;
    const std::wstring doc = Path(L"converted.doc");
    EXPECT_EQ(STG_S_CONVERTED,
              ::StgCreateDocfile(doc.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage));
    // Fatal, because the lines below use the pointer.
    ASSERT_NE(nullptr, storage);
    EXPECT_FALSE(IsStorageHooked(storage));
    storage->Release();
    EXPECT_EQ(Queued{}, TakeQueued());
    EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&NextCreateDocfile)));
}

// Another module's hook on MoveFileW, installed after the file hooks and so written over theirs.
// Its procedure is reached through a jump outside this program's module, so that the engine's
// finish call for this module (in RemoveFileHooks) leaves it in place, as it would another
// module's.
namespace {
BOOL(WINAPI* NextLaterMoveFileW)(LPCWSTR, LPCWSTR) = &::MoveFileW;
// Counted with an interlocked increment, since the procedure is installed for the whole process
// and may be called on whichever thread moves a file.
volatile LONG g_laterMoves = 0;
BOOL WINAPI LaterMoveFileW(LPCWSTR existing, LPCWSTR newName)
{
    InterlockedIncrement(&g_laterMoves);
    return NextLaterMoveFileW(existing, newName);
}

// A jump to LaterMoveFileW in memory of no module; never freed (a relay of the engine leads to it).
void* LaterMoveFileWOutsideTheModule()
{
    // The page must be writable for the copies below and executable for the jump, and it has no
    // module behind it, which is the point of the detour.
    auto* code = static_cast<uint8_t*>(::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    const uintptr_t target = reinterpret_cast<uintptr_t>(&LaterMoveFileW);
#ifdef _WIN64
    const uint8_t jump[] = {0xFF, 0x25, 0, 0, 0, 0};  // jmp [rip+0], the address after it
#else
    const uint8_t jump[] = {0x68, 0, 0, 0, 0, 0xC3};  // push the address; ret
#endif
    std::memcpy(code, jump, sizeof jump);
    // The address is copied after the template because on 32 bits it overwrites the template's
    // zeros: bytes 1 to 4, between the push opcode and the ret at 5. On 64 bits it follows the
    // 6-byte jump, at offsets 6 to 13.
    std::memcpy(code + (sizeof(void*) == 8 ? 6 : 1), &target, sizeof target);
    ::FlushInstructionCache(::GetCurrentProcess(), code, 4096);
    return code;
}
}  // namespace

TEST_F(SaveDetection, HooksRemovedUnderALaterHookLetACallStillInsideThemMoveOnce)
{
    g_laterMoves = 0;
    // Static, so repeating the test in one process reuses the page instead of leaving another one
    // behind each time.
    static void* const laterHook = LaterMoveFileWOutsideTheModule();
    ASSERT_TRUE(HookAPI("kernel32.dll", "MoveFileW", laterHook, reinterpret_cast<void**>(&NextLaterMoveFileW), 0));
    // Removed while the later hook is still in front of them, which is the situation under test:
    // the file hooks cannot simply restore what they once replaced without cutting that hook out.
    RemoveFileHooks();
    // A call that was inside the file hook's MoveFileW goes on through the pass-through: the file
    // moves, and the later hook, which that call already passed, does not see it again.
    const std::wstring from = Path(L"inside.tmp"), to = Path(L"inside.doc");
    testsupport::WriteBytes(from, "moved");
    // Calling the pass-through directly stands in for a thread that had entered the file hook
    // before the removal and makes its onward call only now.
    EXPECT_TRUE(UnhookedMoveFileW(from.c_str(), to.c_str()));
    EXPECT_EQ("moved", testsupport::ReadBytes(to));
    EXPECT_EQ(0, g_laterMoves);
    // The host's next move meets the later hook alone.
    EXPECT_TRUE(::MoveFileW(to.c_str(), from.c_str()));
    // The count goes from 0 to 1: the ordinary call passes the later hook once, and the file
    // hooks, being gone, queue nothing.
    EXPECT_EQ(1, g_laterMoves);
    EXPECT_EQ(Queued{}, TakeQueued());
    // The later hook is taken out before the file hooks return, so they are not stacked on a test
    // procedure that the following tests do not expect.
    EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&NextLaterMoveFileW)));
    InstallFileHooks();
    ASSERT_EQ(7, InstalledFileHooks());
}

TEST_F(SaveDetection, TheAddInsOwnOpensAreNotSeen)
{
    const std::wstring doc = Path(L"own.doc");
    // The document carries a pending "Successor". Had the hooks seen the add-in's own open below,
    // its release would have consumed the value and made a new version.
    MakeDocument(doc, true, L"Successor");
    const std::wstring before = VersionId(ReadProperties(doc));
    {
        // The scope closes the file before the queue and the properties are examined. The write
        // inside shows that even a changing open by the add-in goes unnoticed.
        DocfileProperties properties(doc, false);
        EXPECT_FALSE(IsStorageHooked(properties.GetStorage()));
        properties.SetProperty(L"Other", L"value");
    }
    EXPECT_EQ(Queued{}, TakeQueued());
    const Properties after = ReadProperties(doc);
    EXPECT_EQ(L"Successor", Value(after, L"SavePending"));
    EXPECT_EQ(before, VersionId(after));
}

TEST_F(SaveDetection, ANamedStorageWithoutSavePendingOnlyReportsTheReleaseAndClearsAnUntrackedStamp)
{
    const std::wstring doc = Path(L"plain.doc");
    MakeDocument(doc, false);
    {
        DocfileProperties properties(doc, false);
        // An untracked file is given a stamp and a last saver, as a copy that lost its version
        // might have. Both are expected to be gone after the host's save.
        properties.SetDateTimeProperty(keys::VantorSave, boost::posix_time::ptime(boost::gregorian::date(2005, 1, 1)));
        properties.SetProperty(keys::LastSavedBy, L"Somebody");
    }
    const auto content = HostOpen(doc);
    TakeQueued();
    // The empty value means that the host writes no "SavePending". The release is then reported,
    // but no "modified" entry follows it.
    HostSave(doc, content, L"", ReplaceStyle::InPlace);
    EXPECT_EQ(Queued{L"released " + doc}, TakeQueued());
    DocfileProperties file(doc, true);
    EXPECT_FALSE(file.HasProperty(keys::VantorSave));
    EXPECT_FALSE(file.HasProperty(keys::LastSavedBy));
}

TEST_F(SaveDetection, SuccessorSavedInPlaceGivesANewVersionAStampAndOneFileVersioned)
{
    // Everything after this line runs in the child alone. The parent stops inside the macro once
    // it has matched the log.
    EXPECT_LOGGED_IN_CHILD("INFO", "Save detected : Successor");
    const std::wstring doc = Path(L"report.doc");
    MakeDocument(doc, true);
    const Properties before = ReadProperties(doc);
    // RecordingHost takes saved metadata only for paths in this list; without the entry,
    // host.updated would stay empty.
    host.tracked.push_back(doc);
    const auto content = HostOpen(doc);
    RunPendingCallbacks();  // the open's release
    // The open was a release of its own and registered the path. Clearing the list lets the last
    // check count the save alone.
    host.registered.clear();

    HostSave(doc, content, L"Successor", ReplaceStyle::InPlace);
    const Properties after = ReadProperties(doc);
    EXPECT_NE(Value(before, keys::ExtendedVersionId), Value(after, keys::ExtendedVersionId));
    EXPECT_NE(VersionId(before), VersionId(after));
    // A freshly tracked document has sequence number 1, so this save brings it to 2. The pending
    // value is consumed in the same step, which keeps a later release from versioning the file
    // again.
    EXPECT_EQ(SequenceNumber(before) + 1, SequenceNumber(after));
    EXPECT_EQ(L"<absent>", Value(after, L"SavePending"));
    EXPECT_TRUE(HasFreshStamp(doc));

    // The new version is in the file already, as the checks above read it before any callback ran.
    // The callbacks only carry the news to the connector and the host.
    RunPendingCallbacks();
    const auto sent = connector.Sent();
    EXPECT_EQ(1u, Versioned());
    EXPECT_EQ(0u, CountContaining(sent, "PreventAdoption"));
    EXPECT_EQ(1u, CountContaining(sent, "Lumivale VersionId." + Narrow(Value(after, keys::ExtendedVersionId)) + ":" +
                                            Narrow(VersionId(after))));
    EXPECT_EQ(std::vector<std::wstring>{doc + L" " + VersionId(after)}, host.updated);
    EXPECT_EQ(std::vector<std::wstring>{doc}, host.registered);
}

TEST_F(SaveDetection, NewStartsALineage)
{
    const std::wstring doc = Path(L"fresh.xls");
    MakeDocument(doc, false);
    // The overload without content opens the document itself. The host then writes a temporary
    // file, named by the pattern, and replaces the document with it.
    HostSave(doc, L"New", ReplaceStyle::ReplaceFile, L"%08X");
    const Properties after = ReadProperties(doc);
    EXPECT_EQ(1, SequenceNumber(after));
    const FileStore store(after);
    // The first document of a lineage is its own master, so both ids are equal, and its sequence
    // number is 1 rather than a successor's 2.
    EXPECT_EQ(store.GetDocumentId(), store.GetMasterDocumentId());
    EXPECT_EQ(L"tester", store.GetAuthorId());
    EXPECT_TRUE(HasFreshStamp(doc));
    RunPendingCallbacks();
    EXPECT_EQ(1u, Versioned());
}

TEST_F(SaveDetection, SuccessorOnAnUntrackedFileIsRefusedAndLogged)
{
    // The leading wildcard takes whatever precedes the message, and the parentheses are escaped
    // because the pattern is a regular expression.
    EXPECT_LOGGED_IN_CHILD("ERROR", R"(.* - invalid_state : IsTracked\(\))");
    const std::wstring doc = Path(L"untracked.doc");
    MakeDocument(doc, false);
    const auto content = HostOpen(doc);
    TakeQueued();
    HostSave(doc, content, L"Successor", ReplaceStyle::InPlace);
    const Properties after = ReadProperties(doc);
    // The refused request is still taken out of the file. No version is made and no "modified"
    // entry is queued, just the release.
    EXPECT_EQ(L"<absent>", Value(after, L"SavePending"));
    EXPECT_EQ(L"", VersionId(after));
    EXPECT_EQ(Queued{L"released " + doc}, TakeQueued());
    EXPECT_EQ(0u, Versioned());
}

TEST_F(SaveDetection, EachHostsWayOfSavingGivesOneVersionForTheDocument)
{
    struct Row {
        const char* host;
        ReplaceStyle style;
        const wchar_t* temp;
        const wchar_t* name;
    };
    // The styles differ in which file the hooks see released and which call brings it to the
    // document's name. The last row has no temporary file, so its pattern is empty.
    const Row rows[] = {
        {"Word moves the document aside and the temporary file in", ReplaceStyle::RenameAside, L"~WRL%04X.tmp", L"w.doc"},
        {"Excel replaces the workbook by the temporary file", ReplaceStyle::ReplaceFile, L"%08X", L"e.xls"},
        {"PowerPoint moves the temporary file over the presentation", ReplaceStyle::MoveReplacing, L"PPT%04X.tmp", L"p.ppt"},
        {"a save into the document's own storage", ReplaceStyle::InPlace, L"", L"i.doc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        const std::wstring doc = Path(row.name);
        MakeDocument(doc, true);
        // Read before the save so that the check is relative: one save must add exactly one,
        // whichever route the file took.
        const int sequence = SequenceNumber(ReadProperties(doc));
        TakeQueued();
        connector.ClearRecords();
        HostSave(doc, L"Successor", row.style, row.temp);
        EXPECT_EQ(sequence + 1, SequenceNumber(ReadProperties(doc)));
        EXPECT_TRUE(HasFreshStamp(doc));
        const Queued queued = TakeQueued();
        // The queue is searched, not compared whole, because the host's open and its moves add
        // release entries that differ from style to style.
        EXPECT_EQ(1, std::count(queued.begin(), queued.end(), L"modified " + doc)) << Narrow(queued.back());
        // Finds a "modified" entry whose path has none of the document extensions, which would
        // mean that the temporary file had been reported in place of the document. Reaching the
        // end of the queue is the good result.
        EXPECT_EQ(queued.end(), std::find_if(queued.begin(), queued.end(), [](const std::wstring& q) {
                      return q.find(L"modified") == 0 && q.find(L".doc") == std::wstring::npos &&
                             q.find(L".xls") == std::wstring::npos && q.find(L".ppt") == std::wstring::npos;
                  }));
    }
}

TEST_F(SaveDetection, PreventAdoptionTravelsWithTheTemporaryFileToTheDocument)
{
    const std::wstring doc = Path(L"adopt.doc");
    MakeDocument(doc, true);
    // The returned path is the temporary file's name, the key under which the flag waited between
    // the file's release and its move.
    const std::wstring temporary = HostSave(doc, L"PreventAdoption", ReplaceStyle::RenameAside);
    bool flag = false;
    EXPECT_FALSE(FindPendingRename(temporary, flag));  // consumed by the move
    RunPendingCallbacks();
    const auto sent = connector.Sent();
    EXPECT_EQ(1u, Versioned());
    // The flag was read from the temporary file, yet the message names the document: the move
    // joined the two.
    EXPECT_EQ(1u, CountContaining(sent, "PreventAdoption:true"));
    EXPECT_EQ(1u, CountContaining(sent, "Path:" + Narrow(doc)));
}

TEST_F(SaveDetection, PendingRenamesIgnoreTheCaseOfThePath)
{
    const std::wstring doc = Path(L"case.doc");
    MakeDocument(doc, true);
    const std::wstring temporary = Path(L"~WRL0042.TMP");
    Park(temporary);
    std::wstring lower = temporary;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(towlower(c));
    // The file was parked as ~WRL0042.TMP and is moved by its lower-case path. If the lookup
    // compared case, the entry would have no "modified" line with "prevent".
    ASSERT_TRUE(::MoveFileExW(lower.c_str(), doc.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ((Queued{L"released " + doc, L"modified " + doc + L" prevent"}), TakeQueued());
}

TEST_F(SaveDetection, ACompoundFileMovedToAnotherNameLosesItsMetadata)
{
    const std::wstring doc = Path(L"keep.doc");
    MakeDocument(doc, true);
    const std::wstring backup = Path(L"keep.bak");
    ASSERT_TRUE(::MoveFileW(doc.c_str(), backup.c_str()));
    // A move to a new name counts as a release under that name, not as a save, so there is no
    // "modified" entry.
    EXPECT_EQ(Queued{L"released " + backup}, TakeQueued());
    const Properties moved = ReadProperties(backup);
    EXPECT_EQ(L"<absent>", Value(moved, keys::ExtendedVersionId));
    EXPECT_EQ(L"Fake User", Value(moved, L"7"));  // the rest of the file is untouched
}

TEST_F(SaveDetection, AnUnexpectedValueIsLoggedAndHandledAsCurrent)
{
    EXPECT_LOGGED_IN_CHILD("ERROR", "unexpected property value: 'Sideways'");
    const std::wstring doc = Path(L"odd.doc");
    MakeDocument(doc, true);
    const std::wstring version = VersionId(ReadProperties(doc));
    const auto content = HostOpen(doc);
    TakeQueued();
    HostSave(doc, content, L"Sideways", ReplaceStyle::InPlace);
    // Handled as current means that the version stays, while the pending value is still removed, a
    // fresh stamp is written and the document is reported as modified.
    EXPECT_EQ(version, VersionId(ReadProperties(doc)));
    EXPECT_EQ(L"<absent>", Value(ReadProperties(doc), L"SavePending"));
    EXPECT_TRUE(HasFreshStamp(doc));
    EXPECT_EQ((Queued{L"released " + doc, L"modified " + doc}), TakeQueued());
}

TEST_F(SaveDetection, SavesFromSeveralHostThreadsAtOnce)
{
    // Each thread saves its own document, so the files do not compete; what the threads share is
    // the hooks, the pending renames and the callback queue.
    constexpr int Threads = 4, Saves = 8;
    std::vector<std::wstring> docs;
    for (int t = 0; t < Threads; ++t) {
        docs.push_back(Path((L"thread" + std::to_wstring(t) + L".ppt").c_str()));
        MakeDocument(docs.back(), true);
    }
    TakeQueued();
    std::vector<std::thread> threads;
    std::atomic<int> failures(0);
    // The index is captured by value because the loop changes it while the threads run. The docs
    // vector is captured by reference and must not be resized from here on.
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < Saves; ++i) {
                // An exception that left the thread's function would end the whole process, so it
                // is counted here and checked after the join.
                try {
                    HostSave(docs[t], L"Successor", ReplaceStyle::MoveReplacing, L"PPT%04X.tmp");
                } catch (...) {
                    ++failures;
                }
            }
            ::CoUninitialize();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    const Queued queued = TakeQueued();
    for (const std::wstring& doc : docs) {
        // Tracking starts at 1 and each of the 8 saves adds one, so every document ends at 9. A
        // lost or doubled save on one thread would show in its own document's number.
        EXPECT_EQ(1 + Saves, SequenceNumber(ReadProperties(doc)));
        EXPECT_EQ(Saves, std::count(queued.begin(), queued.end(), L"modified " + doc));
    }
}

TEST_F(SaveDetection, SavesWhileTheHooksComeAndGo)
{
    const std::wstring doc = Path(L"churn.doc");
    MakeDocument(doc, true);
    std::atomic<bool> stop(false);
    std::atomic<int> saves(0), failures(0);
    std::thread saver([&] {
        ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (!stop) {
            try {
                // The count of finished saves picks the style: 0 gives RenameAside, 1 InPlace, and
                // so on by turns. A save that throws does not advance it, so the same style is
                // tried again.
                HostSave(doc, L"Successor", saves % 2 ? ReplaceStyle::InPlace : ReplaceStyle::RenameAside);
                ++saves;
            } catch (...) {
                ++failures;
            }
        }
        ::CoUninitialize();
    });
    // The pauses let saves begin both with and without the hooks, and let some be under way when
    // the hooks change.
    for (int i = 0; i < 40; ++i) {
        RemoveFileHooks();
        ::Sleep(2);
        InstallFileHooks();
        ::Sleep(3);
    }
    stop = true;
    // The saver has to end before the final removal, so that the count of installed hooks and the
    // document are examined with nobody else at work.
    saver.join();
    RemoveFileHooks();
    EXPECT_EQ(0, failures.load());
    // Guards against an empty pass: without one finished save, the absence of failures would say
    // nothing.
    EXPECT_GT(saves.load(), 0);
    EXPECT_EQ(0, InstalledFileHooks());
    // The document is whole, and once the hooks stay, the next save is seen as any other.
    EXPECT_NO_THROW(fakeoffice::ReadDocument(doc));
    InstallFileHooks();
    // A save whose release the hooks missed left "SavePending" in the file: the next release of
    // the document (this open) consumes it.
    HostOpen(doc);
    // Opened a second time so that the content and the sequence number are taken after any
    // leftover request has been consumed; otherwise the check of one added version could be off by
    // one.
    const auto content = HostOpen(doc);
    const int sequence = SequenceNumber(ReadProperties(doc));
    TakeQueued();
    HostSave(doc, content, L"Successor", ReplaceStyle::InPlace);
    EXPECT_EQ(sequence + 1, SequenceNumber(ReadProperties(doc)));
    EXPECT_EQ((Queued{L"released " + doc, L"modified " + doc}), TakeQueued());
}

// The road of a save to the Java application: the hooks see it on the host thread that writes,
// and only the add-in's timer, on the UI thread, brings it to the document layer and the connector.
TEST_F(SaveDetection, ASaveIsVersionedOnlyWhenTheTimerTicksOnTheUiThread)
{
    const std::wstring doc = Path(L"timer.doc");
    MakeDocument(doc, true);
    // Only a path the host knows reaches host.updated, which is checked at the end along with the
    // threads used.
    host.tracked.push_back(doc);
    TakeQueued();
    // Started on the test's own thread, which plays the UI thread: the ticks arrive as messages
    // and do nothing until this thread pumps.
    const UINT_PTR timer = StartConnectorTimer();
    ASSERT_NE(0u, timer);

    std::atomic<int> failures(0);
    std::thread writer([&] {
        ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            HostSave(doc, L"Successor", ReplaceStyle::RenameAside);
        } catch (...) {
            ++failures;
        }
        ::CoUninitialize();
    });
    // Joining does not pump messages, so the save is complete while no tick can have been handled
    // yet.
    writer.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, Versioned());  // queued for the UI thread, which has not pumped yet
    EXPECT_FALSE(g_pendingCallbackQueue.IsEmpty());

    EXPECT_TRUE(workerwindow_test::PumpUntil([&] { return Versioned() > 0; }));
    // The condition is never true, so this pumps for three full timer periods and gives a doubled
    // report time to appear.
    workerwindow_test::PumpUntil([] { return false; }, 3 * ConnectorTimerPeriodMs);  // later ticks add nothing
    StopConnectorTimer(timer);

    EXPECT_EQ(1u, Versioned());
    EXPECT_TRUE(g_pendingCallbackQueue.IsEmpty());
    EXPECT_EQ(std::vector<std::wstring>{doc + L" " + VersionId(ReadProperties(doc))}, host.updated);
    // Compares the recorded thread ids with as many copies of this thread's id. Two empty lists
    // would be equal as well, hence the check that follows.
    EXPECT_EQ(std::vector<DWORD>(host.threads.size(), ::GetCurrentThreadId()), host.threads);
    EXPECT_FALSE(host.threads.empty());
}

// Storages of more kinds (own tables) than there are replacement tables: every call still reaches
// the object's own table, and every final release is seen.
namespace {
// Returns a code that the genuine Stat does not give for the call below, so the result tells which
// table was reached.
HRESULT STDMETHODCALLTYPE RefusingStat(IStorage*, STATSTG*, DWORD) { return STG_E_INVALIDFUNCTION; }
}  // namespace

TEST_F(SaveDetection, EveryKindOfStorageReachesItsOwnTable)
{
    // Copies of ole32's table, every other one refusing Stat, so a call that reaches another
    // kind's table shows. Kept for good: the hooks remember a kind's table for the process.
    static std::vector<std::array<void*, 18>> kinds(12);
    // Plain pointers with one reference each, which the second loop gives up by hand to check the
    // counts.
    std::vector<IStorage*> storages;
    for (size_t k = 0; k < kinds.size(); ++k) {
        IStorage* storage = nullptr;
        ASSERT_EQ(S_OK, UnhookedStgCreateDocfile(
                            nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0, &storage));
        // A COM object begins with the pointer to its table, so reading the object's first pointer
        // gives the table of ole32.
        void* const* own = *reinterpret_cast<void* const* const*>(storage);
        std::copy(own, own + 18, kinds[k].begin());
        // IStorage has 18 slots, three of IUnknown and fifteen of its own, and Stat is the last,
        // slot 17. Odd kinds get the refusing one, so 6 of the 12 refuse.
        if (k % 2)
            kinds[k][17] = reinterpret_cast<void*>(&RefusingStat);
        *reinterpret_cast<void**>(storage) = kinds[k].data();
        // Called directly because the storage was created past the hooks. The private table has to
        // be in place first, since it is the table found in the object that gets hooked.
        HookStorageVtable(storage);
        EXPECT_TRUE(IsStorageHooked(storage));
        storages.push_back(storage);
    }
    // Taken while all 12 storages are open, so that the drop after the loop can be compared with
    // the number released.
    const size_t records = HookedStorageRecords();
    for (size_t k = 0; k < storages.size(); ++k) {
        SCOPED_TRACE(k);
        STATSTG stat = {};
        EXPECT_EQ(k % 2 ? STG_E_INVALIDFUNCTION : S_OK, storages[k]->Stat(&stat, STATFLAG_NONAME));
        ComPtr<IStream> stream;
        EXPECT_EQ(S_OK, storages[k]->CreateStream(L"Data", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                                  stream.Put()));
        stream.Reset();
        // With the extra reference the count runs 2, 1, 0, which shows that a release that is not
        // the last passes through correctly as well.
        storages[k]->AddRef();
        EXPECT_EQ(1u, storages[k]->Release());
        EXPECT_EQ(0u, storages[k]->Release());
    }
    // One record goes with each final release, 12 in all. A record left behind could be mistaken
    // for a later object at the same address.
    EXPECT_EQ(records - storages.size(), HookedStorageRecords());
    EXPECT_EQ(Queued{}, TakeQueued());  // nameless: nothing to report
}
