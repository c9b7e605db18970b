// SlidePlug.dll loaded by the fake PowerPoint as PowerPoint loads it (by ProgID from its add-in
// key) against the stand-in Java application: the editor registers as "ppt", loaded with
// PowerPoint's start-up it asks for no menu, the presentation events reach the add-in, a Send To
// marks the save it causes, a refused start leaves nothing running, and the disconnection closes
// the connector with the close handshake.
#include "AddinHostTest.h"
#include "DocumentLifeTest.h"
#include "MessageBoxAnswerer.h"
#include "SaveAsPromptTest.h"
#include "SaveDetectorTestSupport.h"
// Whole log lines, level included, as the e-mail add-in's tests match them.
#include "../../mailplug/test/LoggedRun.h"

#include <algorithm>

namespace {

class SlidePlugTest : public fakeoffice::DocumentLifeTest {
protected:
    SlidePlugTest() : DocumentLifeTest({L"POWERPNT.EXE", L"PowerPoint", L"SlidePlug.CSlidePlug"}) {}
    static void SetUpTestSuite() { RegisterAddin(L"SLIDEPLUG_DLL"); }
    static void TearDownTestSuite() { UnregisterAddin(); }

    // The script of a Send To (the control's id) that PowerPoint saves for the mail, then the
    // user's edit and save, with "second-save" between them in the journal: the click comes once
    // the presentation is announced, the quit once both saves are (SendThenSaveSteps).
    std::string AnnouncedSendThenSave(const std::string& path, const char* control) const
    {
        return "open \"" + path + "\"\nwait-event " + opened.name + " 20000\nanswer-send save\nclick " + control +
               "\necho second-save\nedit\nsave\nwait-event " + saved.name + " 20000\nquit\n";
    }
    void SendThenSaveSteps()
    {
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
        opened.Set();
        const int first = java.WaitFor("ELEM 1 Event FileVersioned", 10000);
        ASSERT_GE(first, 0);
        ASSERT_GE(java.WaitFor("ELEM 1 Event FileVersioned", 10000, static_cast<size_t>(first + 1)), 0);
        saved.Set();
    }
    const fakeoffice::ScriptEvent opened, saved;
};

}  // namespace

// Loaded with PowerPoint's own start-up (mode 1): the editor registers as "ppt" and no menu is
// asked for until a window is activated; the shut-down closes the connector with the handshake.
TEST_F(SlidePlugTest, RegistersWithoutAMenuRequestAndClosesAtShutDown)
{
    // PowerPoint quits once the connector has registered: a request made at the start-up goes right
    // after the registration, before the close.
    const fakeoffice::ScriptEvent connected;
    ASSERT_EQ(0u, RunHost("wait-event " + connected.name + " 20000\nquit\n", [&] {
        ASSERT_GE(java.WaitFor("ELEM 1 Event EditorRegister", 10000), 0);
        connected.Set();
    })) << journal;
    EXPECT_TRUE(Journal("SlidePlug.CSlidePlug OnConnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_TRUE(Journal("SlidePlug.CSlidePlug OnDisconnection(mode 0) -> 0x00000000")) << journal;
    const int registered = java.WaitFor("ELEM 1 Event EditorRegister", 5000);
    ASSERT_GE(registered, 0);
    EXPECT_GE(java.WaitFor("ELEM 1 EditorFor ppt", 2000, registered), 0);
    EXPECT_GE(java.WaitFor("ELEM 1 AIP Close", 5000, registered), 0);
    EXPECT_LT(java.WaitFor("ELEM 1 Event MenuShow", 200), 0);
}

// A presentation opened by the user is announced and its window's activation asks for its menu;
// its first save is marked "New".
TEST_F(SlidePlugTest, PresentationOpenActivateAndSaveReachTheAddin)
{
    const std::string path = MakeDocument(L"Pitch.ppt");
    // The user edits once the presentation is announced and its menu asked for; PowerPoint quits
    // once the save is announced.
    const fakeoffice::ScriptEvent opened, versioned;
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nwait-event " + opened.name + " 20000\nedit\nsave\nwait-event " + versioned.name +
                              " 20000\nquit\n",
                          [&] {
                              ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
                              ASSERT_GE(java.WaitFor("ELEM 1 File1 Pitch.ppt", 10000), 0);
                              opened.Set();
                              ASSERT_GE(java.WaitFor("ELEM 1 Event FileVersioned", 10000), 0);
                              versioned.Set();
                          }))
        << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 Event FileOpened", 5000), 0);
    EXPECT_GE(java.WaitFor("ELEM 1 Event MenuShow", 2000), 0);
    EXPECT_TRUE(Journal("\"SavePending\"")) << journal;
    EXPECT_TRUE(Journal("\"New\"")) << journal;
}

