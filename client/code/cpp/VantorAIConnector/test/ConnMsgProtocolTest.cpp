// The message model, the control messages and their predicates, value escapes, UTF-8, and the
// coding and parsing of whole messages.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "VantorConnMsgProtocol.h"

using namespace lumivale;

namespace {

using Elements = std::vector<std::pair<std::wstring, std::wstring>>;

// The kind is a plain int so that tests can build messages with kinds that do not exist, such as
// 0, 4 or 7. Nothing is checked here; refusing is left to the code under test.
ConnMsgPtr Msg(int kind, const std::wstring& name, const Elements& elements = {}, bool withList = true)
{
    ConnMsgPtr m(new ConnMsg);
    m->header.reset(new ConnMsgHeader);
    m->header->kind = ConnMsgKind(kind);
    m->header->name = name;
    // Without elements, withList decides between an empty list and no list at all, two states that
    // must be written alike. Given elements force a list, since Append below needs one.
    if (withList || !elements.empty())
        m->elements.reset(new ConnMsgElementList);
    for (const auto& e : elements) {
        std::unique_ptr<ConnMsgElement> element(new ConnMsgElement);
        element->name = e.first;
        element->value = e.second;
        m->elements->Append(std::move(element));
    }
    return m;
}

// A null message and one that EncodeMessage rejects both give "<refused>". That cannot be mistaken
// for wire text, which begins with a kind word.
std::string Encode(const ConnMsg* m)
{
    std::string bytes;
    return m && EncodeMessage(*m, bytes) ? bytes : std::string("<refused>");
}

// Lines of a scripted stream; "<bad>" stands for a line the splitter could not read. After the
// last line the source reports a stop.
class ScriptedSource : public ConnLineSource {
public:
    explicit ScriptedSource(const std::string& stream, bool addinClosing = false) : m_addinClosing(addinClosing)
    {
        // Each stored line keeps its CR LF, as ReadLine must hand it over. Text after the last CR
        // LF is dropped, so a script has to end every line it wants read.
        size_t start = 0;
        for (size_t end; (end = stream.find("\r\n", start)) != std::string::npos; start = end + 2)
            m_lines.push_back(stream.substr(start, end + 2 - start));
    }
    LineStatus ReadLine(std::wstring& line) override
    {
        // The stop repeats on every later call, and m_stopped lets a test tell a message from the
        // script from one built because the script ran out.
        if (m_lines.empty()) {
            m_stopped = true;
            return LineStatus::Stop;
        }
        const std::string bytes = m_lines.front();
        m_lines.pop_front();
        // The marker is compared with its CR LF because the stored lines include theirs.
        if (bytes == "<bad>\r\n")
            return LineStatus::BadLine;
        line = DecodeUtf8(bytes.data(), bytes.size());
        return LineStatus::Line;
    }
    void AnswerParseFailure(int code, const wchar_t* name) override
    {
        // Kept as "code:name", for example "2:Open" for a bad payload of message Open. A null
        // name, which a header failure gives, is recorded as "<generated>".
        answers.push_back(std::to_wstring(code) + L":" + (name ? name : L"<generated>"));
    }
    bool AddinStartedClose() const override { return m_addinClosing; }
    bool Stopped() const { return m_stopped; }

    std::vector<std::wstring> answers;

private:
    std::deque<std::string> m_lines;
    bool m_addinClosing;
    bool m_stopped = false;
};

// Every message read before the stream ends, each written back in the wire form.
std::vector<std::string> ReadAll(ScriptedSource& source, std::vector<bool>* closeFlags = nullptr)
{
    std::vector<std::string> delivered;
    for (;;) {
        ConnMsgPtr m;
        bool close = false;
        EXPECT_TRUE(ReadConnectorMessage(source, m, close));
        // Asked before the message is looked at: what comes with the stop is a close message built
        // on the spot, not something from the stream, so it is left out.
        if (source.Stopped())
            return delivered;
        // No message here means one that was dropped after an answer. The flags are added only
        // along with a message, so both vectors keep the same length and order.
        if (m) {
            delivered.push_back(Encode(m.get()));
            if (closeFlags)
                closeFlags->push_back(close);
        }
    }
}

}  // namespace

