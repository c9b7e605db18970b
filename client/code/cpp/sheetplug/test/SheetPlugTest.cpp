// SheetPlug.dll loaded by the fake Excel as Excel loads it (by ProgID from its add-in key) against
// the stand-in Java application: the editor registers as "xls", the menu is asked for only when a
// user runs Excel, the workbook events reach the add-in, a refused start leaves nothing running,
// and the disconnection closes the connector with the close handshake.
#include "AddinHostTest.h"
#include "DocumentLifeTest.h"
#include "MessageBoxAnswerer.h"
#include "SaveAsPromptTest.h"
#include "SaveDetectorTestSupport.h"
// Whole log lines, level included, as the e-mail add-in's tests match them.
#include "../../mailplug/test/LoggedRun.h"

#include <algorithm>
#include <deque>
#include <utility>

using fakeoffice::Narrow;
using fakeoffice::ScriptEvent;
using fakeoffice::StandInEscaped;

namespace {

class SheetPlugTest : public fakeoffice::DocumentLifeTest {
protected:
    SheetPlugTest() : DocumentLifeTest({L"EXCEL.EXE", L"Excel", L"SheetPlug.Capture"}) {}
    static void SetUpTestSuite() { RegisterAddin(L"SHEETPLUG_DLL"); }
    static void TearDownTestSuite() { UnregisterAddin(); }
};

}  // namespace

// Excel started by a user: the editor registers as "xls" without announcing documents (the
// register flag is always false here), the menu is asked for, and the shut-down closes the
// connector with the handshake.
TEST_F(SheetPlugTest, RegistersRequestsTheMenuAndClosesAtShutDown)
{
    // The host quits once the stand-in has the menu request.
    const ScriptEvent asked;
    ASSERT_EQ(0u, RunHost("wait-event " + asked.name + " 20000\nquit\n", [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event MenuShow", 10000), 0) << "UserControl is true: the menu is requested";
        asked.Set();
    })) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnConnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnStartupComplete -> 0x80004001")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnDisconnection(mode 0) -> 0x00000000")) << journal;
    const int registered = java.WaitFor("ELEM 1 Event EditorRegister", 5000);
    ASSERT_GE(registered, 0);
    EXPECT_GE(java.WaitFor("ELEM 1 EditorFor xls", 2000, registered), 0);
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000, registered), 0);
}

// Excel under another program's control: no menu request at start-up.
TEST_F(SheetPlugTest, UnderAutomationNoMenuIsRequestedAtStartUp)
{
    // The host quits once the connector has registered: a request made at the start-up goes right
    // after the registration, before the close.
    const ScriptEvent registered;
    ASSERT_EQ(0u, RunHost("user-control false\nwait-event " + registered.name + " 20000\nquit\n", [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event EditorRegister", 10000), 0);
        registered.Set();
    })) << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000), 0) << "the add-in ran";
    EXPECT_LT(java.WaitFor("ELEM 1 Event MenuShow", 200), 0);
}

// A workbook that Excel opens for another program is not announced, neither at its open nor when
// its storage is released after being read.
TEST_F(SheetPlugTest, UnderAutomationAnOpenedWorkbookIsNotAnnounced)
{
    const std::string path = MakeDocument(L"Feed.xls");
    // The open's handling is done within its event; the host quits once the connector has
    // registered, so an announcement would have gone before the close.
    const ScriptEvent registered;
    ASSERT_EQ(0u, RunHost("user-control false\nopen \"" + path + "\"\nwait-event " + registered.name + " 20000\nquit\n", [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event EditorRegister", 10000), 0);
        registered.Set();
    })) << journal;
    EXPECT_TRUE(Journal("event Application.WorkbookOpen")) << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000), 0) << "the add-in ran";
    EXPECT_LT(java.WaitFor("ELEM 1 Event FileOpened", 200), 0);
}

