// The fake Word, Excel and PowerPoint object models as an add-in sees them through the dispatch
// layer: documents, their files on disk, their property collections, command bars and events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AutomationObject.h"
#include "DispEventSink.h"
#include "DocfileProperties.h"
#include "OfficeIds.h"
#include "OfficeModel.h"
#include "TestSupport.h"

using namespace lumivale;
using fakeoffice::HostKind;
using fakeoffice::OfficeModel;

namespace {

// These overloads let AutomationObject::Query take either a plain IDispatch or a FakeObject. The
// second goes through the object's IDispatch base, which settles which IUnknown is handed over.
IUnknown* Unknown(IDispatch* object) { return object; }
IUnknown* Unknown(fakeoffice::FakeObject* object) { return static_cast<IDispatch*>(object); }

// What differs between the three hosts where the shared tests need it; each OfficeModelTest runs
// once per row of kHosts.
struct HostCase {
    HostKind kind;
    const wchar_t* name;
    IID appIid;
    IID eventsIid;
    DISPID beforeSave;
    // The application's property that returns the open documents; `active` below names the one for
    // the current document.
    const wchar_t* collection;
    const wchar_t* active;
    const wchar_t* extension;
    const wchar_t* temporary;  // how the saved temporary file begins
    const wchar_t* menuBar;
};

const HostCase kHosts[] = {
    {HostKind::Word, L"Word", kIID_WordApplication, kIID_WordApplicationEvents2, 8, L"Documents", L"ActiveDocument", L".doc", L"~WRL",
     L"Menu Bar"},
    {HostKind::Excel, L"Excel", kIID_ExcelApplication, kIID_ExcelAppEvents, 0x623, L"Workbooks", L"ActiveWorkbook", L".xls", L"",
     L"Worksheet Menu Bar"},
    {HostKind::PowerPoint, L"PowerPoint", kIID_PowerPointApplication, kIID_PowerPointEApplication, 2018, L"Presentations",
     L"ActivePresentation", L".ppt", L"PPT", L"Menu Bar"},
};

// The add-in side of the events: what arrived, and what it answers.
class Sink {
public:
    // The three save handlers differ because the hosts' events do: Word passes saveAsUI by
    // reference, Excel by value, and PowerPoint has no such argument. VARIANT_TRUE prints as -1
    // and VARIANT_FALSE as 0, so a plain save is noted as "save ui=0".
    void OnWordSave(IUnknown* doc, VARIANT_BOOL* saveAsUI, VARIANT_BOOL* cancel) { Saw(L"save ui=" + std::to_wstring(*saveAsUI), cancel); }
    void OnExcelSave(IUnknown* doc, VARIANT_BOOL saveAsUI, VARIANT_BOOL* cancel) { Saw(L"save ui=" + std::to_wstring(saveAsUI), cancel); }
    void OnPowerPointSave(IUnknown* doc, VARIANT_BOOL* cancel) { Saw(L"save", cancel); }
    void OnClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
    {
        // Reads the tag back from the control passed with the event, which shows that the control
        // itself arrived and can be called during the event.
        seen.push_back(L"click " + AutomationObject(control).GetText(L"Tag"));
        *cancelDefault = cancel ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // Where the save handlers meet: it notes the event and answers with the test's current choice.
    // The answer is written in both cases, so it does not depend on what the host put there
    // before.
    void Saw(const std::wstring& what, VARIANT_BOOL* cancelArg)
    {
        seen.push_back(what);
        *cancelArg = cancel ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // One table serves all three hosts, since their before-save events have different ids: 8,
    // 0x623 and 2018.
    static const SinkEntry<Sink> kEvents[];
    static const SinkEntry<Sink> kClicks[];
    std::vector<std::wstring> seen;
    // The answer to both save and click events; a test changes it between two attempts.
    bool cancel = false;
};
const SinkEntry<Sink> Sink::kEvents[] = {OnEvent<&Sink::OnWordSave>(8), OnEvent<&Sink::OnExcelSave>(0x623),
                                         OnEvent<&Sink::OnPowerPointSave>(2018)};
const SinkEntry<Sink> Sink::kClicks[] = {OnEvent<&Sink::OnClick>(1)};

// Runs one host model in the test's own process and talks to it as an add-in would, through `app`.
// User actions such as editing, clicking or answering a dialog go straight to `model`. The journal
// is shared with the model and records what it did.
class OfficeModelTest : public testing::TestWithParam<HostCase> {
protected:
    // COM is initialised on this thread before the model and its objects are made.
    OfficeModelTest()
    {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        journal = std::make_shared<fakeoffice::Journal>();
        model.reset(new OfficeModel(GetParam().kind, journal, fakeoffice::HostSettings()));
        // Asks for the host's own application interface, not just IDispatch, so a model that does
        // not offer that interface shows up here.
        app = AutomationObject::Query(Unknown(model->Application()), GetParam().appIid);
    }
    // Takes down in the reverse order: the sinks leave their event sources while these still
    // exist, then the model goes, then COM is released.
    ~OfficeModelTest() override
    {
        // Null in the tests that take no events; the same holds for `clicks`.
        if (events)
            events->UnadviseAll();
        if (clicks)
            clicks->UnadviseAll();
        model->Dispose();
        model.reset();
        ::CoUninitialize();
    }

    AutomationObject Documents() const { return app.GetObject(GetParam().collection); }
    AutomationObject ActiveDocument() const { return app.GetObject(GetParam().active); }
    // With the stem L"Report" in Word this is Report.doc in the test's temporary folder.
    std::wstring File(const wchar_t* stem) const { return folder / (stem + std::wstring(GetParam().extension)); }
    // A document saved to disk through the host, then closed.
    std::wstring MakeFile(const wchar_t* stem)
    {
        const std::wstring path = File(stem);
        fakeoffice::FakeObject* doc = model->New();
        // The path is part of the text, so files made from different stems differ in content.
        model->Edit(doc, L"text of " + path);
        EXPECT_TRUE(model->SaveAs(doc, path));
        EXPECT_TRUE(model->Close(doc));
        return path;
    }

    testsupport::TempFolder folder{L"fakeoffice"};
    std::shared_ptr<fakeoffice::Journal> journal;
    std::unique_ptr<OfficeModel> model;
    AutomationObject app;
    // Declared before the event sinks that call into it, so it is destroyed after them.
    Sink sink;
    ComObjectPtr<DispEventSink<Sink>> events, clicks;
};

TEST_P(OfficeModelTest, NewAndOpenedDocuments)
{
    const std::wstring path = MakeFile(L"Report");
    // MakeFile closed its document, so the collection starts out empty and the indexes below are
    // known.
    EXPECT_EQ(0, Documents().GetLong(L"Count"));
    model->New();
    model->Open(path, false);
    const AutomationObject docs = Documents();
    ASSERT_EQ(2, docs.GetLong(L"Count"));
    // Items count from 1 in the order in which the documents were made or opened.
    const AutomationObject fresh = docs.Item(1), opened = docs.Item(2);
    EXPECT_EQ(L"", fresh.GetText(L"Path"));
    EXPECT_EQ(fresh.GetText(L"Name"), fresh.GetText(L"FullName")) << "a new document's full name is its name";
    EXPECT_EQ(path, opened.GetText(L"FullName"));
    EXPECT_EQ(folder.Path(), opened.GetText(L"Path"));
    // Compares interface pointers: looking a document up by name must give the same object as by
    // index, and the document opened last is the active one.
    EXPECT_EQ(opened.Get(), docs.Item(opened.GetText(L"Name").c_str()).Get());
    EXPECT_EQ(opened.Get(), ActiveDocument().Get());
    EXPECT_TRUE(opened.GetBool(L"Saved"));
    EXPECT_FALSE(opened.GetBool(L"ReadOnly"));
    // A try block instead of EXPECT_THROW, because the error must also carry a description and not
    // just a code.
    try {
        opened.Get(L"Container");
        ADD_FAILURE() << "only an embedded document has a container";
    } catch (const _com_error& e) {
        EXPECT_NE(0, _bstr_t(e.Description()).length());
    }
    // The argument names the containing document, not a file to read: the embedded one has no
    // path, and its name ends in " in Report.doc".
    const AutomationObject embedded = AutomationObject::Query(Unknown(model->OpenEmbedded(L"Report.doc")), IID_IDispatch);
    EXPECT_TRUE(embedded.GetObject(L"Container"));
    EXPECT_EQ(L"", embedded.GetText(L"Path"));
    EXPECT_NE(std::wstring::npos, embedded.GetText(L"Name").find(L" in Report.doc"));
}

// Save writes a compound file through a temporary file in the document's folder, with the custom
// properties that the add-in wrote through the object model, in their types.
TEST_P(OfficeModelTest, SaveWritesTheCustomPropertiesIntoTheFile)
{
    const std::wstring path = MakeFile(L"Budget");
    const AutomationObject doc = AutomationObject::Query(Unknown(model->Open(path, false)), IID_IDispatch);
    const AutomationObject custom = AutomationObject::Query(doc.GetObject(L"CustomDocumentProperties").Get(), kIID_DocumentProperties);
    // The arguments are name, link to content, type and value. Type 4 goes with a text, 1 with a
    // number and 2 with a boolean; the refusal test gives type 1 a text and expects an error.
    custom.Call(L"Add", {L"Lumivale DocumentId", false, 4L, L"ABC"});
    custom.Call(L"Add", {L"Count", false, 1L, 42L});
    custom.Call(L"Add", {L"Flag", false, 2L, true});
    // Adding a property counts as a change to the document, even though its text was not edited.
    EXPECT_FALSE(doc.GetBool(L"Saved"));
    // MakeFile has already saved to this path. Without clearing, its line could be counted below
    // as well and the expected 1 would not hold.
    journal->Clear();
    doc.Call(L"Save");
    EXPECT_TRUE(doc.GetBool(L"Saved"));
    const auto saved = journal->Matching(L"saved " + path + L" through " + GetParam().temporary);
    EXPECT_EQ(1u, saved.size()) << "saved through a temporary file of the host's kind";
    // StgIsStorageFile answers S_OK only for a compound file.
    EXPECT_EQ(S_OK, ::StgIsStorageFile(path.c_str()));

    DocfileProperties file(path, true);  // the system's own reader of the saved file
    ASSERT_TRUE(file.GetProperty(L"Lumivale DocumentId"));
    EXPECT_EQ(L"ABC", *file.GetProperty(L"Lumivale DocumentId"));
    // Here a built-in property is asked for by its number; the object model's Item(7) further down
    // must give the same user name.
    ASSERT_TRUE(file.GetProperty(L"7"));
    EXPECT_EQ(L"Fake User", *file.GetProperty(L"7")) << "the last author is the host's user";

    // Closing and opening again makes the values come from the file, not from the document object
    // that was just written to.
    model->Close(model->Find(path));
    const AutomationObject again = AutomationObject::Query(Unknown(model->Open(path, false)), IID_IDispatch);
    const AutomationObject props = again.GetObject(L"CustomDocumentProperties");
    // The three properties added above, and nothing that the save put in on its own.
    EXPECT_EQ(3, props.GetLong(L"Count"));
    EXPECT_EQ(42, props.Item(L"Count").GetLong(L"Value"));
    EXPECT_EQ(1, props.Item(L"Count").GetLong(L"Type"));
    EXPECT_TRUE(props.Item(L"flag").GetBool(L"Value")) << "names are found without regard to case";
    EXPECT_EQ(L"Fake User", again.GetObject(L"BuiltInDocumentProperties").Item(7).GetText(L"Value"));
}

// Refused requests must surface as COM errors, and they must leave the collection as it was.
TEST_P(OfficeModelTest, PropertyCollectionRefusals)
{
    const AutomationObject doc = AutomationObject::Query(Unknown(model->New()), IID_IDispatch);
    const AutomationObject custom = doc.GetObject(L"CustomDocumentProperties");
    custom.Call(L"Add", {L"Text", false, 4L, L"a"});
    std::vector<std::wstring> names;
    // Returning true asks for the next item; the whole collection is walked to show that it holds
    // just the one property.
    custom.ForEach([&](const _variant_t& p) {
        names.push_back(AutomationObject::FromVariant(p).GetText(L"Name"));
        return true;
    });
    EXPECT_EQ(std::vector<std::wstring>{L"Text"}, names);
    // The calls are kept as functions so that each runs inside its own EXPECT_THROW. The order
    // matters: the duplicate needs "Text" to be there still, and the last row deletes it.
    struct Row {
        const char* what;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"a missing property", [&] { custom.Item(L"Missing"); }},
        {"a second property of the same name", [&] { custom.Call(L"Add", {L"TEXT", false, 4L, L"b"}); }},
        {"a number property given a text", [&] { custom.Call(L"Add", {L"N", false, 1L, L"many"}); }},
        {"a built-in property never set", [&] { doc.GetObject(L"BuiltInDocumentProperties").Item(10).Get(L"Value"); }},
        {"a deleted property", [&] {
             // Keeps a reference across the Delete, so it is the stale object that is asked for
             // its value.
             const AutomationObject text = custom.Item(L"Text");
             text.Call(L"Delete");
             text.Get(L"Value");
         }},
    };
    for (const Row& row : rows)
        EXPECT_THROW(row.call(), _com_error) << row.what;
    // Zero shows two things: the last row's Delete took effect, and neither of the refused Adds
    // left a property behind.
    EXPECT_EQ(0, custom.GetLong(L"Count"));
}

TEST_P(OfficeModelTest, BeforeSaveEventsCanCancelTheSave)
{
    const std::wstring path = MakeFile(L"Plan");
    events = MakeDispEventSink(GetParam().eventsIid, sink, Sink::kEvents);
    // Advised only after MakeFile, so the save that made the file is not among the events counted
    // below.
    ASSERT_EQ(S_OK, events->Advise(app.Get()));
    const DWORD cookie = events->CookieFor(app.Get());
    EXPECT_NE(1u, cookie);
    EXPECT_NE(256u, cookie);
    fakeoffice::FakeObject* doc = model->Open(path, false);
    model->Edit(doc, L"changed");
    // Taken after the edit and before any save, so it is the content that a cancelled save has to
    // preserve.
    const std::string before = testsupport::ReadBytes(path);
    sink.cancel = true;
    EXPECT_FALSE(model->Save(doc));
    EXPECT_EQ(before, testsupport::ReadBytes(path)) << "a cancelled save leaves the file alone";
    sink.cancel = false;
    EXPECT_TRUE(model->Save(doc));
    EXPECT_NE(before, testsupport::ReadBytes(path));
    const std::wstring expected = GetParam().kind == HostKind::PowerPoint ? L"save" : L"save ui=0";
    // Two entries, one for each attempt: the cancelled save raised the event just as the completed
    // one did.
    EXPECT_EQ((std::vector<std::wstring>{expected, expected}), sink.seen);
    model->Close(doc);
    EXPECT_TRUE(journal->Contains(L"closed " + path));
}

TEST_P(OfficeModelTest, ClosedDocumentsAreDisconnected)
{
    const AutomationObject doc = AutomationObject::Query(Unknown(model->New()), IID_IDispatch);
    // PowerPoint's Close takes no arguments. The other two are given false for saving changes, so
    // that no question about saving comes up.
    doc.Call(L"Close", GetParam().kind == HostKind::PowerPoint ? AutomationObject::Args{} : AutomationObject::Args{false});
    try {
        doc.GetText(L"Name");
        ADD_FAILURE() << "a closed document answered";
    } catch (const _com_error& e) {
        // The add-in's reference outlives the document, and calls through it must fail with this
        // code, the one COM uses for an object cut off from its clients.
        EXPECT_EQ(RPC_E_DISCONNECTED, e.Error());
    }
    EXPECT_EQ(0, Documents().GetLong(L"Count"));
}

// The host holds an open document's file (others may not write it) until the close, letting go of
// it only for the moment of a save.
TEST_P(OfficeModelTest, AnOpenDocumentsFileIsHeldUntilItsClose)
{
    const std::wstring path = MakeFile(L"Held");
    // Tries to open the file for writing while sharing both reading and writing, so a refusal
    // comes from the other holder's terms and not from this call's. The handle is closed at once,
    // or the probe itself would be in the way of the host's save.
    const auto writable = [&] {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        ::CloseHandle(file);
        return true;
    };
    // Checks the starting point: nothing holds the file after MakeFile, so the later refusal is
    // down to the open document.
    ASSERT_TRUE(writable());
    fakeoffice::FakeObject* doc = model->Open(path, false);
    EXPECT_FALSE(writable()) << "held while open";
    model->Edit(doc, L" more");
    ASSERT_TRUE(model->Save(doc));
    EXPECT_FALSE(writable()) << "held again after the save";
    ASSERT_TRUE(model->Close(doc));
    EXPECT_TRUE(writable()) << "let go at the close";
}

TEST_P(OfficeModelTest, CommandBarsAndTheirControls)
{
    const AutomationObject bars = app.GetObject(L"CommandBars");
    const AutomationObject menu = bars.Item(GetParam().menuBar);
    // The menu bar is the first bar, so looking it up by index and by name must give the same
    // object.
    EXPECT_EQ(menu.Get(), bars.Item(1).Get());
    const AutomationObject controls = menu.GetObject(L"Controls");
    const long count = controls.GetLong(L"Count");
    AutomationObject window;
    // Returning false stops the walk. An empty AutomationObject tests as false, so this goes on
    // until "&Window" has been found.
    controls.ForEach([&](const _variant_t& c) {
        const AutomationObject control = AutomationObject::FromVariant(c);
        if (control.GetText(L"Caption") == L"&Window")
            window = control;
        return !window;
    });
    ASSERT_TRUE(window);
    const long windowIndex = window.GetLong(L"Index");
    // Adds a popup in front of the Window menu. If Window was at 8, the popup gets 8 and Window
    // moves to 9. The last argument, true, marks the control as temporary.
    const AutomationObject popup = AutomationObject::FromVariant(controls.Call(L"Add", {10L, Missing(), L"Lumiva&le", windowIndex, true}));
    EXPECT_EQ(windowIndex, popup.GetLong(L"Index"));
    EXPECT_EQ(windowIndex + 1, window.GetLong(L"Index")) << "Before moves the later controls";
    EXPECT_EQ(count + 1, controls.GetLong(L"Count"));
    const AutomationObject item = AutomationObject::FromVariant(popup.GetObject(L"Controls").Call(L"Add", {1L}));
    item.Put(L"Tag", L"Lumivale.1");
    // FindControl takes type, id and tag in that order, so the tag goes third and the id, 748
    // below, second. It must return the very control that was tagged.
    EXPECT_EQ(item.Get(), AutomationObject::FromVariant(bars.Call(L"FindControl", {Missing(), Missing(), L"Lumivale.1"})).Get());
    EXPECT_TRUE(AutomationObject::FromVariant(bars.Call(L"FindControl", {Missing(), 748L})));
    EXPECT_FALSE(AutomationObject::FromVariant(bars.Call(L"FindControl", {Missing(), 99999L}))) << "absent: Nothing";
    // The bar now has count + 1 controls, so a Before of count + 5 points past its end and is
    // refused.
    EXPECT_THROW(controls.Call(L"Add", {1L, Missing(), Missing(), count + 5}), _com_error);
    EXPECT_FALSE(AutomationObject::FromVariant(item.Get(L"Picture"))) << "Nothing until a picture is set";
    EXPECT_THROW(item.Put(L"Picture", L"101"), _com_error) << "a picture object only";

    clicks = MakeDispEventSink(kIID_CommandBarButtonEvents, sink, Sink::kClicks);
    ASSERT_EQ(S_OK, clicks->Advise(item.Get()));
    // Clicks by tag. The event has been handled when Click returns, so `seen` can be checked right
    // away.
    EXPECT_TRUE(model->Click(L"Lumivale.1"));
    EXPECT_EQ(std::vector<std::wstring>{L"click Lumivale.1"}, sink.seen);
    // The sink is taken off while the control still exists, since the Delete that follows cuts the
    // control off.
    ASSERT_EQ(S_OK, clicks->Unadvise(item.Get()));
    item.Call(L"Delete", {false});
    // Click returns false when no control matches the tag; the reference still held to the deleted
    // control raises an error.
    EXPECT_FALSE(model->Click(L"Lumivale.1"));
    EXPECT_THROW(item.GetText(L"Tag"), _com_error);
    EXPECT_THROW(menu.Call(L"Delete"), _com_error) << "built-in bars stay";

    const AutomationObject toolbar = AutomationObject::FromVariant(bars.Call(L"Add", {L"Lumivale Toolbar", 1L, Missing(), true}));
    // A new toolbar starts hidden until someone sets Visible.
    EXPECT_FALSE(toolbar.GetBool(L"Visible"));
    EXPECT_THROW(bars.Call(L"Add", {L"Lumivale Toolbar"}), _com_error) << "one bar per name";
    toolbar.Call(L"Delete");
    EXPECT_THROW(bars.Item(L"Lumivale Toolbar"), _com_error);
}

// A click on a built-in control runs its command unless an add-in set CancelDefault.
TEST_P(OfficeModelTest, InterceptedBuiltInCommands)
{
    const std::wstring path = MakeFile(L"Memo");
    // Gives the Save As command an active document to work on.
    model->Open(path, false);
    const AutomationObject saveAs = AutomationObject::FromVariant(app.GetObject(L"CommandBars").Call(L"FindControl", {Missing(), 748L}));
    clicks = MakeDispEventSink(kIID_CommandBarButtonEvents, sink, Sink::kClicks);
    ASSERT_EQ(S_OK, clicks->Advise(saveAs.Get()));
    sink.cancel = true;
    // The answer to the dialog is left in advance. The cancelled click does not use it up, so the
    // second click saves to it without a new answer.
    model->AnswerSaveAs(File(L"Copy"));
    // True although the command was cancelled: the result tells that the control was found, not
    // that its command ran.
    EXPECT_TRUE(model->Click(L"748"));
    EXPECT_FALSE(testsupport::FileExists(File(L"Copy")));
    sink.cancel = false;
    EXPECT_TRUE(model->Click(L"748"));
    EXPECT_TRUE(testsupport::FileExists(File(L"Copy")));
    // After a Save As the open document goes by its new file.
    EXPECT_EQ(File(L"Copy"), ActiveDocument().GetText(L"FullName"));
}

// The host's name becomes the end of the test's name, such as Word; _bstr_t converts it from wide
// to narrow characters.
INSTANTIATE_TEST_SUITE_P(Hosts, OfficeModelTest, testing::ValuesIn(kHosts),
                         [](const testing::TestParamInfo<HostCase>& info) { return std::string(_bstr_t(info.param.name)); });

// What only one host does.
class HostQuirksTest : public testing::Test {
protected:
    // Each test makes its model as a local variable, so the model is gone before the destructor
    // releases COM.
    HostQuirksTest() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~HostQuirksTest() override { ::CoUninitialize(); }
    std::shared_ptr<fakeoffice::Journal> journal = std::make_shared<fakeoffice::Journal>();
};

TEST_F(HostQuirksTest, ExcelMarksAWorkbookChangedWhenItsPropertiesAreRead)
{
    OfficeModel excel(HostKind::Excel, journal, fakeoffice::HostSettings());
    // The 0 is the locale for the calls made through this wrapper; the journal check for "[lcid
    // 0]" below relies on it.
    const AutomationObject book = AutomationObject::Query(Unknown(excel.New()), kIID_ExcelWorkbook, 0);
    book.Put(L"Saved", true);
    // The result is dropped on purpose: the reading alone must turn Saved from true to false.
    book.GetObject(L"CustomDocumentProperties");
    EXPECT_FALSE(book.GetBool(L"Saved"));
    // With 1, one setting of Saved is lost: the first Put leaves it false and the second one
    // holds.
    excel.KeepDirty(excel.Active(), 1);
    book.Put(L"Saved", true);
    EXPECT_FALSE(book.GetBool(L"Saved")) << "the first reset does not hold";
    book.Put(L"Saved", true);
    EXPECT_TRUE(book.GetBool(L"Saved"));
    EXPECT_EQ(-4143, book.GetLong(L"FileFormat"));
    EXPECT_TRUE(journal->Contains(L"[lcid 0]")) << "the workbook's calls carry the locale they were made with";
    EXPECT_TRUE(AutomationObject(excel.Application()).GetObject(L"ActiveWorkbook"));
    excel.Dispose();
}

// A user's edit in Excel fires SheetChange with the workbook's sheet (its Parent the workbook) and
// the changed range.
class SheetChangeSink {
public:
    void OnSheetChange(IDispatch* sheet, IDispatch* target)
    {
        // Follows the sheet's Parent during the event and keeps a reference to the workbook, for
        // the test to compare afterwards.
        parent = AutomationObject(sheet).GetObject(L"Parent");
        address = AutomationObject(target).GetText(L"Address");
    }
    static const SinkEntry<SheetChangeSink> kEvents[];
    AutomationObject parent;
    std::wstring address;
};
const SinkEntry<SheetChangeSink> SheetChangeSink::kEvents[] = {OnEvent<&SheetChangeSink::OnSheetChange>(0x61C)};

TEST_F(HostQuirksTest, ExcelTellsOfTheUsersEdits)
{
    OfficeModel excel(HostKind::Excel, journal, fakeoffice::HostSettings());
    fakeoffice::FakeObject* book = excel.New();
    SheetChangeSink seen;
    const ComObjectPtr<DispEventSink<SheetChangeSink>> events = MakeDispEventSink(kIID_ExcelAppEvents, seen, SheetChangeSink::kEvents);
    ASSERT_EQ(S_OK, events->Advise(excel.Application()));
    // Both fields of `seen` are filled by the time Edit returns, as the event is raised within the
    // call.
    excel.Edit(book, L"42");
    // Compares object identity: the sheet's parent must be the workbook itself and not another
    // object that describes it.
    EXPECT_EQ(static_cast<IDispatch*>(book), seen.parent.Get());
    EXPECT_EQ(L"$A$1", seen.address);
    // Lets go of the workbook reference before the model is disposed.
    seen.parent = AutomationObject();
    events->UnadviseAll();
    excel.Dispose();
}

// PowerPoint's Send To saves the presentation for the mail when the script says so; otherwise the
// mail is cancelled and nothing is saved.
TEST_F(HostQuirksTest, PowerPointSavesForTheMailOfASendTo)
{
    testsupport::TempFolder folder{L"fakeoffice"};
    OfficeModel powerPoint(HostKind::PowerPoint, journal, fakeoffice::HostSettings());
    fakeoffice::FakeObject* show = powerPoint.New();
    const std::wstring path = folder / L"Mail.ppt";
    // Gives the presentation a file and the name Mail.ppt, which the journal lines below are
    // matched against.
    ASSERT_TRUE(powerPoint.SaveAs(show, path));
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save);
        // The SaveAs above and a previous round may have left lines with the same text, so each
        // round starts with an empty journal.
        journal->Clear();
        // Leaves a change to be saved; without one the two answers could not be told apart by a
        // save.
        powerPoint.Edit(show, L" more");
        powerPoint.AnswerSend(save);
        EXPECT_TRUE(powerPoint.Click(L"2188"));
        EXPECT_EQ(save, journal->Contains(L"saved " + path));
        EXPECT_EQ(!save, journal->Contains(L"mail of Mail.ppt cancelled"));
    }
    powerPoint.Dispose();
}

