// The plug-in's frame, dialogs, shutdown and Explorer restart, called through its exports the way
// the installer calls them (module loaded for each call and unloaded after it).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DialogDriver.h"
#include "PluginHarness.h"
#include "SessionFixtures.h"
#include "SetupAidTexts.h"
#include "TestSupport.h"

using namespace setupaid_test;
using namespace dialogtest;

namespace {

std::wstring PluginPath()
{
    const wchar_t* path = _wgetenv(L"SETUPAID_DLL");
    return path ? path : L"SetupAid.dll";
}

bool Call(const char* name, InstallerState& state)
{
    return CallPlugin(PluginPath(), name, state);
}

bool PluginLoaded()
{
    const std::wstring path = PluginPath();
    return ::GetModuleHandleW(path.substr(path.find_last_of(L"\\/") + 1).c_str()) != nullptr;
}

// A rich-edit control hands its line breaks back as CR LF.
std::string PlainLines(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

DWORD Since(DWORD start)
{
    return ::GetTickCount() - start;
}

// ---- the frame: arguments, string sizes, results ----

struct ArgumentCase {
    const char* export_;
    std::vector<std::string> arguments;
    const char* result;
};

TEST(SetupAidFrame, MissingOrUnknownArgumentsAreReportedInR0)
{
    const ArgumentCase cases[] = {
        {"DoDialog", {}, setupaid::kErrorParameterCount},
        {"DoDialog", {"title"}, setupaid::kErrorParameterCount},
        {"DoDialog", {"title", "message", "OK"}, setupaid::kErrorParameterCount},
        {"ProgressDialog", {}, setupaid::kErrorNoHandle},
        {"ProgressDialog", {"0"}, setupaid::kErrorMissingTexts},
        {"ProgressDialog", {"", "title"}, setupaid::kErrorMissingTexts},
        {"ProgressDialog", {"12345"}, setupaid::kErrorMissingTexts},
        {"ProgressDialog", {"12345", "title", "text"}, setupaid::kErrorUnknownHandle},
        {"ProgressDialog", {"1x", "title", "text"}, setupaid::kErrorUnknownHandle},
    };
    for (const auto& c : cases) {
        InstallerState state;
        state.SetVariable(11, "R1 stays");
        state.Arguments(c.arguments);
        ASSERT_TRUE(Call(c.export_, state)) << c.export_;
        EXPECT_EQ(state.R0(), c.result) << c.export_ << " with " << c.arguments.size() << " arguments";
        EXPECT_EQ(state.Variable(11), "R1 stays");
        // What is left would be taken by the script's next call as its own arguments.
        EXPECT_EQ(state.Depth(), 0u) << c.export_ << " with " << c.arguments.size() << " arguments";
    }
}

TEST(SetupAidFrame, StringSizeAbove1024IsRefusedBeforeAnythingIsPopped)
{
    for (int size : {1025, 8192}) {
        for (const char* name : {"DoDialog", "ProgressDialog"}) {
            InstallerState state(size);
            state.Arguments({"0", "title", "text", "label"});
            ASSERT_TRUE(Call(name, state));
            EXPECT_EQ(state.R0(), setupaid::kErrorStringSize) << name << " at " << size;
            EXPECT_EQ(state.Depth(), 4u) << name << " at " << size;
        }
    }
    // 1024 is accepted: the call gets as far as its arguments.
    InstallerState state(1024);
    state.Arguments({"0"});
    ASSERT_TRUE(Call("ProgressDialog", state));
    EXPECT_EQ(state.R0(), setupaid::kErrorMissingTexts);
}

TEST(SetupAidFrame, ResultIsCutToTheInstallersStringSize)
{
    InstallerState state(40);
    state.Arguments({"title"});
    ASSERT_TRUE(Call("DoDialog", state));
    EXPECT_EQ(state.R0(), std::string(setupaid::kErrorParameterCount).substr(0, 39));
    EXPECT_EQ(state.FirstByteOfR1(), '\0');
}

// ---- the message dialog ----

struct MessageCase {
    const char* button1;
    const char* button2;
    int press;  // 1, 2, or 0 for Escape
    const char* result;
};

TEST(SetupAidMessageDialog, ShowsTheTextsLaysOutTheButtonsAndReportsTheChoice)
{
    const MessageCase cases[] = {
        {"&Next >", "Cancel", 1, "0"},
        {"&Next >", "Cancel", 2, "1"},
        {"Yes", "No", 0, "1"},  // Escape is button 2
        {"Continue with a rather long label for a button", "Stop", 2, "1"},
    };
    for (const auto& c : cases) {
        InstallerState state;
        state.Arguments({"Message title", "Line one\nLine two", c.button1, c.button2});
        std::thread user([&] {
            HWND dialog = WaitForDialog("Message title");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(PlainLines(ItemText(dialog, 1002)), "Line one\nLine two");
            EXPECT_EQ(ItemText(dialog, 1), c.button1);
            EXPECT_EQ(ItemText(dialog, 2), c.button2);
            RECT client{};
            ::GetClientRect(dialog, &client);
            const RECT b1 = ItemRect(dialog, 1);
            const RECT b2 = ItemRect(dialog, 2);
            EXPECT_EQ(b2.right, client.right - 10);
            EXPECT_EQ(b2.bottom, client.bottom - 10);
            EXPECT_EQ(b2.bottom - b2.top, 24);
            EXPECT_EQ(b1.right, b2.left - 10);
            EXPECT_EQ(b1.bottom, b2.bottom);
            EXPECT_GE(b1.right - b1.left, 64);
            EXPECT_GE(b2.right - b2.left, 64);
            // Moved up from the centre: the top edge at two thirds of the centred top.
            RECT window{}, work{};
            ::GetWindowRect(dialog, &window);
            ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
            const int centredTop = work.top + (work.bottom - work.top - (window.bottom - window.top)) / 2;
            EXPECT_NEAR(window.top, centredTop * 2 / 3, 2);
            if (c.press == 0)
                PressEscape(dialog);
            else
                Press(dialog, c.press);
            EXPECT_TRUE(WaitUntilGone(dialog));
        });
        ASSERT_TRUE(Call("DoDialog", state));
        user.join();
        EXPECT_EQ(state.R0(), c.result) << c.button1 << " / " << c.button2 << " pressing " << c.press;
        EXPECT_EQ(state.Depth(), 0u);
    }
}

// RICHED32.DLL, COMCTL32.DLL and PSAPI.DLL are no known system DLLs (PSAPI.DLL not everywhere):
// loaded by bare name or imported, a copy planted beside the installer (often in Downloads) or in
// its current folder would run with the installer's token. The test's own small library is
// planted under those names beside an installer stand-in and in its current folder: the plug-in
// loads, its dialog shows with its rich-edit control, every one of those libraries loaded is the
// system folder's, and no planted DllMain runs.
TEST(SetupAidMessageDialog, TheDialogLibrariesAreTheSystemFoldersNeverPlantedCopies)
{
    const char* const planted[] = {"riched32", "comctl32", "psapi"};
    // Wine would take its built-in library over a planted file of that name (keeping the planted
    // path as the module's name); Windows takes the file. Wine's per-program setting tells the
    // stand-in to prefer the files, as Windows does, so that a planted copy it loads runs its
    // DllMain. (On Windows the key means nothing.)
    const char kPreferFiles[] = "Software\\Wine\\AppDefaults\\planted-check-installer.exe";
    HKEY overrides = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kPreferFiles) + "\\DllOverrides").c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &overrides, nullptr),
              ERROR_SUCCESS);
    for (const char* name : planted)
        ::RegSetValueExA(overrides, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("native,builtin"), 15);
    ::RegCloseKey(overrides);
    struct RemoveKey {
        const char* key;
        ~RemoveKey() { ::SHDeleteKeyA(HKEY_CURRENT_USER, key); }
    } removeKey{kPreferFiles};
    char system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryA(system, sizeof system);
    ASSERT_TRUE(n > 0 && n < sizeof system);
    const std::wstring pluginPath = PluginPath();
    const std::string plugin(pluginPath.begin(), pluginPath.end());
    testsupport::TempFolder downloads(L"setupaid-downloads"), current(L"setupaid-current-folder");
    const std::string installerFolder(downloads.Path().begin(), downloads.Path().end());
    const std::string currentFolder(current.Path().begin(), current.Path().end());
    const std::string installer = installerFolder + "\\planted-check-installer.exe";
    ASSERT_TRUE(::CopyFileA(BesideTest("lumivale.exe").c_str(), installer.c_str(), FALSE));
    for (const std::string& folder : {installerFolder, currentFolder})
        for (const char* name : planted)
            ASSERT_TRUE(::CopyFileA(BesideTest("PlantedDll.dll").c_str(), (folder + "\\" + name + ".dll").c_str(), FALSE)) << folder;
    const std::wstring plantedMarker = downloads / L"planted.txt";
    const std::wstring report = downloads / L"report.txt";
    testsupport::ScopedEnv plantedEnv(L"PLANTED_DLL_MARKER", plantedMarker.c_str());
    testsupport::ScopedEnv reportEnv(L"SETUPAID_MARKER", report.c_str());

    RunningStandIn process("\"" + installer + "\" --call-dialog \"" + plugin + "\"", currentFolder.c_str());
    HWND dialog = nullptr;
    for (int i = 0; i < 750 && dialog == nullptr && !process.Ended(); ++i)
        dialog = WaitForDialogOf(process.pi.dwProcessId, "Planted library check", 20);
    EXPECT_NE(dialog, nullptr) << "the dialog did not show";
    if (dialog != nullptr) {
        char className[64] = "";
        ::GetClassNameA(::GetDlgItem(dialog, 1002), className, sizeof className);
        EXPECT_STREQ(className, "RichEdit20A");
        Press(dialog, 1);
    }
    EXPECT_EQ(::WaitForSingleObject(process.pi.hProcess, 10000), WAIT_OBJECT_0);
    // Each line: the name and the library's path, or "none" (PSAPI.DLL serves only the shutdown
    // steps, which the dialog does not take).
    const std::string loaded = testsupport::ReadBytes(report);
    for (const char* name : planted) {
        const std::string line = std::string(name) + " ";
        const size_t at = loaded.find(line);
        ASSERT_NE(at, std::string::npos) << name << ": " << loaded;
        const std::string path = loaded.substr(at + line.size(), loaded.find("\r\n", at) - at - line.size());
        if (std::strcmp(name, "psapi") == 0 && path == "none")
            continue;
        EXPECT_EQ(::lstrcmpiA(path.c_str(), (std::string(system) + "\\" + name + ".dll").c_str()), 0) << name << ": " << path;
    }
    EXPECT_FALSE(testsupport::FileExists(plantedMarker)) << testsupport::ReadBytes(plantedMarker);
}