// Send for review of a presentation without unsaved changes empties "SavePending" and makes the
// save the send causes (PowerPoint saves it for the mail) only "Current"; the user's save after it
// is decided again.
TEST_F(SlidePlugTest, SendForReviewMarksOnlyTheSaveItCauses)
{
    const std::string path = MakeDocument(L"Review.ppt");
    ASSERT_EQ(0u, RunHost(AnnouncedSendThenSave(path, "5958"), [&] { SendThenSaveSteps(); })) << journal;
    const size_t second = journal.find("second-save");
    ASSERT_NE(std::string::npos, second) << journal;
    const std::string first = journal.substr(0, second);
    EXPECT_NE(std::string::npos, first.find("\"SavePending\", False, 4, \"\"")) << journal;
    EXPECT_NE(std::string::npos, first.find("\"Current\"")) << journal;
    EXPECT_EQ(std::string::npos, first.find("\"New\"")) << "the send's save is not a first save: " << journal;
    EXPECT_NE(std::string::npos, journal.find("\"New\"", second)) << journal;
}

// A start failing at any step, in PowerPoint's order: the version check, the intercepted controls
// (before the file hooks), and the menu request that joining a running PowerPoint makes (after the
// hooks, the timer and the connector thread).
TEST_F(SlidePlugTest, AStartThatFailsAtAnyStepLeavesNothingBehind)
{
    RunStartFailureCases("SlidePlug.CSlidePlug", "WindowActivate", L".ppt",
                         {{"the version check", "Application", "Version"},
                          {"the intercepted controls", "Application", "CommandBars"},
                          {"the menu request, after the hooks and the connector thread", "CommandBars", "Count"}});
}

// "IsFileModified" and "IsFileWriteable" read PowerPoint's three-state Saved and ReadOnly (-1 true,
// 0 false): an open presentation with unsaved changes is modified, one opened read-only is not
// writeable; a path no open presentation has is neither modified nor read-only.
TEST_F(SlidePlugTest, ModifiedAndWriteableReadThreeStateValues)
{
    const std::string plain = MakeDocument(L"Plain.ppt");
    const std::string edited = MakeDocument(L"Edited.ppt");
    const std::string locked = MakeDocument(L"Locked.ppt");
    const std::string absent = fakeoffice::Narrow(folder / L"Absent.ppt");
    const struct {
        const std::string* path;
        const char* modified;
        const char* writeable;
    } cases[] = {
        {&plain, "False", "True"},
        {&edited, "True", "True"},
        {&locked, "False", "False"},
        {&absent, "False", "True"},
    };
    std::vector<std::string> answers;
    // PowerPoint quits once the test has its answers.
    const fakeoffice::ScriptEvent answered;
    ASSERT_EQ(0u, RunHost("open \"" + plain + "\"\nopen \"" + edited + "\"\nedit\nopen \"" + locked + "\" read-only\nwait-event " +
                              answered.name + " 60000\nquit\n", [&] {
        int opened = -1;
        for (int i = 0; i < 3; ++i) {
            opened = java.WaitFor("ELEM 1 Event FileOpened", 10000, static_cast<size_t>(opened + 1));
            ASSERT_GE(opened, 0);
        }
        for (const auto& c : cases) {
            const std::string request = "\\r\\nPath:" + fakeoffice::StandInEscaped(*c.path) + "\\r\\nEND\\r\\n";
            for (const char* command : {"IsFileModified", "IsFileWriteable"}) {
                const size_t from = java.Mark();
                ASSERT_TRUE(java.Ok(std::string("send last REQ [Ask]\\r\\nCommand:") + command + request));
                const int answer = java.WaitFor(std::string("ELEM 1 ") + command + " ", 5000, from);
                ASSERT_GE(answer, 0);
                answers.push_back(java.Record(answer));
            }
        }
        answered.Set();
    })) << journal;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        expected.push_back(std::string("ELEM 1 IsFileModified ") + c.modified);
        expected.push_back(std::string("ELEM 1 IsFileWriteable ") + c.writeable);
    }
    EXPECT_EQ(expected, answers) << journal;
}

