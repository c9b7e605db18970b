// Received messages as property bags, the reply builders and the add-in events, over a recording
// connector; the document events read real compound files.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DocfileProperties.h"
#include "FileStore.h"
#include "PropertySetStorage.h"
#include "RecordingConnector.h"
#include "TestSupport.h"
#include "addinMessage.h"

using namespace lumivale;
using recording::Received;
using recording::RecordingConnector;
using recording::Wire;
using Names = std::vector<std::wstring>;

namespace {

// Keeps what follows the first " - ", so expectations can name the message text without the source
// line number that the prefix carries.
std::string Reason(const std::exception& e)
{
    const std::string what = e.what();
    return what.substr(what.find(" - ") + 3);
}

// A request as the connector delivers it, wrapped as the connector thread wraps it.
struct Request {
    RecordingConnector& connector;
    AddinMessage wrapper;
    // The connector must outlive the request, since both the reference kept here and the wrapper
    // point to it. Each test therefore declares its connector first.
    Request(RecordingConnector& c, recording::Elements elements)
        : connector(c), wrapper(&c, Received(REQ, L"VantorAddin7", elements))
    {
    }
    // This body runs before the wrapper member is destroyed, so the message is taken out of the
    // wrapper first and then freed once, by the connector.
    ~Request() { connector.FreeMessage(wrapper.ReleaseMessage(), true); }
};

std::string Utf8(const std::wstring& text) { return EncodeUtf8(text.c_str(), text.size()); }

}  // namespace