// A workbook opened by the user is announced; its save gets the "SavePending" decision of a
// first save ("New"), and activating it again asks for its menu.
TEST_F(SheetPlugTest, WorkbookOpenSaveAndActivateReachTheAddin)
{
    const std::string path = MakeDocument(L"Budget.xls");
    // The user edits once the workbook is announced, goes on once its save is, and Excel quits once
    // the activation's menu request is in.
    const ScriptEvent opened, versioned, asked;
    int menu = -1;
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nwait-event " + opened.name + " 20000\nedit\nsave\nwait-event " + versioned.name +
                              " 20000\nnew\nactivate Budget.xls\nwait-event " + asked.name + " 20000\nquit\n",
                          [&] {
                              ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
                              opened.Set();
                              const int saved = java.WaitFor("ELEM 1 Event FileVersioned", 10000);
                              ASSERT_GE(saved, 0);
                              versioned.Set();
                              menu = java.WaitFor("ELEM 1 File1 Budget.xls", 10000, static_cast<size_t>(saved));
                              ASSERT_GE(menu, 0) << "the activation asks for the workbook's menu";
                              asked.Set();
                          }))
        << journal;
    EXPECT_TRUE(Journal("\"SavePending\"")) << journal;
    EXPECT_TRUE(Journal("\"New\"")) << journal;
    EXPECT_GE(menu, 0);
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
    // The state is asked for once the retry's reset held (the third reset: the reading's own guard
    // and the first reset are ignored).
    const std::string heldName = "LumivaleSheetPlugTestHeld" + std::to_string(::GetCurrentProcessId());
    const lumivale::UniqueHandle held(::CreateEventA(nullptr, TRUE, FALSE, heldName.c_str()));
    ASSERT_TRUE(held);
    // The reading goes only once Excel ignores the resets: a slow machine could otherwise run it
    // between the open and the keep-dirty line.
    const ScriptEvent kept;
    const ScriptEvent answered;
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nkeep-dirty Ledger.xls 2\nsignal " + kept.name +
                              "\nwait-for \"put Workbook(Ledger.xls).Saved = True\" 20000 3\nsignal " +
                              heldName + "\nwait-event " + answered.name + " 30000\nquit\n",
                          [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
        ASSERT_TRUE(kept.Signalled(10000)) << "the script never set keep-dirty";
        ASSERT_TRUE(java.Ok("send last REQ [Props]\\r\\nCommand:GetFileProperties" + request));
        ASSERT_GE(java.WaitFor("MSG 1 RPY Props", 5000), 0);
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(held.get(), 25000)) << "the reset never held";
        ASSERT_TRUE(java.Ok("send last REQ [Modified]\\r\\nCommand:IsFileModified" + request));
        const int answer = java.WaitFor("ELEM 1 IsFileModified", 5000);
        ASSERT_GE(answer, 0);
        modified = java.Record(answer);
        answered.Set();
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
    // The wait is a time: a timer or file hook the failed start left behind would act on the save
    // within it.
    EXPECT_EQ(2u, RunHost("fail Application UserControl 0x80004005\nnew\nedit\nsave-as \"" + path + "\"\nwait 1000\nquit\n")) << journal;
    EXPECT_TRUE(Journal("SheetPlug.Capture OnConnection(mode 1) -> 0x80004005")) << journal;
    EXPECT_TRUE(Journal("event Application.WorkbookBeforeSave")) << journal;
    EXPECT_FALSE(Journal("SavePending")) << "an event reached the add-in after its failed start: " << journal;
    EXPECT_FALSE(Journal("OnDisconnection")) << "the host does not disconnect an add-in that failed to start: " << journal;
    // The connector was closed with the handshake by the failed start itself (no disconnection
    // came): a connector left running would only drop its connection when the process ends.
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 3000), 0);
}

// A start failing at any step, in Excel's order: the version check, the command bars of the
// intercepted controls and their lookup, UserControl, and the menu request it allows.
TEST_F(SheetPlugTest, AStartThatFailsAtAnyStepLeavesNothingBehind)
{
    RunStartFailureCases("SheetPlug.Capture", "WorkbookActivate", L".xls",
                         {{"the version check", "Application", "Version"},
                          {"the intercepted controls", "Application", "CommandBars"},
                          {"the lookup of the intercepted controls", "CommandBars", "FindControl"},
                          {"UserControl before the menu request", "Application", "UserControl"},
                          // A COM error passes the menu request's catch of std::exception.
                          {"the menu request", "CommandBars", "Count"}});
}

