// Processes, error messages and version numbers through the exported natives.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "JniKit.h"
#include "SlotPatch.h"
#include "TestSupport.h"
#include "Win32Dll.h"

using jnikit::Kit;

namespace {

// Cuts the program's path after its last backslash, so C:\t\a.exe with the name x.dll gives
// C:\t\x.dll.
std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    std::wstring dir(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + name;
}

// Builds the expected text by calling the system directly, with insert as %1 and empty strings for
// the other inserts.
std::wstring SystemMessage(DWORD id, const wchar_t* insert)
{
    // Message texts may refer to inserts up to %99. FormatMessage follows the pointer of whichever
    // one a text names, so each slot needs a valid string.
    DWORD_PTR inserts[99];
    std::fill(std::begin(inserts), std::end(inserts), reinterpret_cast<DWORD_PTR>(L""));
    inserts[0] = reinterpret_cast<DWORD_PTR>(insert);
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in text, hence the cast
    // and the LocalFree below. ARGUMENT_ARRAY makes it read the last parameter as an array and not
    // as a va_list.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                     nullptr, id, 0, reinterpret_cast<LPWSTR>(&text), 0, reinterpret_cast<va_list*>(inserts));
    // When no message is found, text stays null and n is 0, which gives an empty string.
    std::wstring result(text ? text : L"", n);
    ::LocalFree(text);
    return result;
}

TEST(ProcessNatives, ThinCallsPassThrough)
{
    Kit kit;
    EXPECT_EQ(-1, kit.Call(NATIVE(GetCurrentProcess, jint))) << "the pseudo-handle";

    auto errorMode = NATIVE(SetErrorMode, jint, jint);
    // SetErrorMode returns the previous mode. Setting 0 first fixes what the native's first call
    // must return, and its second call returns that call's mode while putting the original back.
    const UINT original = ::SetErrorMode(0);
    EXPECT_EQ(0, kit.Call(errorMode, SEM_FAILCRITICALERRORS));
    EXPECT_EQ(SEM_FAILCRITICALERRORS, kit.Call(errorMode, static_cast<jint>(original)));

    // The first -1 is the pseudo-handle of this process; a pair of -1 sizes asks Windows to trim
    // the working set. The native's result is compared with the same call made directly.
    EXPECT_EQ(::SetProcessWorkingSetSize(::GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)),
              kit.Call(NATIVE(SetProcessWorkingSetSize, jint, jint, jint, jint), -1, -1, -1));
    EXPECT_EQ(::EmptyWorkingSet(::GetCurrentProcess()), kit.Call(NATIVE(EmptyWorkingSet, jint, jint), -1));

    LASTINPUTINFO info{sizeof info, 0};
    ASSERT_TRUE(::GetLastInputInfo(&info));
    // The tick count is unsigned and jint is not, so the cast makes both sides read the same bits.
    EXPECT_EQ(static_cast<jint>(info.dwTime), kit.Call(NATIVE(getLastInputTime, jint)));
}

// The test program itself is the one process sure to be running. Its name is passed in capitals to
// show that case doesn't matter, and a null name simply counts as not running.
TEST(ProcessNatives, RunningProcessIsFoundByBaseNameInAnyCase)
{
    Kit kit;
    wchar_t path[MAX_PATH];
    std::wstring self(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    self = self.substr(self.find_last_of(L'\\') + 1);
    std::wstring upper = self;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });

    auto running = NATIVE(isProcessRunning, jboolean, jstring);
    EXPECT_EQ(JNI_TRUE, kit.Call(running, kit.String(upper)));
    EXPECT_EQ(JNI_FALSE, kit.Call(running, kit.String(L"lumivale-no-such-program.exe")));
    EXPECT_EQ(JNI_FALSE, kit.Call(running, jstring(nullptr)));
}