TEST(AddinMessage, DeletedPropertiesReadAsAbsent)
{
    RecordingConnector connector;
    // The repeated names differ on purpose: "Path" has two ordinary values, while "Twice" has the
    // deletion marker first and an ordinary value second. Together they show that the first
    // element of a name decides.
    Request r(connector, {{L"Command", L"SetMetadata"}, {L"Force", L"##DEL##"}, {L"Path", L"C:\\a.doc"},
                          {L"Path", L"C:\\b.doc"}, {L"Case", L"##del##"}, {L"Twice", L"##DEL##"}, {L"Twice", L"2"},
                          {L"Colon", L"a:b"}});
    const struct {
        const wchar_t* name;
        const wchar_t* value;  // null: an empty pointer
        // The raw read returns the marker itself where GetProperty returns an empty pointer:
        // "Force" gives "##DEL##" here and nothing there. Both match names by exact case, so
        // "path" finds nothing.
        const wchar_t* raw;    // GetElementValue
    } cases[] = {
        {L"Force", nullptr, L"##DEL##"},
        {L"Path", L"C:\\a.doc", L"C:\\a.doc"},
        {L"path", nullptr, nullptr},
        {L"Case", L"##del##", L"##del##"},  // the marker compares exactly
        {L"Twice", nullptr, L"##DEL##"},
        {L"Colon", L"a:b", L"a:b"},
        {L"Missing", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = r.wrapper.GetProperty(c.name);
        if (c.value) {
            ASSERT_TRUE(value);
            EXPECT_EQ(c.value, *value);
        } else {
            EXPECT_FALSE(value);
        }
        const wchar_t* raw = GetElementValue(&r.wrapper, c.name);
        // A null on either side becomes the text "<null>", so absent and present values are
        // compared as strings and no null pointer reaches a wstring constructor.
        EXPECT_EQ(c.raw ? std::wstring(c.raw) : L"<null>", raw ? std::wstring(raw) : L"<null>");
    }
    // Every name listed can be read; a repeated name is listed again.
    const Names names = *r.wrapper.GetPropertyNames();
    // "Force" and "Twice" are left out altogether: the later value "2" does not bring "Twice"
    // back. "Path" appears twice, though reading it gives "C:\a.doc" each time.
    EXPECT_EQ((Names{L"Command", L"Path", L"Path", L"Case", L"Colon"}), names);
    for (const std::wstring& name : names)
        EXPECT_TRUE(r.wrapper.GetProperty(name)) << Utf8(name);

    // Without a message there is nothing to read.
    const AddinMessage empty(&connector, nullptr);
    EXPECT_FALSE(empty.GetProperty(L"Path"));
    EXPECT_TRUE(empty.GetPropertyNames()->empty());
    EXPECT_EQ(nullptr, GetElementValue(&empty, L"Path"));
    EXPECT_EQ(nullptr, GetElementValue(nullptr, L"Path"));
}

TEST(AddinMessage, TrackingMetadataIsCopiedFromARequestWithoutDeletedValues)
{
    RecordingConnector connector;
    Request kept(connector, {{L"Lumivale ExtendedVersionId", L"X1"}});
    // The marker comes before X2, so a copy that skipped deleted elements and took the next one
    // would wrongly yield X2. The store must come out without an id.
    Request deleted(connector, {{L"Lumivale ExtendedVersionId", L"##DEL##"}, {L"Lumivale ExtendedVersionId", L"X2"}});
    const auto fromKept = FileStore(kept.wrapper).GetExtendedVersionId();
    ASSERT_TRUE(fromKept);
    EXPECT_EQ(L"X1", *fromKept);
    EXPECT_FALSE(FileStore(deleted.wrapper).GetExtendedVersionId());
}

TEST(AddinMessage, OnlyStringReadsAndWritesAreOffered)
{
    RecordingConnector connector;
    Request r(connector, {{L"Path", L"C:\\a.doc"}});
    // Each call is wrapped in a lambda so that its exception is raised inside the loop's try block
    // and not while the table is built.
    const std::function<void()> calls[] = {
        [&] { r.wrapper.GetDateTimeProperty(L"Path"); },
        [&] { r.wrapper.SetDateTimeProperty(L"Path", boost::posix_time::ptime()); },
        [&] { r.wrapper.RemoveProperty(L"Path"); },
        [&] { r.wrapper.HasProperty(L"Path"); },
    };
    for (const auto& call : calls) {
        try {
            call();
            // Reached only when the call returned normally. The failure is not fatal, so the
            // remaining calls are still checked.
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ("Not implemented", Reason(e));
            // A result of 0 means the text starts with this prefix. The line number after it is
            // left open, so edits to the source do not break the test.
            EXPECT_EQ(0u, std::string(e.what()).find("exception at addinMessage.cpp, line "));
        }
    }
}

TEST(Replies, CarryTheirElementsAndSkipWhatCannotBeSent)
{
    RecordingConnector connector;
    OutgoingMessage reply = CreateReply(&connector, RPY, L"VantorAddin7");
    // Of the elements added below, three reach the wire, in the order they were added. Empty and
    // null values are dropped without an error, through the property bag as well as through the
    // helper.
    AddElementIfNotEmpty(reply.get(), L"IsFileModified", L"True");
    AddElementIfNotEmpty(reply.get(), L"Empty", L"");
    AddElementIfNotEmpty(reply.get(), L"Null", nullptr);
    AddElementIfNotEmpty(reply.get(), L"Bad:Name", L"x");   // the connector would refuse these names
    AddElementIfNotEmpty(reply.get(), L"Bad\r\nName", L"x");
    reply->SetProperty(L"Set", L"by bag");
    reply->SetProperty(L"SetEmpty", L"");
    // Only characters that would break the line format are escaped in a value: CR becomes ~r, LF
    // becomes ~n and ~ becomes ~~. The colon and the bracket pass unchanged, so a:b]\r\n~ is sent
    // as a:b]~r~n~~.
    AddElementIfNotEmpty(reply.get(), L"Value", L"a:b]\r\n~");
    EXPECT_TRUE(SendReply(std::move(reply)));
    EXPECT_EQ((std::vector<std::string>{"RPY [VantorAddin7]\r\nIsFileModified:True\r\nSet:by bag\r\nValue:a:b]~r~n~~\r\nEND\r\n"}),
              connector.Sent());
}

TEST(Replies, ErrorRepliesCarryCategoryNumberAndText)
{
    // Category and number are sent whatever their sign, while ErrMsg is left out for both empty
    // and null text. The last number is the smallest int, written as a subtraction because
    // 2147483648 does not fit an int literal.
    const struct {
        int category;
        int number;
        const wchar_t* text;
        const char* wire;
    } cases[] = {
        {1, 500, L"File not found", "ERR [R]\r\nErrCat:1\r\nErrNum:500\r\nErrMsg:File not found\r\nEND\r\n"},
        {2, 501, L"", "ERR [R]\r\nErrCat:2\r\nErrNum:501\r\nEND\r\n"},
        {-1, -2147483647 - 1, nullptr, "ERR [R]\r\nErrCat:-1\r\nErrNum:-2147483648\r\nEND\r\n"},
    };
    for (const auto& c : cases) {
        // A new connector for each case keeps earlier replies out of Sent().
        RecordingConnector connector;
        EXPECT_TRUE(SendReply(CreateErrorReply(&connector, L"R", c.category, c.number, c.text)));
        EXPECT_EQ(std::vector<std::string>{c.wire}, connector.Sent());
    }
}

TEST(Replies, WhatIsNotSentIsFreedAndWhatCannotBeBuiltIsNotSent)
{
    RecordingConnector connector;
    {
        OutgoingMessage dropped = CreateReply(&connector, RPY, L"Dropped");
        AddElementIfNotEmpty(dropped.get(), L"A", L"1");
    }
    // Leaving the block destroyed the unsent reply, and its message was deleted with it.
    EXPECT_EQ(1, connector.Deleted());

    // An empty name: the connector builds nothing, and nothing goes out.
    OutgoingMessage unnamed = CreateReply(&connector, RPY, L"");
    // The reply object itself exists and only its message is null. Adding an element must tolerate
    // that, and sending must report false.
    EXPECT_EQ(nullptr, unnamed->Message());
    AddElementIfNotEmpty(unnamed.get(), L"A", L"1");
    EXPECT_FALSE(SendReply(std::move(unnamed)));

    // A refused send: the connector took the message all the same.
    connector.FailSends(true);
    EXPECT_FALSE(SendReply(CreateReply(&connector, RPY, L"Refused")));
    EXPECT_TRUE(connector.Sent().empty());
    // The count is still 1 from the dropped reply. A higher number would mean the sender had also
    // deleted a message that the connector already took over.
    EXPECT_EQ(1, connector.Deleted());

    // A received message is freed through its connector.
    { ReceivedMessage received(new AddinMessage(&connector, Received(REQ, L"Got"))); }
    EXPECT_EQ(Names{L"Got"}, connector.Freed());
}

TEST(Replies, VersionPropertiesFollowTheExtendedVersionId)
{
    PropertyList* list = NewPropertyList();
    ASSERT_TRUE(AddPropertyPair(list, L"Lumivale B", L"b"));
    ASSERT_TRUE(AddPropertyPair(list, L"Lumivale Empty", L""));
    ASSERT_TRUE(AddPropertyPair(list, L"Lumivale a:b", L"unsendable name"));
    // Added last, yet expected on the wire before "Lumivale B". The extended version id stands
    // ahead of both, and the empty value and the name with a colon are left out.
    ASSERT_TRUE(AddPropertyPair(list, L"Lumivale A", L"a"));
    RecordingConnector connector;
    const struct {
        const wchar_t* extended;
        const char* wire;
    } cases[] = {
        {L"X1", "RPY [R]\r\nLumivale ExtendedVersionId:X1\r\nLumivale A:a\r\nLumivale B:b\r\nEND\r\n"},
        {L"", "RPY [R]\r\nLumivale A:a\r\nLumivale B:b\r\nEND\r\n"},
    };
    for (const auto& c : cases) {
        // The connector is shared by the cases, so its records are cleared to leave one reply to
        // compare.
        connector.ClearRecords();
        HeapFreeIf(list->extendedVersionId);
        // The list owns this string. Clearing the pointer after the free keeps the list from
        // holding freed memory while the new copy is made.
        list->extendedVersionId = nullptr;
        ASSERT_TRUE(DupWideString(&list->extendedVersionId, c.extended));
        OutgoingMessage reply = CreateReply(&connector, RPY, L"R");
        AddVersionProperties(reply.get(), list);
        // A null list must add nothing; the expected text would show any extra line.
        AddVersionProperties(reply.get(), nullptr);
        SendReply(std::move(reply));
        EXPECT_EQ(std::vector<std::string>{c.wire}, connector.Sent());
    }
    FreePropertyList(list);
}

TEST(VantorEvent, EachObjectTakesTheNextNumberOfTheProcess)
{
    RecordingConnector connector;
    const VantorEvent first(&connector);
    const VantorEvent second(&connector);
    const VantorEvent third(&connector);
    // The starting number depends on how many events the process has made before, so it is read
    // from the first id. If that is vantor41, n is 41 and the next two must be vantor42 and
    // vantor43.
    const unsigned long n = std::stoul(first.Id().substr(6));
    EXPECT_EQ(L"vantor", first.Id().substr(0, 6));
    EXPECT_EQ(L"vantor" + std::to_wstring(n + 1), second.Id());
    EXPECT_EQ(L"vantor" + std::to_wstring(n + 2), third.Id());

    // Made on several threads at once, no two share a number.
    std::vector<std::vector<std::wstring>> ids(6);
    // Each thread appends only to its own vector, and the outer vector keeps its size while they
    // run, so the test needs no lock. The ids are read only after every thread is joined.
    std::vector<std::thread> threads;
    for (auto& mine : ids)
        threads.emplace_back([&connector, &mine] {
            for (int i = 0; i < 300; ++i)
                mine.push_back(VantorEvent(&connector).Id());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::wstring> distinct;
    for (const auto& mine : ids)
        distinct.insert(mine.begin(), mine.end());
    // The set drops duplicates, so a single shared number among the 6 * 300 = 1800 ids would make
    // it smaller.
    EXPECT_EQ(6u * 300u, distinct.size());

    try {
        VantorEvent none(nullptr);
        ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ("invalid_argument : connector", Reason(e));
    }
}

TEST(VantorEvent, TheEditorRegistersOnlyWhileConnected)
{
    RecordingConnector connector;
    // The return value is 0 here and again once connected, so it does not tell whether anything
    // was sent. Only the connector's records do.
    EXPECT_EQ(0, VantorEvent(&connector).sendEditorRegistorEvent(L"doc"));
    EXPECT_TRUE(connector.Sent().empty());
    EXPECT_EQ(0, connector.Deleted());  // nothing was even built

    connector.SetConnected(true);
    EXPECT_EQ(0, VantorEvent(&connector).sendEditorRegistorEvent(L"xls"));
    // Registration goes out under the fixed name "initial_exchange", unlike the document events,
    // which use the object's own id.
    EXPECT_EQ(std::vector<std::string>{"REQ [initial_exchange]\r\nEvent:EditorRegister\r\nEditorFor:xls\r\nEND\r\n"},
              connector.Sent());
}

class DocumentEvents : public testing::Test {
protected:
    void SetUp() override
    {
        // COM must be initialised on this thread before the tests create and read compound files.
        // TearDown balances the call.
        CoInitialize(nullptr);
        connector.SetConnected(true);
    }
    void TearDown() override { CoUninitialize(); }

    // A tracked .doc, with one custom property whose name the connector cannot send.
    std::wstring TrackedDocument()
    {
        const std::wstring path = folder / L"tracked.doc";
        IStorage* s = nullptr;
        EXPECT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | DocfileReadWriteMode, 0, &s));
        // Attach takes over the reference returned by StgCreateDocfile without adding another. The
        // storage is let go when the locals are destroyed on return, before a caller opens the
        // path.
        DocfileProperties bag(ComPtr<IStorage>::Attach(s));
        FileStore store(bag);
        store.StartTracking();
        store.Store(bag);
        bag.SetProperty(L"Lumivale Odd:Name", L"x");
        // A fixed time gives a predictable line: the event test looks for 2006-03-04T05:06:07
        // under "Lumivale TimeStamp".
        bag.SetDateTimeProperty(L"12", boost::posix_time::time_from_string("2006-03-04 05:06:07"));
        return path;
    }

    // The elements an event of the file should carry after "Event" and "Path".
    std::string TrackingLines(const std::wstring& path)
    {
        // The expected lines are read back from the file because the id is not known beforehand.
        // The loop keeps the list's order and applies the reply rules: names with a colon and
        // empty values are left out.
        PropertyList* list = nullptr;
        ReadDocumentVersionProperties(path.c_str(), &list);
        EXPECT_NE(nullptr, list);
        std::string lines = "Lumivale ExtendedVersionId:" + Utf8(list->extendedVersionId) + "\r\n";
        int unsendable = 0;
        for (const PropertyNode* n = list->first; n; n = n->next) {
            if (std::wstring(n->name).find(L':') != std::wstring::npos)
                ++unsendable;
            else if (*n->value)
                lines += Utf8(n->name) + ":" + Utf8(n->value) + "\r\n";
        }
        // Proves that the unsendable property really is in the file; otherwise its absence from
        // the events would show nothing.
        EXPECT_EQ(1, unsendable);
        FreePropertyList(list);
        return lines;
    }

    testsupport::TempFolder folder{L"events"};
    RecordingConnector connector;
};

TEST_F(DocumentEvents, CarryPathAndTrackingPropertiesUnderTheObjectsName)
{
    const std::wstring tracked = TrackedDocument();
    const std::wstring plain = folder / L"letter.doc";
    ASSERT_TRUE(testsupport::WriteBytes(plain, "{\\rtf1 hello}"));
    const std::string lines = TrackingLines(tracked);
    // Guards against an expectation that holds too little: were the time stamp missing from the
    // lines read back, comparing the events with them would prove less.
    ASSERT_NE(std::string::npos, lines.find("Lumivale TimeStamp:2006-03-04T05:06:07\r\n"));

    // One object sends all five events, so they share one name in the brackets.
    VantorEvent event(&connector);
    const std::string name = Utf8(event.Id());
    event.SendOpenedEvent(tracked);
    event.SendVersionedEvent(tracked.c_str(), false);
    // Only a true flag adds an element, PreventAdoption, after the tracking lines. With false the
    // event has no such line.
    event.SendVersionedEvent(tracked.c_str(), true);
    // This file has a .doc name but holds RTF text, so its event carries the path alone. The empty
    // path after it loses even the Path line, and the event is still sent.
    event.SendClosedEvent(plain);
    event.SendClosedEvent(L"");
    const std::string head = "REQ [" + name + "]\r\n";
    const std::string path = "Path:" + Utf8(tracked) + "\r\n";
    EXPECT_EQ((std::vector<std::string>{
                  head + "Event:FileOpened\r\n" + path + lines + "END\r\n",
                  head + "Event:FileVersioned\r\n" + path + lines + "END\r\n",
                  head + "Event:FileVersioned\r\n" + path + lines + "PreventAdoption:true\r\nEND\r\n",
                  head + "Event:FileClosed\r\nPath:" + Utf8(plain) + "\r\nEND\r\n",
                  head + "Event:FileClosed\r\nEND\r\n",
              }),
              connector.Sent());
}

TEST_F(DocumentEvents, AreBuiltButNotSentWhileDisconnected)
{
    connector.SetConnected(false);
    VantorEvent(&connector).SendOpenedEvent(TrackedDocument());
    EXPECT_TRUE(connector.Sent().empty());
    // The message was built and then deleted unsent, whereas editor registration while
    // disconnected builds none and leaves this count at 0.
    EXPECT_EQ(1, connector.Deleted());
}