// Building the menu the Java application describes runs inside a guard on the active
// presentation's saved state: the state is read before the first control is made and written back
// after the last one, so a presentation with unsaved changes keeps them and one without stays
// without, and "IsFileModified" answers as before. Both versions.
TEST_F(SlidePlugTest, BuildingTheMenuKeepsThePresentationsSavedState)
{
    const struct {
        const char* what;
        const char* edits;
        const char* saved;  // PowerPoint's Saved while the menu is built
        const char* modified;
    } cases[] = {
        {"with unsaved changes", "edit\n", "0", "True"},
        {"without unsaved changes", "", "-1", "False"},
    };
    int connection = 0;
    for (const char* version : {"10.0", "11.0"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(version) + ": " + c.what);
            const int conn = ++connection;
            const std::string elem = "ELEM " + std::to_string(conn) + " ";
            const std::wstring name = L"Menu" + std::to_wstring(conn) + L".ppt";
            const std::string deck = MakeDocument(name.c_str());
            const std::string presentation = "Presentation(" + fakeoffice::Narrow(name) + ")";
            std::string modified;
            // The menu's reply goes once the script made its edit, the state request once the
            // menu is built (its last control's face): the host runs posted work between commands.
            const std::string editedName = "LumivaleSlidePlugTestEdited" + std::to_string(::GetCurrentProcessId());
            const std::string builtName = "LumivaleSlidePlugTestBuilt" + std::to_string(::GetCurrentProcessId());
            const lumivale::UniqueHandle editMade(::CreateEventA(nullptr, FALSE, FALSE, editedName.c_str()));
            const lumivale::UniqueHandle menuBuilt(::CreateEventA(nullptr, FALSE, FALSE, builtName.c_str()));
            ASSERT_TRUE(editMade && menuBuilt);
            // PowerPoint quits once the test has the answer to its state request.
            const fakeoffice::ScriptEvent answered;
            ASSERT_EQ(0u, RunHost(std::string("version ") + version + "\nopen \"" + deck + "\"\n" + c.edits + "echo --edited--\nsignal " +
                                      editedName + "\nwait-for \"put Control(Lumivale.2).FaceId\" 30000\nsignal " + builtName +
                                      "\nwait-event " + answered.name + " 30000\nquit\n",
                                  [&] {
                                      ASSERT_GE(java.WaitFor(elem + "Event MenuShow", 10000), 0);
                                      ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(editMade.get(), 10000)) << "the script never made its edit";
                                      // The Java application's menu for the presentation.
                                      ASSERT_TRUE(java.Ok("send " + std::to_string(conn) + " RPY [menu]\\r\\nFileName:" +
                                                          fakeoffice::StandInEscaped(deck) +
                                                          "\\r\\nItem1:menu.vantor|track.untrack.file|||&Track this file|Track it|true|true|"
                                                          "\\r\\nItem2:toolbar.vantor|cmd.tool|x|101|&Tool|Tool tip|true|false|\\r\\nEND\\r\\n"));
                                      ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(menuBuilt.get(), 30000)) << "the menu was never built";
                                      const size_t from = java.Mark();
                                      ASSERT_TRUE(java.Ok("send " + std::to_string(conn) + " REQ [Ask]\\r\\nCommand:IsFileModified\\r\\nPath:" +
                                                          fakeoffice::StandInEscaped(deck) + "\\r\\nEND\\r\\n"));
                                      const int answer = java.WaitFor(elem + "IsFileModified ", 5000, from);
                                      ASSERT_GE(answer, 0);
                                      modified = java.Record(answer);
                                      answered.Set();
                                  }))
                << journal;
            const size_t edited = journal.find("--edited--");
            ASSERT_NE(std::string::npos, edited) << journal;
            const size_t built = journal.find("\"&Track this file\"", edited);
            ASSERT_NE(std::string::npos, built) << "the menu was built: " << journal;
            const size_t read = journal.rfind("get " + presentation + ".Saved -> " + c.saved, built);
            EXPECT_TRUE(read != std::string::npos && read > edited) << "the state was read before the menu was built: " << journal;
            // The last control's last step (its face), then the state written back.
            const size_t lastControl = journal.find("put Control(Lumivale.2).FaceId", built);
            ASSERT_NE(std::string::npos, lastControl) << journal;
            EXPECT_NE(std::string::npos, journal.find("put " + presentation + ".Saved = " + c.saved, lastControl))
                << "the state was written back after the menu was built: " << journal;
            EXPECT_EQ(elem + "IsFileModified " + c.modified, modified) << journal;
        }
    }
}

