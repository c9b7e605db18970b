// The menu exchange: descriptions read from the Java application's messages, and the "MenuShow"
// and "MenuInvoke" messages built and sent through a (recording) connector.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "RecordingConnector.h"
#include "menu.h"

using namespace lumivale;
using recording::Received;
using recording::RecordingConnector;

namespace {

// One line per item: "<number>:<parent>|<id>|<spare>|<bitmap>|<caption>|<tooltip>|<E>|<C>|<kind> <tag>"
// with E and C as "+" or "-".
std::vector<std::wstring> Render(const MenuDescription& d)
{
    // Items() iterates in number order, not in message order, so the expected lines in the tests
    // are sorted by item number.
    std::vector<std::wstring> lines;
    for (const auto& entry : d.Items()) {
        const MenuItem& i = entry.second;
        lines.push_back(std::to_wstring(entry.first) + L":" + i.parent + L"|" + i.id + L"|" + i.spare + L"|" + i.bitmap +
                        L"|" + i.caption + L"|" + i.tooltip + L"|" + (i.enabled ? L"+" : L"-") + L"|" +
                        (i.checked ? L"+" : L"-") + L"|" + i.kind + L" " + i.tag);
    }
    return lines;
}

std::unique_ptr<ConnMsg> Message(recording::Elements elements)
{
    // The unique_ptr owns the message and deletes it when the test's variable goes away; parsing
    // takes it by reference and leaves the ownership here.
    return std::unique_ptr<ConnMsg>(Received(RPY, L"VantorAddin1", elements));
}

// The text behind the position that the check macros put in front.
std::string Reason(const std::exception& e)
{
    // Removes the part up to the first " - ", so a test does not depend on line numbers. A text
    // without that mark is returned whole.
    const std::string what = e.what();
    const size_t dash = what.find(" - ");
    return dash == std::string::npos ? what : what.substr(dash + 3);
}

std::string ThrowingFile(const std::exception& e)
{
    // Keeps what stands before the first comma, which names the file the exception came from.
    const std::string what = e.what();
    return what.substr(0, what.find(','));
}

}  // namespace

