// SheetPlug.dll loaded by the fake Excel as Excel loads it (by ProgID from its add-in key) against
// the stand-in Java application: the editor registers as "xls", the menu is asked for only when a
// user runs Excel, the workbook events reach the add-in, a refused start leaves nothing running,
// and the disconnection closes the connector with the close handshake.
#include "AddinHostTest.h"
#include "SaveAsPromptTest.h"

#include <algorithm>

using fakeoffice::Narrow;
using fakeoffice::StandInEscaped;

namespace {

class SheetPlugTest : public fakeoffice::AddinHostTest {
protected:
    SheetPlugTest() : AddinHostTest({L"EXCEL.EXE", L"Excel", L"SheetPlug.Capture"}) {}
    static void SetUpTestSuite() { RegisterAddin(L"SHEETPLUG_DLL"); }
    static void TearDownTestSuite() { UnregisterAddin(); }
};

}  // namespace

// Excel started by a user: the editor registers as "xls" without announcing documents (the
// register flag is always false here), the menu is asked for, and the shut-down closes the
// connector with the handshake.
TEST_F(SheetPlugTest, RegistersRequestsTheMenuAndClosesAtShutDown)
{
    ASSERT_EQ(0u, RunHost("wait 1500\nquit\n")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnConnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnStartupComplete -> 0x80004001")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnDisconnection(mode 0) -> 0x00000000")) << journal;
    const int registered = java.WaitFor("ELEM 1 Event EditorRegister", 5000);
    ASSERT_GE(registered, 0);
    EXPECT_GE(java.WaitFor("ELEM 1 EditorFor xls", 2000, registered), 0);
    EXPECT_GE(java.WaitFor("ELEM 1 Event MenuShow", 2000), 0) << "UserControl is true: the menu is requested";
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000, registered), 0);
}

// Excel under another program's control: no menu request at start-up.
TEST_F(SheetPlugTest, UnderAutomationNoMenuIsRequestedAtStartUp)
{
    ASSERT_EQ(0u, RunHost("user-control false\nwait 1500\nquit\n")) << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000), 0) << "the add-in ran";
    EXPECT_LT(java.WaitFor("ELEM 1 Event MenuShow", 200), 0);
}

// A workbook that Excel opens for another program is not announced, neither at its open nor when
// its storage is released after being read.
TEST_F(SheetPlugTest, UnderAutomationAnOpenedWorkbookIsNotAnnounced)
{
    const std::string path = MakeDocument(L"Feed.xls");
    ASSERT_EQ(0u, RunHost("user-control false\nopen \"" + path + "\"\nwait 1500\nquit\n")) << journal;
    EXPECT_TRUE(Journal("event Application.WorkbookOpen")) << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000), 0) << "the add-in ran";
    EXPECT_LT(java.WaitFor("ELEM 1 Event FileOpened", 200), 0);
}

// A workbook opened by the user is announced; its save gets the "SavePending" decision of a
// first save ("New"), and activating it asks for its menu.
TEST_F(SheetPlugTest, WorkbookOpenSaveAndActivateReachTheAddin)
{
    const std::string path = MakeDocument(L"Budget.xls");
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nwait 1000\nedit\nsave\nwait 500\nnew\nactivate Budget.xls\nwait 1000\nquit\n"))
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
    const std::string path = MakeDocument(L"Ledger.xls");
    const std::string request = "\\r\\nPath:" + StandInEscaped(path) + "\\r\\nEND\\r\\n";
    std::string modified;
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nkeep-dirty Ledger.xls 2\nwait 4000\nquit\n", [&] {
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
    EXPECT_EQ(2u, JournalCount("Ledger.xls stays changed")) << "both resets before the retry were ignored: " << journal;
}

// A start that fails after the events were advised and the connector thread started (reading
// UserControl fails) takes everything back: Excel gets E_FAIL, the connector is closed, and the
// workbook events of the rest of the run reach no add-in.
TEST_F(SheetPlugTest, AStartFailingLateTakesBackWhatItStarted)
{
    const std::string path = Narrow(folder / L"After.xls");
    EXPECT_EQ(2u, RunHost("fail Application UserControl 0x80004005\nnew\nedit\nsave-as \"" + path + "\"\nwait 1000\nquit\n")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnConnection(mode 1) -> 0x80004005")) << journal;
    EXPECT_TRUE(Journal("event Application.WorkbookBeforeSave")) << journal;
    EXPECT_FALSE(Journal("SavePending")) << "an event reached the add-in after its failed start: " << journal;
    EXPECT_FALSE(Journal("OnDisconnection")) << "the host does not disconnect an add-in that failed to start: " << journal;
    // The connector was closed with the handshake by the failed start itself (no disconnection
    // came): a connector left running would only drop its connection when the process ends.
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 3000), 0);
}

