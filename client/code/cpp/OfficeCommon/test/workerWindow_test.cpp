// The worker window over the fake Word and a recording connector: every command's answers and
// error replies, the routing of messages and codes, the order of callbacks and messages within a
// tick, exceptions inside a tick, ticks nested inside a modal loop, and the stop flag.
#include <gtest/gtest.h>

#include <cwctype>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DocfileProperties.h"
#include "OfficeHosts.h"
#include "OfficeModel.h"
#include "Properties.h"
#include "RecordingConnector.h"
#include "TestSupport.h"
#include "UniqueResource.h"
#include "documentCommands.h"
#include "vantorThread.h"
#include "workerWindow.h"
#include "workerWindowTestSupport.h"

using namespace lumivale;
using fakeoffice::FakeObject;
using recording::RecordingConnector;
using workerwindow_test::PumpUntil;
using workerwindow_test::RecordingAddin;

namespace {

using Items = std::vector<std::pair<std::wstring, std::wstring>>;

// A message as the connector delivers it.
ConnMsg* Message(ConnMsgKind kind, const wchar_t* name, const Items& elements)
{
    ConnMsg* message = recording::Received(kind, name);
    // The list is made only when there is something to put in it, which is how the bare reply of
    // the routing test differs from one with elements.
    if (!elements.empty())
        message->elements.reset(new ConnMsgElementList);
    for (const auto& e : elements) {
        // The element is filled while the unique_ptr still owns it, then moved into the list.
        // Lengths are passed explicitly, without the terminating zero.
        std::unique_ptr<ConnMsgElement> element(new ConnMsgElement);
        element->Set(e.first.c_str(), e.first.size(), e.second.c_str(), e.second.size());
        message->elements->Append(std::move(element));
    }
    return message;
}

std::string Utf8(const std::wstring& text) { return Narrow(text); }

// A tracked version under the extended version id `id` with version id `version`.
Properties TrackedBag(const wchar_t* id, const wchar_t* version)
{
    Properties bag;
    // The suffix ties each property to its extended version id: "X" and "v1" give "Lumivale
    // VersionId.X" = "v1". The ExtendedVersionId key itself carries no suffix, and its value names
    // the suffix the others use.
    const std::wstring x = std::wstring(L".") + id;
    bag.SetProperty(keys::ExtendedVersionId, id);
    bag.SetProperty(L"Lumivale MetadataVersion" + x, L"1.2");
    bag.SetProperty(L"Lumivale DocumentId" + x, L"doc");
    bag.SetProperty(L"Lumivale VersionId" + x, version);
    bag.SetProperty(L"Lumivale SequenceNumber" + x, L"1");
    bag.SetProperty(L"Lumivale AuthorId" + x, L"anna");
    bag.SetProperty(L"Lumivale MasterDocumentId" + x, L"doc");
    return bag;
}

// The save detector's queue as the timer sees it: scripted work items.
class ScriptedWork : public PendingWork {
public:
    bool IsEmpty() const override { return items.empty(); }
    void RunFront() override
    {
        // Copied and popped before it runs, so an item that queues more work, runs a nested tick
        // or throws is already off the queue and cannot run twice. The queue must not be empty
        // here: front() of an empty deque is undefined.
        const std::function<void()> item = items.front();
        items.pop_front();
        item();
    }
    std::deque<std::function<void()>> items;
};

// Runs the worker window without its timer or thread. A test puts entries in the process-wide
// queue, calls Tick by hand, and reads what the recording connector sent and freed and what the
// add-in was asked. The window finds its collaborators through globals, so the constructor and
// StartHost point those at members of the fixture and the destructor clears them again.
class WorkerWindowTest : public testing::Test {
protected:
    WorkerWindowTest()
    {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        connector.SetConnected(true);
        // The lambda captures nothing, so it converts to the plain function pointer StartHost
        // takes. The return type is spelled out because make_shared would otherwise make it a
        // pointer to WordApplication, and the conversion would not compile.
        StartHost(fakeoffice::HostKind::Word, [](IDispatch* a) -> std::shared_ptr<IEditorApplication> {
            return std::make_shared<WordApplication>(a);
        }, WordCommandHost());
        // The window is given the address of a member, so the destructor must take it back before
        // the member dies.
        SetPendingWork(&work);
    }
    ~WorkerWindowTest() override
    {
        // The queue outlives the test. A test whose tick ended early can leave entries that point
        // at this fixture's connector, so they are taken out first, while the connector still
        // exists, and do not reach the next test.
        while (!g_uiMessageQueue.IsEmpty())
            TakeReceived(g_uiMessageQueue.Pop());
        // From here on the order matters: first the globals let go of the objects, then the add-in
        // and the application release the host, then the model ends, and COM is closed last.
        SetPendingWork(nullptr);
        SetCommandEventHandler(nullptr);
        g_uiHandler = nullptr;
        addin.reset();
        application.reset();
        model->Dispose();
        model.reset();
        ::CoUninitialize();
    }

