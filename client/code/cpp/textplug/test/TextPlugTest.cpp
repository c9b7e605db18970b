// TextPlug.dll loaded by the fake Word as Word loads it (by ProgID from its add-in key) against the
// stand-in Java application: the editor registers as "doc", a refused start leaves nothing
// running, and the disconnection closes the connector with the close handshake.
#include <gtest/gtest.h>

#include <windows.h>

#include "HostRun.h"
#include <shlwapi.h>

#include <string>

#include "AisStandInDriver.h"
#include "TestSupport.h"

using standin::AisStandIn;

namespace {

std::wstring Env(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

const wchar_t kAddinKey[] = L"Software\\Microsoft\\Office\\Word\\Addins";

class TextPlugTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module = ::LoadLibraryW(Env(L"TEXTPLUG_DLL").c_str());
        ASSERT_NE(nullptr, module);
        auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(nullptr, registerServer);
        ASSERT_EQ(S_OK, registerServer());
    }
    static void TearDownTestSuite()
    {
        if (!module)
            return;
        auto unregisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(module, "DllUnregisterServer"));
        if (unregisterServer)
            unregisterServer();
        ::FreeLibrary(module);
    }
    void SetUp() override
    {
        // A refused start sets LoadBehavior 2, as Word does: each test loads the add-in afresh.
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kAddinKey) + L"\\TextPlug.Vantor").c_str(), 0,
                                                   nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const DWORD loadAtStartup = 3;
        ::RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&loadAtStartup), sizeof loadAtStartup);
        ::RegCloseKey(key);
        ASSERT_TRUE(java.Ok("start"));
    }

    // Runs the fake Word with the script; returns its exit code, the journal in `journal`.
    DWORD RunWord(const std::string& script)
    {
        const std::wstring scriptFile = folder / L"script.txt";
        testsupport::WriteBytes(scriptFile, script);
        const std::wstring output = folder / L"journal.txt";
        const DWORD exitCode = fakeoffice::RunHostProgram(Env(L"FAKE_OFFICE_HOST"), folder / L"WINWORD.EXE",
                                                          L"/script \"" + scriptFile + L"\"", output);
        journal = testsupport::ReadBytes(output);
        return exitCode;
    }

    static HMODULE module;
    testsupport::DataFolder data;
    AisStandIn java;
    testsupport::TempFolder folder{L"textplug"};
    std::string journal;
};
HMODULE TextPlugTest::module = nullptr;

}  // namespace

TEST_F(TextPlugTest, RegistersTheEditorAndClosesTheConnectorAtShutDown)
{
    ASSERT_EQ(0u, RunWord("new\nwait 1500\nquit\n")) << journal;
    EXPECT_NE(std::string::npos, journal.find("TextPlug.Vantor OnConnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_NE(std::string::npos, journal.find("put Options.AllowFastSave = False")) << journal;
    EXPECT_NE(std::string::npos, journal.find("OnDisconnection(mode 0) -> 0x00000000")) << journal;
    const int registered = java.WaitFor("ELEM 1 Event EditorRegister", 5000);
    EXPECT_GE(registered, 0);
    EXPECT_GE(java.WaitFor("ELEM 1 EditorFor doc", 2000, registered), 0);
    // The close handshake: the connector's close request reached the Java application.
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000, registered), 0);
}

// Word versions other than 10 and 11 refuse the start: E_FAIL to Word, no connector made.
TEST_F(TextPlugTest, UnsupportedVersionsRefuseTheStartWithNothingLeftRunning)
{
    for (const char* version : {"9.0", "12.0"}) {
        SCOPED_TRACE(version);
        SetUp();
        EXPECT_EQ(2u, RunWord(std::string("version ") + version + "\nnew\nwait 500\nquit\n")) << journal;
        EXPECT_NE(std::string::npos, journal.find("TextPlug.Vantor OnConnection(mode 1) -> 0x80004005")) << journal;
        EXPECT_LT(java.WaitFor("MSG 1 REQ", 1000), 0) << "no connector may reach the Java application";
    }
}
