// SheetPlug.dll loaded by the fake Excel as Excel loads it (by ProgID from its add-in key) against
// the stand-in Java application: the editor registers as "xls", the menu is asked for only when a
// user runs Excel, the workbook events reach the add-in, a refused start leaves nothing running,
// and the disconnection closes the connector with the close handshake.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "AisStandInDriver.h"
#include "HostRun.h"
#include "TestSupport.h"

using standin::AisStandIn;

namespace {

std::wstring Env(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A text as the stand-in's send command takes it (backslashes escaped).
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

const wchar_t kAddinKey[] = L"Software\\Microsoft\\Office\\Excel\\Addins";

class SheetPlugTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module = ::LoadLibraryW(Env(L"SHEETPLUG_DLL").c_str());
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
        LoadAddin(true);
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\n"));
        ASSERT_TRUE(java.Ok("start"));
    }
    // LoadBehavior 3 loads the add-in with Excel, 2 leaves it out; a refused start sets 2, as Excel
    // does, so each run sets it again.
    static void LoadAddin(bool load)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kAddinKey) + L"\\SheetPlug.Capture").c_str(), 0,
                                                   nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const DWORD behavior = load ? 3 : 2;
        ::RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&behavior), sizeof behavior);
        ::RegCloseKey(key);
    }

    // Runs the fake Excel with the script; `whileRunning` runs once Excel has started. Returns the
    // exit code, the journal in `journal`.
    template <class F>
    DWORD RunExcel(const std::string& script, F whileRunning)
    {
        const std::wstring scriptFile = folder / L"script.txt";
        testsupport::WriteBytes(scriptFile, script);
        const std::wstring output = folder / L"journal.txt";
        const DWORD exitCode = fakeoffice::RunHostProgram(Env(L"FAKE_OFFICE_HOST"), folder / L"EXCEL.EXE",
                                                          L"/script \"" + scriptFile + L"\"", output,
                                                          [&](HANDLE) { whileRunning(); });
        journal = testsupport::ReadBytes(output);
        return exitCode;
    }
    DWORD RunExcel(const std::string& script)
    {
        return RunExcel(script, [] {});
    }
    bool Journal(const std::string& text) const { return journal.find(text) != std::string::npos; }

    // A workbook saved by the fake Excel without the add-in: not tracked.
    std::string MakeWorkbook(const wchar_t* name)
    {
        LoadAddin(false);
        const std::string path = Narrow(folder / name);
        EXPECT_EQ(0u, RunExcel("new\nedit\nsave-as \"" + path + "\"\nclose\nquit\n")) << journal;
        LoadAddin(true);
        return path;
    }

    static HMODULE module;
    testsupport::DataFolder data;
    AisStandIn java;
    testsupport::TempFolder folder{L"sheetplug"};
    std::string journal;
};
HMODULE SheetPlugTest::module = nullptr;

}  // namespace

// Excel started by a user: the editor registers as "xls" without announcing documents (the
// register flag is always false here), the menu is asked for, and the shut-down closes the
// connector with the handshake.
TEST_F(SheetPlugTest, RegistersRequestsTheMenuAndClosesAtShutDown)
{
    ASSERT_EQ(0u, RunExcel("wait 1500\nquit\n")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnConnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnStartupComplete -> 0x80004001")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnDisconnection(mode 0) -> 0x00000000")) << journal;
    const int registered = java.WaitFor("ELEM 1 Event EditorRegister", 5000);
    ASSERT_GE(registered, 0);
    EXPECT_GE(java.WaitFor("ELEM 1 EditorFor xls", 2000, registered), 0);
    EXPECT_GE(java.WaitFor("ELEM 1 Event MenuShow", 2000), 0) << "UserControl is true: the menu is requested";
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000, registered), 0);
}

