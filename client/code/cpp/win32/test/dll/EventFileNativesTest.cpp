// Kernel events, files, drives and directory changes through the exported natives.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "JniKit.h"
#include "TestSupport.h"
#include "Win32Dll.h"

using jnikit::Kit;

namespace {

// Calls the exported natives for events, files, drives and directory changes, and checks the
// outcome against direct Win32 calls on the same objects. Handles cross the boundary as Java ints;
// H widens one back with its sign so that a test can wait on, write to or close what a native
// returned. Plain Win32 failures come back as return values, while refused arguments leave a Java
// exception pending. The directory test needs a second thread to create files, because the native
// blocks until a change arrives.
HANDLE H(jint value) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(value)); }

TEST(EventNatives, UnnamedEventSetResetWaitClose)
{
    Kit kit;
    // The two booleans are manual reset and initial state, so the event starts unsignalled and
    // stays signalled once set.
    const jint event = kit.Call(NATIVE(CreateEvent, jint, jint, jboolean, jboolean, jstring), 0, JNI_TRUE, JNI_FALSE, jstring(nullptr));
    ASSERT_NE(0, event);
    auto wait = NATIVE(WaitForSingleObject, jint, jint, jint);
    // A timeout of 0 makes the wait return at once with the current state.
    EXPECT_EQ(static_cast<jint>(WAIT_TIMEOUT), kit.Call(wait, event, 0));
    EXPECT_EQ(TRUE, kit.Call(NATIVE(SetEvent, jint, jint), event));
    EXPECT_EQ(static_cast<jint>(WAIT_OBJECT_0), kit.Call(wait, event, 0));
    EXPECT_EQ(static_cast<jint>(WAIT_OBJECT_0), kit.Call(wait, event, 0)) << "manual reset stays signalled";
    EXPECT_EQ(TRUE, kit.Call(NATIVE(ResetEvent, jint, jint), event));
    EXPECT_EQ(static_cast<jint>(WAIT_TIMEOUT), kit.Call(wait, event, 0));
    auto close = NATIVE(CloseHandle, jint, jint);
    EXPECT_EQ(TRUE, kit.Call(close, event));
    // The second close hits a handle that is no longer valid. Under a debugger Windows raises an
    // exception here instead of just returning FALSE.
    EXPECT_EQ(FALSE, kit.Call(close, event)) << "the Win32 result comes back unchanged";
    // A FALSE result by itself must not leave a Java exception behind.
    EXPECT_EQ(nullptr, kit.Pending());
}

TEST(EventNatives, NamedEventOpensAndNullNameOpensNothing)
{
    Kit kit;
    // The process id keeps test runs that share a session from opening each other's event.
    const std::wstring name = L"Local\\lumivale-jni-event-" + std::to_wstring(::GetCurrentProcessId());
    // Auto-reset and initially signalled. A new event made by mistake would not be known to be
    // signalled, so one successful wait through the second handle is enough.
    const jint created = kit.Call(NATIVE(CreateEvent, jint, jint, jboolean, jboolean, jstring), 0, JNI_FALSE, JNI_TRUE,
                                  kit.String(name));
    ASSERT_NE(0, created);
    auto open = NATIVE(OpenEvent, jint, jint, jboolean, jstring);
    const jint opened = kit.Call(open, static_cast<jint>(EVENT_ALL_ACCESS), JNI_FALSE, kit.String(name));
    ASSERT_NE(0, opened);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(H(opened), 0)) << "the same, initially signalled event";
    // The named event still exists here, so the 0 comes from the null name alone.
    EXPECT_EQ(0, kit.Call(open, static_cast<jint>(EVENT_ALL_ACCESS), JNI_FALSE, jstring(nullptr)));
    ::CloseHandle(H(opened));
    ::CloseHandle(H(created));
}

TEST(EventNatives, SecurityAttributesOtherThanZeroAreRefused)
{
    Kit kit;
    // Any value other than 0 would have to be taken as a pointer, so the native raises an
    // exception and returns 0.
    EXPECT_EQ(0, kit.Call(NATIVE(CreateEvent, jint, jint, jboolean, jboolean, jstring), 0x1000, JNI_FALSE, JNI_FALSE,
                          jstring(nullptr)));
    EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
    EXPECT_EQ(L"'securityAttributes' must be 0", kit.PendingMessage());
}