// PowerPoint versions other than 10 and 11 refuse the start: the warning logged, E_FAIL to
// PowerPoint, no connector.
TEST_F(SlidePlugTest, UnsupportedVersionsRefuseTheStartWithNothingLeftRunning)
{
    for (const char* version : {"9.0", "12.0"}) {
        SCOPED_TRACE(version);
        LoadAddin(true);
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\nlogger.file=addin.log\nlogger.level=WARN\n"));
        // The new presentation's events reach no add-in; the stand-in's wait below is the time in
        // which a connector would have reached it.
        EXPECT_EQ(2u, RunHost(std::string("version ") + version +
                              "\nnew\nwait-for \"event Application.NewPresentation(Presentation(Presentation1)) [no sink]\"\nquit\n"))
            << journal;
        EXPECT_TRUE(maillog::HasLine(data.Read(L"addin.log"), "WARN", std::string("Unsupported Office version: '") + version + "'", ""))
            << data.Read(L"addin.log");
        EXPECT_TRUE(Journal("SlidePlug.CSlidePlug OnConnection(mode 1) -> 0x80004005")) << journal;
        EXPECT_LT(java.WaitFor("MSG 1 REQ", 1000), 0) << "no connector may reach the Java application";
    }
}

// Connected by the user after PowerPoint's start-up (mode 0), the add-in asks for the menu at once,
// without waiting for a window to be activated; the connection of PowerPoint's start-up did not.
TEST_F(SlidePlugTest, ConnectingAfterStartUpAsksForTheMenuAtOnce)
{
    // The user disconnects once the connector has registered, connects again once it is closed,
    // and PowerPoint quits once the new connector has asked for the menu and registered.
    const fakeoffice::ScriptEvent registered, closedFirst, asked;
    ASSERT_EQ(0u, RunHost("wait-event " + registered.name + " 20000\ndisconnect\nwait-event " + closedFirst.name +
                              " 20000\nconnect\nwait-event " + asked.name + " 20000\nquit\n",
                          [&] {
                              ASSERT_GE(java.WaitFor("ELEM 1 Event EditorRegister", 10000), 0);
                              registered.Set();
                              const int closed = java.WaitFor("ELEM 1 AIP Close", 10000);
                              ASSERT_GE(closed, 0);
                              closedFirst.Set();
                              ASSERT_GE(java.WaitFor("ELEM 2 Event MenuShow", 10000, static_cast<size_t>(closed)), 0);
                              ASSERT_GE(java.WaitFor("ELEM 2 Event EditorRegister", 10000, static_cast<size_t>(closed)), 0);
                              asked.Set();
                          }))
        << journal;
    EXPECT_TRUE(Journal("SlidePlug.CSlidePlug OnDisconnection(mode 1) -> 0x00000000")) << journal;
    EXPECT_TRUE(Journal("SlidePlug.CSlidePlug OnConnection(mode 0) -> 0x00000000")) << journal;
    const int closed = java.WaitFor("ELEM 1 AIP Close", 5000);
    ASSERT_GE(closed, 0);
    EXPECT_LT(java.WaitFor("ELEM 1 Event MenuShow", 200), 0) << "the start-up connection asks for no menu";
    // The request is made during the start-up, so it may reach the Java application before the
    // connector thread's registration does.
    EXPECT_GE(java.WaitFor("ELEM 2 Event EditorRegister", 5000, closed), 0);
    EXPECT_GE(java.WaitFor("ELEM 2 Event MenuShow", 3000, closed), 0) << journal;
}

