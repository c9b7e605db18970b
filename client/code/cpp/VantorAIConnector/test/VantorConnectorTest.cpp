// The front end's operations that need no Java application: building messages, names, freeing,
// and what it does before Initialize.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VantorConnector.h"

using namespace lumivale;

TEST(VantorConnector, CreateMessageRefusesWhatCannotBeWritten)
{
    CVantorConnector connector;
    // CreateMessage hands back a raw pointer with owned false, so the caller keeps it and must end
    // it with DeleteMessage; FreeMessage would leave it alone.
    ConnMsg* m = connector.CreateMessage(REQ, L"VantorAddin1");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->owned);
    EXPECT_EQ(REQ, m->GetKind());
    EXPECT_STREQ(L"VantorAddin1", m->GetName());
    ASSERT_TRUE(m->elements);
    EXPECT_EQ(0, m->elements->Count());
    connector.DeleteMessage(m);

    // Kind 0 is refused even though the name is fine, so the kind is checked on its own.
    EXPECT_EQ(nullptr, connector.CreateMessage(ConnMsgKind(0), L"x"));
    // A bracket, CR or LF in a name would break the message text. The last case would close the
    // bracket early and begin a second line reading REQ [y.
    for (const wchar_t* name : {L"", L"a]b", L"a\rb", L"a\nb", L"x]\r\nREQ [y"})
        EXPECT_EQ(nullptr, connector.CreateMessage(RPY, name));
    EXPECT_EQ(nullptr, connector.CreateMessage(RPY, nullptr));
}

TEST(VantorConnector, ElementsAreAppendedInOrderAndBadOnesRefused)
{
    CVantorConnector connector;
    ConnMsg* m = connector.CreateMessage(REQ, L"vantor1");
    ASSERT_TRUE(m);
    EXPECT_TRUE(connector.AddMessageElement(m, L"Event", L"FileOpened"));
    EXPECT_TRUE(connector.AddMessageElement(m, L"Path", L"C:\\a:b]c\r\n"));  // values may hold anything
    EXPECT_TRUE(connector.AddMessageElementA(m, L"URI", "http://host/a%20b"));
    EXPECT_TRUE(connector.AddMessageElement(m, L"Path", L"second"));

    // Names are held to stricter rules than values: a colon or line break is refused here in a
    // name, while the Path value above carries both. Empty and null are refused on either side.
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } refused[] = {{L"", L"x"}, {L"x", L""}, {nullptr, L"x"}, {L"x", nullptr}, {L"a:b", L"x"}, {L"a\nb", L"x"}, {L"a\rb", L"x"}};
    for (const auto& r : refused)
        EXPECT_FALSE(connector.AddMessageElement(m, r.name, r.value));
    EXPECT_FALSE(connector.AddMessageElement(nullptr, L"x", L"y"));
    EXPECT_FALSE(connector.AddMessageElementA(m, L"x", nullptr));
    // A default-built ConnMsg has no element list, so the add has to fail rather than follow a
    // null pointer.
    ConnMsg listless;
    EXPECT_FALSE(connector.AddMessageElement(&listless, L"x", L"y"));

    // Joining the elements checks order and content at once: Path appears twice because a repeated
    // name is appended, not replaced, and the refused pairs leave no trace.
    std::wstring all;
    for (const ConnMsgElement* e = m->GetFirstElement(); e; e = e->next)
        all += e->name + L"=" + e->value + L";";
    EXPECT_EQ(L"Event=FileOpened;Path=C:\\a:b]c\r\n;URI=http://host/a%20b;Path=second;", all);
    EXPECT_EQ(4, m->elements->Count());
    connector.DeleteMessage(m);
}

TEST(VantorConnector, AnsiValuesAreConvertedFromTheAnsiCodePage)
{
    ASSERT_EQ(1252u, ::GetACP()) << "the case below is written for code page 1252; the test environment sets it (LC_ALL in tools/wine-run.sh)";
    CVantorConnector connector;
    ConnMsg* m = connector.CreateMessage(REQ, L"x");
    // Byte 0xE9 becomes U+00E9 and 0x80 becomes the euro sign U+20AC. The second byte is the
    // telling one, since Latin-1 would turn it into the control character U+0080.
    ASSERT_TRUE(connector.AddMessageElementA(m, L"Name", "caf\xe9 \x80"));
    EXPECT_STREQ(L"caf\u00e9 \u20ac", m->GetElementValue(L"Name"));
    connector.DeleteMessage(m);
}

TEST(VantorConnector, FreeMessageFreesOnlyReceivedMessages)
{
    CVantorConnector connector;
    ConnMsg* built = connector.CreateMessage(REQ, L"x");
    EXPECT_TRUE(connector.FreeMessage(built, true));  // not the connector's: left alone
    // Adding an element proves that the message is still usable after FreeMessage returned true
    // without freeing it.
    EXPECT_TRUE(connector.AddMessageElement(built, L"Still", L"here"));
    connector.DeleteMessage(built);
    connector.DeleteMessage(nullptr);

    EXPECT_TRUE(connector.FreeMessage(CreateCloseRequest().release(), true));  // owned: freed
    EXPECT_TRUE(connector.FreeMessage(nullptr, true));
    EXPECT_TRUE(connector.FreeMessage(nullptr, false));
}