TEST(SetupAidMessageDialog, ShortLabelsGet64PixelButtonsAndTheLongerLabelAWiderOne)
{
    InstallerState state;
    state.Arguments({"Widths", "text", "A", "A label that is clearly wider than sixty-four pixels"});
    std::thread user([&] {
        HWND dialog = WaitForDialog("Widths");
        ASSERT_NE(dialog, nullptr);
        const RECT b1 = ItemRect(dialog, 1);
        const RECT b2 = ItemRect(dialog, 2);
        EXPECT_EQ(b1.right - b1.left, 64);
        EXPECT_GT(b2.right - b2.left, 64);
        Press(dialog, 1);
    });
    ASSERT_TRUE(Call("DoDialog", state));
    user.join();
    EXPECT_EQ(state.R0(), "0");
}

TEST(SetupAidMessageDialog, WithoutASecondLabelOnlyTheFirstButtonCloses)
{
    InstallerState state;
    state.Arguments({"One button", "Press on.", "OK", ""});
    std::thread user([&] {
        HWND dialog = WaitForDialog("One button");
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, 2)));
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(dialog, 1)));
        RECT client{};
        ::GetClientRect(dialog, &client);
        EXPECT_EQ(ItemRect(dialog, 1).right, client.right - 10);
        PressEscape(dialog);
        Press(dialog, 2);
        ::Sleep(500);
        EXPECT_TRUE(::IsWindow(dialog)) << "Escape or button 2 closed a dialog without a second button";
        Press(dialog, 1);
    });
    ASSERT_TRUE(Call("DoDialog", state));
    user.join();
    EXPECT_EQ(state.R0(), "0");
}