// A workbook that the user changed before the Java application reads its properties stays changed:
// the add-in sets back to saved only what its own reading changed.
TEST_F(SheetPlugTest, GetFilePropertiesLeavesAChangedWorkbookChanged)
{
    const std::string path = MakeDocument(L"Draft.xls");
    const std::string request = "\\r\\nPath:" + StandInEscaped(path) + "\\r\\nEND\\r\\n";
    // The request goes only once the user's edit is made: the host runs the add-in's posted work
    // between the script's commands, and a slow machine would otherwise read before the edit.
    const std::string editedName = "LumivaleSheetPlugTestEdited" + std::to_string(::GetCurrentProcessId());
    const lumivale::UniqueHandle edited(::CreateEventA(nullptr, TRUE, FALSE, editedName.c_str()));
    ASSERT_TRUE(edited);
    std::string modified;
    // The workbook is closed once the test has its answer.
    const ScriptEvent answered;
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nedit\nsignal " + editedName + "\nwait-event " + answered.name + " 30000\nclose\nquit\n", [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(edited.get(), 10000)) << "the script never made its edit";
        ASSERT_TRUE(java.Ok("send last REQ [Props]\\r\\nCommand:GetFileProperties" + request));
        ASSERT_GE(java.WaitFor("MSG 1 RPY Props", 5000), 0);
        ASSERT_TRUE(java.Ok("send last REQ [Modified]\\r\\nCommand:IsFileModified" + request));
        const int answer = java.WaitFor("ELEM 1 IsFileModified", 5000);
        ASSERT_GE(answer, 0);
        modified = java.Record(answer);
        answered.Set();
    })) << journal;
    EXPECT_TRUE(Journal("CustomDocumentProperties(Draft.xls)")) << "the properties were read";
    EXPECT_EQ("ELEM 1 IsFileModified True", modified) << journal;
    EXPECT_FALSE(Journal("put Workbook(Draft.xls).Saved = True")) << journal;
    EXPECT_TRUE(Journal("prompt to save Draft.xls answered No")) << journal;
}

// After the connection to the Java application was lost and made again (1026), the add-in announces
// every open workbook again, and no new one (the editor's first registration announces none); the
// workbooks closed at Excel's end are announced closed on the new connection.
TEST_F(SheetPlugTest, AReconnectionAnnouncesTheOpenWorkbooksAgain)
{
    const std::string first = MakeDocument(L"First.xls");
    const std::string second = MakeDocument(L"Second.xls");
    // Excel quits once the new connection has both workbooks announced again.
    const ScriptEvent announced;
    ASSERT_EQ(0u, RunHost("open \"" + first + "\"\nopen \"" + second + "\"\nnew\nwait-event " + announced.name + " 40000\nquit\n",
                          [&] {
                              const int opened = java.WaitFor("ELEM 1 Event FileOpened", 10000);
                              ASSERT_GE(opened, 0);
                              ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000, static_cast<size_t>(opened + 1)), 0);
                              ASSERT_TRUE(java.Ok("drop last"));
                              const int again = java.WaitFor("ELEM 2 Event FileOpened", 20000);
                              ASSERT_GE(again, 0);
                              ASSERT_GE(java.WaitFor("ELEM 2 Event FileOpened", 10000, static_cast<size_t>(again + 1)), 0);
                              announced.Set();
                          }))
        << journal;
    ASSERT_GE(java.WaitFor("ELEM 2 AIP Close", 5000), 0);
    ASSERT_TRUE(java.Sync());
    EXPECT_EQ((std::vector<std::string>{"FileOpened " + first, "FileOpened " + second}), DocumentEvents(1));
    // Excel's end closes the workbooks, the last one first.
    EXPECT_EQ((std::vector<std::string>{"FileOpened " + first, "FileOpened " + second, "FileClosed " + second, "FileClosed " + first}),
              DocumentEvents(2))
        << journal;
}

