// The add-in UI handler of the three hosts over the fake Office and a recording connector: menus
// and toolbar built from descriptions (and rebuilt writing only what changed), clicks, the
// messages of the Java application, and the map of tracked documents with its events.
#include <algorithm>
#include <cwctype>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "DispEventSink.h"
#include "FakeObject.h"
#include "OfficeIds.h"
#include "OfficeUiTestSupport.h"
#include "Properties.h"
#include "RecordingConnector.h"
#include "VantorAddinUI.h"

using namespace lumivale;
using namespace officeui_test;
using fakeoffice::FakeObject;
using recording::Received;
using recording::RecordingConnector;

namespace {

// The add-in object's part that needs the host: its buttons through the handler's shared click
// sink, the built-in controls through a sink of its own (the COM server kit's sinks keep each
// advise's cookie), the command bars and the connector.
class TestHandler : public CVantorUIHandler {
public:
    // The connector is kept as a bare pointer and never deleted here, so it has to outlive the
    // handler. Member initializers run before the constructor body, which means m_builtIns is
    // already in place when SetApplication is called.
    TestHandler(std::shared_ptr<IEditorApplication> application, IAddinConnector* connector, bool comparison)
        : m_connector(connector), m_comparison(comparison)
    {
        SetApplication(std::move(application));
    }
    // The sink was built on *this and is held through a counted pointer. Its connections are
    // therefore taken back and it is cut off here, in the destructor body, while the handler and
    // its members still exist.
    ~TestHandler() override
    {
        m_builtIns->UnadviseAll();
        m_builtIns->Disconnect();
    }

    // Setting the by-reference flag to VARIANT_TRUE tells Office to skip the control's built-in
    // action, so a click on an intercepted control does nothing else.
    void OnBuiltInClick(IDispatch*, VARIANT_BOOL* cancelDefault) { *cancelDefault = VARIANT_TRUE; }
    // Declared here and defined below the class. The sink's initializer takes the table by name,
    // and its single entry routes event 1 to OnBuiltInClick.
    static const SinkEntry<TestHandler> kBuiltInClicks[1];

    void AdviseMenuButton(const AutomationObject& button) override { AdviseOwnButton(button); }
    void UnadviseMenuButton(const AutomationObject& button) override { UnadviseOwnButton(button); }
    void UnadviseAllMenuButtons() override { UnadviseAllOwnButtons(); }
    // A failed advise is reported by EXPECT but does not stop the method, so the control is
    // entered in the map either way. The map key is the control's Id, so a second control with the
    // same Id replaces the first entry.
    void AdviseBuiltInControl(const AutomationObject& control) override
    {
        EXPECT_EQ(S_OK, m_builtIns->Advise(control.Get()));
        m_interceptedControls[control.GetLong(L"Id")] = control;
    }
    void UnadviseBuiltInControl(const AutomationObject& control) override
    {
        // The mirror of AdviseBuiltInControl: the connection goes first, then the map entry with
        // the same Id, again even if the unadvise fails.
        EXPECT_EQ(S_OK, m_builtIns->Unadvise(control.Get()));
        m_interceptedControls.erase(control.GetLong(L"Id"));
    }
    void UnadviseAllBuiltInControls() override
    {
        m_builtIns->UnadviseAll();
        m_interceptedControls.clear();
    }
    // Fetched from the application object on each call and not cached, so a test sees the command
    // bars as the host has them at that moment.
    AutomationObject GetCommandBars() override { return GetApplication()->GetObjectModel().GetObject(L"CommandBars"); }
    IAddinConnector* GetConnector() override { return m_connector; }
    bool ShowSaveAsDialog() override { return true; }
    bool PromptSaveAs(const std::shared_ptr<EditorDocument>&, const FileStore&, bool) override { return true; }

    // The two counters read state inherited from the handler, so tests can check its bookkeeping
    // separately from what the host's controls or the sent messages show.
    size_t RegisteredButtons() const { return m_registeredControls.size(); }
    size_t TrackedDocuments() const { return m_documents.size(); }