// With neither label no button shows: Escape (or the close box) ends the dialog with button 1's
// result, the only one a dialog without a second button gives, instead of leaving it open for ever.
TEST(SetupAidMessageDialog, WithoutAnyLabelEscapeClosesWithTheFirstButtonsResult)
{
    for (const bool closeBox : {false, true}) {
        InstallerState state;
        state.Arguments({"No buttons", "Read this.", "", ""});
        std::thread user([&] {
            HWND dialog = WaitForDialog("No buttons");
            ASSERT_NE(dialog, nullptr);
            EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, 1)));
            EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, 2)));
            if (closeBox)
                ::PostMessageA(dialog, WM_CLOSE, 0, 0);
            else
                PressEscape(dialog);
            EXPECT_TRUE(WaitUntilGone(dialog)) << (closeBox ? "the close box" : "Escape") << " left the dialog open";
            if (::IsWindow(dialog))
                Press(dialog, 1);  // end it anyway, so a failure does not hang the run
        });
        ASSERT_TRUE(Call("DoDialog", state));
        user.join();
        EXPECT_EQ(state.R0(), "0");
    }
}

// A dialog that cannot be made (its owner is no window) reports -1 instead of a choice.
TEST(SetupAidMessageDialog, ADialogThatCannotRunGivesMinusOne)
{
    HWND destroyed = ::CreateWindowA("STATIC", "gone", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(destroyed, nullptr);
    ::DestroyWindow(destroyed);
    const struct {
        const char* what;
        HWND parent;
    } rows[] = {
        {"a handle that never named a window", reinterpret_cast<HWND>(static_cast<intptr_t>(0x7ff0))},
        {"a window that was destroyed", destroyed},
    };
    for (const auto& row : rows) {
        InstallerState state;
        state.Arguments({"Cannot show", "text", "OK", "Cancel"});
        // A dialog that showed all the same would wait for a user: it is answered and counted.
        std::atomic<bool> returned{false};
        bool shown = false;
        std::thread watcher([&] {
            while (!returned && !shown) {
                if (HWND dialog = WaitForDialog("Cannot show", 50)) {
                    shown = true;
                    Press(dialog, 1);
                }
            }
        });
        const bool called = CallPlugin(PluginPath(), "DoDialog", state, row.parent);
        returned = true;
        watcher.join();
        ASSERT_TRUE(called);
        EXPECT_FALSE(shown) << row.what;
        EXPECT_EQ(state.R0(), "-1") << row.what;
        EXPECT_EQ(state.Depth(), 0u) << row.what;
    }
}

// ---- the progress dialog ----

TEST(SetupAidProgressDialog, OpensUpdatesAndClosesWhileTheInstallerUnloadsThePlugin)
{
    InstallerState state;
    state.Arguments({"0", "Installing", "Copying files"});
    ASSERT_TRUE(Call("ProgressDialog", state));
    const std::string handle = state.R0();
    ASSERT_FALSE(handle.empty());
    ASSERT_EQ(handle.find_first_not_of("-0123456789"), std::string::npos) << handle;

    HWND dialog = WaitForDialog("Installing");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ItemText(dialog, 1002), "Copying files");
    // The installer unloaded the plug-in after the call; its dialog thread keeps it loaded.
    EXPECT_TRUE(PluginLoaded());
    ::Sleep(1600);
    const LRESULT position = ::SendDlgItemMessageA(dialog, 1003, PBM_GETPOS, 0, 0);
    EXPECT_GE(position, 10);

    InstallerState update;
    update.Arguments({handle, "Still installing", "Registering"});
    ASSERT_TRUE(Call("ProgressDialog", update));
    EXPECT_EQ(update.R0(), "");
    ::Sleep(1000);
    EXPECT_EQ(WindowText(dialog), "Still installing");
    EXPECT_EQ(ItemText(dialog, 1002), "Registering");
    EXPECT_GT(::SendDlgItemMessageA(dialog, 1003, PBM_GETPOS, 0, 0), position);

    InstallerState close;
    close.Arguments({handle, "", ""});
    ASSERT_TRUE(Call("ProgressDialog", close));
    EXPECT_FALSE(::IsWindow(dialog)) << "the closing call returns once the dialog is gone";
    EXPECT_TRUE(WaitUntilGone(dialog, 2000));
    // With its thread gone nothing holds the module: the installer's unload took it out.
    for (int i = 0; i < 40 && PluginLoaded(); ++i)
        ::Sleep(50);
    EXPECT_FALSE(PluginLoaded());
}