// Set must refuse a header without a kind or name and an element without a name or value, whether
// the part is null or has length zero.
TEST(ConnMsgModel, RecordsRefuseEmptyParts)
{
    ConnMsgHeader h;
    EXPECT_FALSE(h.Set(ConnMsgKind(0), L"AYT", 3));
    EXPECT_FALSE(h.Set(REQ, nullptr, 0));
    EXPECT_FALSE(h.Set(REQ, L"", 0));
    // The length decides, not the terminator: three units of "AYTX" are stored as "AYT".
    ASSERT_TRUE(h.Set(RPY, L"AYTX", 3));
    EXPECT_EQ(L"AYT", h.name);
    EXPECT_EQ(RPY, h.kind);

    ConnMsgElement e;
    EXPECT_FALSE(e.Set(L"Path", 4, L"", 0));
    EXPECT_FALSE(e.Set(L"", 0, L"x", 1));
    EXPECT_FALSE(e.Set(nullptr, 4, L"x", 1));
    EXPECT_FALSE(e.Set(L"Path", 4, nullptr, 1));
    // Two of the refused calls had a good name, "Path". It is still empty here, so a refusal must
    // not leave half of an element behind.
    EXPECT_TRUE(e.name.empty());
    ASSERT_TRUE(e.Set(L"Path", 4, L"C:\\a", 4));
    EXPECT_EQ(L"C:\\a", e.value);
}

// Duplicate names are all kept in the list, but a lookup returns the first. Case and full length
// count, so neither "path" nor "Pat" finds "Path", unlike the looser matching of the control
// predicates.
TEST(ConnMsgModel, ElementLookupIsExactAndTakesTheFirst)
{
    ConnMsgPtr m = Msg(REQ, L"Open", {{L"Path", L"first"}, {L"Other", L"x"}, {L"Path", L"second"}});
    EXPECT_STREQ(L"first", m->GetElementValue(L"Path"));
    EXPECT_EQ(nullptr, m->GetElementValue(L"path"));
    EXPECT_EQ(nullptr, m->GetElementValue(L"Pat"));
    EXPECT_EQ(nullptr, m->GetElementValue(nullptr));
    EXPECT_EQ(3, m->elements->Count());
    EXPECT_STREQ(L"Open", m->GetName());

    // Order is kept.
    std::wstring order;
    for (const ConnMsgElement* e = m->GetFirstElement(); e; e = e->next)
        order += e->value + L";";
    EXPECT_EQ(L"first;x;second;", order);

    // A message without a list, or without a header, must answer lookups with null rather than
    // fail.
    ConnMsgPtr bare = Msg(REQ, L"AYT", {}, false);
    EXPECT_EQ(nullptr, bare->GetElementValue(L"Path"));
    EXPECT_EQ(nullptr, bare->GetFirstElement());
    ConnMsg empty;
    EXPECT_EQ(nullptr, empty.GetName());

    // Clear empties the list but leaves the list object in place, so it can still be asked for its
    // count.
    m->elements->Clear();
    EXPECT_EQ(0, m->elements->Count());
    EXPECT_EQ(nullptr, m->GetFirstElement());
}