    // Filled by ShowMessage in place of a message box, as caption, colon and text. This is why an
    // expected entry starts with "Lumivale: " before the sentence itself.
    std::vector<std::wstring> messages;
    // The Save As Unrelated prompt's scripted answer, and the names it was shown for.
    INT_PTR promptAnswer = IDC_SAVE_AS;
    std::vector<std::wstring> prompted;

protected:
    bool HasDocumentComparison() const override { return m_comparison; }
    void ShowMessage(const std::wstring& text, const std::wstring& caption) override { messages.push_back(caption + L": " + text); }
    // Answers at once from promptAnswer, so no dialog opens. Recording the document name first
    // lets a test tell "not asked" (prompted is empty) from "asked and answered Save As".
    INT_PTR AskSaveAsUnrelated(SaveAsUnrelatedPromptData& data) override
    {
        prompted.push_back(data.documentName);
        return promptAnswer;
    }

private:
    IAddinConnector* m_connector;
    bool m_comparison;
    // Created by a default member initializer, so each handler has its own sink and can drop its
    // built-in connections without touching those of another handler alive at the same time.
    ComObjectPtr<DispEventSink<TestHandler>> m_builtIns = MakeDispEventSink(kIID_CommandBarButtonEvents, *this, kBuiltInClicks);
};
const SinkEntry<TestHandler> TestHandler::kBuiltInClicks[1] = {OnEvent<&TestHandler::OnBuiltInClick>(1)};

using Items = std::vector<std::pair<std::wstring, std::wstring>>;

// A message of the Java application (kind, name, elements).
ConnMsgPtr Message(ConnMsgKind kind, const wchar_t* name, const Items& elements)
{
    // The smart pointer takes over the message at once, so it is released even if adding an
    // element throws.
    ConnMsgPtr message(Received(kind, name));
    if (!elements.empty())
        message->elements.reset(new ConnMsgElementList);
    // With no items the element list stays unset. The loop dereferences it, but then runs zero
    // times, so an empty description is a message without a list and not one with an empty list.
    for (const auto& e : elements) {
        std::unique_ptr<ConnMsgElement> element(new ConnMsgElement);
        element->Set(e.first.c_str(), e.first.size(), e.second.c_str(), e.second.size());
        message->elements->Append(std::move(element));
    }
    return message;
}

// Goes through the same parsing as a real reply: the items become message elements and
// ReadResponse turns them into a description. Tests can then call UpdateMenu directly, without the
// file name check that OnMessage makes.
MenuDescription Description(const Items& items)
{
    MenuDescription description;
    description.ReadResponse(*Message(RPY, L"menu", items));
    return description;
}

// The values are split by bars: place, command, two fields used for the picture, caption, tooltip,
// enabled, checked, kind. The number in the name gives the tag, so Item5 becomes "Lumivale.5".
// Nine items with one separator make eight buttons, and later tests count on that eight.
const Items kMenu = {
    {L"Item1", L"menu.vantor|track.untrack.file|||&Track this file|Track it|true|true|"},
    {L"Item2", L"menu.vantor||||||||SEPARATOR"},
    {L"Item3", L"menu.vantor|mode.a|||Mode &A|A|true|true|RADIO"},
    {L"Item4", L"menu.vantor|mode.b|||Mode &B|B|false|false|RADIO"},
    {L"Item5", L"toolbar.vantor|cmd.tool|x|101|&Tool|Tool tip|true|false|"},
    {L"Item6", L"menu.file|file.one|||File &One||true|false|"},
    {L"Item7", L"menu.file|file.two|||File &Two||true|false|"},
    {L"Item8", L"menu.vantor|show.compare|||&Compare||true|false|"},
    {L"Item9", L"toolbar.vantor|cmd.bad||999|&Bad||true|false|"},
};

// Messages are recorded as byte strings while paths and names in the tests are wide, so expected
// lines are converted before they are compared.
std::string Utf8(const std::wstring& text) { return EncodeUtf8(text.c_str(), text.size()); }

// Each test runs against one host, given by GetParam(). The base fixture supplies the fake host,
// its journal of calls and a folder for documents; this class adds the connector and the handler
// under test.
class VantorAddinUITest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // Connected before the handler exists, because without a connection menu requests send
        // nothing and the tests would have no messages to look at.
        connector.SetConnected(true);
        MakeHandler();
    }
    // The handler goes while the connector and the fake host it points to are still members of the
    // fixture, so its destructor can still unadvise.
    void TearDown() override { handler.reset(); }

    // The new handler is constructed before reset destroys the old one, so for a moment both exist
    // on the same application and connector. Only Word is given document comparison.
    void MakeHandler() { handler.reset(new TestHandler(application, &connector, GetParam().kind == fakeoffice::HostKind::Word)); }

    // Returns an empty object when no control has the tag. Tests use that both to assert that a
    // control exists and to assert that it is gone.
    AutomationObject Control(const std::wstring& tag) const
    {
        FakeObject* found = model->Bars().FindByTag(tag);
        return found ? AutomationObject(static_cast<IDispatch*>(found)) : AutomationObject();
    }
    std::vector<std::wstring> Captions(const AutomationObject& controls) const
    {
        std::vector<std::wstring> captions;
        // Office collections count from 1, so the loop runs up to and including Count. The
        // captions come out in display order, which the placement checks depend on.
        for (long i = 1; i <= controls.GetLong(L"Count"); ++i)
            captions.push_back(controls.Item(i).GetText(L"Caption"));
        return captions;
    }
    AutomationObject MenuBarControls() const { return application->GetMenuBar()->GetObjectModel().GetObject(L"Controls"); }
    AutomationObject FileMenuControls() const
    {
        // Neither the menu bar nor the "&File" control is checked here; both are expected to exist
        // in every host model the tests run on.
        return application->GetMenuBar()->FindControlByCaption(L"&File")->GetObjectModel().GetObject(L"Controls");
    }
    // Sent messages holding every one of the lines.
    int SentWith(std::initializer_list<std::string> lines) const
    {
        int n = 0;
        // Each message adds 0 or 1, however often it contains a line. The line break is part of
        // the search, so "ID:mode.a" does not match a message that has only "ID:mode.ab". The
        // order of the lines within the message does not matter.
        for (const std::string& sent : connector.Sent())
            n += std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return sent.find(l + "\r\n") != std::string::npos; });
        return n;
    }
    // Counts the click connections held by the button itself, so a double advise shows up as 2
    // even if the handler has registered the button once. The tag must exist, since the result is
    // dereferenced.
    size_t ButtonSinks(const std::wstring& tag) const { return model->Bars().FindByTag(tag)->ConnectionCount(fakeoffice::ButtonEventsIid()); }
    // Reduces the journal to the property writes on one control. An entry with
    // "Control(Lumivale.3).Enabled = False" comes back as "Enabled = False". The closing bracket
    // in the search keeps Lumivale.1 from also matching Lumivale.10.
    std::vector<std::wstring> PutsOn(const std::wstring& tag) const
    {
        std::vector<std::wstring> found;
        for (const std::wstring& put : Puts())
            if (put.find(L"Control(" + tag + L")") != std::wstring::npos)
                found.push_back(put.substr(put.find(L").") + 2));
        return found;
    }

    // Declared before the handler, so it is destroyed after it; the handler holds its address.
    RecordingConnector connector;
    std::unique_ptr<TestHandler> handler;
};

}  // namespace