TEST(SetupAidProgressDialog, AHandleOfAnotherModuleLifetimeIsRefused)
{
    InstallerState open;
    open.Arguments({"", "Short", "one"});
    ASSERT_TRUE(Call("ProgressDialog", open));
    const std::string handle = open.R0();
    InstallerState close;
    close.Arguments({handle, "", ""});
    ASSERT_TRUE(Call("ProgressDialog", close));
    for (int i = 0; i < 40 && PluginLoaded(); ++i)
        ::Sleep(50);
    // The plug-in was unloaded with its dialog: the old number names nothing it knows now.
    InstallerState stale;
    stale.Arguments({handle, "again", "text"});
    ASSERT_TRUE(Call("ProgressDialog", stale));
    EXPECT_EQ(stale.R0(), setupaid::kErrorUnknownHandle);
}

// The installer frees a module it found still loaded after the call as well, dropping a reference
// it never took: before the dialog's module stayed loaded by its own means, the first update freed
// it under the dialog's thread (which then ran unmapped code) and the next call loaded it afresh,
// without the dialog's record.
TEST(SetupAidProgressDialog, LivesAcrossCallsOfAnInstallerThatFreesTheModuleItFindsLoaded)
{
    InstallerHost installer(PluginPath());
    InstallerState open;
    open.Arguments({"0", "Setting up", "Copying files"});
    ASSERT_TRUE(installer.Call("ProgressDialog", open));
    const std::string handle = open.R0();
    ASSERT_FALSE(handle.empty());
    ASSERT_EQ(handle.find_first_not_of("-0123456789"), std::string::npos) << handle;
    HWND dialog = WaitForDialog("Setting up");
    ASSERT_NE(dialog, nullptr);

    for (const char* text : {"Registering", "Finishing"}) {
        InstallerState update;
        update.SetVariable(10, "unset");
        update.Arguments({handle, "Still setting up", text});
        ASSERT_TRUE(installer.Call("ProgressDialog", update));
        EXPECT_EQ(update.R0(), "unset") << text;
        ::Sleep(1000);
        EXPECT_EQ(ItemText(dialog, 1002), text);
    }

    InstallerState close;
    close.SetVariable(10, "unset");
    close.Arguments({handle, "", ""});
    ASSERT_TRUE(installer.Call("ProgressDialog", close));
    EXPECT_EQ(close.R0(), "unset");
    EXPECT_FALSE(::IsWindow(dialog));
    EXPECT_TRUE(PluginLoaded()) << "the installer keeps it until it ends";
    installer.End();
    EXPECT_FALSE(PluginLoaded());
}