namespace {

// The stand-in's side of a script that waits for the connection's registration (reported from
// `from` on) and, when the step after it asks for a menu, for the request.
void RegisteredThenAsked(standin::AisStandIn& java, const std::string& elem, size_t from, bool asksForMenu,
                         const fakeoffice::ScriptEvent& registered, const fakeoffice::ScriptEvent& asked)
{
    const int at = java.WaitFor(elem + "Event EditorRegister", 10000, from);
    ASSERT_GE(at, 0);
    registered.Set();
    if (asksForMenu) {
        ASSERT_GE(java.WaitFor(elem + "Event MenuShow", 10000, static_cast<size_t>(at)), 0);
        asked.Set();
    }
}

}  // namespace

// Activating an embedded presentation decides on its name: "Presentation in <container>" is
// embedded (menu and toolbar disabled, no menu asked for) unless the name ends in ".ppt" in any
// letter case, which asks for the menu as for any other presentation.
TEST_F(SlidePlugTest, ActivatingAnEmbeddedPresentationAsksForAMenuOnlyWhenItsNameEndsInPpt)
{
    const struct {
        const char* container;
        bool asksForMenu;
    } cases[] = {
        {"Deck.doc", false},
        {"Deck.ppt", true},
        {"DECK.PPT", true},
        {"Deck.pptx", false},
        {"x", false},
    };
    int from = 0;
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        const std::string elem = "ELEM " + std::to_string(++connection) + " ";
        // The presentation is activated once the connector has registered; PowerPoint quits once
        // the menu is asked for. An activation that asks for none is done within its event, and a
        // request it made would still reach the stand-in before the close.
        const fakeoffice::ScriptEvent registeredFirst, asked;
        ASSERT_EQ(0u, RunHost("wait-event " + registeredFirst.name + " 20000\nembedded " + c.container + "\nactivate \"Presentation in " +
                                  c.container + "\"\n" + (c.asksForMenu ? "wait-event " + asked.name + " 20000\n" : std::string()) + "quit\n",
                              [&] { RegisteredThenAsked(java, elem, static_cast<size_t>(from), c.asksForMenu, registeredFirst, asked); }))
            << journal;
        const int registered = java.WaitFor(elem + "Event EditorRegister", 5000, from);
        ASSERT_GE(registered, 0);
        const int closed = java.WaitFor(elem + "AIP Close", 5000, registered);
        ASSERT_GE(closed, 0);
        EXPECT_EQ(c.asksForMenu, java.WaitFor(elem + "Event MenuShow", 200, registered) >= 0) << journal;
        from = closed;
    }
}

// Activating a presentation opened from a web address ("http:" or "ftp:", in any letter case)
// disables the add-in's menu and asks for none, and the presentation is not announced; activating
// a saved local presentation asks for its menu.
TEST_F(SlidePlugTest, ActivatingAWebPresentationAsksForNoMenu)
{
    const std::string local = MakeDocument(L"Local.ppt");
    const struct {
        const char* what;
        std::string open;
        bool asksForMenu;
    } cases[] = {
        {"http:", "web http://server/decks/Deck.ppt", false},
        {"HTTP: in capitals", "web HTTP://server/decks/Deck.ppt", false},
        {"ftp:", "web ftp://server/decks/Deck.ppt", false},
        {"a saved local presentation", "open \"" + local + "\"", true},
    };
    int from = 0;
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string elem = "ELEM " + std::to_string(++connection) + " ";
        // As for the embedded presentations: opened once the connector has registered.
        const fakeoffice::ScriptEvent registeredFirst, asked;
        ASSERT_EQ(0u, RunHost("wait-event " + registeredFirst.name + " 20000\n" + c.open + "\n" +
                                  (c.asksForMenu ? "wait-event " + asked.name + " 20000\n" : std::string()) + "quit\n",
                              [&] { RegisteredThenAsked(java, elem, static_cast<size_t>(from), c.asksForMenu, registeredFirst, asked); }))
            << journal;
        const int registered = java.WaitFor(elem + "Event EditorRegister", 5000, from);
        ASSERT_GE(registered, 0);
        const int closed = java.WaitFor(elem + "AIP Close", 5000, registered);
        ASSERT_GE(closed, 0);
        EXPECT_EQ(c.asksForMenu, java.WaitFor(elem + "Event MenuShow", 200, registered) >= 0) << journal;
        EXPECT_EQ(c.asksForMenu, java.WaitFor(elem + "Event FileOpened", 200, registered) >= 0) << journal;
        from = closed;
    }
}