TEST_P(VantorAddinUITest, MenuToolbarAndFileMenuBuiltFromADescription)
{
    // One call builds all three places. Everything checked below comes from this single
    // description.
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(kMenu)));

    // The popup goes directly before "&Window".
    EXPECT_EQ((std::vector<std::wstring>{L"&File", L"&Edit", L"&View", L"&Insert", L"F&ormat", L"&Tools", L"Lumiva&le", L"&Window",
                                         L"&Help"}),
              Captions(MenuBarControls()));
    const AutomationObject popup = handler->FindVantorMenu();
    ASSERT_TRUE(popup);
    EXPECT_EQ(L"Lumiva&le", popup.GetText(L"Tag"));
    EXPECT_TRUE(popup.GetBool(L"Enabled"));
    // The separator does not appear as a control of its own. It shows up as BeginGroup on the item
    // after it, Lumivale.3, which is checked in the table below.
    EXPECT_EQ((std::vector<std::wstring>{L"&Track this file", L"Mode &A", L"Mode &B", L"&Compare"}), Captions(popup.GetObject(L"Controls")));

    // File-menu items directly below "Save &As...", the later number first.
    const std::vector<std::wstring> file = Captions(FileMenuControls());
    const auto saveAs = std::find(file.begin(), file.end(), L"Save &As...");
    ASSERT_NE(file.end(), saveAs);
    // Makes sure two more captions follow before they are read, so a missing item fails the test
    // instead of reading past the end.
    ASSERT_LT(saveAs + 2, file.end());
    EXPECT_EQ(L"File &Two", *(saveAs + 1));
    EXPECT_EQ(L"File &One", *(saveAs + 2));

    const AutomationObject toolbar = handler->FindVantorToolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_TRUE(toolbar.GetBool(L"Visible"));
    EXPECT_EQ((std::vector<std::wstring>{L"&Tool", L"&Bad"}), Captions(toolbar.GetObject(L"Controls")));

    const struct {
        const wchar_t* tag;
        const wchar_t* parameter;
        bool enabled, beginGroup;
        long state, faceId;
    } rows[] = {
        {L"Lumivale.1", L"track.untrack.file", true, false, -1, 1},  // checked: pressed
        {L"Lumivale.3", L"mode.a", true, true, 0, 6082},             // after a separator; radio: face, button up
        {L"Lumivale.4", L"mode.b", false, false, 0, 6083},
        {L"Lumivale.6", L"file.one", true, false, 0, 1},
        {L"Lumivale.9", L"cmd.bad", true, false, 0, 1},  // a bitmap that cannot be loaded gives face 1
    };
    // The table covers the cases that differ: checked, after a separator, disabled radio, File
    // menu, and a picture that fails to load. The trace names the tag, so a failure in the shared
    // checks can be placed.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tag);
        const AutomationObject control = Control(row.tag);
        ASSERT_TRUE(control);
        EXPECT_EQ(row.parameter, control.GetText(L"Parameter"));
        EXPECT_EQ(row.enabled, control.GetBool(L"Enabled"));
        EXPECT_EQ(row.beginGroup, control.GetBool(L"BeginGroup"));
        EXPECT_EQ(row.state, control.GetLong(L"State"));
        EXPECT_EQ(row.faceId, control.GetLong(L"FaceId"));
        EXPECT_EQ(3, control.GetLong(L"Style"));
    }
    EXPECT_EQ(L"Track it", Control(L"Lumivale.1").GetText(L"TooltipText"));

    // The icon: a picture of the module's bitmap 101.
    const _variant_t picture = Control(L"Lumivale.5").Get(L"Picture");
    // A hard assertion, since pdispVal is only meaningful for this variant type and is
    // dereferenced in the next checks.
    ASSERT_EQ(VT_DISPATCH, picture.vt);
    ComPtr<IPictureDisp> asPicture;
    // The object must answer both as the automation picture that Office accepts for the property
    // and as the plain IPicture, which can tell what kind of picture it is.
    ASSERT_EQ(S_OK, picture.pdispVal->QueryInterface(IID_IPictureDisp, asPicture.PutVoid()));
    ComPtr<IPicture> bitmap;
    ASSERT_EQ(S_OK, picture.pdispVal->QueryInterface(IID_IPicture, bitmap.PutVoid()));
    SHORT type = 0;
    EXPECT_EQ(S_OK, bitmap->get_Type(&type));
    EXPECT_EQ(PICTYPE_BITMAP, type);

    // Word compares documents; the other hosts keep the comparison item hidden.
    const bool word = GetParam().kind == fakeoffice::HostKind::Word;
    EXPECT_EQ(word, Control(L"Lumivale.8").GetBool(L"Visible"));

    // Nine items less the separator. The comparison item counts too: in hosts without comparison
    // it is hidden, but still created and advised.
    EXPECT_EQ(8u, handler->RegisteredButtons());
    for (const wchar_t* tag : {L"Lumivale.1", L"Lumivale.3", L"Lumivale.5", L"Lumivale.6", L"Lumivale.9"})
        EXPECT_EQ(1u, ButtonSinks(tag)) << testing::PrintToString(std::wstring(tag));
}

TEST_P(VantorAddinUITest, ARepeatedDescriptionWritesOnlyWhatChanged)
{
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(kMenu)));
    // Drops the writes of the first build, so the journal holds only what the second, identical
    // description causes.
    journal->Clear();
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(kMenu)));
    // A loop over what was written, not a count: it also passes if nothing at all is written, but
    // fails on a write to any other control or property.
    for (const std::wstring& put : Puts())
        EXPECT_NE(std::wstring::npos, put.find(L"Control(Lumivale.5).Picture = "))
            << "only the picture, which cannot be compared, is set again: " << testing::PrintToString(put);
    EXPECT_FALSE(journal->Contains(L".Add(")) << "no control is made again";

    // Three kinds of change at once: Item1 gets a new caption and loses its check mark, Item3 is
    // disabled, and Item10 is new. The other items stay as they were.
    Items changed = kMenu;
    changed[0].second = L"menu.vantor|track.untrack.file|||&Untrack this file|Track it|true|false|";
    changed[2].second = L"menu.vantor|mode.a|||Mode &A|A|false|true|RADIO";
    changed.push_back({L"Item10", L"menu.vantor|added|||&Added||true|false|"});
    journal->Clear();
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(changed)));
    // The whole list is compared, so the unchanged tooltip and enabled state must not be written
    // again, and the caption must be written before the state.
    EXPECT_EQ((std::vector<std::wstring>{L"Caption = \"&Untrack this file\"", L"State = 0"}), PutsOn(L"Lumivale.1"));
    EXPECT_EQ((std::vector<std::wstring>{L"Enabled = False"}), PutsOn(L"Lumivale.3"));
    // Lumivale.5 is left out on purpose, because its picture is set on each update even when its
    // description is the same.
    for (const wchar_t* untouched : {L"Lumivale.4", L"Lumivale.6", L"Lumivale.7", L"Lumivale.8", L"Lumivale.9"})
        EXPECT_TRUE(PutsOn(untouched).empty()) << testing::PrintToString(std::wstring(untouched));
    ASSERT_TRUE(Control(L"Lumivale.10"));
    EXPECT_EQ(L"added", Control(L"Lumivale.10").GetText(L"Parameter"));

    // A number that no longer occurs leaves its control as it was.
    Items shorter(kMenu.begin(), kMenu.begin() + 4);
    // The first four items of kMenu put Item1 and Item3 back to their old values. Item10 is not
    // among them, and its control must survive with its caption.
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(shorter)));
    EXPECT_TRUE(Control(L"Lumivale.10"));
    EXPECT_EQ(L"&Added", Control(L"Lumivale.10").GetText(L"Caption"));
}