// The digits are 0 to 9 and then a to q, 27 in all, and counting starts at 1. Name 10 therefore
// ends in a, name 26 in q, and name 27 carries over to 10.
TEST(VantorConnector, UniqueNamesCountInRadix27)
{
    CVantorConnector connector;
    std::vector<std::wstring> names;
    for (int i = 0; i < 27; ++i)
        names.push_back(connector.MakeUniqueName());
    const std::vector<std::wstring> expected = {
        L"VantorAddin1", L"VantorAddin2", L"VantorAddin3", L"VantorAddin4", L"VantorAddin5", L"VantorAddin6",
        L"VantorAddin7", L"VantorAddin8", L"VantorAddin9", L"VantorAddina", L"VantorAddinb", L"VantorAddinc",
        L"VantorAddind", L"VantorAddine", L"VantorAddinf", L"VantorAdding", L"VantorAddinh", L"VantorAddini",
        L"VantorAddinj", L"VantorAddink", L"VantorAddinl", L"VantorAddinm", L"VantorAddinn", L"VantorAddino",
        L"VantorAddinp", L"VantorAddinq", L"VantorAddin10"};
    EXPECT_EQ(expected, names);
    EXPECT_EQ(L"VantorAddin1", CVantorConnector().MakeUniqueName());  // per connector
}

TEST(VantorConnector, UniqueNamesStayUniqueAcrossThreads)
{
    CVantorConnector connector;
    // Each thread fills its own vector, sized before the threads start, so the connector is the
    // one object they share.
    std::vector<std::vector<std::wstring>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& names : perThread)
        threads.emplace_back([&connector, &names] {
            for (int i = 0; i < 500; ++i)
                names.push_back(connector.MakeUniqueName());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::wstring> all;
    for (const auto& names : perThread)
        all.insert(names.begin(), names.end());
    // Four threads times 500 names gives 2000. A set drops duplicates, so a single repeated name
    // would bring the size below that.
    EXPECT_EQ(2000u, all.size());
}

TEST(VantorConnector, DisconnectMessagesByNameOnly)
{
    CVantorConnector connector;
    // The match ignores case and the message kind and accepts a longer name such as DISCONNECTED,
    // but the word must be complete and stand at the start.
    const struct {
        ConnMsgKind kind;
        const wchar_t* name;
        bool disconnect;
    } cases[] = {{RPY, L"Disconnect", true}, {REQ, L"disconnect", true}, {ERR, L"DISCONNECTED", true},
                 {RPY, L"Disconnec", false}, {REQ, L"XDisconnect", false}};
    for (const auto& c : cases) {
        ConnMsg* m = connector.CreateMessage(c.kind, c.name);
        EXPECT_EQ(c.disconnect, connector.IsDisconnectMessage(m));
        connector.DeleteMessage(m);
    }
    EXPECT_FALSE(connector.IsDisconnectMessage(nullptr));
}

TEST(VantorConnector, BeforeInitializeNothingIsConnectedAndSendsFailAtOnce)
{
    CVantorConnector connector;
    // Starting from true shows that IsConnected writes the flag. Its return value only says that
    // the query worked.
    bool connected = true;
    EXPECT_TRUE(connector.IsConnected(connected));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(connector.SetConnectCallback([] {}));
    EXPECT_FALSE(connector.SetDisconnectCallback([] {}));

    // Each send takes its message, even when it fails.
    EXPECT_FALSE(connector.SendAddInEventMsg(connector.CreateMessage(REQ, L"a")));
    // A non-null dummy pointer, never followed, shows that a failed send resets the reply to null.
    ConnMsg* reply = reinterpret_cast<ConnMsg*>(1);
    EXPECT_FALSE(connector.SendAndWaitForReply(connector.CreateMessage(REQ, L"b"), 5000, reply));
    EXPECT_EQ(nullptr, reply);
    ConnMsg** batch = nullptr;
    int count = 0;
    EXPECT_FALSE(connector.SendAndWait(connector.CreateMessage(REQ, L"c"), 5000, batch, count));
    EXPECT_FALSE(connector.SendDisconnect());

    // A null message returns at once and leaves the lock free for another thread.
    EXPECT_FALSE(connector.SendAndWaitForReply(nullptr, INFINITE, reply));
    // Starting at INFINITE makes the final check fail unless the other thread really stored a
    // time. A second thread is needed because a lock still held by this one might let its own
    // thread in again.
    DWORD elapsed = INFINITE;
    std::thread other([&] {
        const DWORD start = ::GetTickCount();
        connector.GetMessages(0, batch, count);
        elapsed = ::GetTickCount() - start;
    });
    other.join();
    EXPECT_LT(elapsed, 1000u);
}