TEST(ConnMsgControl, ControlMessagesAndTheirWireForm)
{
    const struct {
        ConnMsgPtr message;
        const char* wire;
        bool hasList;
    } cases[] = {
        {CreateConnectRequest(), "REQ [Connect]\r\nEND\r\n", false},
        {CreateConnectReply(), "RPY [Connect]\r\nEND\r\n", false},
        {CreateDisconnectReply(), "RPY [Disconnect]\r\nEND\r\n", false},
        {CreateCloseRequest(), "REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.message);
        EXPECT_TRUE(c.message->owned);
        EXPECT_EQ(c.wire, Encode(c.message.get()));
        // The close request alone carries an element; the other three must have no list at all,
        // not an empty one.
        EXPECT_EQ(c.hasList, c.message->elements != nullptr);
    }
}

// Connect and disconnect are recognised by how the name begins, in any case, and a close request
// by an element whose name begins with AIP and value with Close. Hence "aipX" with "closed" closes
// a message named Anything, while "Clos" is too short. A REQ [Disconnect] without that element has
// the name but is no close.
TEST(ConnMsgControl, PredicatesLookAtKindNameAndCloseElement)
{
    const struct {
        ConnMsgPtr message;
        bool connect, disconnectReply, closeRequest, disconnectName;
    } cases[] = {
        {CreateConnectRequest(), true, false, false, false},
        {CreateConnectReply(), false, false, false, false},
        {CreateDisconnectReply(), false, true, false, true},
        {CreateCloseRequest(), false, false, true, true},
        {Msg(REQ, L"connectX"), true, false, false, false},    // only the beginning counts, any case
        {Msg(REQ, L"Connec"), false, false, false, false},
        {Msg(RPY, L"disconnect"), false, true, false, true},   // lower case reply: a close message
        {Msg(REQ, L"Disconnect"), false, false, false, true},  // no "AIP" element: not a close
        {Msg(ERR, L"Disconnect"), false, false, false, true},
        {Msg(REQ, L"Anything", {{L"Path", L"x"}, {L"aipX", L"closed"}}), false, false, true, false},
        {Msg(REQ, L"Anything", {{L"AIP", L"Clos"}}), false, false, false, false},
        {Msg(RPY, L"Disconnect", {{L"AIP", L"Close"}}), false, true, false, true},
        {nullptr, false, false, false, false},
    };
    for (const auto& c : cases) {
        // The trace name falls back to "null" so that the row without a message can run through
        // the same loop.
        const std::wstring name = c.message && c.message->GetName() ? c.message->GetName() : L"null";
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(c.connect, IsConnectRequest(c.message.get()));
        EXPECT_EQ(c.disconnectReply, IsDisconnectReply(c.message.get()));
        EXPECT_EQ(c.closeRequest, IsCloseRequest(c.message.get()));
        // A close message is either of the two forms, so this expectation is derived from the
        // other columns instead of having its own.
        EXPECT_EQ(c.closeRequest || c.disconnectReply, IsCloseMessage(c.message.get()));
        EXPECT_EQ(c.disconnectName, IsDisconnectName(c.message.get()));
    }
    // The header is missing here, not just the name, and the predicate has to cope with that too.
    ConnMsg headless;
    EXPECT_FALSE(IsCloseMessage(&headless));
}

// Each value must survive the trip both ways. In the last pair every "~" is doubled while the "n"
// stays, giving "~~~~n"; reading that back in pairs yields "~", "~" and a plain "n", not a line
// feed.
TEST(ConnMsgEscapes, EscapeAndUnescapeValues)
{
    const struct {
        const wchar_t* value;
        const wchar_t* escaped;
    } pairs[] = {
        {L"plain", L"plain"},
        {L"a\nb", L"a~nb"},
        {L"\r\n~", L"~r~n~~"},
        {L"C:\\dir\\x.doc:y]z", L"C:\\dir\\x.doc:y]z"},  // ":" and "]" are not escaped
        {L"~~n", L"~~~~n"},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(p.escaped, EscapeValue(std::wstring(p.value)));
        std::wstring back;
        EXPECT_TRUE(UnescapeValue(std::wstring(p.escaped), back));
        EXPECT_EQ(p.value, back);
    }
    for (const wchar_t* bad : {L"a~", L"a~x", L"~N", L"~R", L"~"}) {
        // The preset text shows that a failed unescape leaves the caller's string alone, even when
        // good characters came before the bad escape, as in "a~x".
        std::wstring out = L"untouched";
        EXPECT_FALSE(UnescapeValue(std::wstring(bad), out)) << bad;
        EXPECT_EQ(L"untouched", out);
    }
}

// The buffer forms need room for the converted text plus one unit. "ab" takes 3, a single "~" also
// takes 3 because it doubles, and "a~nb" shrinks to three characters and so takes 4. Even an empty
// value needs 1.
TEST(ConnMsgEscapes, CapacityCountsTheTerminator)
{
    wchar_t buffer[8];
    EXPECT_TRUE(EscapeValue(L"ab", 2, buffer, 3));
    EXPECT_STREQ(L"ab", buffer);
    EXPECT_FALSE(EscapeValue(L"ab", 2, buffer, 2));
    EXPECT_FALSE(EscapeValue(L"~", 1, buffer, 2));
    EXPECT_TRUE(EscapeValue(L"~", 1, buffer, 3));
    EXPECT_STREQ(L"~~", buffer);
    EXPECT_TRUE(UnescapeValue(L"a~nb", 4, buffer, 4));
    EXPECT_STREQ(L"a\nb", buffer);
    EXPECT_FALSE(UnescapeValue(L"a~nb", 4, buffer, 3));
    EXPECT_TRUE(UnescapeValue(L"", 0, buffer, 1));
    EXPECT_FALSE(UnescapeValue(L"", 0, buffer, 0));
}

// The fourth pair is a surrogate pair: 0xD83D and 0xDE00 together mean U+1F600, which has to
// become one four-byte sequence, not two of three bytes.
TEST(ConnMsgUtf8, EncodesAndDecodesUtf16)
{
    const struct {
        std::wstring text;
        std::string bytes;
    } pairs[] = {
        {L"AYT", "AYT"},
        {L"\u00e9", "\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xf0\x9f\x98\x80"},
        {L"", ""},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(p.bytes, EncodeUtf8(p.text.data(), p.text.size()));
        EXPECT_EQ(p.text, DecodeUtf8(p.bytes.data(), p.bytes.size()));
    }
}

TEST(ConnMsgUtf8, IllFormedInputIsReplaced)
{
    const std::wstring loneHigh{L'a', wchar_t(0xD83D), L'b'};
    // The literal is broken before "b" because a hex escape takes in every hex digit that follows,
    // and "b" is one. The three bytes are U+FFFD, the replacement character.
    EXPECT_EQ("a\xef\xbf\xbd" "b", EncodeUtf8(loneHigh.data(), loneHigh.size()));
    const std::wstring loneLow{wchar_t(0xDE00)};
    EXPECT_EQ("\xef\xbf\xbd", EncodeUtf8(loneLow.data(), loneLow.size()));

    const wchar_t R = wchar_t(0xFFFD);
    // A sequence that began well but was cut short gives one replacement for all its bytes. Where
    // the bytes could never form a valid sequence, each gives its own, so an encoded surrogate of
    // three bytes becomes three.
    const struct {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"\xff", {R}},
        {"a\xc3", {L'a', R}},                 // cut short at the end
        {"\xe2\x82" "A", {R, L'A'}},          // cut short by an ASCII byte, which stays
        {"\xc0\xaf", {R, R}},                 // overlong form
        {"\xed\xa0\x80", {R, R, R}},          // an encoded surrogate
        {"\xf4\x90\x80\x80", {R, R, R, R}},   // past U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, DecodeUtf8(c.bytes.data(), c.bytes.size()));
}

// An empty list and a missing one are written alike. A line break inside a value is escaped, but
// inside a name there is no escape for it, so such a message is refused as a whole instead of
// being written as several lines.
TEST(ConnMsgCoding, WritesHeaderElementsAndTrailer)
{
    const struct {
        ConnMsgPtr message;
        const char* wire;
    } cases[] = {
        {Msg(REQ, L"AYT", {}, false), "REQ [AYT]\r\nEND\r\n"},
        {Msg(RPY, L"AYT", {}, true), "RPY [AYT]\r\nEND\r\n"},
        {Msg(ERR, L"VantorAddin1", {{L"Path", L"C:\\dir\\file.doc"}, {L"Note", L"\r\n"}}),
         "ERR [VantorAddin1]\r\nPath:C:\\dir\\file.doc\r\nNote:~r~n\r\nEND\r\n"},
        {Msg(REQ, L"Men\u00fc", {{L"Title", L"\u20ac~"}}), "REQ [Men\xc3\xbc]\r\nTitle:\xe2\x82\xac~~\r\nEND\r\n"},
        // Refused: no kind word, and names that would break the lines.
        {Msg(0, L"x"), "<refused>"},
        {Msg(4, L"x"), "<refused>"},
        {Msg(REQ, L"a]b"), "<refused>"},
        {Msg(REQ, L"a\r\nRPY [b"), "<refused>"},
        {Msg(REQ, L""), "<refused>"},
        {Msg(REQ, L"x", {{L"a:b", L"v"}}), "<refused>"},
        {Msg(REQ, L"x", {{L"a\nb", L"v"}}), "<refused>"},
        {Msg(REQ, L"x", {{L"a\rb", L"v"}}), "<refused>"},
        {Msg(REQ, L"x", {{L"a", L""}}), "<refused>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.wire, Encode(c.message.get()));
    ConnMsg headless;
    EXPECT_EQ("<refused>", Encode(&headless));
}

TEST(ConnMsgCoding, OneSendPerMessageAndTheWritersStop)
{
    // A writer that records each call and reports a stop when told to, so the test can count the
    // sends and see how a failing socket is passed on.
    struct Writer : ConnMessageWriter {
        std::vector<std::string> sends;
        bool fail = false;
        void WriteToSocket(const std::string& bytes, bool& stop) override
        {
            sends.push_back(bytes);
            stop = fail;
        }
    } writer;
    // Both start as true, so the two checks for false below prove that the call sets them.
    bool close = true, stop = true;
    ConnMsgPtr m = Msg(REQ, L"Open", {{L"Path", L"a"}, {L"Size", L"1"}});
    EXPECT_TRUE(SendConnectorMessage(writer, m.get(), close, stop));
    EXPECT_FALSE(close);
    EXPECT_FALSE(stop);
    // Header, elements and trailer must arrive in a single call, so that no other message can get
    // in between the lines.
    ASSERT_EQ(1u, writer.sends.size());
    EXPECT_EQ("REQ [Open]\r\nPath:a\r\nSize:1\r\nEND\r\n", writer.sends[0]);

    // A failed send stops the writer, yet the write counts as done.
    writer.fail = true;
    ConnMsgPtr closeRequest = CreateCloseRequest();
    // Three results are separate here: true because the message was written out, close because of
    // what it was, and stop because the writer reported a failure.
    EXPECT_TRUE(SendConnectorMessage(writer, closeRequest.get(), close, stop));
    EXPECT_TRUE(close);
    EXPECT_TRUE(stop);

    // Nothing is sent for a message that cannot be written.
    ConnMsgPtr bad = Msg(7, L"x");
    EXPECT_FALSE(WriteMessage(bad.get(), writer, stop));
    EXPECT_FALSE(WriteMessage(nullptr, writer, stop));
    // Still the two sends from above: a message that cannot be encoded, or a null one, must never
    // reach the writer.
    EXPECT_EQ(2u, writer.sends.size());
}

// Each row gives a stream, the messages it must deliver and the failures it must answer. Code 1 is
// a bad header, with no name known yet; code 2 is a bad payload, answered under the message's own
// name. After a code 2 the parser expects a header again, so with "nocolon" the END that follows
// is answered as a bad header: "2:Open", then "1:<generated>".
TEST(ConnMsgParsing, MessagesAndAnswersOfAStream)
{
    const struct {
        const char* stream;
        std::vector<std::string> delivered;
        std::vector<std::wstring> answers;
    } cases[] = {
        // Headers.
        {"req [AYT]\r\nEND\r\n", {"REQ [AYT]\r\nEND\r\n"}, {}},
        {"Rpy [a b]\r\nEND\r\n", {"RPY [a b]\r\nEND\r\n"}, {}},
        {"REQ  [AYT]\r\nREQ [AYT]\r\nEND\r\n", {"REQ [AYT]\r\nEND\r\n"}, {L"1:<generated>"}},
        {"REQ []\r\n", {}, {L"1:<generated>"}},
        {"REQ [AYT] \r\n", {}, {L"1:<generated>"}},
        {"REQ [AYT]x\r\n", {}, {L"1:<generated>"}},
        {"REQ[AYT]\r\n", {}, {L"1:<generated>"}},
        {"RQE [AYT]\r\n", {}, {L"1:<generated>"}},
        {"REQ [AYT\r\n", {}, {L"1:<generated>"}},
        {"REQ [a\rb]\r\n", {}, {L"1:<generated>"}},  // a name that could not be written back
        {"<bad>\r\nREQ [x]\r\nEND\r\n", {"REQ [x]\r\nEND\r\n"}, {L"1:<generated>"}},
        // Elements: the first ":" splits, the rest belongs to the value.
        {"REQ [Open]\r\nPath:C:\\dir\\file.doc\r\nEND\r\n", {"REQ [Open]\r\nPath:C:\\dir\\file.doc\r\nEND\r\n"}, {}},
        {"REQ [Open]\r\nNote:a:b]c\r\nEND\r\n", {"REQ [Open]\r\nNote:a:b]c\r\nEND\r\n"}, {}},
        {"REQ [Open]\r\n:b\r\nEND\r\n", {}, {L"2:Open", L"1:<generated>"}},
        {"REQ [Open]\r\nb:\r\nEND\r\n", {}, {L"2:Open", L"1:<generated>"}},
        {"REQ [Open]\r\nnocolon\r\nEND\r\n", {}, {L"2:Open", L"1:<generated>"}},
        {"REQ [Open]\r\na\nb:v\r\nEND\r\n", {}, {L"2:Open", L"1:<generated>"}},
        {"REQ [Open]\r\n<bad>\r\nEND\r\n", {}, {L"2:Open", L"1:<generated>"}},
        // Escapes: lower-case letters only, never dangling.
        {"RPY [v]\r\nV:a~nb~r~~\r\nEND\r\n", {"RPY [v]\r\nV:a~nb~r~~\r\nEND\r\n"}, {}},
        {"RPY [v]\r\nV:a\rb\r\nEND\r\n", {"RPY [v]\r\nV:a~rb\r\nEND\r\n"}, {}},
        {"RPY [v]\r\nV:a~\r\nEND\r\n", {}, {L"2:v", L"1:<generated>"}},
        {"RPY [v]\r\nV:a~x\r\nEND\r\n", {}, {L"2:v", L"1:<generated>"}},
        {"RPY [v]\r\nV:~N\r\nEND\r\n", {}, {L"2:v", L"1:<generated>"}},
        // The trailer in any case, but nothing else on its line.
        {"REQ [x]\r\nend\r\n", {"REQ [x]\r\nEND\r\n"}, {}},
        {"REQ [x]\r\nEND \r\nEND\r\n", {}, {L"2:x", L"1:<generated>"}},
        // After a broken element every remaining line of that message is answered as a header,
        // until a good header comes.
        {"REQ [M]\r\nbad\r\nX:1\r\nEND\r\nREQ [N]\r\nY:2\r\nEND\r\n", {"REQ [N]\r\nY:2\r\nEND\r\n"},
         {L"2:M", L"1:<generated>", L"1:<generated>"}},
        // UTF-8 on both parts.
        {"RPY [Men\xc3\xbc]\r\nT:\xe2\x82\xac\r\nEND\r\n", {"RPY [Men\xc3\xbc]\r\nT:\xe2\x82\xac\r\nEND\r\n"}, {}},
    };
    // The rows compare the messages written back, not the bytes received, so differences that the
    // parser tolerates vanish: "req" returns as "REQ", "end" as "END", and a bare CR in a value as
    // "~r".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        ScriptedSource source(c.stream);
        EXPECT_EQ(c.delivered, ReadAll(source));
        // The order counts as well as the content, since answers are recorded as they are made.
        EXPECT_EQ(c.answers, source.answers);
    }
}

// A message that came without elements must have no list, and repeated names must all be kept,
// with the first one found by lookup.
TEST(ConnMsgParsing, ReceivedMessagesAreOwnedAndListOnlyWhatCame)
{
    ScriptedSource source("RPY [AYT]\r\nEND\r\nRPY [Open]\r\nPath:a\r\nPath:b\r\nEND\r\n");
    ConnMsgPtr m;
    bool close = true;
    ASSERT_TRUE(ReadConnectorMessage(source, m, close));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->owned);
    EXPECT_FALSE(close);
    EXPECT_EQ(nullptr, m->elements);
    // The same pointer is used again, so the second read has to replace the first message and not
    // add to it.
    ASSERT_TRUE(ReadConnectorMessage(source, m, close));
    ASSERT_TRUE(m && m->elements);
    EXPECT_EQ(2, m->elements->Count());
    EXPECT_STREQ(L"a", m->GetElementValue(L"Path"));
}

// The flag depends on the whole message, not on its name: the reply named disconnect closes, the
// request named Disconnect without an AIP element does not, and Bye with AIP:close does. The
// helper reads on after a close, so all three can be checked in one stream.
TEST(ConnMsgParsing, CloseFlagFollowsWhatWasDelivered)
{
    ScriptedSource source(
        "RPY [disconnect]\r\nEND\r\n"
        "REQ [Disconnect]\r\nEND\r\n"
        "REQ [Bye]\r\nAIP:close\r\nEND\r\n");
    std::vector<bool> flags;
    ReadAll(source, &flags);
    EXPECT_EQ((std::vector<bool>{true, false, true}), flags);
}

// Who began the close decides what is built. If the add-in did, it is waiting for a reply and gets
// RPY [Disconnect]; otherwise it gets a close request as if the peer had sent one.
TEST(ConnMsgParsing, AStopDeliversACloseMessageBuiltOnTheSpot)
{
    const struct {
        const char* stream;
        bool addinClosing;
        const char* delivered;
    } cases[] = {
        {"", false, "REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n"},
        {"", true, "RPY [Disconnect]\r\nEND\r\n"},
        {"REQ [Open]\r\nPath:a\r\n", false, "REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n"},  // half a message is dropped
    };
    for (const auto& c : cases) {
        ScriptedSource source(c.stream, c.addinClosing);
        ConnMsgPtr m;
        bool close = false;
        // A stop counts as a successful read, because there is a message to deliver.
        ASSERT_TRUE(ReadConnectorMessage(source, m, close));
        ASSERT_TRUE(source.Stopped());
        EXPECT_TRUE(close);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->owned);
        EXPECT_EQ(c.delivered, Encode(m.get()));
        // The half message in the last row is dropped silently; an answer would have nowhere
        // useful to go once the stream has ended.
        EXPECT_TRUE(source.answers.empty());
    }
}