// The Java application asks for the add-in's Save As prompt ("SetFileProperties" with
// "PromptSaveAs"). A name another open presentation has is refused with the warning naming it and
// the dialog comes again; the active presentation's own name is accepted without a warning.
TEST_F(SlidePlugTest, SaveAsPromptRefusesTheNameOfAnotherOpenPresentation)
{
    const std::string other = MakeDocument(L"Other.ppt");
    const std::string active = MakeDocument(L"Active.ppt");
    const std::string copy = fakeoffice::Narrow(folder / L"Copy.ppt");
    const struct {
        const char* what;
        std::vector<std::string> answers;
        std::string savedAs;
        bool warned;
    } cases[] = {
        {"another presentation's name, then a free one", {other, copy}, copy, true},
        {"the active presentation's own name", {active}, active, false},
    };
    int connection = 0;
    int from = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string elem = "ELEM " + std::to_string(++connection) + " ";
        // The answers are in place before anything opens: the host runs the add-in's posted work
        // between the script's commands, so the request may be served before the next command.
        std::string script;
        for (const std::string& answer : c.answers)
            script += "answer-save-as \"" + answer + "\"\n";
        script += "open \"" + other + "\"\nopen \"" + active + "\"\n";
        script += "wait-for \"call FileDialog(SaveAs).Execute()\" 30000\nquit\n";
        std::vector<std::wstring> warnings;
        {
            dialogtest::MessageBoxAnswerer answerer(L"Microsoft Office PowerPoint");
            ASSERT_EQ(0u, RunHost(script, [&] {
                // Both presentations announced, then the Java application's request.
                const int first = java.WaitFor(elem + "Event FileOpened", 10000, from);
                ASSERT_GE(first, 0);
                ASSERT_GE(java.WaitFor(elem + "Event FileOpened", 5000, first + 1), 0);
                ASSERT_TRUE(java.Ok("send last REQ [p]\\r\\nCommand:SetFileProperties\\r\\nPath:" + fakeoffice::StandInEscaped(active) +
                                    "\\r\\nLumivale ExtendedVersionId:X\\r\\nLumivale MetadataVersion.X:1.2\\r\\n"
                                    "Lumivale DocumentId.X:doc\\r\\nLumivale VersionId.X:v1\\r\\nLumivale SequenceNumber.X:1\\r\\n"
                                    "Lumivale AuthorId.X:anna\\r\\nLumivale MasterDocumentId.X:doc\\r\\nForce:True\\r\\nPromptSaveAs:True\\r\\nEND\\r\\n"));
            }))
                << journal;
            warnings = answerer.Texts();
        }
        from = java.WaitFor(elem + "AIP Close", 5000, from);
        ASSERT_GE(from, 0);
        for (const std::string& answer : c.answers)
            EXPECT_TRUE(Journal("Save As dialog answered " + answer)) << journal;
        if (c.warned) {
            ASSERT_EQ(1u, warnings.size()) << journal;
            EXPECT_EQ(std::wstring(other.begin(), other.end()) + L" is currently in use.  Please use a different file name.",
                      warnings[0]);
        } else {
            EXPECT_TRUE(warnings.empty()) << journal;
        }
        // The accepted name is where PowerPoint saved, with the metadata of the request.
        EXPECT_TRUE(Journal("call FileDialog(SaveAs).Execute()")) << journal;
        EXPECT_EQ(L"v1", savetest::VersionId(savetest::ReadProperties(std::wstring(c.savedAs.begin(), c.savedAs.end()))));
    }
}