TEST_P(VantorAddinUITest, DisabledAndRemoved)
{
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(kMenu)));
    // False means the connection is still there. The add-in's menu and File menu items are
    // disabled, while the toolbar waits for OnDisconnect below.
    ASSERT_EQ(S_OK, handler->DisableVantorMenu(false));
    for (const wchar_t* tag : {L"Lumivale.1", L"Lumivale.3", L"Lumivale.6", L"Lumivale.7", L"Lumivale.8"})
        EXPECT_FALSE(Control(tag).GetBool(L"Enabled")) << testing::PrintToString(std::wstring(tag));
    EXPECT_TRUE(Control(L"Lumivale.5").GetBool(L"Enabled")) << "the toolbar only with the connection lost";
    EXPECT_TRUE(handler->FindVantorMenu().GetBool(L"Enabled")) << "the popup itself stays enabled";
    EXPECT_TRUE(FileMenuControls().Item(L"Save &As...").GetBool(L"Enabled")) << "the host's own items are left alone";

    handler->OnDisconnect();
    EXPECT_FALSE(Control(L"Lumivale.5").GetBool(L"Enabled"));

    // The fake buttons are collected before the removal, because afterwards they can no longer be
    // found by tag, and their connection counts are still needed.
    std::vector<FakeObject*> buttons;
    for (const auto& item : kMenu)
        if (FakeObject* button = model->Bars().FindByTag(L"Lumivale." + item.first.substr(4)))
            buttons.push_back(button);
    ASSERT_EQ(8u, buttons.size());
    ASSERT_EQ(S_OK, handler->RemoveVantorMenu());
    EXPECT_FALSE(handler->FindVantorMenu());
    EXPECT_FALSE(handler->FindVantorToolbar());
    for (const auto& item : kMenu)
        EXPECT_FALSE(Control(L"Lumivale." + item.first.substr(4)));
    EXPECT_TRUE(FileMenuControls().Item(L"Save &As..."));
    EXPECT_EQ(0u, handler->RegisteredButtons());
    for (FakeObject* button : buttons)
        EXPECT_EQ(0u, button->ConnectionCount(fakeoffice::ButtonEventsIid())) << "every button unadvised with its own cookie";
    // Removal can be repeated: with no popup, toolbar or button present it still succeeds.
    EXPECT_EQ(S_OK, handler->RemoveVantorMenu()) << "nothing left to remove";
}

TEST_P(VantorAddinUITest, ClicksSendMenuInvokeAndRefuseATrackingSwitchOnUnsavedEdits)
{
    const std::wstring path = File(L"Clicked");
    FakeObject* document = Saved(path);
    Items menu = kMenu;
    // OnMessage compares this name with the active document before it applies the items, so the
    // description has to carry the path of the document saved above.
    menu.push_back({L"FileName", path});
    handler->OnMessage(Message(RPY, L"menu", menu).get());
    ASSERT_TRUE(Control(L"Lumivale.3"));
    connector.ClearRecords();

    ASSERT_TRUE(model->Click(L"Lumivale.3"));
    // The path is sent in two parts, the folder as Root and the file name relative to it as File1,
    // not as one full path.
    EXPECT_EQ(1, SentWith({"Event:MenuInvoke", "ID:mode.a", "Root:" + Utf8(folder.Path()), "File1:" + Utf8(L"Clicked" + std::wstring(GetParam().extension))}));

    // A document with unsaved edits: tracking cannot be switched; the item was checked (tracking on).
    model->Edit(document, L"unsaved");
    connector.ClearRecords();
    // Whether the text says "turn off" or "turn on" follows from the item's check mark. Item1 is
    // checked in kMenu, so this click means turning tracking off.
    ASSERT_TRUE(model->Click(L"Lumivale.1"));
    ASSERT_EQ(1u, handler->messages.size());
    EXPECT_EQ(L"Lumivale: Lumivale v.2 cannot turn off tracking for this document because it contains unsaved edits. Please save "
              L"your changes and try again.",
              handler->messages.back());
    EXPECT_TRUE(connector.Sent().empty());

    // The same item without its check mark, so the next click means turning tracking on and must
    // be refused with the other wording.
    handler->OnMessage(
        Message(RPY, L"menu", {{L"FileName", path}, {L"Item1", L"menu.vantor|track.untrack.file|||&Track this file||true|false|"}}).get());
    ASSERT_TRUE(model->Click(L"Lumivale.1"));
    EXPECT_NE(std::wstring::npos, handler->messages.back().find(L"cannot turn on tracking"));
    EXPECT_TRUE(connector.Sent().empty());

    // Saving clears the unsaved edits, and the same click that was refused before now goes out as
    // MenuInvoke.
    model->Save(document);
    ASSERT_TRUE(model->Click(L"Lumivale.1"));
    EXPECT_EQ(1, SentWith({"Event:MenuInvoke", "ID:track.untrack.file"}));
}