TEST(FileNatives, CreateFileAttributesAndRefusals)
{
    Kit kit;
    testsupport::TempFolder dir;
    auto create = NATIVE(CreateFile, jint, jstring, jint, jint, jint, jint, jint, jint);
    const std::wstring path = dir / L"made.txt";
    const jint file = kit.Call(create, kit.String(path), static_cast<jint>(GENERIC_WRITE), 0, 0, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(-1, file);
    DWORD written = 0;
    // Writing through the returned value shows that it is a real, writable handle after the trip
    // through a Java int.
    EXPECT_TRUE(::WriteFile(H(file), "x", 1, &written, nullptr));
    ::CloseHandle(H(file));

    EXPECT_EQ(-1, kit.Call(create, kit.String(dir / L"absent.txt"), static_cast<jint>(GENERIC_READ), 0, 0, OPEN_EXISTING,
                           0, 0))
        << "INVALID_HANDLE_VALUE arrives as -1";
    // A refused call returns 0, which sets it apart from the -1 of a failed CreateFile just above.
    EXPECT_EQ(0, kit.Call(create, kit.String(path), static_cast<jint>(GENERIC_READ), 0, 0x2000, OPEN_EXISTING, 0, 0));
    EXPECT_EQ(L"'securityAttributes' must be 0", kit.PendingMessage());
    // The refusal is still pending and would otherwise carry over into the calls below.
    kit.ClearPending();

    auto setAttributes = NATIVE(SetFileAttributes, jboolean, jstring, jint);
    // The attribute is taken off again at the end of the test, because Windows won't delete a
    // read-only file.
    EXPECT_EQ(JNI_TRUE, kit.Call(setAttributes, kit.String(path), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), ::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(JNI_FALSE, kit.Call(setAttributes, kit.String(dir / L"absent.txt"), FILE_ATTRIBUTE_NORMAL));
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileNatives, PinningFailureGivesTheRowsNeutralValue)
{
    Kit kit;
    // Makes the pinning of the path string fail. The native then returns 0, not the -1 that would
    // mean Windows had refused the file.
    kit.FailNext("GetStringChars");
    EXPECT_EQ(0, kit.Call(NATIVE(CreateFile, jint, jstring, jint, jint, jint, jint, jint, jint), kit.String(L"C:\\x"),
                          static_cast<jint>(GENERIC_READ), 0, 0, OPEN_EXISTING, 0, 0));
    EXPECT_EQ("java/lang/OutOfMemoryError", kit.PendingClass());
}

TEST(DriveNatives, DriveTypeAndDosDevicePassThrough)
{
    Kit kit;
    auto driveType = NATIVE(GetDriveType, jint, jstring);
    // Compared with the direct call rather than a fixed type, since C: differs between machines.
    EXPECT_EQ(static_cast<jint>(::GetDriveTypeW(L"C:\\")), kit.Call(driveType, kit.String(L"C:\\")));
    EXPECT_EQ(static_cast<jint>(::GetDriveTypeW(nullptr)), kit.Call(driveType, jstring(nullptr)));

    // The first entry of the target list, and nothing for a device that does not exist.
    wchar_t targets[1040];
    // Windows fills the buffer with strings that each end in NUL. Building a wstring from it stops
    // at the first NUL and so yields the first entry.
    ASSERT_NE(0u, ::QueryDosDeviceW(L"C:", targets, 1040));
    auto query = NATIVE(QueryDosDevice, jstring, jstring);
    EXPECT_EQ(std::wstring(targets), kit.Text(kit.Call(query, kit.String(L"C:"))));
    EXPECT_EQ(nullptr, kit.Call(query, kit.String(L"LUMIVALE-NO-SUCH-DEVICE")));
    ASSERT_NE(0u, ::QueryDosDeviceW(nullptr, targets, 1040));
    EXPECT_EQ(std::wstring(targets), kit.Text(kit.Call(query, jstring(nullptr)))) << "null lists every device: first only";
}

// Creates files in the folder every 20 ms until stopped, so that a change arrives whenever the
// native starts to wait.
class FileMaker {
public:
    // The thread starts while the members are being initialised. The path is captured by copy,
    // because the constructor's reference may be gone while the thread still runs.
    explicit FileMaker(const std::wstring& dir)
        : m_thread([this, dir] {
              // The limit of 500 rounds at 20 ms ends the loop after roughly ten seconds even if
              // nobody stops it. Each round uses a new name, so each file counts as added.
              for (int i = 0; !m_stop && i < 500; ++i) {
                  ::Sleep(20);
                  testsupport::WriteBytes(dir + L"\\new" + std::to_wstring(i) + L".txt", "x");
              }
          })
    {
    }
    ~FileMaker()
    {
        // Must come before join, which would otherwise wait for the remaining rounds. Leaving out
        // the join would end the process, as a joinable std::thread calls std::terminate when
        // destroyed.
        m_stop = true;
        m_thread.join();
    }

private:
    // Declared before m_thread so that it is initialised before the thread first reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(DirectoryNatives, ReadDirectoryChangesCopiesRecordsAndCountBack)
{
    Kit kit;
    testsupport::TempFolder dir;
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory, and the share modes leave others
    // free to create files in it. Without FILE_FLAG_OVERLAPPED the read is synchronous.
    const HANDLE watched = ::CreateFileW(dir.Path().c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, watched);
    const jint directory = static_cast<jint>(reinterpret_cast<LONG_PTR>(watched));
    jbyteArray buffer = kit.ByteArray(std::vector<jbyte>(4096));
    // Starts at -1, so a count that was never copied back fails the size check below.
    jintArray count = kit.IntArray({-1});
    auto read = NATIVE(ReadDirectoryChangesW, jboolean, jint, jbyteArray, jint, jboolean, jint, jintArray, jint, jint);
    jboolean ok;
    {
        // The maker runs only around the blocking call; its destructor joins the thread before the
        // handle is closed and the folder goes away.
        FileMaker maker(dir.Path());
        ok = kit.Call(read, directory, buffer, 4096, JNI_FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, count, 0, 0);
    }
    ::CloseHandle(watched);
    ASSERT_EQ(JNI_TRUE, ok);
    const jint returned = kit.Ints(count)[0];
    // The structure ends in a one-character name, so this is a lower limit of 14 bytes. A record
    // for "new0.txt" has 12 bytes of header and 16 of name, 28 in all.
    ASSERT_GT(returned, static_cast<jint>(sizeof(FILE_NOTIFY_INFORMATION) - sizeof(WCHAR)));
    const std::vector<jbyte> bytes = kit.Bytes(buffer);
    FILE_NOTIFY_INFORMATION first;
    // Copied out because the byte vector is not declared with the structure's alignment. Only the
    // fixed part is complete in the copy, so the name is read from the bytes.
    std::memcpy(&first, bytes.data(), sizeof first);
    EXPECT_EQ(static_cast<DWORD>(FILE_ACTION_ADDED), first.Action);
    // FileNameLength counts bytes and the name has no terminator: 16 bytes give the 8 characters
    // of "new0.txt".
    const std::wstring name(reinterpret_cast<const wchar_t*>(bytes.data() + offsetof(FILE_NOTIFY_INFORMATION, FileName)),
                            first.FileNameLength / sizeof(WCHAR));
    // Which file is reported first depends on timing, so only the common start of the names is
    // checked.
    EXPECT_EQ(0u, name.find(L"new")) << "got " << std::string(name.begin(), name.end());
    EXPECT_EQ((std::vector<jint>{0, 0}), kit.ReleaseModes()) << "count, then records, copied back";
}

TEST(DirectoryNatives, RefusesWhatWouldOutliveOrOverrunThePinnedBuffer)
{
    struct Case {
        jint bufferLength;
        jint overlapped;
        jint routine;
        bool nullCount;
        const wchar_t* message;
    };
    // Each row breaks one rule for a 64-byte array. 65 and -1 lie just outside the allowed
    // lengths, while a non-zero overlapped or routine would let Windows write to the buffer after
    // the native has returned and released it.
    const Case cases[] = {
        {64, 0x1000, 0, false, L"'overlapped' must be 0"},
        {64, 0, 0x1000, false, L"'completionRoutine' must be 0"},
        {65, 0, 0, false, L"'bufferLength' must be between 0 and the length of 'buffer'"},
        {-1, 0, 0, false, L"'bufferLength' must be between 0 and the length of 'buffer'"},
        {64, 0, 0, true, L"'bytesReturned' can't be null"},
    };
    for (const Case& c : cases) {
        Kit kit;
        auto read = NATIVE(ReadDirectoryChangesW, jboolean, jint, jbyteArray, jint, jboolean, jint, jintArray, jint, jint);
        // The directory handle is 0, yet the expected result is the argument's own message, so the
        // refusal comes before the handle matters.
        EXPECT_EQ(JNI_FALSE, kit.Call(read, 0, kit.ByteArray(std::vector<jbyte>(64)), c.bufferLength, JNI_FALSE,
                                      FILE_NOTIFY_CHANGE_FILE_NAME, c.nullCount ? jintArray(nullptr) : kit.IntArray({0}),
                                      c.overlapped, c.routine));
        EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
        EXPECT_EQ(c.message, kit.PendingMessage());
        EXPECT_EQ(0, kit.CountCalls("GetByteArrayElements")) << "nothing is pinned for a refused call";
    }
}

}  // namespace