// Excel versions other than 10 and 11 refuse the start: the warning logged, E_FAIL to Excel, no
// connector made.
TEST_F(SheetPlugTest, UnsupportedVersionsRefuseTheStartWithNothingLeftRunning)
{
    for (const char* version : {"9.0", "12.0"}) {
        SCOPED_TRACE(version);
        LoadAddin(true);
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\nlogger.file=addin.log\nlogger.level=WARN\n"));
        // The new workbook's events reach no add-in; the stand-in's wait below is the time in which
        // a connector would have reached it.
        EXPECT_EQ(2u, RunHost(std::string("version ") + version +
                              "\nnew\nwait-for \"event Application.WorkbookActivate(Workbook(Book1)) [no sink]\"\nquit\n"))
            << journal;
        EXPECT_TRUE(maillog::HasLine(data.Read(L"addin.log"), "WARN", std::string("Unsupported Office version: '") + version + "'", ""))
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

// The index of the n-th (from 1) report that begins with `prefix`; -1 when it did not come in time.
int NthReport(standin::AisStandIn& java, const std::string& prefix, int n, DWORD timeoutMs)
{
    int at = -1;
    for (int i = 0; i < n; ++i) {
        at = java.WaitFor(prefix, timeoutMs, static_cast<size_t>(at + 1));
        if (at < 0)
            return -1;
    }
    return at;
}

}  // namespace

// Which workbook activations and deactivations ask for a menu: leaving the only open workbook
// asks for the menu without a file, leaving one of two asks for nothing (activating the other
// asks for its own), and an embedded workbook or one opened from an "http:" address is neither
// announced nor given a menu.
TEST_F(SheetPlugTest, WorkbookActivationDecidesTheMenuRequest)
{
    const std::string first = MakeDocument(L"First.xls");
    const std::string second = MakeDocument(L"Second.xls");
    const struct {
        const char* what;
        // The script's steps, each with the menu requests the stand-in has once it is done (the
        // start-up's own included): a step that asks for a menu is followed only once the
        // request is in.
        std::vector<std::pair<std::string, int>> steps;
        std::vector<std::string> menus;  // after the start-up's own request
        int announced;
    } cases[] = {
        {"the only workbook closed", {{"open \"" + first + "\"", 2}, {"close", 3}}, {"First.xls", ""}, 1},
        {"one of two closed", {{"open \"" + first + "\"", 2}, {"open \"" + second + "\"", 3}, {"close", 4}},
         {"First.xls", "Second.xls", "First.xls", ""}, 2},  // the last one closed at the quit
        {"an embedded workbook", {{"embedded Report.doc", 1}, {"activate \"Worksheet in Report.doc\"", 1}}, {}, 0},
        {"a workbook from an http: address", {{"web http://server/share/Remote.xls", 1}}, {}, 0},
    };
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string elem = "ELEM " + std::to_string(++connection) + " ";
        // The start-up's request is in before the first step; the steps that add none are done
        // within their events, and a request they made would still reach the stand-in before the
        // close.
        std::deque<ScriptEvent> asked(c.steps.size() + 1);
        std::string script = "wait-event " + asked[0].name + " 20000\n";
        for (size_t i = 0; i < c.steps.size(); ++i) {
            script += c.steps[i].first + "\n";
            if (c.steps[i].second > (i ? c.steps[i - 1].second : 1))
                script += "wait-event " + asked[i + 1].name + " 20000\n";
        }
        ASSERT_EQ(0u, RunHost(script + "quit\n", [&] {
            std::vector<int> counts{1};
            for (const auto& step : c.steps)
                counts.push_back(step.second);
            for (size_t i = 0; i < counts.size(); ++i) {
                const int request = NthReport(java, elem + "Event MenuShow", counts[i], 10000);
                ASSERT_GE(request, 0) << "menu request " << counts[i];
                // The request's file comes with the rest of its message.
                ASSERT_GE(java.WaitFor("ENDMSG " + std::to_string(connection), 5000, static_cast<size_t>(request)), 0);
                asked[i].Set();
            }
        })) << journal;
        ASSERT_GE(java.WaitFor(elem + "AIP Close", 5000), 0);
        std::vector<std::string> expected{""};  // Excel started by a user: the menu without a file
        expected.insert(expected.end(), c.menus.begin(), c.menus.end());
        EXPECT_EQ(expected, MenuRequests(java, connection)) << journal;
        EXPECT_EQ(static_cast<size_t>(c.announced), java.Records(elem + "Event FileOpened").size());
    }
}

// Workbooks, like documents in Word, are announced closed when the user closes them.
TEST_F(SheetPlugTest, ClosingAWorkbookIsAnnounced) { RunClosingCases(L".xls"); }

