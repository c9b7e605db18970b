// SlidePlug.dll loaded by the fake PowerPoint as PowerPoint loads it (by ProgID from its add-in
// key) against the stand-in Java application: the editor registers as "ppt", loaded with
// PowerPoint's start-up it asks for no menu, the presentation events reach the add-in, a Send To
// marks the save it causes, a refused start leaves nothing running, and the disconnection closes
// the connector with the close handshake.
#include "AddinHostTest.h"

namespace {

class SlidePlugTest : public fakeoffice::AddinHostTest {
protected:
    SlidePlugTest() : AddinHostTest({L"POWERPNT.EXE", L"PowerPoint", L"SlidePlug.CSlidePlug"}) {}
    static void SetUpTestSuite() { RegisterAddin(L"SLIDEPLUG_DLL"); }
    static void TearDownTestSuite() { UnregisterAddin(); }
};

}  // namespace

// Loaded with PowerPoint's own start-up (mode 1): the editor registers as "ppt" and no menu is
// asked for until a window is activated; the shut-down closes the connector with the handshake.
TEST_F(SlidePlugTest, RegistersWithoutAMenuRequestAndClosesAtShutDown)
{
    ASSERT_EQ(0u, RunHost("wait 1500\nquit\n")) << journal;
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
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nwait 1000\nedit\nsave\nwait 500\nquit\n")) << journal;
    EXPECT_GE(java.WaitFor("ELEM 1 Event FileOpened", 5000), 0);
    EXPECT_GE(java.WaitFor("ELEM 1 Event MenuShow", 2000), 0);
    EXPECT_TRUE(Journal("\"SavePending\"")) << journal;
    EXPECT_TRUE(Journal("\"New\"")) << journal;
}

// Send for review of a presentation without unsaved changes empties "SavePending" and makes the
// next save (the one the send causes) only "Current"; the save after it is decided again.
TEST_F(SlidePlugTest, SendForReviewMarksOnlyTheSaveItCauses)
{
    const std::string path = MakeDocument(L"Review.ppt");
    ASSERT_EQ(0u, RunHost("open \"" + path + "\"\nwait 500\nclick 5958\nedit\nsave\necho second-save\nedit\nsave\nwait 500\nquit\n"))
        << journal;
    const size_t second = journal.find("second-save");
    ASSERT_NE(std::string::npos, second) << journal;
    const std::string first = journal.substr(0, second);
    EXPECT_NE(std::string::npos, first.find("\"SavePending\", False, 4, \"\"")) << journal;
    EXPECT_NE(std::string::npos, first.find("\"Current\"")) << journal;
    EXPECT_EQ(std::string::npos, first.find("\"New\"")) << "the send's save is not a first save: " << journal;
    EXPECT_NE(std::string::npos, journal.find("\"New\"", second)) << journal;
}

// PowerPoint versions other than 10 and 11 refuse the start: E_FAIL to PowerPoint, no connector.
TEST_F(SlidePlugTest, UnsupportedVersionsRefuseTheStartWithNothingLeftRunning)
{
    for (const char* version : {"9.0", "12.0"}) {
        SCOPED_TRACE(version);
        LoadAddin(true);
        EXPECT_EQ(2u, RunHost(std::string("version ") + version + "\nnew\nwait 500\nquit\n")) << journal;
        EXPECT_TRUE(Journal("SlidePlug.CSlidePlug OnConnection(mode 1) -> 0x80004005")) << journal;
        EXPECT_LT(java.WaitFor("MSG 1 REQ", 1000), 0) << "no connector may reach the Java application";
    }
}

// Connected by the user after PowerPoint's start-up (mode 0), the add-in asks for the menu at once,
// without waiting for a window to be activated; the connection of PowerPoint's start-up did not.
TEST_F(SlidePlugTest, ConnectingAfterStartUpAsksForTheMenuAtOnce)
{
    ASSERT_EQ(0u, RunHost("wait 1000\ndisconnect\nwait 300\nconnect\nwait 1500\nquit\n")) << journal;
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
        ASSERT_EQ(0u, RunHost(std::string("wait 800\nembedded ") + c.container + "\nactivate \"Presentation in " + c.container +
                              "\"\nwait 800\nquit\n"))
            << journal;
        const int registered = java.WaitFor(elem + "Event EditorRegister", 5000, from);
        ASSERT_GE(registered, 0);
        const int closed = java.WaitFor(elem + "AIP Close", 5000, registered);
        ASSERT_GE(closed, 0);
        EXPECT_EQ(c.asksForMenu, java.WaitFor(elem + "Event MenuShow", 200, registered) >= 0) << journal;
        from = closed;
    }
}