// Excel versions other than 10 and 11 refuse the start: the warning logged, E_FAIL to Excel, no
// connector made.
TEST_F(SheetPlugTest, UnsupportedVersionsRefuseTheStartWithNothingLeftRunning)
{
    for (const char* version : {"9.0", "12.0"}) {
        SCOPED_TRACE(version);
        LoadAddin(true);
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\nlogger.file=addin.log\nlogger.level=WARN\n"));
        EXPECT_EQ(2u, RunHost(std::string("version ") + version + "\nnew\nwait 500\nquit\n")) << journal;
        EXPECT_NE(std::string::npos, data.Read(L"addin.log").find(std::string("Unsupported Office version: '") + version + "'"))
            << data.Read(L"addin.log");
        EXPECT_TRUE(Journal("SheetPlug.Capture OnConnection(mode 1) -> 0x80004005")) << journal;
        EXPECT_LT(java.WaitFor("MSG 1 REQ", 1000), 0) << "no connector may reach the Java application";
    }
}

namespace {

// The menu requests ("MenuShow") the stand-in received on a connection, each as the file it
// named ("" for none).
std::vector<std::string> MenuRequests(const standin::AisStandIn& java, int connection)
{
    const std::string elem = "ELEM " + std::to_string(connection) + " ";
    std::vector<std::string> files;
    bool inMenuShow = false;
    for (size_t i = 0; i < java.Mark(); ++i) {
        const std::string record = java.Record(i);
        if (record == elem + "Event MenuShow") {
            inMenuShow = true;
            files.emplace_back();
        } else if (inMenuShow && record.rfind(elem + "File1 ", 0) == 0) {
            files.back() = record.substr(elem.size() + 6);
        } else if (record == "ENDMSG " + std::to_string(connection)) {
            inMenuShow = false;
        }
    }
    return files;
}

}  // namespace

// Which workbook activations and deactivations ask for a menu: leaving the only open workbook
// asks for the menu without a file, leaving one of two asks for nothing (activating the other
// asks for its own), and an embedded workbook is neither announced nor given a menu.
TEST_F(SheetPlugTest, WorkbookActivationDecidesTheMenuRequest)
{
    const std::string first = MakeDocument(L"First.xls");
    const std::string second = MakeDocument(L"Second.xls");
    const struct {
        const char* what;
        std::string script;
        std::vector<std::string> menus;  // after the start-up's own request
        int announced;
    } cases[] = {
        {"the only workbook closed", "open \"" + first + "\"\nwait 500\nclose\n", {"First.xls", ""}, 1},
        {"one of two closed", "open \"" + first + "\"\nopen \"" + second + "\"\nwait 500\nclose\n",
         {"First.xls", "Second.xls", "First.xls", ""}, 2},  // the last one closed at the quit
        {"an embedded workbook", "embedded Report.doc\nactivate \"Worksheet in Report.doc\"\n", {}, 0},
    };
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string elem = "ELEM " + std::to_string(++connection) + " ";
        ASSERT_EQ(0u, RunHost(c.script + "wait 1000\nquit\n")) << journal;
        ASSERT_GE(java.WaitFor(elem + "AIP Close", 5000), 0);
        std::vector<std::string> expected{""};  // Excel started by a user: the menu without a file
        expected.insert(expected.end(), c.menus.begin(), c.menus.end());
        EXPECT_EQ(expected, MenuRequests(java, connection)) << journal;
        EXPECT_EQ(static_cast<size_t>(c.announced), java.Records(elem + "Event FileOpened").size());
    }
}

// SetFileProperties with the Save As prompt: the save that Excel's Save As dialog makes keeps the
// prompt's "PreventAdoption", so the Java application hears "FileVersioned" with it for the copy.
TEST_F(SheetPlugTest, ThePromptedSaveAsKeepsPreventAdoption)
{
    const std::string path = MakeDocument(L"Budget.xls");
    const std::vector<std::string> versioned = RunPromptedSaveAs(path, fakeoffice::Narrow(folder / L"Budget copy.xls"));
    ASSERT_FALSE(versioned.empty()) << journal;
    EXPECT_NE(versioned.end(), std::find(versioned.begin(), versioned.end(), "PreventAdoption true"))
        << "the prompt's mark was overwritten before the save";
}

namespace {

class SheetPlugSaveAsPromptTest : public fakeoffice::SaveAsPromptTest {
protected:
    SheetPlugSaveAsPromptTest() : SaveAsPromptTest({L"EXCEL.EXE", L"Excel", L"SheetPlug.Capture"}, L".xls") {}
    static void SetUpTestSuite() { RegisterAddin(L"SHEETPLUG_DLL"); }
    static void TearDownTestSuite() { UnregisterAddin(); }
};

}  // namespace

// The user's Save As on a workbook goes through the add-in's prompt when it is tracked.
TEST_F(SheetPlugSaveAsPromptTest, TheUsersSaveAsIsAnsweredThroughThePrompt) { RunSaveAsPromptCases(); }