TEST_P(VantorAddinUITest, MessagesOfTheJavaApplication)
{
    const std::wstring path = File(L"Active");
    Saved(path);
    // The whole path is raised to upper case, folder included, to check that the comparison with
    // the active document ignores case everywhere.
    std::wstring otherCase = path;
    std::transform(otherCase.begin(), otherCase.end(), otherCase.begin(), towupper);

    // A request named "Disconnect" is ignored altogether.
    handler->OnMessage(Message(REQ, L"Disconnect", {{L"FileName", path}, {L"Item1", L"menu.vantor|a|||&A||true|false|"}}).get());
    EXPECT_TRUE(connector.Sent().empty());
    EXPECT_FALSE(handler->FindVantorMenu());

    // Every other request is acknowledged first; a description for another file is dropped.
    handler->OnMessage(Message(REQ, L"menu7", {{L"FileName", folder / L"other.doc"}, {L"Item1", L"menu.vantor|a|||&A||true|false|"}}).get());
    // The acknowledgement repeats the request's name and goes out although the description itself
    // is then dropped.
    EXPECT_EQ((std::vector<std::string>{"RPY [menu7]\r\nEND\r\n"}), connector.Sent());
    EXPECT_FALSE(handler->FindVantorMenu());

    // The active document's path in other letter case is the same file.
    handler->OnMessage(Message(RPY, L"menu8", {{L"FileName", otherCase}, {L"Item1", L"menu.vantor|a|||&A||true|false|"}}).get());
    // Still the one acknowledgement from the earlier request; the records were not cleared in
    // between.
    EXPECT_EQ(1u, connector.Sent().size()) << "replies are not acknowledged";
    ASSERT_TRUE(Control(L"Lumivale.1"));
    EXPECT_EQ(1, handler->GetMenu().Size());

    // Without an active document only a description without "FileName" applies.
    model->Close(model->Active());
    // This path was accepted a moment ago. With the document closed it no longer matches anything,
    // so the caption stays "&A".
    handler->OnMessage(Message(RPY, L"menu9", {{L"FileName", path}, {L"Item1", L"menu.vantor|b|||&B||true|false|"}}).get());
    EXPECT_EQ(L"&A", Control(L"Lumivale.1").GetText(L"Caption"));
    handler->OnMessage(Message(RPY, L"menu10", {{L"Item1", L"menu.vantor|b|||&B||true|false|"}}).get());
    EXPECT_EQ(L"&B", Control(L"Lumivale.1").GetText(L"Caption"));
}

TEST_P(VantorAddinUITest, RequestMenuUpdate)
{
    // A menu has to exist first; otherwise there would be no items to show that the request
    // disables them.
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(kMenu)));
    Saved(File(L"Asked"));
    connector.ClearRecords();
    EXPECT_EQ(S_OK, handler->RequestMenuUpdate(false));
    EXPECT_EQ(1, SentWith({"Event:MenuShow", "MenuId:IntegrationMenu", "Root:" + Utf8(folder.Path()),
                           "File1:" + Utf8(L"Asked" + std::wstring(GetParam().extension))}));
    EXPECT_FALSE(Control(L"Lumivale.1").GetBool(L"Enabled")) << "disabled until the description comes";
    EXPECT_TRUE(Control(L"Lumivale.5").GetBool(L"Enabled"));

    connector.ClearRecords();
    // With true the request leaves out the document, although one is still active.
    EXPECT_EQ(S_OK, handler->RequestMenuUpdate(true));
    ASSERT_EQ(1u, connector.Sent().size());
    EXPECT_EQ(std::string::npos, connector.Sent()[0].find("Root:"));

    // A new document becomes the active one but has no path, so the request sent on connecting
    // must do without a File1 line.
    model->New();  // never saved: no file to ask for
    connector.ClearRecords();
    handler->OnConnect();
    ASSERT_EQ(1u, connector.Sent().size());
    EXPECT_EQ(std::string::npos, connector.Sent()[0].find("File1:"));

    connector.FailSends(true);
    // A failed send is reported to the caller as E_FAIL. Having no connection, as below, counts as
    // success with nothing sent.
    EXPECT_EQ(E_FAIL, handler->RequestMenuUpdate(false));
    connector.FailSends(false);
    connector.SetConnected(false);
    connector.ClearRecords();
    EXPECT_EQ(S_OK, handler->RequestMenuUpdate(false));
    EXPECT_TRUE(connector.Sent().empty()) << "nothing is sent without a connection";
}

TEST_P(VantorAddinUITest, ToolbarPlacement)
{
    // Standard and Formatting share row 2 at the top, side by side up to 750.
    const AutomationObject toolbar = handler->CreateVantorToolbar();
    EXPECT_EQ(2, toolbar.GetLong(L"RowIndex"));
    EXPECT_EQ(750, toolbar.GetLong(L"Left"));
    EXPECT_FALSE(toolbar.GetBool(L"Visible")) << "hidden until it has buttons";
    EXPECT_TRUE(journal->Contains(L"put CommandBar(Standard).Enabled = False")) << "the row is laid out anew";
    // A second call returns the toolbar that already exists, compared by object identity. That is
    // why each later case removes it before placing it anew.
    EXPECT_EQ(toolbar.Get(), handler->CreateVantorToolbar().Get());
    ASSERT_EQ(S_OK, handler->RemoveVantorMenu());

    // Without other toolbars on its side the toolbar goes below the menu bar, at left 0.
    for (const wchar_t* bar : {L"Standard", L"Formatting"})
        application->GetCommandBar(bar)->GetObjectModel().Put(L"Visible", false);
    const AutomationObject alone = handler->CreateVantorToolbar();
    EXPECT_EQ(2, alone.GetLong(L"RowIndex"));
    EXPECT_EQ(0, alone.GetLong(L"Left"));
    ASSERT_EQ(S_OK, handler->RemoveVantorMenu());
    // ... and to row 0 when the menu bar is docked on another side.
    application->GetMenuBar()->GetObjectModel().Put(L"Position", 2L);
    EXPECT_EQ(0, handler->CreateVantorToolbar().GetLong(L"RowIndex"));
    ASSERT_EQ(S_OK, handler->RemoveVantorMenu());
    // Puts the menu bar back to the top, so the preference check below starts from the usual
    // layout.
    application->GetMenuBar()->GetObjectModel().Put(L"Position", 1L);

    // With the refresh preference off nothing else is touched.
    testsupport::DataFolder data;
    // Written before the new handler is made, so the setting is in place whenever the handler
    // reads it. The data folder object stays in scope to the end of the test.
    ASSERT_TRUE(data.Write(L"user_prefs.properties", "pref.compatibility.toolbar-refresh=false\r\n"));
    MakeHandler();
    // Both bars are shown again, so there is a row that a refresh would touch. The journal is
    // cleared after this, since these writes name the same bars.
    for (const wchar_t* bar : {L"Standard", L"Formatting"})
        application->GetCommandBar(bar)->GetObjectModel().Put(L"Visible", true);
    journal->Clear();
    handler->CreateVantorToolbar();
    EXPECT_FALSE(journal->Contains(L"put CommandBar(Standard)"));
    EXPECT_FALSE(journal->Contains(L"put CommandBar(" + std::wstring(GetParam().menuBar) + L")"));

    // A description without toolbar items makes no toolbar; one that exists stays, hidden once empty.
    ASSERT_EQ(S_OK, handler->RemoveVantorMenu());
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description({{L"Item1", L"menu.vantor|a|||&A||true|false|"}})));
    EXPECT_FALSE(handler->FindVantorToolbar());
}