    // The fake host of that kind with a new add-in over it (the one before is ended).
    void StartHost(fakeoffice::HostKind kind, std::shared_ptr<IEditorApplication> (*wrap)(IDispatch*), const CommandHost& host)
    {
        // The same order as in the destructor: the globals are cleared before the add-in they
        // point to is deleted, and the add-in goes before its host. On the first call, from the
        // constructor, there is nothing to end yet and model is null.
        g_uiHandler = nullptr;
        SetCommandEventHandler(nullptr);
        addin.reset();
        application.reset();
        if (model)
            model->Dispose();
        // The journal is shared by every host a test starts, so entries of an earlier host stay in
        // it until it is cleared.
        model.reset(new fakeoffice::OfficeModel(kind, journal, fakeoffice::HostSettings()));
        application = wrap(model->Application());
        addin.reset(new RecordingAddin(application, &connector));
        // The add-in is registered in two places, as the UI handler and as the receiver of events.
        // They are independent: the test of the codes clears the second and keeps the first.
        g_uiHandler = addin.get();
        SetCommandEventHandler(addin.get());
        SetCommandHost(host);
    }

    // The entry carries the connector along with the message, so the answer and the freeing end up
    // in the recording connector. It is handed over as a raw pointer; a tick or the destructor's
    // drain takes it out again.
    void Post(ConnMsg* message) { g_uiMessageQueue.PostReceived(new AddinMessage(&connector, message)); }
    void PostRequest(const wchar_t* name, const Items& elements) { Post(Message(REQ, name, elements)); }
    // Calls the tick directly on the test's thread, so everything it does is finished on return
    // and no message pump is needed.
    void Tick() { OnConnectorTimer(nullptr, 0, 0, 0); }
    // What one request brought back (wire forms of everything sent).
    std::vector<std::string> Ask(const wchar_t* name, const Items& elements)
    {
        // Cleared first, so that Sent() and Freed() afterwards speak of this request alone. A test
        // that counts messages over several ticks must use Post or PostRequest instead.
        connector.ClearRecords();
        PostRequest(name, elements);
        Tick();
        return connector.Sent();
    }

    // A document saved under the path through the host and left open, without unsaved changes.
    FakeObject* Saved(const std::wstring& path)
    {
        FakeObject* document = model->New();
        model->Edit(document, L"text of " + path);
        // EXPECT, not ASSERT: the ASSERT macros return from the function without a value and so do
        // not compile in one that returns a pointer.
        EXPECT_TRUE(model->SaveAs(document, path));
        return document;
    }
    std::shared_ptr<EditorDocument> Wrap(FakeObject* document) const
    {
        // A wrapper holds nothing the tests depend on; the state is in the fake document. A new
        // one can therefore be made for each look, and it sees what an earlier one wrote.
        return std::make_shared<WordDocument>(static_cast<IDispatch*>(document));
    }
    // A saved document carrying tracking metadata, recorded by the add-in.
    FakeObject* Tracked(const std::wstring& path, const wchar_t* id, const wchar_t* version)
    {
        FakeObject* document = Saved(path);
        // Copying the metadata changes the document, so it is saved again afterwards: the file
        // then holds the metadata and the document starts without unsaved changes. Tracking is a
        // separate last step; without it SetFileProperties answers error 501, as the Clean.doc row
        // of the table shows.
        Wrap(document)->CopyMetadata(FileStore(TrackedBag(id, version)), true);
        EXPECT_TRUE(model->Save(document));
        addin->TrackOpenedDocument(Wrap(document));
        return document;
    }