TEST_F(HostQuirksTest, PowerPointReportsThreeStateBooleans)
{
    OfficeModel powerPoint(HostKind::PowerPoint, journal, fakeoffice::HostSettings());
    const AutomationObject show = AutomationObject::Query(Unknown(powerPoint.New()), kIID_PowerPointPresentation);
    // Read as a number, because PowerPoint's flags are not plain booleans: -1 stands for true and
    // 0 for false. A new presentation counts as saved.
    EXPECT_EQ(-1, show.GetLong(L"Saved"));
    show.Put(L"Saved", 0L);
    EXPECT_EQ(0, show.GetLong(L"Saved"));
    EXPECT_EQ(0, show.GetLong(L"ReadOnly"));
    powerPoint.Dispose();
}

TEST_F(HostQuirksTest, WordDocumentFormatsAndTheApplicationsOwnObjects)
{
    testsupport::TempFolder folder(L"fakeword");
    const std::wstring rtf = folder / L"Letter.rtf";
    ASSERT_TRUE(testsupport::WriteBytes(rtf, "{\\rtf1 plain}"));
    OfficeModel word(HostKind::Word, journal, fakeoffice::HostSettings());
    const AutomationObject app = AutomationObject::Query(Unknown(word.Application()), kIID_WordApplication);
    // Has to come before the Open below, while Word still has no document.
    EXPECT_THROW(app.GetObject(L"ActiveDocument"), _com_error) << "Word raises when no document is open";
    const AutomationObject letter = AutomationObject::Query(Unknown(word.Open(rtf, false)), IID_IDispatch);
    // Word's own document format is 0, so a file opened as RTF must report something else.
    EXPECT_NE(0, letter.GetLong(L"SaveFormat"));
    EXPECT_EQ(0, letter.GetLong(L"Kind"));
    app.GetObject(L"Options").Put(L"AllowFastSave", false);
    EXPECT_FALSE(app.GetObject(L"Options").GetBool(L"AllowFastSave"));
    const AutomationObject normal = app.GetObject(L"NormalTemplate");
    // The value is an object, so it is set by reference; reading it back must give the same
    // object.
    app.PutRef(L"CustomizationContext", normal.Get());
    EXPECT_EQ(normal.Get(), app.GetObject(L"CustomizationContext").Get());
    word.AnswerSaveAs(L"");
    EXPECT_EQ(0, static_cast<long>(app.GetObject(L"Dialogs").Item(84).Call(L"Show")));
    word.AnswerSaveAs(folder / L"Letter.doc");
    // Show returns -1 once the dialog has saved the document and 0 when it ended without saving.
    // After the -1 the active document carries the new name.
    EXPECT_EQ(-1, static_cast<long>(app.GetObject(L"Dialogs").Item(84).Call(L"Show")));
    EXPECT_EQ(folder / L"Letter.doc", app.GetObject(L"ActiveDocument").GetText(L"FullName"));
    word.Dispose();
}

}  // namespace