// Send as attachment: a tracked presentation with unsaved changes is refused with the message and
// the send cancelled; one without changes gets "Current" with its saved state kept, and is sent;
// an untracked one with changes is sent when first saves are not tracked.
TEST_F(SlidePlugTest, SendingAsAttachmentRefusesOnlyUnsavedTrackedPresentations)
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
        const std::wstring deck = folder / (L"Deck" + std::to_wstring(connection) + L".ppt");
        savetest::MakeDocument(deck, c.tracked);
        std::vector<std::wstring> boxes;
        {
            dialogtest::MessageBoxAnswerer answerer(L"Lumivale Document");
            // The user clicks once the presentation is announced, and quits once the click is done
            // (the add-in's message box answered).
            const fakeoffice::ScriptEvent opened;
            ASSERT_EQ(0u, RunHost("open \"" + fakeoffice::Narrow(deck) + "\"\nwait-event " + opened.name + " 20000\n" + c.edits +
                                      "click 2188\nwait-for \"built-in command \"\nquit\n",
                                  [&] {
                                      ASSERT_GE(java.WaitFor("ELEM " + std::to_string(connection) + " Event FileOpened", 10000), 0);
                                      opened.Set();
                                  }))
                << journal;
            boxes = answerer.Texts();
        }
        ASSERT_NE(std::string::npos, journal.find("event Control(2188")) << journal;
        const std::string name = "Presentation(Deck" + std::to_string(connection) + ".ppt)";
        if (c.refused) {
            EXPECT_EQ(std::vector<std::wstring>{L"You must first save this document before you can send it."}, boxes);
            EXPECT_TRUE(Journal("Click(Control(2188 &Mail Recipient (as Attachment)...), &True)")) << journal;
            EXPECT_FALSE(Journal("built-in command 2188 ran")) << journal;
            EXPECT_FALSE(Journal("\"SavePending\"")) << "a refused send writes nothing: " << journal;
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(Journal("built-in command 2188 ran")) << journal;
            EXPECT_TRUE(Journal("(\"SavePending\", False, 4, \"Current\"")) << journal;
            // The marker does not change whether the presentation has unsaved changes.
            const bool unchanged = !*c.edits;
            EXPECT_TRUE(Journal("put " + name + ".Saved = " + (unchanged ? "-1" : "0"))) << journal;
            EXPECT_FALSE(Journal("put " + name + ".Saved = " + (unchanged ? "0" : "-1"))) << journal;
        }
    }
}

// PowerPoint 2003 saves a presentation for the mail of a Send To as attachment, and that save keeps
// the presentation's version ("Current"). A send that ends without a save (the user cancelled the
// mail) leaves nothing behind: the user's next save of the edited, tracked presentation makes a new
// version.
TEST_F(SlidePlugTest, OnlyTheSaveASendCausesKeepsTheVersion)
{
    const struct {
        const char* what;
        const char* send;
        size_t versioned;  // "FileVersioned" events: the send's save, if any, and the user's
    } cases[] = {
        {"the mail cancelled", "cancel", 1},
        {"saved for the mail", "save", 2},
    };
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string elem = "ELEM " + std::to_string(++connection) + " ";
        const std::wstring deck = folder / (L"Mailed" + std::to_wstring(connection) + L".ppt");
        savetest::MakeDocument(deck, true);
        const int before = savetest::SequenceNumber(savetest::ReadProperties(deck));
        // The click comes once the presentation is announced, the user's edit once the send's save
        // is, and the quit once the user's save is announced. A cancelled mail saves nothing: its
        // wait is a time, in which the add-in's timer ticks and ends the send, as it does before
        // any user's next step.
        const fakeoffice::ScriptEvent opened, sent, saved;
        const bool sendSaves = c.versioned > 1;
        ASSERT_EQ(0u, RunHost("open \"" + fakeoffice::Narrow(deck) + "\"\nwait-event " + opened.name + " 20000\nanswer-send " + c.send +
                                  "\nclick 2188\n" + (sendSaves ? "wait-event " + sent.name + " 20000\n" : std::string("wait 500\n")) +
                                  "edit\nsave\nwait-event " + saved.name + " 20000\nquit\n",
                              [&] {
                                  ASSERT_GE(java.WaitFor(elem + "Event FileOpened", 10000), 0);
                                  opened.Set();
                                  int versioned = -1;
                                  for (size_t i = 0; i < c.versioned; ++i) {
                                      versioned = java.WaitFor(elem + "Event FileVersioned", 10000, static_cast<size_t>(versioned + 1));
                                      ASSERT_GE(versioned, 0) << "FileVersioned " << i + 1;
                                      if (i + 1 < c.versioned)
                                          sent.Set();
                                  }
                                  saved.Set();
                              }))
            << journal;
        EXPECT_TRUE(Journal("built-in command 2188 ran")) << journal;
        EXPECT_EQ(before + 1, savetest::SequenceNumber(savetest::ReadProperties(deck))) << "one new version, the user's: " << journal;
        ASSERT_GE(java.WaitFor(elem + "AIP Close", 5000), 0);
        EXPECT_EQ(c.versioned, java.Records(elem + "Event FileVersioned").size()) << journal;
    }
}