    testsupport::DataFolder data;
    testsupport::TempFolder folder{L"worker"};
    std::shared_ptr<fakeoffice::Journal> journal = std::make_shared<fakeoffice::Journal>();
    std::unique_ptr<fakeoffice::OfficeModel> model;
    std::shared_ptr<IEditorApplication> application;
    // Declared before the add-in, which keeps a raw pointer to it, as do the queued messages.
    // Members are destroyed in reverse order, so the connector outlasts the add-in.
    RecordingConnector connector;
    std::unique_ptr<RecordingAddin> addin;
    ScriptedWork work;
};

// Each element must bring its own line end: Rpy("r", "IsFileOpen:True\r\n") is "RPY
// [r]\r\nIsFileOpen:True\r\nEND\r\n", and without elements "RPY [r]\r\nEND\r\n".
std::string Rpy(const std::string& name, const std::string& elements = "") { return "RPY [" + name + "]\r\n" + elements + "END\r\n"; }
std::string Err(const std::string& name, int category, int number, const std::string& text)
{
    // Unlike Rpy, this adds the line ends itself, so the text is given without one. The element
    // order is part of the comparison, since the tests compare whole strings.
    return "ERR [" + name + "]\r\nErrCat:" + std::to_string(category) + "\r\nErrNum:" + std::to_string(number) +
           "\r\nErrMsg:" + text + "\r\nEND\r\n";
}

// ---- the commands

struct CommandCase {
    const char* sentence;
    const wchar_t* command;
    const wchar_t* path;  // a file of the fixture (below), nullptr: no "Path" element
    // An empty list means that no reply may be sent at all. That is not the same as {Rpy("r")}, a
    // reply that is sent but has no elements.
    std::vector<std::string> replies;
};

// Must stay above the table: objects of one source file are initialised in the order of their
// definitions, and the table copies this string while it is being built.
const std::string kMissingPath = "Missing required 'Path' element.";

// The fixture: Edited.doc open with unsaved changes, Clean.doc open and saved, ReadOnly.doc open
// read-only, Tracked.doc open and tracked by the add-in; Closed.doc exists but is not open.
const CommandCase kCommands[] = {
    {"IsFileOpen: an open document", L"IsFileOpen", L"Clean.doc", {Rpy("r", "IsFileOpen:True\r\n")}},
    {"IsFileOpen: a closed file", L"IsFileOpen", L"Closed.doc", {Rpy("r", "IsFileOpen:False\r\n")}},
    {"IsFileOpen: no path", L"IsFileOpen", nullptr, {Rpy("r", "IsFileOpen:False\r\n")}},
    {"IsFileWriteable: no path is not writeable", L"IsFileWriteable", nullptr, {Rpy("r", "IsFileWriteable:False\r\n")}},
    {"IsFileWriteable: a closed file is", L"IsFileWriteable", L"Closed.doc", {Rpy("r", "IsFileWriteable:True\r\n")}},
    {"IsFileWriteable: a read-only document is not", L"IsFileWriteable", L"ReadOnly.doc", {Rpy("r", "IsFileWriteable:False\r\n")}},
    {"IsFileWriteable: an open document is", L"IsFileWriteable", L"Clean.doc", {Rpy("r", "IsFileWriteable:True\r\n")}},
    {"IsFileModified: unsaved changes", L"IsFileModified", L"Edited.doc", {Rpy("r", "IsFileModified:True\r\n")}},
    {"IsFileModified: saved", L"IsFileModified", L"Clean.doc", {Rpy("r", "IsFileModified:False\r\n")}},
    {"IsFileModified: not open", L"IsFileModified", L"Closed.doc", {Rpy("r", "IsFileModified:False\r\n")}},
    {"IsFileModified: no path", L"IsFileModified", nullptr, {Rpy("r", "IsFileModified:False\r\n")}},
    {"GetFileProperties: no path", L"GetFileProperties", nullptr, {Err("r", 1, 500, kMissingPath)}},
    {"GetFileProperties: not open", L"GetFileProperties", L"Closed.doc",
     {Err("r", 2, 501, "Can't get properties -- the file is not open.")}},
    {"SetFileProperties: no path", L"SetFileProperties", nullptr, {Err("r", 1, 500, kMissingPath)}},
    {"SetFileProperties: open in Word but not tracked by the add-in", L"SetFileProperties", L"Clean.doc",
     {Err("r", 2, 501, "Can't set properties -- file is not open.")}},
    {"SetFileProperties: a tracked document is answered at once", L"SetFileProperties", L"Tracked.doc", {Rpy("r")}},
    {"AYT: the host's status", L"AYT", nullptr, {Rpy("r", "Status:Word Add-in is ready to rock and roll.\r\n")}},
    {"DoesFileHaveFocus: no path", L"DoesFileHaveFocus", nullptr, {Rpy("r", "DoesFileHaveFocus:False\r\n")}},
    {"DoesFileHaveFocus: another program has the foreground", L"DoesFileHaveFocus", L"Clean.doc",
     {Rpy("r", "DoesFileHaveFocus:False\r\n")}},
    {"GetFileWithFocus: another program has the foreground", L"GetFileWithFocus", nullptr, {Rpy("r")}},
    {"UpdateMenuForFile: the add-in answers, not the dispatcher", L"UpdateMenuForFile", L"Clean.doc", {}},
    {"a command in other letters is unknown", L"isfileopen", L"Clean.doc", {}},
    {"CompareFiles without a comparison handler is unknown", L"CompareFiles", L"Clean.doc", {}},
};

TEST_F(WorkerWindowTest, EveryCommandAnswersAsTheJavaApplicationExpects)
{
    const std::wstring closed = folder / L"Closed.doc";
    // Saving and then closing leaves a file on disk that the host does not have open, which is the
    // case the Closed.doc rows need.
    model->Close(Saved(closed));
    const std::wstring readOnly = folder / L"ReadOnly.doc";
    model->Close(Saved(readOnly));
    // The file was closed just above so that it can be opened a second time, now read-only.
    ASSERT_TRUE(model->Open(readOnly, true));
    model->Edit(Saved(folder / L"Edited.doc"), L" more");
    Saved(folder / L"Clean.doc");
    Tracked(folder / L"Tracked.doc", L"X", L"v1");
    // Checks the premise of two rows: Tracked.doc is known to the add-in, and Clean.doc, though
    // open in the host, is not.
    ASSERT_EQ(1u, addin->TrackedPaths().size());

    for (const CommandCase& c : kCommands) {
        Items elements = {{L"Command", c.command}};
        if (c.path)
            elements.push_back({L"Path", folder / c.path});
        // Rows share one fixture, so the calls of the row before are dropped; otherwise calls[0]
        // below could belong to another command.
        addin->calls.clear();
        EXPECT_EQ(c.replies, Ask(L"r", elements)) << c.sentence;
        EXPECT_EQ(std::vector<std::wstring>{L"r"}, connector.Freed()) << c.sentence << ": the request is freed once";
        // The add-in is given the whole request and sees its name, "r", while the dispatcher
        // itself sends nothing.
        if (std::wstring(c.command) == L"UpdateMenuForFile") {
            EXPECT_EQ(std::vector<std::wstring>{L"OnMessage r"}, addin->calls) << c.sentence;
        }
        // This holds for the row without a path too: the add-in is notified even when the request
        // then ends in an error reply.
        if (std::wstring(c.command) == L"SetFileProperties") {
            ASSERT_FALSE(addin->calls.empty());
            EXPECT_EQ(L"ApplicationSpecificNotify", addin->calls[0]) << c.sentence << ": before any check";
        }
    }
}

TEST_F(WorkerWindowTest, EachHostAnswersAYTWithItsOwnStatus)
{
    const std::pair<CommandHost, std::string> hosts[] = {
        {WordCommandHost(), "Word"}, {ExcelCommandHost(), "Excel"}, {PowerPointCommandHost(), "PowerPoint"}};
    for (const auto& host : hosts) {
        // Only the command host is exchanged; the application underneath stays the fake Word. The
        // status text therefore comes from the command host and not from the running application.
        SetCommandHost(host.first);
        EXPECT_EQ(std::vector<std::string>{Rpy("a", "Status:" + host.second + " Add-in is ready to rock and roll.\r\n")},
                  Ask(L"a", {{L"Command", L"AYT"}}));
    }
}

TEST_F(WorkerWindowTest, CompareFilesReachesTheWordProcessorsHandlerOnly)
{
    // Static so that the handler can reach it without capturing anything. It keeps its contents
    // when the test is repeated in one process, hence the clear.
    static std::vector<std::wstring> compared;
    compared.clear();
    CommandHost word = WordCommandHost();
    word.compareFiles = [](AddinMessage* request) { compared.push_back(request->Message()->GetName()); };
    SetCommandHost(word);
    // The dispatcher leaves the answer to the handler, and this one only records. An unknown
    // command is silent as well, so the recorded name is what proves the handler ran.
    EXPECT_TRUE(Ask(L"c", {{L"Command", L"CompareFiles"}}).empty());
    EXPECT_EQ(std::vector<std::wstring>{L"c"}, compared);
}

TEST_F(WorkerWindowTest, GetFilePropertiesSendsTheOpenDocumentsTrackingProperties)
{
    const std::wstring path = folder / L"Tracked.doc";
    FakeObject* document = Tracked(path, L"X", L"v1");
    const FILETIME saved = GetLastSaveFileTime(path);
    // A time of zero would mean there is no usable save time to compare with, and the stamp
    // expected below would be meaningless.
    ASSERT_TRUE(saved.dwLowDateTime || saved.dwHighDateTime);
    char stamp[25];
    FormatFileTime(saved, stamp, sizeof stamp);

    const std::vector<std::string> sent = Ask(L"g", {{L"Command", L"GetFileProperties"}, {L"Path", path}});
    ASSERT_EQ(1u, sent.size());
    const std::string& reply = sent[0];
    // Position 0 fixes the start of the reply: the path first, then the extended version id. The
    // properties after that are searched for anywhere, so their order is left open.
    EXPECT_EQ(0u, reply.find("RPY [g]\r\nPath:" + Utf8(path) + "\r\nLumivale ExtendedVersionId:X\r\n")) << reply;
    for (const char* line : {"Lumivale VersionId.X:v1\r\n", "Lumivale DocumentId.X:doc\r\n", "Lumivale AuthorId.X:anna\r\n"})
        EXPECT_NE(std::string::npos, reply.find(line)) << line << " in " << reply;
    EXPECT_NE(std::string::npos, reply.find(std::string("Lumivale TimeStamp:") + stamp + "\r\n")) << reply;
    EXPECT_FALSE(Wrap(document)->IsModified()) << "reading the properties leaves the document unchanged";
}

// "yyyy-mm-ddThh:mm:ss" of now in UTC, to the minute.
std::string NowToTheMinute()
{
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    char stamp[25];
    FormatFileTime(now, stamp, sizeof stamp);
    // The first 16 characters are "yyyy-mm-ddThh:mm"; the seconds are cut off because they may
    // change between two calls.
    return std::string(stamp).substr(0, 16);
}

std::vector<std::pair<std::wstring, std::wstring>> Pairs(const PropertyList* list)
{
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    // Keeps the order of the chain, in which the property added last comes first; the time stamp
    // check below depends on that.
    for (const PropertyNode* node = list->first; node; node = node->next)
        pairs.emplace_back(node->name, node->value);
    return pairs;
}

TEST_F(WorkerWindowTest, ReadVersionPropertiesOfNewUntrackedAndOddlyTypedDocuments)
{
    // Untracked: the record and nothing in it.
    FakeObject* plain = Saved(folder / L"Plain.doc");
    UniquePropertyList list = ReadVersionProperties(Wrap(plain)->GetObjectModel());
    ASSERT_TRUE(list);
    EXPECT_EQ(nullptr, list->extendedVersionId);
    EXPECT_EQ(nullptr, list->first);

    // A new document that is tracked: the time stamp is now (it has no file to ask).
    FakeObject* fresh = model->New();
    // The document has not been saved, so the metadata exists only in the open document and there
    // is no last save time on disk.
    Wrap(fresh)->CopyMetadata(FileStore(TrackedBag(L"N", L"v9")), true);
    const std::string minute = NowToTheMinute();
    list = ReadVersionProperties(Wrap(fresh)->GetObjectModel());
    ASSERT_TRUE(list && list->extendedVersionId);
    EXPECT_STREQ(L"N", list->extendedVersionId);
    const auto pairs = Pairs(list.get());
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(L"Lumivale TimeStamp", pairs.front().first) << "added last, so first in the chain";
    const std::string stamp = Narrow(pairs.front().second);
    // The clock is read before and after the properties, since the minute may turn in between.
    // With 10:04 before and a stamp of 10:05, the second reading matches.
    EXPECT_TRUE(stamp.substr(0, 16) == minute || stamp.substr(0, 16) == NowToTheMinute()) << stamp;

    // A "Lumivale " property stored as a number is sent as its text.
    const AutomationObject custom = Wrap(fresh)->GetObjectModel().GetObject(L"CustomDocumentProperties");
    // The arguments are those of Office's Add for document properties: name, link to content,
    // type, value and link source. The name has no version suffix, and the property is expected in
    // the list all the same.
    custom.Call(L"Add", {L"Lumivale Count", false, 1L, 42L, Missing()});
    list = ReadVersionProperties(Wrap(fresh)->GetObjectModel());
    bool found = false;
    for (const auto& pair : Pairs(list.get()))
        found = found || (pair.first == L"Lumivale Count" && pair.second == L"42");
    EXPECT_TRUE(found);
}

TEST_F(WorkerWindowTest, SetFilePropertiesAppliesForcesOrPromptsAfterItsReply)
{
    const std::wstring path = folder / L"Tracked.doc";
    FakeObject* document = Tracked(path, L"X", L"v1");
    // Reads from the document on each call, so it shows what the last request left behind. A
    // missing property becomes a visible word and not a dereferenced empty value.
    const auto versionOf = [&] {
        const auto value = Wrap(document)->GetProperty(L"Lumivale VersionId.X");
        return value ? *value : L"<absent>";
    };
    // Builds a complete set of metadata under the given id, with the switches of the case at the
    // end. The cases share one document and build on each other: the version is v1 at the start
    // and after the first request, v3 after the forced one, and still v3 after the last two.
    const auto request = [&](const wchar_t* version, const wchar_t* id, Items extra) {
        Items elements = {{L"Command", L"SetFileProperties"}, {L"Path", path}, {keys::ExtendedVersionId, id},
                          {L"Lumivale MetadataVersion." + std::wstring(id), L"1.2"},
                          {L"Lumivale DocumentId." + std::wstring(id), L"doc"},
                          {L"Lumivale VersionId." + std::wstring(id), version},
                          {L"Lumivale SequenceNumber." + std::wstring(id), L"2"},
                          {L"Lumivale AuthorId." + std::wstring(id), L"anna"},
                          {L"Lumivale MasterDocumentId." + std::wstring(id), L"doc"}};
        elements.insert(elements.end(), extra.begin(), extra.end());
        return Ask(L"s", elements);
    };

    // Another version id without force: answered, nothing applied, nothing saved.
    journal->Clear();
    EXPECT_EQ(std::vector<std::string>{Rpy("s")}, request(L"v2", L"Y", {}));
    EXPECT_EQ(L"v1", versionOf());
    EXPECT_FALSE(Wrap(document)->IsModified());

    // "TRUE" is true: the metadata is replaced and the host writes the file.
    EXPECT_EQ(std::vector<std::string>{Rpy("s")}, request(L"v3", L"X", {{L"Force", L"TRUE"}}));
    EXPECT_EQ(L"v3", versionOf());
    EXPECT_FALSE(Wrap(document)->IsModified()) << "saved";
    // Read from the file on disk and not from the open document, so a change that stayed in memory
    // would not pass.
    const auto written = DocfileProperties(path, true).GetProperty(L"Lumivale VersionId.X");
    EXPECT_EQ(L"v3", written ? *written : L"<absent>") << "written to the file";

    // A yes-word is not "true": same version, applied without a save.
    model->Edit(document, L" edit");
    EXPECT_EQ(std::vector<std::string>{Rpy("s")}, request(L"v3", L"X", {{L"Force", L"yes"}}));
    // The edit before the request had set the modified flag, and a save would have cleared it.
    // That it is still set shows that no save took place.
    EXPECT_TRUE(Wrap(document)->IsModified()) << "no save without force";

    // "PromptSaveAs": the add-in's prompt, with the received metadata, and nothing else.
    addin->calls.clear();
    EXPECT_EQ(std::vector<std::string>{Rpy("s")}, request(L"v4", L"X", {{L"Force", L"true"}, {L"PromptSaveAs", L"True"}}));
    // The recorded text shows that the prompt received the new version, v4, and the force flag.
    // The recording add-in does nothing with them, so the document must still say v3 below.
    EXPECT_EQ((std::vector<std::wstring>{L"ApplicationSpecificNotify", L"PromptSaveAs force v4"}), addin->calls);
    EXPECT_EQ(L"v3", versionOf());
}

TEST_F(WorkerWindowTest, PathsMatchThroughSubstitutedDrivesAndUncPathsDoNotFail)
{
    const std::wstring path = folder / L"Deep Report.doc";
    model->Edit(Saved(path), L" more");
    wchar_t letter = 0;
    // Takes the first letter from Q to Y that has no root directory, so a drive already in use is
    // not touched. If all are taken, the letter stays 0 and the test stops at the assertion.
    for (wchar_t c = L'Q'; c <= L'Y' && !letter; ++c) {
        const wchar_t root[] = {c, L':', L'\\', 0};
        if (::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            letter = c;
    }
    ASSERT_NE(0, letter);
    const wchar_t drive[] = {letter, L':', 0};
    // Maps the free letter to the test's folder, as the subst command does, so one file can be
    // reached by two different paths.
    ASSERT_TRUE(::DefineDosDeviceW(0, drive, folder.Path().c_str()));
    // Removes the mapping in its destructor, because a failed assertion returns early and the
    // drive would stay behind. The exact match flag together with the target removes this mapping
    // and not another one on the same letter.
    struct Undefine {
        const wchar_t* drive;
        const std::wstring& target;
        ~Undefine() { ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive, target.c_str()); }
    } undefine{drive, folder.Path()};

    // The request differs from the host's path twice, in the drive and in the case of the letters.
    // The document has unsaved changes, so "True" can only come from finding it; a document that
    // is not found is answered "False".
    EXPECT_EQ(std::vector<std::string>{Rpy("m", "IsFileModified:True\r\n")},
              Ask(L"m", {{L"Command", L"IsFileModified"}, {L"Path", std::wstring(drive) + L"\\deep report.doc"}}));
    // The file name equals that of the open document, but the folder does not. The answer must be
    // a plain "False", not an error or silence.
    EXPECT_EQ(std::vector<std::string>{Rpy("u", "IsFileOpen:False\r\n")},
              Ask(L"u", {{L"Command", L"IsFileOpen"}, {L"Path", L"\\\\nowhere\\share\\Deep Report.doc"}}));
}

// With a window of this process in front, the focus commands answer for the host's active
// document, in each host. Runs with a display (the foreground is the desktop's): see the ctest
// entry workerwindow_display_tests.
TEST_F(WorkerWindowTest, ForegroundFocusCommandsNameTheActiveDocument)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"FocusTestHost";
    ::RegisterClassW(&windowClass);
    // The class stays registered until the process ends. When the test is repeated, the second
    // registration fails, and the window is created from the existing class.
    const UniqueWindow window(::CreateWindowExW(0, L"FocusTestHost", L"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                                nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr));
    ASSERT_TRUE(window);
    ::SetForegroundWindow(window.get());
    // Windows may delay or refuse a request for the foreground, so the change is waited for. The
    // result of the wait is not used, as the next line checks the window itself.
    PumpUntil([&] { return ::GetForegroundWindow() == window.get(); }, 5000);
    ASSERT_EQ(window.get(), ::GetForegroundWindow()) << "this test needs a display";

    const struct {
        // Kind, wrapper and command host must belong together in each row; StartHost combines them
        // without checking.
        fakeoffice::HostKind kind;
        const char* name;
        const wchar_t* extension;
        std::shared_ptr<IEditorApplication> (*wrap)(IDispatch*);
        CommandHost host;
    } hosts[] = {
        {fakeoffice::HostKind::Word, "Word", L".doc", [](IDispatch* a) -> std::shared_ptr<IEditorApplication> {
             return std::make_shared<WordApplication>(a);
         }, WordCommandHost()},
        {fakeoffice::HostKind::Excel, "Excel", L".xls", [](IDispatch* a) -> std::shared_ptr<IEditorApplication> {
             return std::make_shared<ExcelApplication>(a);
         }, ExcelCommandHost()},
        {fakeoffice::HostKind::PowerPoint, "PowerPoint", L".ppt", [](IDispatch* a) -> std::shared_ptr<IEditorApplication> {
             return std::make_shared<PowerPointApplication>(a);
         }, PowerPointCommandHost()},
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.name);
        StartHost(host.kind, host.wrap, host.host);

        const std::wstring front = folder / (std::wstring(L"Front") + host.extension);
        const std::wstring behind = folder / (std::wstring(L"Behind") + host.extension);
        FakeObject* frontDocument = Saved(front);
        Saved(behind);
        // The other document was created after this one. Activating the first explicitly keeps the
        // answers from depending on which document the host makes active by itself.
        model->Activate(frontDocument);
        // Checked again for each host: if another program came to the front meanwhile, the
        // commands would answer as if nothing had the focus, and the failures below would mislead.
        ASSERT_EQ(window.get(), ::GetForegroundWindow()) << "another window took the foreground";
        std::wstring upper = front;
        for (wchar_t& c : upper)
            c = static_cast<wchar_t>(::towupper(c));

        EXPECT_EQ(std::vector<std::string>{Rpy("f", "DoesFileHaveFocus:True\r\n")},
                  Ask(L"f", {{L"Command", L"DoesFileHaveFocus"}, {L"Path", front}}));
        EXPECT_EQ(std::vector<std::string>{Rpy("f", "DoesFileHaveFocus:True\r\n")},
                  Ask(L"f", {{L"Command", L"DoesFileHaveFocus"}, {L"Path", upper}}))
            << "paths compare without regard to case";
        EXPECT_EQ(std::vector<std::string>{Rpy("f", "DoesFileHaveFocus:False\r\n")},
                  Ask(L"f", {{L"Command", L"DoesFileHaveFocus"}, {L"Path", behind}}))
            << "open, but not the active document";
        // Without a path the answer is "False" even while the host has the foreground.
        EXPECT_EQ(std::vector<std::string>{Rpy("f", "DoesFileHaveFocus:False\r\n")}, Ask(L"f", {{L"Command", L"DoesFileHaveFocus"}}));
        // The host's own spelling of the path comes back, not the upper case one that was asked
        // about before.
        EXPECT_EQ(std::vector<std::string>{Rpy("g", "GetFileWithFocus:" + Utf8(front) + "\r\n")},
                  Ask(L"g", {{L"Command", L"GetFileWithFocus"}}));

        // Every document closed: no active document, and nothing is named.
        model->Quit();
        EXPECT_EQ(std::vector<std::string>{Rpy("f", "DoesFileHaveFocus:False\r\n")},
                  Ask(L"f", {{L"Command", L"DoesFileHaveFocus"}, {L"Path", front}}));
        // A reply is still sent, only without the element, so the asker does not wait in vain.
        EXPECT_EQ(std::vector<std::string>{Rpy("g")}, Ask(L"g", {{L"Command", L"GetFileWithFocus"}}));
    }
}

TEST_F(WorkerWindowTest, EmbeddedWordApplicationOnlyWhenEveryDocumentIsEmbedded)
{
    // With no documents at all, "every document is embedded" would hold trivially; the expected
    // answer is still false.
    EXPECT_FALSE(IsEmbeddedWordApplication()) << "no document";
    model->OpenEmbedded(L"Container.doc");
    EXPECT_TRUE(IsEmbeddedWordApplication());
    Saved(folder / L"Plain.doc");
    EXPECT_FALSE(IsEmbeddedWordApplication());
}

TEST_F(WorkerWindowTest, ADocumentWhoseNameCannotBeReadIsSkipped)
{
    const std::wstring path = folder / L"Second.doc";
    FakeObject* first = Saved(folder / L"First.doc");
    Saved(path);
    // The unreadable document was created before the wanted one, so a search in that order meets
    // the failure first. Giving up there would leave the request without its "True".
    first->Fail(L"FullName", E_FAIL, L"busy", 1);
    EXPECT_EQ(std::vector<std::string>{Rpy("o", "IsFileOpen:True\r\n")}, Ask(L"o", {{L"Command", L"IsFileOpen"}, {L"Path", path}}));
}

// ---- routing, codes and the tick

TEST_F(WorkerWindowTest, MessagesWithoutCommandGoToTheAddinAndBareRepliesNowhere)
{
    connector.ClearRecords();
    Post(Message(RPY, L"bare", {}));
    Post(Message(RPY, L"menu", {{L"Item1", L"menu.vantor|x|||X||true|true|"}}));
    Tick();
    EXPECT_EQ(std::vector<std::wstring>{L"OnMessage menu"}, addin->calls);
    // Both messages are freed, in the order they were queued, although just one of them reached
    // the add-in.
    EXPECT_EQ((std::vector<std::wstring>{L"bare", L"menu"}), connector.Freed());
    EXPECT_TRUE(connector.Sent().empty());
}

TEST_F(WorkerWindowTest, CodesAnnounceDocumentsAndTellTheAddinOfTheConnection)
{
    const std::wstring path = folder / L"Open.doc";
    Saved(path);
    model->New();                       // new: not announced
    model->OpenEmbedded(L"Open.doc");   // embedded: not announced

    connector.ClearRecords();
    g_uiMessageQueue.Post(UiCodeRegistered, 0);
    Tick();
    EXPECT_EQ(std::vector<std::wstring>{path}, addin->TrackedPaths());
    ASSERT_EQ(1u, connector.Sent().size());
    EXPECT_NE(std::string::npos, connector.Sent()[0].find("Event:FileOpened\r\nPath:" + Utf8(path))) << connector.Sent()[0];
    // Registering announces the open documents but does not call OnConnect; the reconnect code
    // below does both.
    EXPECT_TRUE(addin->calls.empty());

    g_uiMessageQueue.Post(UiCodeReconnected, 0);
    g_uiMessageQueue.Post(UiCodeDisconnected, 0);
    // A code the window does not know must cause neither a call nor a message, and the counts
    // below would show either.
    g_uiMessageQueue.Post(4711, 0);
    Tick();
    EXPECT_EQ((std::vector<std::wstring>{L"OnConnect", L"OnDisconnect"}), addin->calls);
    // Nothing was cleared since the first tick, so the count runs on: one announcement for the
    // registration, one for the reconnect, and a third one below.
    EXPECT_EQ(2u, connector.Sent().size()) << "1026 announces the documents again";

    // Without a registered handler 1026 still announces; 1027 does nothing.
    SetCommandEventHandler(nullptr);
    addin->calls.clear();
    g_uiMessageQueue.Post(UiCodeReconnected, 0);
    g_uiMessageQueue.Post(UiCodeDisconnected, 0);
    Tick();
    EXPECT_TRUE(addin->calls.empty());
    EXPECT_EQ(3u, connector.Sent().size());
    EXPECT_TRUE(g_uiMessageQueue.IsEmpty());
}

TEST_F(WorkerWindowTest, CallbacksQueuedWhileAMessageIsHandledRunBeforeTheNextMessage)
{
    std::vector<std::wstring> order;
    work.items.push_back([&] { order.push_back(L"callback 1"); });
    addin->onMessage = [&] {
        // The number in the name is how many entries were there before. "callback 1" makes it 1
        // for message a, which then queues callback 2; that runs next, so message b finds three
        // entries and is "message 3". Had b come first, it would be "message 2".
        order.push_back(L"message " + std::to_wstring(order.size()));
        if (order.size() == 2)
            work.items.push_back([&] { order.push_back(L"callback 2"); });
    };
    Post(Message(RPY, L"a", {{L"x", L"1"}}));
    Post(Message(RPY, L"b", {{L"x", L"1"}}));
    Tick();
    EXPECT_EQ((std::vector<std::wstring>{L"callback 1", L"message 1", L"callback 2", L"message 3"}), order);
    EXPECT_TRUE(g_uiMessageQueue.IsEmpty());
    EXPECT_TRUE(work.IsEmpty());
}

TEST_F(WorkerWindowTest, AnExceptionInTheAddinEndsTheTickAndTheMessageIsFreed)
{
    int thrown = 0;
    addin->onMessage = [&] {
        // Throws for the first message only, so that the second tick can show the rest of the
        // queue being handled normally.
        if (thrown++ == 0)
            throw std::runtime_error("menu trouble");
    };
    connector.ClearRecords();
    Post(Message(RPY, L"a", {{L"x", L"1"}}));
    Post(Message(RPY, L"b", {{L"x", L"1"}}));
    Tick();
    EXPECT_EQ(std::vector<std::wstring>{L"a"}, connector.Freed()) << "freed although the handling threw";
    EXPECT_FALSE(g_uiMessageQueue.IsEmpty()) << "the rest waits for the next tick";
    Tick();
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), connector.Freed());
    // The add-in records a call before the hook throws, so a is listed, and listed once: a message
    // whose handling failed is not tried again.
    EXPECT_EQ((std::vector<std::wstring>{L"OnMessage a", L"OnMessage b"}), addin->calls);

    // A command handler that fails gets no reply, and the tick goes on with the next entry.
    FakeObject* document = Saved(folder / L"Busy.doc");
    // Makes the state of unsaved changes unreadable, which IsFileModified needs and IsFileOpen
    // does not. One of the two requests on the same document fails and the other succeeds.
    document->Fail(L"Saved", E_FAIL, L"busy");
    connector.ClearRecords();
    PostRequest(L"m", {{L"Command", L"IsFileModified"}, {L"Path", folder / L"Busy.doc"}});
    PostRequest(L"o", {{L"Command", L"IsFileOpen"}, {L"Path", folder / L"Busy.doc"}});
    Tick();
    EXPECT_EQ(std::vector<std::string>{Rpy("o", "IsFileOpen:True\r\n")}, connector.Sent());
    EXPECT_EQ((std::vector<std::wstring>{L"m", L"o"}), connector.Freed());
}