// Excel under another program's control: no menu request at start-up and no "FileOpened" for the
// workbooks that program opens (activating one still asks for its menu, as for any workbook).
TEST_F(SheetPlugTest, UnderAutomationNeitherMenuNorOpenedWorkbooksAreReported)
{
    ASSERT_EQ(0u, RunExcel("user-control false\nwait 1500\nquit\n")) << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000), 0) << "the add-in ran";
    EXPECT_LT(java.WaitFor("ELEM 1 Event MenuShow", 200), 0);

    const std::string path = MakeWorkbook(L"Automated.xls");
    ASSERT_EQ(0u, RunExcel("user-control false\nopen \"" + path + "\"\nwait 1500\nquit\n")) << journal;
    EXPECT_TRUE(Journal("event Application.WorkbookOpen(Workbook(Automated.xls))")) << journal;
    EXPECT_GE(java.WaitFor("ELEM 2 AIP Close", 5000), 0) << "the add-in ran";
    EXPECT_LT(java.WaitFor("ELEM 2 Event FileOpened", 200), 0);
}

// A workbook opened by the user is announced; its save gets the "SavePending" decision of a
// first save ("New"), and activating it asks for its menu.
TEST_F(SheetPlugTest, WorkbookOpenSaveAndActivateReachTheAddin)
{
    const std::string path = MakeWorkbook(L"Budget.xls");
    ASSERT_EQ(0u, RunExcel("open \"" + path + "\"\nwait 1000\nedit\nsave\nwait 500\nnew\nactivate Budget.xls\nwait 1000\nquit\n"))
        << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 Event FileOpened", 5000), 0);
    EXPECT_TRUE(Journal("\"SavePending\"")) << journal;
    EXPECT_TRUE(Journal("\"New\"")) << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 Event MenuShow", 2000), 0);
}

// Reading a workbook's properties makes Excel mark it changed; "GetFileProperties" sets an
// unchanged workbook back to saved, and when Excel does not keep the resets (here the reading's
// own guard and the first reset after it) the timer retries until one holds: "IsFileModified"
// then answers False.
TEST_F(SheetPlugTest, GetFilePropertiesLeavesAnUnchangedWorkbookUnchanged)
{
    const std::string path = MakeWorkbook(L"Ledger.xls");
    const std::string request = "\\r\\nPath:" + Escaped(path) + "\\r\\nEND\\r\\n";
    std::string modified;
    ASSERT_EQ(0u, RunExcel("open \"" + path + "\"\nkeep-dirty Ledger.xls 2\nwait 4000\nquit\n", [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
        ASSERT_TRUE(java.Ok("send last REQ [Props]\\r\\nCommand:GetFileProperties" + request));
        ASSERT_GE(java.WaitFor("MSG 1 RPY Props", 5000), 0);
        ::Sleep(500);
        ASSERT_TRUE(java.Ok("send last REQ [Modified]\\r\\nCommand:IsFileModified" + request));
        const int answer = java.WaitFor("ELEM 1 IsFileModified", 5000);
        ASSERT_GE(answer, 0);
        modified = java.Record(answer);
    })) << journal;
    EXPECT_TRUE(Journal("CustomDocumentProperties(Ledger.xls)")) << "the properties were read";
    EXPECT_EQ("ELEM 1 IsFileModified False", modified) << journal;
    size_t ignoredResets = 0;
    for (size_t at = journal.find("Ledger.xls stays changed"); at != std::string::npos; at = journal.find("Ledger.xls stays changed", at + 1))
        ++ignoredResets;
    EXPECT_EQ(2u, ignoredResets) << "both resets before the retry were ignored: " << journal;
}

// Excel versions other than 10 and 11 refuse the start: E_FAIL to Excel, no connector made.
TEST_F(SheetPlugTest, UnsupportedVersionsRefuseTheStartWithNothingLeftRunning)
{
    for (const char* version : {"9.0", "12.0"}) {
        SCOPED_TRACE(version);
        LoadAddin(true);
        EXPECT_EQ(2u, RunExcel(std::string("version ") + version + "\nnew\nwait 500\nquit\n")) << journal;
        EXPECT_TRUE(Journal("SheetPlug.Capture OnConnection(mode 1) -> 0x80004005")) << journal;
        EXPECT_LT(java.WaitFor("MSG 1 REQ", 1000), 0) << "no connector may reach the Java application";
    }
}