// Send as attachment of a presentation without unsaved changes (PowerPoint 2003) marks the save
// the send causes: that save is only "Current", though the presentation is not tracked yet and
// first saves are tracked; the user's save after it is decided again ("New"). (A tracked
// presentation with unsaved changes is never sent: the click is refused.)
TEST_F(SlidePlugTest, SendAsAttachmentMarksOnlyTheSaveItCauses)
{
    const std::string path = MakeDocument(L"Mailed.ppt");
    ASSERT_EQ(0u, RunHost(AnnouncedSendThenSave(path, "2188"), [&] { SendThenSaveSteps(); })) << journal;
    const size_t second = journal.find("second-save");
    ASSERT_NE(std::string::npos, second) << journal;
    const std::string first = journal.substr(0, second);
    EXPECT_NE(std::string::npos, first.find("built-in command 2188 ran")) << journal;
    const size_t sendSave = first.find("saving Mailed.ppt for the mail");
    ASSERT_NE(std::string::npos, sendSave) << journal;
    EXPECT_NE(std::string::npos, first.find("\"Current\"", sendSave)) << "the send's save is marked again: " << journal;
    EXPECT_EQ(std::string::npos, first.find("\"New\"")) << "the send's save is not a first save: " << journal;
    EXPECT_NE(std::string::npos, journal.find("\"New\"", second)) << journal;
}

// Presentations, like documents in Word, are announced closed when the user closes them.
TEST_F(SlidePlugTest, ClosingAPresentationIsAnnounced) { RunClosingCases(L".ppt"); }

// A straggler presentation opened read-only is restamped in the presentation, not in the file.
TEST_F(SlidePlugTest, AStragglerOpenedReadOnlyIsRestampedInThePresentation) { RunReadOnlyStragglerCase(L".ppt"); }

// Cancelling the Save As prompt of SetFileProperties leaves the presentation as it was.
TEST_F(SlidePlugTest, CancellingTheSetPropertiesPromptLeavesThePresentationAsItWas) { RunCancelledPromptCase(L".ppt"); }

// SetFileProperties with the Save As prompt: the save that PowerPoint's Save As dialog makes keeps the
// prompt's "PreventAdoption", so the Java application hears "FileVersioned" with it for the copy.
TEST_F(SlidePlugTest, ThePromptedSaveAsKeepsPreventAdoption)
{
    const std::string path = MakeDocument(L"Pitch.ppt");
    const std::vector<std::string> versioned = RunPromptedSaveAs(path, fakeoffice::Narrow(folder / L"Pitch copy.ppt"));
    ASSERT_FALSE(versioned.empty()) << journal;
    EXPECT_NE(versioned.end(), std::find(versioned.begin(), versioned.end(), "PreventAdoption true"))
        << "the prompt's mark was overwritten before the save";
}

namespace {

class SlidePlugSaveAsPromptTest : public fakeoffice::SaveAsPromptTest {
protected:
    SlidePlugSaveAsPromptTest() : SaveAsPromptTest({L"POWERPNT.EXE", L"PowerPoint", L"SlidePlug.CSlidePlug"}, L".ppt") {}
    static void SetUpTestSuite() { RegisterAddin(L"SLIDEPLUG_DLL"); }
    static void TearDownTestSuite() { UnregisterAddin(); }
};

}  // namespace

// The user's Save As on a presentation goes through the add-in's prompt when it is tracked.
TEST_F(SlidePlugSaveAsPromptTest, TheUsersSaveAsIsAnsweredThroughThePrompt) { RunSaveAsPromptCases(); }

// SetFileProperties' Save As prompt saves the presentation the request names, whichever is active, and
// nothing when it was closed meanwhile.
TEST_F(SlidePlugSaveAsPromptTest, ThePromptSavesTheNamedPresentation) { RunPromptTargetCases(); }

// The user's Save As on an unchanged tracked presentation leaves it unchanged, whatever comes of it.
TEST_F(SlidePlugSaveAsPromptTest, SaveAsOnAnUnchangedPresentationLeavesItUnchanged) { RunUnchangedSaveAsCases(); }