TEST_F(WorkerWindowTest, TicksNestInsideAModalLoopOfAHandler)
{
    // The first message runs a modal loop (as a Save As dialog does) in which the real timer fires:
    // the nested ticks handle what is queued behind it while it waits, its own message included
    // only once it is done.
    std::vector<std::wstring> freedInside;
    std::vector<std::wstring> callsInside;
    addin->onMessage = [&] {
        // The call is recorded before the hook runs, so the size is 1 only for message a. Without
        // this check b and c would each start a modal loop of their own.
        if (addin->calls.size() != 1)
            return;
        // A real timer is needed because the nested ticks must come out of the message pump. It is
        // ended with KillTimer, as StopConnectorTimer would also set the stop flag and drain the
        // queue.
        const UINT_PTR timer = StartConnectorTimer();
        // Two is as many as can be freed here: a is still being handled by this very function.
        PumpUntil([&] { return connector.Freed().size() >= 2; }, 3000);
        freedInside = connector.Freed();
        callsInside = addin->calls;
        ::KillTimer(nullptr, timer);
    };
    connector.ClearRecords();
    Post(Message(RPY, L"a", {{L"x", L"1"}}));
    Post(Message(RPY, L"b", {{L"x", L"1"}}));
    Post(Message(RPY, L"c", {{L"x", L"1"}}));
    Tick();
    EXPECT_EQ((std::vector<std::wstring>{L"b", L"c"}), freedInside) << "handled and freed inside the modal loop";
    EXPECT_EQ((std::vector<std::wstring>{L"OnMessage a", L"OnMessage b", L"OnMessage c"}), callsInside);
    EXPECT_EQ((std::vector<std::wstring>{L"b", L"c", L"a"}), connector.Freed()) << "each entry handled once";
    EXPECT_TRUE(g_uiMessageQueue.IsEmpty());
}