TEST_P(VantorAddinUITest, TrackedDocumentsOpenedRenamedAndClosed)
{
    const std::wstring path = File(L"Report");
    FakeObject* document = Saved(path);
    handler->TrackOpenedDocument(Wrap(document));
    const std::string opened = "Path:" + Utf8(path);
    EXPECT_EQ(1, SentWith({"Event:FileOpened", opened}));
    EXPECT_TRUE(handler->FindTrackedDocument(path));

    // Saved again under its own path: nothing new.
    model->Save(document);
    // RegisterDocumentPath is what follows a save: it compares the tracked documents with those
    // open in the host. Same document, same path, so the count of one message stands.
    handler->RegisterDocumentPath(path);
    EXPECT_EQ(1u, connector.Sent().size());

    // Renamed in letter case only: the same file for Windows. The record keeps the spelling that
    // went out with "FileOpened", and "FileClosed" carries it.
    std::wstring upper = path;
    // Only the part after the folder is raised to upper case, so folder and file differ in how
    // they are spelled compared with the record.
    std::transform(upper.begin() + folder.Path().size(), upper.end(), upper.begin() + folder.Path().size(), towupper);
    ASSERT_TRUE(model->SaveAs(document, upper));
    handler->RegisterDocumentPath(upper);
    EXPECT_EQ(1u, connector.Sent().size());
    EXPECT_TRUE(handler->FindTrackedDocument(upper));
    ASSERT_TRUE(model->Close(document));
    // The document is closed in the host, but the record is only dropped here, when its path is
    // reported and no open document has it.
    handler->RegisterDocumentPath(upper);
    EXPECT_EQ(1, SentWith({"Event:FileOpened", opened}));
    EXPECT_EQ(1, SentWith({"Event:FileClosed", opened}));
    EXPECT_EQ(2u, connector.Sent().size());
    EXPECT_EQ(0u, handler->TrackedDocuments());
    handler->RegisterDocumentPath(upper);
    EXPECT_EQ(2u, connector.Sent().size()) << "closed once";
}

TEST_P(VantorAddinUITest, SaveAsUnderANewNameAndIntoAnotherFormat)
{
    const std::wstring path = File(L"First");
    FakeObject* document = Saved(path);
    handler->TrackOpenedDocument(Wrap(document));
    // Built so that the last part of the test can see it disappear.
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(kMenu)));
    connector.ClearRecords();

    const std::wstring renamed = File(L"Second");
    ASSERT_TRUE(model->SaveAs(document, renamed));
    handler->RegisterDocumentPath(path);  // the old file's storage released first: still open under the new name
    handler->RegisterDocumentPath(renamed);
    EXPECT_EQ(1, SentWith({"Event:FileClosed", "Path:" + Utf8(path)}));
    EXPECT_EQ(1, SentWith({"Event:FileOpened", "Path:" + Utf8(renamed)}));
    // Exactly one close and one open: neither of the two calls repeats the other's message,
    // although both are about the same document.
    EXPECT_EQ(2u, connector.Sent().size());
    EXPECT_FALSE(handler->FindTrackedDocument(path));
    EXPECT_TRUE(handler->FindTrackedDocument(renamed));

    // Into another format: closed, not recorded again, and the add-in's menu goes.
    const std::wstring other = folder / L"Second.rtf";
    ASSERT_TRUE(model->SaveAs(document, other));
    // Cleared after the save and before the path is reported, so the single message counted below
    // comes from RegisterDocumentPath.
    connector.ClearRecords();
    handler->RegisterDocumentPath(other);
    EXPECT_EQ(1u, connector.Sent().size());
    EXPECT_EQ(1, SentWith({"Event:FileClosed", "Path:" + Utf8(renamed)}));
    EXPECT_EQ(0u, handler->TrackedDocuments());
    EXPECT_FALSE(handler->FindVantorMenu());
    EXPECT_FALSE(handler->FindVantorToolbar());
}

TEST_P(VantorAddinUITest, OnlyTrackableSavedDocumentsAreRecorded)
{
    // Both refusals are thrown as invalid_argument with the text of the failed condition, so a new
    // or embedded document never reaches the record.
    EXPECT_EQ("invalid_argument : !document->IsNew()", Thrown([&] { handler->TrackOpenedDocument(Wrap(model->New())); }));
    EXPECT_EQ("invalid_argument : !document->IsEmbedded()",
              Thrown([&] { handler->TrackOpenedDocument(Wrap(model->OpenEmbedded(L"Report.doc"))); }));

    // A document opened from a web address: no "FileOpened", so no "FileClosed" later.
    const fakeoffice::FakePtr web = fakeoffice::MakeFake(journal, L"Document(web)");
    const std::wstring url = L"http://server/a" + std::wstring(GetParam().extension);
    web->Value(L"Name", (L"a" + std::wstring(GetParam().extension)).c_str())
        .Value(L"Path", L"http://server")
        .Value(L"FullName", url.c_str())
        .Value(L"SaveFormat", 0L)
        .Value(L"Kind", 0L)
        .Value(L"FileFormat", -4143L)
        .AnswerAs(kIID_ExcelWorkbook)
        .AnswerAs(kIID_PowerPointPresentation)
        .Property(L"Container", [](fakeoffice::Call&) -> _variant_t { fakeoffice::Raise(E_FAIL, L"Not embedded"); });
    handler->TrackOpenedDocument(GetParam().document(static_cast<IDispatch*>(web.Get())));
    EXPECT_EQ(0u, handler->TrackedDocuments());
    // The close is looked up in the record. The address was never recorded, so there is nothing to
    // announce.
    handler->SendClosedForDocument(url);
    EXPECT_TRUE(connector.Sent().empty());
    web->Dispose();
}