// A straggler workbook opened read-only is restamped in the workbook, not in the file.
TEST_F(SheetPlugTest, AStragglerOpenedReadOnlyIsRestampedInTheWorkbook) { RunReadOnlyStragglerCase(L".xls"); }

// Cancelling the Save As prompt of SetFileProperties leaves the workbook as it was.
TEST_F(SheetPlugTest, CancellingTheSetPropertiesPromptLeavesTheWorkbookAsItWas) { RunCancelledPromptCase(L".xls"); }

// A workbook recorded while a user ran Excel, saved under a new name once another program has taken
// Excel over: the new path is announced like any other (the automation filter is the open's only).
TEST_F(SheetPlugTest, UnderAutomationASaveAsOfARecordedWorkbookAnnouncesTheNewPath)
{
    const std::string path = MakeDocument(L"Budget.xls");
    const std::string copy = Narrow(folder / L"Budget 2.xls");
    // Another program takes Excel over once the workbook is announced; Excel quits once the save
    // under the new name is.
    const ScriptEvent opened, versioned;
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nwait-event " + opened.name + " 20000\nuser-control false\nsave-as \"" + copy +
                              "\"\nwait-event " + versioned.name + " 20000\nquit\n",
                          [&] {
                              ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
                              opened.Set();
                              ASSERT_GE(java.WaitFor("ELEM 1 Event FileVersioned", 10000), 0);
                              versioned.Set();
                          }))
        << journal;
    ASSERT_GE(java.WaitFor("ELEM 1 AIP Close", 5000), 0);
    ASSERT_TRUE(java.Sync());
    const std::vector<std::string> events = DocumentEvents(1);
    const std::vector<std::string> expected{"FileOpened " + path, "FileClosed " + path, "FileOpened " + copy, "FileVersioned " + copy,
                                            "FileClosed " + copy};
    EXPECT_EQ(expected, events) << journal;
}

namespace {

// The lines of the add-in's log as "<LEVEL> <message>" (time, process and program left out).
std::vector<std::string> LoggedMessages(const std::string& log)
{
    std::vector<std::string> messages;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "yyyy.mm.dd hh:mm:ss.mmm LEVEL [pid:tid] program - message"
        const size_t level = line.find(' ', line.find(' ') + 1);
        const size_t thread = line.find(" [", level);
        const size_t dash = line.find(" - ", thread);
        if (level == std::string::npos || thread == std::string::npos || dash == std::string::npos)
            continue;
        std::string name = line.substr(level + 1, thread - level - 1);
        name.erase(name.find_last_not_of(' ') + 1);
        messages.push_back(name + " " + line.substr(dash + 3));
    }
    return messages;
}

}  // namespace