TEST(MenuDescription, ItemsAreReadFromTheirElements)
{
    // Each value is split at its bars into parent, id, spare, bitmap, caption, tooltip, enabled,
    // checked and kind. The digits or letters after "Item" give both the number and the tag:
    // "Item007" becomes item 7, but its tag keeps "007".
    struct Case {
        const char* what;
        recording::Elements elements;
        std::vector<std::wstring> items;
        bool toolbar;
    };
    // Two cases need care. When "Item01" replaces "Item1", nothing of the old item remains, yet
    // the description still reports the toolbar that the old item brought. And "item2" in lower
    // case is skipped altogether, so its toolbar parent does not count either.
    const Case cases[] = {
        {"other elements are skipped",
         {{L"FileName", L"C:\\d\\a.doc"}, {L"Item1", L"menu.vantor|cmd.a|s|101|&Save|Save it|true|false|"},
          {L"Command", L"UpdateMenuForFile"}, {L"Item2", L"menu.file|cmd.b|||&Open||false|true|RADIO"}},
         {L"1:menu.vantor|cmd.a|s|101|&Save|Save it|+|-| Lumivale.1",
          L"2:menu.file|cmd.b|||&Open||-|+|RADIO Lumivale.2"},
         false},
        {"a repeated number overwrites the earlier item",
         {{L"Item1", L"toolbar.vantor|old|x|1|Old|Old tip|true|true|RADIO"}, {L"Item01", L"menu.vantor|new||||||"}},
         {L"1:menu.vantor|new|||||-|-| Lumivale.01"},
         true},
        {"a separator needs only parent and kind",
         {{L"Item1", L"toolbar.vantor||||||||SEPARATOR"}, {L"Item2", L"toolbar.vantor|cmd|||Go||true||"}},
         {L"1:toolbar.vantor||||||-|-|SEPARATOR Lumivale.1", L"2:toolbar.vantor|cmd|||Go||+|-| Lumivale.2"},
         true},
        {"Item followed by letters is item 0, tagged with the letters",
         {{L"ItemAB", L"menu.vantor|ab||||||"}, {L"Item007", L"menu.vantor|seven||||||"}},
         {L"0:menu.vantor|ab|||||-|-| Lumivale.AB", L"7:menu.vantor|seven|||||-|-| Lumivale.007"},
         false},
        {"missing fields read as empty",
         {{L"Item1", L"menu.vantor|cmd.only"}, {L"Item2", L"no separators"}},
         {L"1:menu.vantor|cmd.only|||||-|-| Lumivale.1", L"2:no separators||||||-|-| Lumivale.2"},
         false},
        {"the last field takes everything after the eighth bar",
         {{L"Item3", L"a|b|c|d|e|f|true|True|RADIO|x|y"}},
         {L"3:a|b|c|d|e|f|+|-|RADIO|x|y Lumivale.3"},
         false},
        {"flags are true only as exactly true; the toolbar parent compares exactly",
         {{L"Item1", L"Toolbar.Vantor|a|||||TRUE| true|"}, {L"item2", L"toolbar.vantor|lower||||||"}},
         {L"1:Toolbar.Vantor|a|||||-|-| Lumivale.1"},
         false},
        {"an empty description", {}, {}, false},
        {"only other elements", {{L"FileName", L"C:\\a.doc"}, {L"Event", L"Menu"}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto message = Message(c.elements);
        MenuDescription d;
        ParseMenuResponse(d, *message);
        EXPECT_EQ(c.items, Render(d));
        EXPECT_EQ(c.toolbar, d.HasToolbar());
    }
}

TEST(MenuDescription, ASecondParseNeedsAnEmptyDescriptionWhileReadResponseStartsAfresh)
{
    // The first message has a toolbar item and the second has none, so a leftover item or toolbar
    // flag would show after the second reading.
    const auto first = Message({{L"Item1", L"toolbar.vantor|a||||||"}, {L"Item2", L"menu.vantor|b||||||"}});
    const auto second = Message({{L"Item1", L"menu.file|c||||||"}});
    MenuDescription d;
    ParseMenuResponse(d, *first);
    try {
        ParseMenuResponse(d, *second);
        ADD_FAILURE() << "no throw";
    } catch (const invalid_state& e) {
        EXPECT_EQ("invalid_state : IsEmpty()", Reason(e));
    }
    // ReadResponse clears the description before parsing, including the toolbar flag, and returns
    // 0 on success. ParseMenuResponse refuses a filled description instead of merging into it.
    EXPECT_EQ(0L, d.ReadResponse(*second));
    EXPECT_EQ(std::vector<std::wstring>{L"1:menu.file|c|||||-|-| Lumivale.1"}, Render(d));
    EXPECT_FALSE(d.HasToolbar());
}

TEST(MenuDescription, LookUpsThrowInvalidIndexForWhatIsNotThere)
{
    // Items 1 and 2 share an id but not a parent, items 2 and 4 share both, and number 3 is left
    // free. A lookup must therefore compare both parts and settle on the lowest number.
    const auto message = Message({{L"Item1", L"toolbar.vantor|save||||||"},
                                  {L"Item2", L"menu.vantor|save||||||"},
                                  {L"Item4", L"menu.vantor|save||||||RADIO"}});
    MenuDescription d;
    ParseMenuResponse(d, *message);
    EXPECT_EQ(L"Lumivale.2", d.At(2).tag);
    EXPECT_EQ(L"Lumivale.2", d.Find(L"menu.vantor", L"save").tag);  // the first in number order
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and could not form one list to loop over.
    for (auto lookUp : {+[](const MenuDescription& m) { m.At(3); },
                        +[](const MenuDescription& m) { m.Find(L"menu.vantor", L"Save"); },
                        +[](const MenuDescription& m) { m.Find(L"menu.file", L"save"); }}) {
        try {
            lookUp(d);
            ADD_FAILURE() << "no throw";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ("invalid index", Reason(e));
            EXPECT_EQ("exception at menu.h", ThrowingFile(e));
        }
    }
    // ItemFor makes a separator where there is nothing.
    EXPECT_EQ(L"SEPARATOR", d.ItemFor(3).kind);
    // The ItemFor call has inserted item 3, so a lookup through it changes the description: three
    // parsed items plus the new separator make four.
    EXPECT_EQ(4, d.Size());

    // Rebuilding the toolbar: its items go, the description still says it has one.
    d.RemoveItemsOf(L"toolbar.vantor");
    // One of the four items belonged to the toolbar, which leaves three.
    EXPECT_EQ(3, d.Size());
    EXPECT_TRUE(d.HasToolbar());
    const MenuDescription copy = d;
    EXPECT_EQ(Render(d), Render(copy));
}

TEST(MenuDescription, ItemNumbersAreReadLikeTheCLibrary)
{
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and text without digits gives 0. Values beyond 32 bits are held at the nearest limit:
    // 2147483648 becomes 2147483647 instead of wrapping to a negative number.
    const struct {
        const wchar_t* text;
        int32_t number;
    } cases[] = {
        {L"1", 1}, {L"007", 7}, {L"", 0}, {L"AB", 0}, {L" 12x", 12}, {L"-3", -3}, {L"+4", 4},
        {L"99999999999", INT32_MAX}, {L"-99999999999", INT32_MIN}, {L"2147483648", INT32_MAX}, {L"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.number, MenuItemNumber(c.text)) << c.text;
}

TEST(MenuPaths, JoinPutsOneSeparatorBetween)
{
    // A folder that already ends in either kind of slash gets no second one, and an empty folder
    // adds none, so the name stays relative. An empty name still leaves the separator at the end.
    const struct {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* path;
    } cases[] = {
        {L"C:\\docs", L"a.doc", L"C:\\docs\\a.doc"},
        {L"C:\\docs\\", L"a.doc", L"C:\\docs\\a.doc"},
        {L"C:/docs/", L"a.doc", L"C:/docs/a.doc"},
        {L"", L"a.doc", L"a.doc"},
        {L"C:\\docs", L"", L"C:\\docs\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.path, JoinPath(c.folder, c.name));
}

TEST(MenuMessages, ShowAndInvokeCarryTheirElementsInOrder)
{
    RecordingConnector connector;
    const std::vector<std::wstring> three = {L"a.doc", L"b.xls", L"c d.ppt"};
    struct Case {
        UnsentMessage message;
        std::string wire;
    };
    // The entries of a braced list are evaluated in order, which is why the message names count
    // from 1 to 3. An empty root and an empty file list add no element, and the files are numbered
    // from 1.
    Case cases[] = {
        {BuildMenuShowMessage(&connector, IntegrationMenuId, L"", {}),
         "REQ [VantorAddin1]\r\nEvent:MenuShow\r\nMenuId:IntegrationMenu\r\nEND\r\n"},
        {BuildMenuShowMessage(&connector, ContextMenuId, L"C:\\docs", three),
         "REQ [VantorAddin2]\r\nEvent:MenuShow\r\nMenuId:ContextMenu\r\nRoot:C:\\docs\r\nFile1:a.doc\r\nFile2:b.xls\r\n"
         "File3:c d.ppt\r\nEND\r\n"},
        {BuildMenuInvokeMessage(&connector, L"cmd.save", L"C:\\docs", {L"a.doc"}),
         "REQ [VantorAddin3]\r\nEvent:MenuInvoke\r\nID:cmd.save\r\nRoot:C:\\docs\r\nFile1:a.doc\r\nEND\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.wire, recording::Wire(c.message.get()));
    EXPECT_TRUE(connector.Sent().empty());  // building sends nothing
}

TEST(MenuMessages, ARefusedStepThrowsItsOwnText)
{
    RecordingConnector connector;
    // The connector refuses an element with an empty value, and the exception text repeats the
    // call that failed. In the last case "a.doc" is accepted as File1 and the empty second name
    // stops the message.
    const struct {
        const char* reason;
        void (*build)(IAddinConnector*);
    } cases[] = {
        {"runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_MENUID_NAME, id.c_str())",
         [](IAddinConnector* c) { BuildMenuShowMessage(c, L"", L"", {}); }},
        {"runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, VANTOR_MSGELEMENT_MENU_INVOKE_ID, id.c_str())",
         [](IAddinConnector* c) { BuildMenuInvokeMessage(c, L"", L"", {}); }},
        {"runtime_error : lpVantorConnector->AddMessageElement(pSendMsg, acElementName, filenames[i].c_str())",
         [](IAddinConnector* c) { BuildMenuShowMessage(c, L"IntegrationMenu", L"C:\\", {L"a.doc", L""}); }},
    };
    for (const auto& c : cases) {
        try {
            c.build(&connector);
            ADD_FAILURE() << "no throw for " << c.reason;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.reason, Reason(e));
            EXPECT_EQ("exception at menu.cpp", ThrowingFile(e));
        }
    }
}

TEST(MenuMessages, SendingNeedsAConnectionAndReportsARefusedSend)
{
    RecordingConnector connector;
    // A null connector and an unconnected one both make sending a silent no-op, so callers need
    // not test for a connection first.
    SendMenuShowEvent(nullptr, IntegrationMenuId, L"", {});
    SendMenuShowEvent(&connector, IntegrationMenuId, L"", {});
    SendMenuInvokeEvent(&connector, L"cmd", L"", {});
    EXPECT_TRUE(connector.Sent().empty());

    // The first message sent after connecting is still VantorAddin1, so the two attempts without a
    // connection did not even create a message and use up a name.
    connector.SetConnected(true);
    SendMenuShowEvent(&connector, IntegrationMenuId, L"C:\\docs", {L"a.doc"});
    SendMenuInvokeEvent(&connector, L"cmd.save", L"", {});
    const std::vector<std::string> sent = connector.Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("REQ [VantorAddin1]\r\nEvent:MenuShow\r\nMenuId:IntegrationMenu\r\nRoot:C:\\docs\r\nFile1:a.doc\r\nEND\r\n",
              sent[0]);
    EXPECT_EQ("REQ [VantorAddin2]\r\nEvent:MenuInvoke\r\nID:cmd.save\r\nEND\r\n", sent[1]);

    // A refused send on a live connection is an error and throws, unlike the missing connection
    // above.
    connector.FailSends(true);
    try {
        SendMenuInvokeEvent(&connector, L"cmd.save", L"", {});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("runtime_error : lpVantorConnector->SendAddInEventMsg(pSendMessage)", Reason(e));
    }
}

namespace {

// A connector whose send-and-wait answers with one prepared reply (or nothing), and whose message
// creation can be refused, as the real one refuses it.
class AnsweringConnector : public RecordingConnector {
public:
    ConnMsg* reply = nullptr;  // handed over by the next send-and-wait
    bool answered = true;
    bool refuseCreate = false;
    DWORD waitedMs = 0;

    // Deletes a reply that was not fetched; after a hand-over the pointer is null and this does
    // nothing.
    ~AnsweringConnector() override { delete reply; }
    bool SendAndWaitForReply(ConnMsg* message, DWORD timeoutMs, ConnMsg*& out) override
    {
        // The base call is made for its recording; whatever it leaves in out is replaced by the
        // prepared reply below.
        RecordingConnector::SendAndWaitForReply(message, timeoutMs, out);
        waitedMs = timeoutMs;
        out = reply;
        // Ownership moves to the caller, which returns the reply through the connector. Keeping
        // the pointer would make the destructor delete it a second time.
        reply = nullptr;
        return answered;
    }
    ConnMsg* CreateMessage(ConnMsgKind kind, const wchar_t* name) override
    {
        return refuseCreate ? nullptr : RecordingConnector::CreateMessage(kind, name);
    }
};

}  // namespace

TEST(MenuRequest, ReplyErrorAndSilenceAsTheRequestSeesThem)
{
    const std::string request =
        "REQ [VantorAddin1]\r\nEvent:MenuShow\r\nMenuId:ContextMenu\r\nRoot:C:\\docs\\\r\nFile1:a.doc\r\nEND\r\n";
    // An error reply and silence both read as "not received", but they differ in cleanup: the
    // error message was handed over and must be given back, while a timeout leaves nothing to
    // delete.
    struct Case {
        const char* what;
        bool connected;
        ConnMsg* reply;
        bool answered;
        bool received;
        size_t items;
        int deleted;  // replies given back through the connector
    };
    const Case cases[] = {
        {"the menu", true, Received(RPY, L"VantorAddin1", {{L"Item1", L"menu.vantor|cmd.open|x||&Open|tip|true|false|"}}), true, true, 1, 1},
        {"the connector's error for a link that broke",
         true, Received(ERR, L"VantorAddin1", {{L"ErrCat", L"2"}, {L"ErrNum", L"200"}, {L"ErrMsg", L"no connection"}}), true, false, 0, 1},
        {"no reply in time", true, nullptr, false, false, 0, 0},
        {"no connection", false, nullptr, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringConnector connector;
        connector.SetConnected(c.connected);
        connector.reply = c.reply;
        connector.answered = c.answered;
        MenuDescription menu;
        // The stale item must be gone in every case, even without a connection, so a failed
        // request leaves an empty menu and not an outdated one.
        menu.ItemFor(7);  // whatever was there before goes
        EXPECT_EQ(c.received, menu.RequestForFiles(&connector, ContextMenuId, L"C:\\docs\\", {L"a.doc"}, 3210));
        EXPECT_EQ(c.items, static_cast<size_t>(menu.Size()));
        EXPECT_EQ(c.deleted, connector.Deleted());
        // Without a connection the request returns false and sends nothing; otherwise exactly one
        // message goes out, also when the answer is an error or does not come.
        EXPECT_EQ(c.connected ? std::vector<std::string>{request} : std::vector<std::string>{}, connector.Sent());
        if (c.connected) {
            EXPECT_EQ(3210u, connector.waitedMs);  // the caller's bound, not a fixed one
        }
    }
}

TEST(MenuRequest, RefusalsThrowTheirOwnTexts)
{
    AnsweringConnector connector;
    // With a connection in place, a missing link cannot be the reason why a request goes no
    // further.
    connector.SetConnected(true);
    // Unlike the builders, which accept an empty root and no files, a waiting request needs a
    // directory and at least one name, and none of the names may be empty. The last case has its
    // empty name in second place, so checking the first would not be enough.
    const struct {
        const char* reason;
        std::wstring directory;
        std::vector<std::wstring> names;
    } arguments[] = {
        {"invalid_argument : !directory.empty()", L"", {L"a.doc"}},
        {"invalid_argument : !filenames.empty()", L"C:\\", {}},
        {"invalid_argument : find(filenames.begin(), filenames.end(), wstring()) == filenames.end()", L"C:\\", {L"a.doc", L""}},
    };
    for (const auto& c : arguments) {
        MenuDescription menu;
        try {
            menu.RequestForFiles(&connector, ContextMenuId, c.directory, c.names);
            ADD_FAILURE() << "no throw for " << c.reason;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.reason, Reason(e));
        }
    }
    // A request that cannot be made names it after the waiting request's own variable; the
    // builders of the add-ins' messages name theirs.
    connector.refuseCreate = true;
    MenuDescription menu;
    try {
        menu.RequestForFiles(&connector, ContextMenuId, L"C:\\docs\\", {L"a.doc"});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("runtime_error : pSendMessage != NULL", Reason(e));
        EXPECT_EQ("exception at menu.cpp", ThrowingFile(e));
    }
    try {
        BuildMenuShowMessage(&connector, IntegrationMenuId, L"", {});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("runtime_error : pSendMsg != NULL", Reason(e));
    }
    // None of the refusals above let a message out: arguments and creation are checked before
    // anything is sent.
    EXPECT_TRUE(connector.Sent().empty());
}