TEST(SetupAidProgressDialog, TheInstallersEndClosesADialogLeftOpen)
{
    InstallerHost installer(PluginPath());
    InstallerState open;
    open.Arguments({"0", "Left open", "by the script"});
    ASSERT_TRUE(installer.Call("ProgressDialog", open));
    HWND dialog = WaitForDialog("Left open");
    ASSERT_NE(dialog, nullptr);
    installer.End();
    EXPECT_FALSE(::IsWindow(dialog)) << "the unload message returns once the dialog is gone";
    for (int i = 0; i < 40 && PluginLoaded(); ++i)
        ::Sleep(50);
    EXPECT_FALSE(PluginLoaded());
}

// ---- closing the Java application ----

TEST(SetupAidShutdown, WithoutTheJavaWindowReturnsAtOnce)
{
    InstallerState state;
    state.SetVariable(10, "untouched");
    const DWORD start = ::GetTickCount();
    ASSERT_TRUE(Call("ShutdownLumivale", state));
    EXPECT_LT(Since(start), 900u);
    EXPECT_EQ(state.R0(), "untouched");
}

HWND WaitForWindow(const char* className, const char* title)
{
    for (int i = 0; i < 200; ++i) {
        if (HWND w = ::FindWindowA(className, title))
            return w;
        ::Sleep(50);
    }
    return nullptr;
}