TEST_P(VantorAddinUITest, DescriptionsForAnActiveDocumentThatCannotBeTracked)
{
    // Saved in another format: the menu key is empty, as without any document.
    const std::wstring other = folder / L"Notes.rtf";
    Saved(other);
    // The name equals the active document's path and is still refused, because what is compared is
    // the empty key and not the path.
    handler->OnMessage(Message(RPY, L"menu1", {{L"FileName", other}, {L"Item1", L"menu.vantor|a|||&A||true|false|"}}).get());
    EXPECT_FALSE(handler->FindVantorMenu());
    // An empty name equals the empty key, so this description is applied although a document is
    // active.
    handler->OnMessage(Message(RPY, L"menu2", {{L"FileName", L""}, {L"Item1", L"menu.vantor|a|||&A||true|false|"}}).get());
    EXPECT_TRUE(Control(L"Lumivale.1"));

    // A message of another kind is logged and read as a reply without "FileName".
    handler->OnMessage(Message(ERR, L"menu3", {{L"FileName", other}, {L"Item1", L"menu.vantor|b|||&B||true|false|"}}).get());
    EXPECT_EQ(L"&B", Control(L"Lumivale.1").GetText(L"Caption"));
    // Two replies and one message of another kind have come in, and none of them is acknowledged;
    // that is done for requests.
    EXPECT_TRUE(connector.Sent().empty());

    // A menu click without a trackable document sends no file.
    ASSERT_TRUE(model->Click(L"Lumivale.1"));
    ASSERT_EQ(1u, connector.Sent().size());
    EXPECT_EQ(std::string::npos, connector.Sent()[0].find("Root:"));
    EXPECT_EQ(std::string::npos, connector.Sent()[0].find("File1:"));
}

TEST_P(VantorAddinUITest, ComparisonItemAfterASeparator)
{
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description({{L"Item1", L"menu.vantor|a|||&A||true|false|"},
                                                     {L"Item2", L"menu.vantor||||||||SEPARATOR"},
                                                     {L"Item3", L"menu.vantor|show.compare|||&Compare||true|false|"}})));
    const bool word = GetParam().kind == fakeoffice::HostKind::Word;
    EXPECT_EQ(word, Control(L"Lumivale.3").GetBool(L"Visible"));
    EXPECT_EQ(word, Control(L"Lumivale.3").GetBool(L"BeginGroup")) << "hidden, it starts no group";
}

namespace {

// The host drops every click connection of the control (as when it resets its command bars).
void DropConnections(FakeObject* control)
{
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, static_cast<IDispatch*>(control)->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(fakeoffice::ButtonEventsIid(), point.Put()));
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(S_OK, point->EnumConnections(connections.Put()));
    std::vector<DWORD> cookies;
    CONNECTDATA data;
    // The cookies are gathered first and removed afterwards, so the list of connections does not
    // change while it is being enumerated.
    while (connections->Next(1, &data, nullptr) == S_OK) {
        cookies.push_back(data.dwCookie);
        // Next hands out each sink with a reference of its own, which would leak if it were not
        // given back.
        data.pUnk->Release();
    }
    // Without this, a button that was never advised would pass through unnoticed and the failure
    // expected later would have another cause.
    ASSERT_FALSE(cookies.empty());
    for (const DWORD cookie : cookies)
        EXPECT_EQ(S_OK, point->Unadvise(cookie));
}

// The failed check's whole text, as the catch-all of the entry point logs it.
template <class F>
void ExpectCheckFailure(F&& operation, const std::string& expression)
{
    // Catches runtime_error alone. Any other exception type leaves the helper and fails the test,
    // so the kind of error is checked along with its text.
    try {
        operation();
        ADD_FAILURE() << "no failure for " << expression;
    } catch (const std::runtime_error& e) {
        // The brackets in the expression are escaped before it goes into the pattern:
        // "SUCCEEDED(x)" becomes "SUCCEEDED\(x\)". The folder and line number are left open, while
        // the file name, the error type and the expression must match to the last character.
        EXPECT_TRUE(std::regex_match(e.what(), std::regex(R"(exception at .*VantorAddinUI\.cpp, line \d+ - runtime_error : )" +
                                                           std::regex_replace(expression, std::regex(R"([()])"), R"(\$&)"))))
            << e.what();
    }
}

const char kAdviseText[] = "SUCCEEDED(CommandBarButtonEvents::DispEventAdvise(pControl))";
const char kUnadviseText[] = "SUCCEEDED(CommandBarButtonEvents::DispEventUnadvise(pControl))";

}  // namespace

// The add-in's own buttons: an advise the host refuses is an error and records nothing; unadvising a
// button whose connection the host dropped is an error and forgets it; UnadviseAllMenuButtons
// unadvises every button (each with its own cookie) and deletes it for good, also past a failing
// one, whose error it throws at the end.
TEST_P(VantorAddinUITest, OwnButtonsAdvisedUnadvisedAndDeletedWithTheirFailures)
{
    // A bare fake with nothing but a tag offers no click events to connect to, so the advise is
    // refused.
    const fakeoffice::FakePtr plain = fakeoffice::MakeFake(journal, L"Control(plain)");
    plain->Value(L"Tag", L"Lumivale.77");
    ExpectCheckFailure([&] { handler->AdviseMenuButton(AutomationObject(static_cast<IDispatch*>(plain.Get()))); }, kAdviseText);
    EXPECT_EQ(0u, handler->RegisteredButtons());
    plain->Dispose();

    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(kMenu)));
    ASSERT_EQ(8u, handler->RegisteredButtons());
    DropConnections(model->Bars().FindByTag(L"Lumivale.3"));
    ExpectCheckFailure([&] { handler->UnadviseMenuButton(Control(L"Lumivale.3")); }, kUnadviseText);
    EXPECT_EQ(7u, handler->RegisteredButtons()) << "forgotten all the same";
    // The handler has already forgotten this button, so UnadviseAllMenuButtons would not delete
    // it.
    Control(L"Lumivale.3").Call(L"Delete", {false});  // as the menu code does after the unadvise

    std::vector<FakeObject*> buttons;
    for (const wchar_t* tag : {L"Lumivale.1", L"Lumivale.4", L"Lumivale.5", L"Lumivale.6", L"Lumivale.7", L"Lumivale.8", L"Lumivale.9"})
        buttons.push_back(model->Bars().FindByTag(tag));
    // Index 2 is Lumivale.5. It lies in the middle of the tags, and the loop below checks that the
    // buttons before and after it are still unadvised and deleted.
    DropConnections(buttons[2]);
    journal->Clear();
    ExpectCheckFailure([&] { handler->UnadviseAllMenuButtons(); }, kUnadviseText);
    EXPECT_EQ(0u, handler->RegisteredButtons());
    for (FakeObject* button : buttons) {
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(0u, button->ConnectionCount(fakeoffice::ButtonEventsIid())) << testing::PrintToString(button->Name());
        // False is the Temporary argument of Delete: the control is removed permanently and does
        // not return the next time the host starts.
        EXPECT_TRUE(journal->Contains(button->Name() + L".Delete(False)")) << "deleted for good: " << testing::PrintToString(button->Name());
    }
    for (const wchar_t* tag : {L"Lumivale.1", L"Lumivale.5", L"Lumivale.9"})
        EXPECT_FALSE(Control(tag)) << testing::PrintToString(std::wstring(tag));

    // Without a failure: built again, then every button goes.
    ASSERT_EQ(S_OK, handler->UpdateMenu(Description(kMenu)));
    ASSERT_EQ(8u, handler->RegisteredButtons());
    EXPECT_NO_THROW(handler->UnadviseAllMenuButtons());
    EXPECT_EQ(0u, handler->RegisteredButtons());
    for (const auto& item : kMenu) {
        if (item.second.find(L"SEPARATOR") == std::wstring::npos) {
            EXPECT_FALSE(Control(L"Lumivale." + item.first.substr(4))) << testing::PrintToString(item.first);
        }
    }
}