namespace {

// A stream made of runs of one line repeated, produced as it is read (a message of many MiB is
// never held here); a stop after the last run.
class RepeatedLines : public ConnLineSource {
public:
    explicit RepeatedLines(std::vector<std::pair<std::string, size_t>> runs) : m_runs(std::move(runs)) {}
    LineStatus ReadLine(std::wstring& line) override
    {
        // Moves past runs that are used up. A loop rather than a single step, so that a run with a
        // count of zero is passed over too.
        while (m_run < m_runs.size() && m_done == m_runs[m_run].second) {
            ++m_run;
            m_done = 0;
        }
        if (m_run == m_runs.size()) {
            stopped = true;
            return LineStatus::Stop;
        }
        // Counted before the line is returned, so m_done is the number of lines already given from
        // this run and never exceeds the run's count.
        ++m_done;
        const std::string& bytes = m_runs[m_run].first;
        line = DecodeUtf8(bytes.data(), bytes.size());
        return LineStatus::Line;
    }
    void AnswerParseFailure(int code, const wchar_t* name) override
    {
        answers.push_back(std::to_wstring(code) + L":" + (name ? name : L"<generated>"));
    }
    bool AddinStartedClose() const override { return false; }

    std::vector<std::wstring> answers;
    bool stopped = false;

private:
    // The position is the run's index together with the lines given from it; only one copy of each
    // different line is stored.
    std::vector<std::pair<std::string, size_t>> m_runs;
    size_t m_run = 0;
    size_t m_done = 0;
};

}  // namespace