// Reading an unchanged workbook's properties ("GetFileProperties") makes Excel mark it changed, and
// here Excel ignores the add-in's resets of its saved state for a while ("keep-dirty"). The add-in
// retries the reset for about a second only, and no more once the user changed the workbook or
// Excel closed it: whether Excel asks to save at the close shows whether an edit would be kept.
// Nothing is set on the workbook after the row's marker in the host's journal.
TEST_F(SheetPlugTest, ASavedStateThatExcelDoesNotKeepIsRetriedForABoundedTime)
{
    const std::string path = MakeDocument(L"Ledger.xls");
    const std::string request = "\\r\\nPath:" + StandInEscaped(path) + "\\r\\nEND\\r\\n";
    const struct {
        const char* what;
        int keepDirty;              // resets Excel ignores: the reading's own, the first one, then the retries
        std::string whileWaiting;   // the script once the workbook waits for its reset
        const char* marker;         // the journal line after which the add-in sets nothing on the workbook
        size_t ignoredResets;       // 0: not counted (it depends on when the timer ticks)
        size_t callsOnClosed;       // calls the add-in made on the workbook after Excel closed it
        bool askedAtClose;
        std::vector<std::string> logged;
    } cases[] = {
        // Four resets ignored, the fifth holds.
        {"the reset holds two ticks after the reading", 4,
         "wait-for \"put Workbook(Ledger.xls).Saved = True\" 20000 5\necho settled\nclose Ledger.xls\n", "settled", 4, 0, false, {}},
        // The twelfth ignored reset is the last try; the wait after it is a time: the timer's further
        // ticks, which may set nothing.
        {"the reset never holds", 1000, "wait-for \"Ledger.xls stays changed\" 20000 12\nwait 1000\necho settled\nclose Ledger.xls\n",
         "settled", 12, 0, true,
         {"WARN RetryDirtyWorkbooks - Ledger.xls - still marked changed after 10 tries; left as it is."}},
        // The waits below are times: the timer's ticks after the edit or the close, which may set nothing.
        {"the user edits the workbook while it waits", 1000, "edit Ledger.xls\nkeep-dirty Ledger.xls 0\nwait 1500\nclose Ledger.xls\n",
         "edited Ledger.xls", 0, 0, true, {}},
        {"Excel closes the workbook while it waits", 1000, "close Ledger.xls\nwait 1000\n", "closed ", 0, 1, true,
         {"WARN RetryDirtyWorkbooks - Ledger.xls - dropped: a call on it failed (0x80010108)."}},
    };
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string elem = "ELEM " + std::to_string(++connection) + " ";
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\nlogger.file=addin.log\nlogger.level=WARN\n"));
        ::DeleteFileW(data.File(L"addin.log").c_str());
        // The reading goes only once Excel ignores the resets: a slow machine could otherwise run it
        // between the open and the keep-dirty line, and nothing would stay changed.
        const ScriptEvent kept;
        const std::string script = "open \"" + path + "\"\nkeep-dirty Ledger.xls " + std::to_string(c.keepDirty) +
                                   "\nsignal " + kept.name + "\nwait-for \"Ledger.xls stays changed\" 20000\n" +
                                   c.whileWaiting + "quit\n";
        ASSERT_EQ(0u, RunHost(script, [&] {
            ASSERT_GE(java.WaitFor(elem + "Event FileOpened", 10000), 0);
            ASSERT_TRUE(kept.Signalled(10000)) << "the script never set keep-dirty";
            ASSERT_TRUE(java.Ok("send last REQ [Props]\\r\\nCommand:GetFileProperties" + request));
            ASSERT_GE(java.WaitFor("MSG " + std::to_string(connection) + " RPY Props", 5000), 0);
        })) << journal;
        EXPECT_EQ(c.askedAtClose, Journal("prompt to save Ledger.xls answered No")) << journal;
        if (c.ignoredResets) {
            EXPECT_EQ(c.ignoredResets, JournalCount("Ledger.xls stays changed")) << journal;
        }
        EXPECT_EQ(c.callsOnClosed, JournalCount("call on disconnected Workbook(Ledger.xls)")) << journal;
        const size_t marker = journal.find(c.marker);
        ASSERT_NE(std::string::npos, marker) << journal;
        EXPECT_EQ(std::string::npos, journal.find("put Workbook(Ledger.xls).Saved", marker)) << journal;
        EXPECT_EQ(c.logged, LoggedMessages(data.Read(L"addin.log")));
    }
}

namespace {

// Tests that read the add-in's message boxes: the same program, run with a display.
class SheetPlugDisplayTest : public SheetPlugTest {};

}  // namespace