TEST_P(VantorAddinUITest, BuiltInControlsFoundById)
{
    const AutomationObject bars = handler->GetCommandBars();
    const AutomationObject saveAs = CVantorUIHandler::FindControlById(bars, 748);
    ASSERT_TRUE(saveAs);
    EXPECT_EQ(L"Save &As...", saveAs.GetText(L"Caption"));
    EXPECT_FALSE(CVantorUIHandler::FindControlById(bars, 99999));
    // Compares the pointers, not the captions: a search by id through all bars and a search by
    // caption in the File menu must reach the same control.
    EXPECT_EQ(saveAs.Get(), CVantorUIHandler::FindControlByCaption(FileMenuControls(), L"Save &As...").Get());
    EXPECT_FALSE(CVantorUIHandler::FindControlByParameter(FileMenuControls(), L"anything"));

}

TEST_P(VantorAddinUITest, SaveAsOnATrackedDocumentPromptsForSaveAsUnrelated)
{
    const std::wstring path = File(L"Prompted");
    FakeObject* fake = Saved(path);
    Items menu = kMenu;
    menu.push_back({L"FileName", path});
    // The Save As Unrelated answer works by clicking this item in the add-in's popup, so the
    // description must contain it.
    menu.push_back({L"Item10", L"menu.vantor|create.unrelated.document|||Save As &Unrelated...||true|false|"});
    handler->OnMessage(Message(RPY, L"menu", menu).get());

    // Not tracked: no prompt, the host's Save As runs.
    VARIANT_BOOL cancelDefault = VARIANT_FALSE;
    // Set before the untracked call, so that if the prompt were shown by mistake, cancelDefault
    // would change and a message would go out.
    handler->promptAnswer = IDC_SAVE_AS_UNRELATED;
    EXPECT_EQ(S_OK, handler->PromptSaveAsUnrelated(&cancelDefault));
    EXPECT_TRUE(handler->prompted.empty());
    EXPECT_EQ(VARIANT_FALSE, cancelDefault);

    // The version id "X" is the suffix of the other properties, so the bag holds names such as
    // "Lumivale DocumentId.X". MetadataVersion gets 1.2, the rest get 1.
    Properties bag;
    bag.SetProperty(keys::ExtendedVersionId, L"X");
    for (const wchar_t* key : {L"MetadataVersion", L"DocumentId", L"VersionId", L"SequenceNumber", L"AuthorId", L"MasterDocumentId"})
        bag.SetProperty(std::wstring(L"Lumivale ") + key + L".X", key == std::wstring(L"MetadataVersion") ? L"1.2" : L"1");
    Wrap(fake)->CopyMetadata(FileStore(bag), true);
    // A hard assertion: on an untracked document the prompt is skipped, and every row below would
    // fail without showing why.
    ASSERT_TRUE(Wrap(fake)->IsTracked());

    struct Row {
        const char* story;
        INT_PTR answer;
        VARIANT_BOOL cancelDefault;
        int invoked;
    };
    const Row rows[] = {
        {"Save As lets the host's Save As run", IDC_SAVE_AS, VARIANT_FALSE, 0},
        {"Cancel stops it", IDCANCEL, VARIANT_TRUE, 0},
        {"Save As Unrelated asks the Java application and stops it", IDC_SAVE_AS_UNRELATED, VARIANT_TRUE, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.story);
        connector.ClearRecords();
        handler->prompted.clear();
        handler->promptAnswer = row.answer;
        // Set back for each row, since the previous row may have left it at VARIANT_TRUE and the
        // Save As case expects it untouched.
        cancelDefault = VARIANT_FALSE;
        EXPECT_EQ(S_OK, handler->PromptSaveAsUnrelated(&cancelDefault));
        EXPECT_EQ(std::vector<std::wstring>{path}, handler->prompted);
        EXPECT_EQ(row.cancelDefault, cancelDefault);
        EXPECT_EQ(row.invoked, SentWith({"Event:MenuInvoke", "ID:create.unrelated.document",
                                         "File1:" + Utf8(L"Prompted" + std::wstring(GetParam().extension))}));
        // The total equals the expected number of MenuInvoke messages, so Save As and Cancel send
        // nothing at all, not even another event.
        EXPECT_EQ(static_cast<size_t>(row.invoked), connector.Sent().size());
    }

    // Without the add-in's popup the click finds no control and sends nothing; the host's Save As
    // is still stopped.
    ASSERT_EQ(S_OK, handler->RemoveVantorMenu());
    connector.ClearRecords();
    cancelDefault = VARIANT_FALSE;
    EXPECT_EQ(S_OK, handler->PromptSaveAsUnrelated(&cancelDefault));
    EXPECT_EQ(VARIANT_TRUE, cancelDefault);
    EXPECT_TRUE(connector.Sent().empty());
}

// Runs every test above once for each entry of kHosts, with HostName supplying the readable part
// of the test name.
INSTANTIATE_TEST_SUITE_P(Hosts, VantorAddinUITest, testing::ValuesIn(kHosts), HostName);