TEST_F(WorkerWindowTest, TheStopFlagHoldsTheTimerUntilTheAddinStartsAgain)
{
    const UINT_PTR timer = StartConnectorTimer();
    ASSERT_NE(0u, timer);
    // No messages are pumped between starting and stopping the timer, so it cannot fire. The
    // request is still queued at the stop, and the drain there is what answers and frees it.
    PostRequest(L"before", {{L"Command", L"AYT"}});
    connector.ClearRecords();
    StopConnectorTimer(timer);
    EXPECT_TRUE(IsConnectorTimerStopped());
    EXPECT_EQ(std::vector<std::wstring>{L"before"}, connector.Freed()) << "the shut-down drains once";

    PostRequest(L"after", {{L"Command", L"AYT"}});
    // Imitates a WM_TIMER that was already in the thread's queue when the timer was killed;
    // KillTimer does not remove such messages.
    VantorConnectorTimerProc(nullptr, WM_TIMER, timer, 0);
    EXPECT_FALSE(g_uiMessageQueue.IsEmpty()) << "a late tick leaves the queue alone";

    // Connected again (the COM Add-ins dialog): the timer works again.
    const UINT_PTR again = StartConnectorTimer();
    EXPECT_FALSE(IsConnectorTimerStopped());
    EXPECT_TRUE(PumpUntil([] { return g_uiMessageQueue.IsEmpty(); }, 2000));
    // One answer to "before" from the drain at the stop and one to "after" from the restarted
    // timer; the records were last cleared ahead of both.
    EXPECT_EQ(2u, connector.Sent().size());
    StopConnectorTimer(again);
}

}  // namespace