// One message may hold 16 MiB of element lines, each line counted as its bytes plus 64 for the
// memory that keeps it. Past that the message is answered as an unparsable payload, skipped up to
// its trailer, and the next message is read as usual.
TEST(ConnMsgParsing, AMessagePastTheBoundIsRefusedAndTheNextOneRead)
{
    // 4032 bytes a line (4096 with its cost): 4096 lines make the bound exactly.
    const std::string wide = "V:" + std::string(4028, 'x') + "\r\n";
    const size_t atBound = MaxMessageElementBytes / (wide.size() + ElementLineCost);
    // The division must leave no remainder, or the first row would end below the bound and would
    // not test it.
    ASSERT_EQ(MaxMessageElementBytes, atBound * (wide.size() + ElementLineCost));
    // Tiny lines: the cost per line bounds the memory that many of them take.
    const std::string tiny = "a:b\r\n";
    // A tiny line counts as 5 + 64 = 69, so 243148 of them come to 16777212, just under 16777216,
    // and one more goes past. That is only about 1.2 million bytes on the wire.
    const size_t tinyPast = MaxMessageElementBytes / (tiny.size() + ElementLineCost) + 1;
    const std::string next = "REQ [Next]\r\nA:1\r\nEND\r\n";
    const struct {
        const char* what;
        std::string line;
        size_t count;
        bool delivered;
    } cases[] = {
        {"exactly at the bound: delivered", wide, atBound, true},
        {"one line past it: refused", wide, atBound + 1, false},
        {"many tiny lines past it: refused", tiny, tinyPast, false},
        {"the tiny lines just below it: delivered", tiny, tinyPast - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A complete small message follows the big one, to show that skipping ends at the right
        // trailer.
        RepeatedLines source({{"REQ [Big]\r\n", 1}, {c.line, c.count}, {"END\r\n", 1}, {"REQ [Next]\r\n", 1},
                              {"A:1\r\n", 1}, {"END\r\n", 1}});
        ConnMsgPtr m;
        bool close = true;
        // True in every row: refusing an oversized message is no failure of the reader, which can
        // go on with the same connection.
        ASSERT_TRUE(ReadConnectorMessage(source, m, close));
        EXPECT_FALSE(close);
        if (c.delivered) {
            ASSERT_TRUE(m);
            EXPECT_EQ(static_cast<int32_t>(c.count), m->elements->Count());
            EXPECT_TRUE(source.answers.empty());
        } else {
            EXPECT_FALSE(m);
            // Exactly one answer. Unlike after a broken element, the remaining lines are passed
            // over quietly and not answered one by one as bad headers.
            EXPECT_EQ(std::vector<std::wstring>{L"2:Big"}, source.answers);
        }
        // Frees the big message before the next one is read.
        m.reset();
        ASSERT_TRUE(ReadConnectorMessage(source, m, close));
        EXPECT_EQ(next, Encode(m.get()));
        // Checks that the second message was really read from the stream and that the source was
        // not asked for anything beyond its trailer.
        EXPECT_FALSE(source.stopped);
    }
}

// A peer that never ends its oversized message: the reader holds nothing more of it and, when the
// connection goes, delivers the close as after any stop.
TEST(ConnMsgParsing, AnEndlessMessageIsDroppedAndTheStopStillDelivered)
{
    const std::string tiny = "a:b\r\n";
    // The line bytes alone make about twice the bound, some 6.7 million lines, so the limit is
    // passed early and most of the run is read while skipping. No END follows.
    RepeatedLines source({{"REQ [Endless]\r\n", 1}, {tiny, 2 * MaxMessageElementBytes / tiny.size()}});
    ConnMsgPtr m;
    bool close = false;
    ASSERT_TRUE(ReadConnectorMessage(source, m, close));
    // The call returns only when the source stops, since without a trailer there is no other end
    // to the skipping.
    EXPECT_TRUE(source.stopped);
    // One answer, however many lines came after the bound was passed.
    EXPECT_EQ(std::vector<std::wstring>{L"2:Endless"}, source.answers);
    ASSERT_TRUE(m);
    EXPECT_TRUE(close);
    EXPECT_EQ("REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n", Encode(m.get()));
}