TEST(ProcessNatives, RunningProcessIsFoundBehindThousandsOfOthers)
{
    Kit kit;
    wchar_t path[MAX_PATH];
    std::wstring self(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    self = self.substr(self.find_last_of(L'\\') + 1);
    testsupport::CrowdedProcessList crowded(win32test::Win32Dll::Instance().Module(), 5000);
    // If the patch didn't take hold, the native would see the ordinary process list and the test
    // would pass without proving anything.
    ASSERT_TRUE(crowded.Active());
    EXPECT_EQ(JNI_TRUE, kit.Call(NATIVE(isProcessRunning, jboolean, jstring), kit.String(self)));
}

TEST(SystemNatives, SystemMessageMatchesFormatMessage)
{
    Kit kit;
    auto message = NATIVE(getSystemMessage, jstring, jint, jstring);
    // This message has no insert, so the caller's text must leave no trace in it.
    const std::wstring text = kit.Text(kit.Call(message, ERROR_FILE_NOT_FOUND, kit.String(L"ignored")));
    EXPECT_EQ(SystemMessage(ERROR_FILE_NOT_FOUND, L"ignored"), text);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(L"\r\n", text.substr(text.size() - 2)) << "system messages keep their line end";

    // A message with an insert takes the caller's text as %1.
    EXPECT_EQ(SystemMessage(ERROR_BAD_EXE_FORMAT, L"tool.exe"),
              kit.Text(kit.Call(message, ERROR_BAD_EXE_FORMAT, kit.String(L"tool.exe"))));
    // A null text stands for an empty insert and is not an error.
    EXPECT_EQ(SystemMessage(ERROR_BAD_EXE_FORMAT, L""), kit.Text(kit.Call(message, ERROR_BAD_EXE_FORMAT, jstring(nullptr))));

    EXPECT_EQ(L"Unknown error (couldn't find a system message for it).",
              kit.Text(kit.Call(message, 0x7FFFFF00, kit.String(L"x"))));
}

// Message 2 exists, as the test above shows, so the null result can only come from the string that
// couldn't be pinned.
TEST(SystemNatives, SystemMessagePinningFailureGivesNull)
{
    Kit kit;
    kit.FailNext("GetStringChars");
    EXPECT_EQ(nullptr, kit.Call(NATIVE(getSystemMessage, jstring, jint, jstring), 2, kit.String(L"x")));
    EXPECT_EQ("java/lang/OutOfMemoryError", kit.PendingClass());
}

TEST(VersionNatives, FileVersionNumbersIntoTheArrays)
{
    Kit kit;
    auto version = NATIVE(getFileVersionNumber, jboolean, jstring, jintArray, jintArray, jintArray, jintArray);
    // The arrays start at -1, so one the native forgot to fill can't pass for a version number.
    jintArray major = kit.IntArray({-1}), minor = kit.IntArray({-1}), patch = kit.IntArray({-1}), build = kit.IntArray({-1});
    EXPECT_EQ(JNI_TRUE, kit.Call(version, kit.String(BesideThisProgram(L"version_fixture.dll")), major, minor, patch, build));
    EXPECT_EQ(5, kit.Ints(major)[0]);
    EXPECT_EQ(1, kit.Ints(minor)[0]);
    EXPECT_EQ(2600, kit.Ints(patch)[0]);
    EXPECT_EQ(2180, kit.Ints(build)[0]);

    // Null: this program, whose resource says 3.4.5.6; null and empty arrays are skipped.
    jintArray onlyBuild = kit.IntArray({0});
    // Only the last array can hold a number, which shows that each part is optional on its own and
    // that a missing one doesn't stop those after it.
    EXPECT_EQ(JNI_TRUE, kit.Call(version, jstring(nullptr), jintArray(nullptr), kit.IntArray({}), jintArray(nullptr), onlyBuild));
    EXPECT_EQ(6, kit.Ints(onlyBuild)[0]);
}

TEST(VersionNatives, FileWithoutVersionLeavesTheArraysAlone)
{
    Kit kit;
    testsupport::TempFolder dir;
    ASSERT_TRUE(testsupport::WriteBytes(dir / L"plain.txt", "text"));
    // The 7 is a start value that must survive; zeros written for a missing version would show up.
    jintArray major = kit.IntArray({7});
    EXPECT_EQ(JNI_FALSE, kit.Call(NATIVE(getFileVersionNumber, jboolean, jstring, jintArray, jintArray, jintArray, jintArray),
                                  kit.String(dir / L"plain.txt"), major, kit.IntArray({7}), kit.IntArray({7}), kit.IntArray({7})));
    EXPECT_EQ(7, kit.Ints(major)[0]);
    EXPECT_EQ(0, kit.CountCalls("GetIntArrayElements")) << "nothing pinned before the reader exists";
    EXPECT_EQ(nullptr, kit.Pending());
}

}  // namespace