// Send To as attachment (2188) in Excel, as in Word: the save the send makes is marked "Current"
// first (the workbook's saved state kept); a workbook with unsaved changes that is tracked, or
// would become tracked at its first save, is refused with the message and the send cancelled.
TEST_F(SheetPlugDisplayTest, SendingAsAttachmentRefusesUnsavedTrackedWorkbooks)
{
    const struct {
        const char* what;
        bool tracked;
        const char* edits;
        const char* prefs;
        bool refused;
    } cases[] = {
        {"tracked, with unsaved changes", true, "edit\n", "", true},
        {"tracked, without unsaved changes", true, "", "", false},
        {"untracked with changes, first saves tracked", false, "edit\n", "", true},
        {"untracked with changes, first saves not tracked", false, "edit\n", "track_files_on_first_save=false\r\n", false},
    };
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++connection;
        ASSERT_TRUE(data.Write(L"user_prefs.properties", c.prefs));
        const std::wstring book = folder / (L"Sent" + std::to_wstring(connection) + L".xls");
        savetest::MakeDocument(book, c.tracked);
        std::vector<std::wstring> boxes;
        {
            dialogtest::MessageBoxAnswerer answerer(L"Lumivale Document");
            // The user clicks once the workbook is announced and closes it once the click is done
            // (the add-in's message box answered).
            const ScriptEvent opened;
            ASSERT_EQ(0u, RunHost("open \"" + Narrow(book) + "\"\nwait-event " + opened.name + " 20000\n" + c.edits +
                                      "click 2188\nwait-for \"built-in command \"\nclose\nquit\n",
                                  [&] {
                                      ASSERT_GE(java.WaitFor("ELEM " + std::to_string(connection) + " Event FileOpened", 10000), 0);
                                      opened.Set();
                                  }))
                << journal;
            boxes = answerer.Texts();
        }
        const std::string name = "Sent" + std::to_string(connection) + ".xls";
        EXPECT_TRUE(Journal("(\"SavePending\", False, 4, \"Current\"")) << journal;
        if (c.refused) {
            EXPECT_EQ(std::vector<std::wstring>{L"You must first save this document before you can send it."}, boxes);
            EXPECT_TRUE(Journal("built-in command cancelled by an add-in")) << journal;
            EXPECT_FALSE(Journal("built-in command 2188 ran")) << journal;
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(Journal("built-in command 2188 ran")) << journal;
        }
        // Neither reading the workbook's properties nor the marker changes whether it has unsaved
        // changes: Excel asks at the close only for the edited ones.
        EXPECT_EQ(*c.edits != 0, Journal("prompt to save " + name + " answered No")) << journal;
    }
}

// The before-save handling first retries the workbooks that wait for their saved state: a save
// that comes while one waits (here the add-in's own, for SetFileProperties) sets it back to saved
// before anything else.
TEST_F(SheetPlugTest, ABeforeSaveRetriesTheWaitingWorkbooksFirst)
{
    const std::string path = MakeDocument(L"Ledger.xls");
    const std::string request = "\\r\\nPath:" + StandInEscaped(path) + "\\r\\nEND\\r\\n";
    // Excel quits once the add-in's save is announced.
    const ScriptEvent versioned;
    // The reading goes only once Excel ignores the resets (see above).
    const ScriptEvent kept;
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nkeep-dirty Ledger.xls 1000\nsignal " + kept.name + "\nwait-for \"saved " + path +
                              "\" 20000\nwait-event " + versioned.name + " 20000\nquit\n",
                          [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
        ASSERT_TRUE(kept.Signalled(10000)) << "the script never set keep-dirty";
        ASSERT_TRUE(java.Ok("send last REQ [Props]\\r\\nCommand:GetFileProperties" + request));
        ASSERT_GE(java.WaitFor("MSG 1 RPY Props", 5000), 0);
        ASSERT_TRUE(java.Ok(fakeoffice::SetPropertiesRequest(path, false)));
        ASSERT_GE(java.WaitFor("MSG 1 RPY Set", 10000), 0);
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileVersioned", 10000), 0);
        versioned.Set();
    })) << journal;
    std::string lines = journal;
    lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
    // SetFileProperties marks the workbook changed and saves it; the before-save handling then
    // retries the waiting workbook (Excel ignores it here) before it reads anything of the workbook.
    const std::string expected = "put Workbook(Ledger.xls).Saved = False [lcid 0]\nLedger.xls stays changed\n"
                                 "put Workbook(Ledger.xls).Saved = True [lcid 0]\nget Workbook(Ledger.xls).Saved -> False [lcid 0]\n"
                                 "get Workbook(Ledger.xls).FullName";
    const size_t retried = lines.find(expected);
    ASSERT_NE(std::string::npos, retried) << journal;
    EXPECT_NE(std::string::npos, lines.find("event Application.WorkbookBeforeSave(Workbook(Ledger.xls)", retried)) << journal;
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

// SetFileProperties' Save As prompt saves the workbook the request names, whichever is active, and
// nothing when it was closed meanwhile.
TEST_F(SheetPlugSaveAsPromptTest, ThePromptSavesTheNamedWorkbook) { RunPromptTargetCases(); }

// The user's Save As on an unchanged tracked workbook leaves it unchanged, whatever comes of it.
TEST_F(SheetPlugSaveAsPromptTest, SaveAsOnAnUnchangedWorkbookLeavesItUnchanged) { RunUnchangedSaveAsCases(); }