TEST(SetupAidShutdown, AsksTheJavaApplicationToQuitAndWaitsUntilItHasEnded)
{
    // The stand-in takes three seconds to end after it is asked to quit.
    RunningStandIn app("\"" + BesideTest("lumivale.exe") + "\" 3000");
    ASSERT_NE(WaitForWindow("SWT_Window0", "Lumivale Main Window"), nullptr);
    InstallerState state;
    const DWORD start = ::GetTickCount();
    ASSERT_TRUE(Call("ShutdownLumivale", state));
    EXPECT_TRUE(app.Ended());
    EXPECT_GE(Since(start), 3000u);
    EXPECT_LT(Since(start), 10000u);
}

// ---- restarting Explorer ----

class SetupAidBounceExplorer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::SHDeleteKeyA(HKEY_CURRENT_USER, kSessionInfo);
        m_marker = BesideTest("explorer-started.txt");
        ::DeleteFileA(m_marker.c_str());
        ::SetEnvironmentVariableA("SETUPAID_MARKER", m_marker.c_str());
    }
    void TearDown() override { ::SHDeleteKeyA(HKEY_CURRENT_USER, kSessionInfo); }

    // A planted Explorer.exe leaves the marker when it is started.
    bool PlantedStarted() const { return ::GetFileAttributesA(m_marker.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::string m_marker;
};

TEST_F(SetupAidBounceExplorer, WithoutALogonKeyReportsOneAndLeavesExplorerAlone)
{
    HKEY key = nullptr;
    ::RegCreateKeyExA(HKEY_CURRENT_USER, kSessionInfo, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    ::RegCloseKey(key);
    InstallerState state;
    const DWORD start = ::GetTickCount();
    ASSERT_TRUE(Call("BounceExplorer", state));
    EXPECT_LT(Since(start), 900u);
    EXPECT_EQ(state.R0(), "1");
    EXPECT_TRUE(ChildrenNamed("explorer.exe").empty());
    EXPECT_FALSE(PlantedStarted());
}

// An Explorer.exe planted beside the installer (the test program's folder, where one is copied)
// and one in the current folder are both passed over: the Explorer started is the one in the
// Windows folder, by its full path.
TEST_F(SetupAidBounceExplorer, MarksTheSessionAndStartsTheWindowsFoldersExplorerNotAPlantedOne)
{
    // No desktop window here (the test's Wine desktop has none), so nothing is stopped first.
    ASSERT_EQ(::FindWindowA("Progman", nullptr), nullptr);
    ASSERT_NE(::GetFileAttributesA(BesideTest("Explorer.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    testsupport::TempFolder current(L"setupaid-current");
    const std::string planted = std::string(current.Path().begin(), current.Path().end()) + "\\Explorer.exe";
    ASSERT_TRUE(::CopyFileA(BesideTest("Explorer.exe").c_str(), planted.c_str(), FALSE));
    char previous[MAX_PATH];
    ::GetCurrentDirectoryA(sizeof previous, previous);
    ASSERT_TRUE(::SetCurrentDirectoryW(current.Path().c_str()));
    AddLogonKey("00000000000123ab");
    InstallerState state;
    const bool called = Call("BounceExplorer", state);
    const std::vector<DWORD> started = ChildrenNamed("explorer.exe");
    ::SetCurrentDirectoryA(previous);
    ASSERT_TRUE(called);
    EXPECT_EQ(state.R0(), "0");
    const std::string logon = std::string(kSessionInfo) + "\\00000000000123ab";
    EXPECT_TRUE(KeyExists(logon + "\\StartupHasBeenRun"));
    EXPECT_TRUE(IsVolatile(logon));
    EXPECT_TRUE(IsVolatile(logon + "\\StartupHasBeenRun"));

    // The one process the call started is the Windows folder's Explorer; it is ended again here.
    ASSERT_EQ(started.size(), 1u);
    char windows[MAX_PATH];
    ::GetWindowsDirectoryA(windows, sizeof windows);
    HANDLE explorer = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, started[0]);
    ASSERT_NE(explorer, nullptr);
    char image[MAX_PATH] = "";
    ::GetModuleFileNameExA(explorer, nullptr, image, sizeof image);
    EXPECT_EQ(::lstrcmpiA(image, (std::string(windows) + "\\explorer.exe").c_str()), 0) << image;
    ::TerminateProcess(explorer, 0);
    ::WaitForSingleObject(explorer, 5000);
    ::CloseHandle(explorer);
    EXPECT_FALSE(PlantedStarted()) << testsupport::ReadBytes(std::wstring(m_marker.begin(), m_marker.end()));
}

TEST_F(SetupAidBounceExplorer, WhenExplorerDoesNotEndTheUserMayChooseToRestart)
{
    // Wine's own explorer.exe serves the desktop and never ends, so this takes the full 30 seconds
    // of waiting before the question.
    AddLogonKey("0000000000abcdef");
    DesktopStandIn desktop;
    ASSERT_NE(desktop.window, nullptr);
    InstallerState state;
    std::thread user([&] {
        HWND dialog = WaitForDialog(setupaid::kBounceTitle, 45000);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(PlainLines(ItemText(dialog, 1002)), std::string("Lumivale v.2 needs to exit Windows Explorer in order to complete "
                                                      "the installation. This normally does not require a restart of "
                                                      "your computer. However, Windows Explorer is not responding.\n\n"
                                                      "Would you like to continue waiting, or would you like to force "
                                                      "Windows Explorer to exit by restarting your computer now?"));
        EXPECT_EQ(ItemText(dialog, 1), "Wait 30 Seconds");
        EXPECT_EQ(ItemText(dialog, 2), "Restart Now");
        Press(dialog, 2);
    });
    const DWORD start = ::GetTickCount();
    ASSERT_TRUE(Call("BounceExplorer", state));
    user.join();
    EXPECT_GE(Since(start), 29000u);
    EXPECT_EQ(state.R0(), "2");
    EXPECT_EQ(desktop.quitReceived, 1);
    EXPECT_FALSE(KeyExists(std::string(kSessionInfo) + "\\0000000000abcdef\\StartupHasBeenRun"));
    EXPECT_TRUE(ChildrenNamed("explorer.exe").empty());
    EXPECT_FALSE(PlantedStarted());
}

}  // namespace
