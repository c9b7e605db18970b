// The outgoing footer's text rules: the end-of-body search, old footers removed, the footer placed
// per body format without stacking on repeated sends, and the reply's segments reassembled.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MailFooter.h"
#include "fuzz/RemoveFooterBlocksOracle.h"
#include "fuzz/ReverseWildcardFindOracle.h"

using namespace lumivale::mail;

namespace {

const std::wstring S = kHtmlFooterStart;
const std::wstring E = kHtmlFooterEnd;
const std::wstring PS = kPlainFooterStartLine;
const std::wstring PE = kPlainFooterEndLine;

using Elements = std::vector<std::pair<std::wstring, std::wstring>>;

// The first element of the name, as a received message answers.
ElementLookup LookupIn(const Elements& elements)
{
    return [elements](const std::wstring& name, std::wstring& value) {
        for (const auto& element : elements)
            if (element.first == name) {
                value = element.second;
                return true;
            }
        return false;
    };
}

std::wstring Repeat(const std::wstring& unit, size_t length)
{
    std::wstring text;
    while (text.size() < length)
        text += unit;
    text.resize(length);
    return text;
}

}  // namespace

TEST(MailFooter, MarkersAreTheSystemsOwn)
{
    EXPECT_EQ(PS.size(), 34u);
    EXPECT_EQ(PE.size(), 32u);
    EXPECT_EQ(PS, L"\r\n---    ---     ---    ---     \r\n");
    EXPECT_EQ(PE, L"\r\n---    ---     ---     ---    ");
}

TEST(MailFooter, ReverseWildcardFindFindsTheLastMatch)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* pattern;
        int32_t start;
        int32_t expected;
    } cases[] = {
        {L"<html><body>Hi</body></html>", L"<*/body*>", -1, 14},
        {L"<HTML><BODY>Hi</BODY></HTML>", L"<*/body*>", -1, 14},       // any letter case
        {L"<p>Hi</p>< \t/Body\r\n >", L"<*/body*>", -1, 9},             // blanks after "<" and before ">"
        {L"</body>x</body>", L"<*/body*>", -1, 8},                      // the last of two
        {L"</body>x</body>", L"<*/body*>", 13, 0},                      // the second ends past start
        {L"</body>x</body>", L"<*/body*>", 14, 8},
        {L"</body>  \r\n", L"<*/body*>", -1, 0},                         // the tag before trailing blanks
        {L"< x/body>", L"<*/body*>", -1, -1},                            // "*" only covers blanks
        {L"<body>Hi</bod>", L"<*/body*>", -1, -1},
        {L"baaa", L"baa", -1, 0},                                        // a failed partial match is retried
        {L"xy</body</body>>", L"<*/body*>", -1, 8},
        {L"", L"<*/body*>", -1, -1},
        {L"abc", L"**", -1, -1},                                         // a pattern of "*" alone finds nothing
        {L"abc", L"c", 1, -1},
        {L"abc", L"a", 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReverseWildcardFind(c.text, c.pattern, c.start), c.expected) << "text: " << c.text << " pattern: " << c.pattern;
}

// The search walks the text once; it gives what the first rule (a walk back from every end
// position) gave, on every text of up to 6 characters over "a", "B", a blank and "b", for patterns
// with "*" at either end, in the middle and repeated, and for every start position.
TEST(MailFooter, ReverseWildcardFindAgreesWithTheFirstRule)
{
    const std::wstring patterns[] = {L"<*/body*>", L"a*b", L"*a", L"b*", L"a**a", L"ab*ba", L"*a*", L"bab", L"a"};
    const wchar_t alphabet[] = {L'a', L'B', L' ', L'b'};
    for (const std::wstring& pattern : patterns) {
        size_t disagreements = 0;
        std::wstring text;
        for (size_t length = 0; length <= 6; ++length) {
            std::vector<size_t> digits(length, 0);
            for (;;) {
                text.resize(length);
                for (size_t i = 0; i < length; ++i)
                    text[i] = alphabet[digits[i]];
                for (int32_t start = -1; start <= static_cast<int32_t>(length); ++start) {
                    const int32_t got = ReverseWildcardFind(text, pattern, start);
                    const int32_t want = footer_oracle::ReverseWildcardFind(text, pattern, start);
                    if (got != want && ++disagreements <= 3)
                        ADD_FAILURE() << "pattern " << std::string(pattern.begin(), pattern.end()) << " text \""
                                      << std::string(text.begin(), text.end()) << "\" start " << start << ": " << got
                                      << " where the first rule gives " << want;
                }
                size_t i = 0;
                while (i < length && ++digits[i] == 4)
                    digits[i++] = 0;
                if (i == length)
                    break;
            }
        }
        EXPECT_EQ(0u, disagreements);
    }
}

TEST(MailFooter, RemoveFooterBlocksCutsEveryCompleteBlock)
{
    const std::wstring lowerStart = L"<!--lumivale FOOTER start 8c9d6e89-e985-41DC-a9b1-0aa85c69ef5a-->";
    struct Case {
        std::wstring text;
        std::wstring expected;
        bool removed;
    } cases[] = {
        {L"no footer here", L"no footer here", false},
        {L"A" + S + L"f" + E + L"B", L"AB", true},
        {L"A" + S + L"f1" + E + L"B" + S + L"f2" + E + L"C", L"ABC", true},
        {L"A" + lowerStart + L"f" + E + L"B", L"AB", true},               // markers without regard to case
        {L"A" + S + L"f", L"A" + S + L"f", false},                         // no end: stays
        {L"A" + E + L"x" + S + L"B", L"A" + E + L"x" + S + L"B", false},   // end before start: stays
        {L"1" + S + L"2" + S + L"f" + E + L"3", L"1" + S + L"23", true},    // from the last start before the end
        {S + E, L"", true},
        // An end marker that only the first cut completes is cut in its turn, with the start before it.
        {L"A" + S + L"x" + E.substr(0, 20) + S + L"f" + E + E.substr(20) + L"B", L"AB", true},
        {L"A" + S + L"x" + E.substr(0, 20) + S + L"f" + E + E.substr(20, 10) + L"B", L"A" + S + L"x" + E.substr(0, 30) + L"B", true},
    };
    for (const Case& c : cases) {
        bool removed = !c.removed;
        EXPECT_EQ(RemoveFooterBlocks(c.text, S, E, removed), c.expected);
        EXPECT_EQ(removed, c.removed);
    }
}

// The removal reads the text once; it gives what the first rule (search again from the end after
// every cut) gave on every text of up to 10 characters over "a", "B" and "c", for short markers
// that overlap themselves and each other, so that markers formed across cuts are met everywhere.
TEST(MailFooter, RemoveFooterBlocksAgreesWithTheFirstRule)
{
    const std::pair<std::wstring, std::wstring> markers[] = {{L"ab", L"ba"}, {L"a", L"b"}, {L"aa", L"aa"}, {L"abc", L"cab"}, {L"b", L"bcb"}};
    const wchar_t alphabet[] = {L'a', L'B', L'c'};
    for (const auto& marker : markers) {
        size_t disagreements = 0;
        std::wstring text;
        for (size_t length = 0; length <= 10; ++length) {
            std::vector<size_t> digits(length, 0);
            for (;;) {
                text.resize(length);
                for (size_t i = 0; i < length; ++i)
                    text[i] = alphabet[digits[i]];
                bool removed = false, expected = false;
                const std::wstring got = RemoveFooterBlocks(text, marker.first, marker.second, removed);
                const std::wstring want = footer_oracle::RemoveFooterBlocks(text, marker.first, marker.second, expected);
                if ((got != want || removed != expected) && ++disagreements <= 3)
                    ADD_FAILURE() << "markers " << std::string(marker.first.begin(), marker.first.end()) << " / "
                                  << std::string(marker.second.begin(), marker.second.end()) << " text "
                                  << std::string(text.begin(), text.end());
                size_t i = 0;
                while (i < length && ++digits[i] == 3)
                    digits[i++] = 0;
                if (i == length)
                    break;
            }
        }
        EXPECT_EQ(0u, disagreements);
    }
}

TEST(MailFooter, InsertFooterPerBodyFormat)
{
    const std::wstring F = L"F";
    struct Case {
        int format;
        std::wstring body;
        std::wstring expected;
        FooterPlacement placement;
    } cases[] = {
        // Plain text: a CR LF is added only when the text has one that is not at its end.
        {kFormatPlain, L"Hi", L"Hi" + PS + F + PE, FooterPlacement::Inserted},
        {kFormatPlain, L"Hi\r\nthere", L"Hi\r\nthere\r\n" + PS + F + PE, FooterPlacement::Inserted},
        {kFormatPlain, L"Hi\r\n", L"Hi\r\n" + PS + F + PE, FooterPlacement::Inserted},
        {kFormatPlain, L"", PS + F + PE, FooterPlacement::Inserted},
        {kFormatPlain, L"Hi\r\nthere" + PS + L"old" + PE, L"Hi\r\nthere" + PS + F + PE, FooterPlacement::Inserted},
        // HTML and rich text: the footer right before the last end-of-body tag.
        {kFormatHtml, L"<html><body>Hi</body></html>", L"<html><body>Hi" + S + L"<br>" + F + E + L"</body></html>",
         FooterPlacement::Inserted},
        {kFormatRichText, L"<html><body>Hi</body></html>", L"<html><body>Hi" + S + L"<br>" + F + E + L"</body></html>",
         FooterPlacement::Inserted},
        {kFormatHtml, L"", L"<HTML><BODY>" + S + L"<br>" + F + E + L"</BODY></HTML>", FooterPlacement::Inserted},
        {kFormatHtml, L"<body>Hi" + S + L"<br>old" + E + L"< /BODY >", L"<body>Hi" + S + L"<br>" + F + E + L"< /BODY >",
         FooterPlacement::Inserted},
        {kFormatHtml, L"<p>Hi" + S + L"old" + E + L"</p>", L"<p>Hi</p>", FooterPlacement::NoEndOfBody},
        {kFormatUnspecified, L"Hi", L"Hi", FooterPlacement::UnknownFormat},
        {7, L"Hi", L"Hi", FooterPlacement::UnknownFormat},
    };
    for (const Case& c : cases) {
        const FooterInsertion result = InsertFooter(c.format, c.body, F);
        EXPECT_EQ(result.body, c.expected) << "format " << c.format << ": " << c.body;
        EXPECT_EQ(result.placement, c.placement) << "format " << c.format << ": " << c.body;
    }
}

TEST(MailFooter, RepeatedSendsReplaceTheFooterInsteadOfStacking)
{
    const std::pair<int, std::wstring> bodies[] = {
        {kFormatPlain, L"Hi"},           {kFormatPlain, L"Hi\r\nthere"}, {kFormatPlain, L"Hi\r\n"},
        {kFormatHtml, L"<body>Hi</body>"}, {kFormatHtml, L""},           {kFormatRichText, L"<BODY>a\r\nb</BODY>"},
    };
    for (const auto& body : bodies) {
        const std::wstring once = InsertFooter(body.first, body.second, L"second").body;
        std::wstring twice = InsertFooter(body.first, body.second, L"first").body;
        twice = InsertFooter(body.first, twice, L"second").body;
        EXPECT_EQ(twice, once) << body.second;
        twice = InsertFooter(body.first, twice, L"second").body;
        EXPECT_EQ(twice, once) << body.second;
    }
}

TEST(MailFooter, ReplyCancelsOrAsksForNothing)
{
    struct Case {
        Elements elements;
        FooterReplyKind kind;
    } cases[] = {
        {{{L"CancelSend", L"True"}, {L"SegmentCount", L"1"}, {L"StringLength", L"1"}, {L"Segment1", L"x"}},
         FooterReplyKind::CancelSend},
        {{{L"CancelSend", L"true"}, {L"DontShow", L"True"}}, FooterReplyKind::DontShow},  // "True" exactly
        {{{L"CancelSend", L"False"}, {L"DontShow", L"True"}, {L"SegmentCount", L"1"}, {L"StringLength", L"1"},
          {L"Segment1", L"x"}},
         FooterReplyKind::DontShow},
        {{{L"DontShow", L"TRUE"}}, FooterReplyKind::NoFooter},
        {{}, FooterReplyKind::NoFooter},
        {{{L"SegmentCount", L"1"}, {L"Segment1", L"x"}}, FooterReplyKind::NoFooter},       // no length
        {{{L"StringLength", L"1"}, {L"Segment1", L"x"}}, FooterReplyKind::NoFooter},       // no count
        {{{L"SegmentCount", L"0"}, {L"StringLength", L"0"}}, FooterReplyKind::NoFooter},
        {{{L"SegmentCount", L"1x"}, {L"StringLength", L"1"}, {L"Segment1", L"x"}}, FooterReplyKind::NoFooter},
        {{{L"SegmentCount", L"-1"}, {L"StringLength", L"1"}, {L"Segment1", L"x"}}, FooterReplyKind::NoFooter},
        {{{L"SegmentCount", L"99999999999999999999"}, {L"StringLength", L"1"}}, FooterReplyKind::NoFooter},
        {{{L"SegmentCount", L"1"}, {L"StringLength", L"2"}, {L"Segment1", L"x"}}, FooterReplyKind::NoFooter},  // short
        {{{L"SegmentCount", L"2"}, {L"StringLength", L"2"}, {L"Segment1", L"x"}, {L"Segment2", L"y"}},
         FooterReplyKind::NoFooter},  // the first segment must be full
        {{{L"SegmentCount", L"1"}, {L"StringLength", L"1"}, {L"Segment1", L"xyz"}}, FooterReplyKind::Footer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadFooterReply(LookupIn(c.elements)).kind, c.kind);
}

TEST(MailFooter, SegmentsAreReassembledAt8192CharacterBoundaries)
{
    // Non-ASCII characters of the Basic Multilingual Plane: one character per 16-bit unit.
    const std::wstring footer = Repeat(L"\u00e9\u20ac\u4e2d<b>Lumivale</b> ", 10000);
    const std::wstring seg1 = footer.substr(0, 8192), seg2 = footer.substr(8192);
    ASSERT_EQ(seg2.size(), 1808u);

    FooterReply reply = ReadFooterReply(LookupIn({{L"SegmentCount", L"2"}, {L"StringLength", L"10000"},
                                                  {L"Segment1", seg1}, {L"Segment2", seg2}}));
    EXPECT_EQ(reply.kind, FooterReplyKind::Footer);
    EXPECT_EQ(reply.footer, footer);

    // Longer segments give only their share.
    reply = ReadFooterReply(LookupIn({{L"SegmentCount", L"2"}, {L"StringLength", L"10000"},
                                      {L"Segment1", seg1 + L"XX"}, {L"Segment2", seg2 + L"YY"}}));
    EXPECT_EQ(reply.footer, footer);

    // Exactly full segments.
    const std::wstring full = Repeat(L"\u00fc", 16384);
    reply = ReadFooterReply(LookupIn({{L"SegmentCount", L"2"}, {L"StringLength", L"16384"},
                                      {L"Segment1", full.substr(0, 8192)}, {L"Segment2", full.substr(8192)}}));
    EXPECT_EQ(reply.kind, FooterReplyKind::Footer);
    EXPECT_EQ(reply.footer, full);

    // A length that the segments before the last already carry: the last one gives nothing, its
    // value (never empty on the wire) is ignored.
    const struct Whole {
        const wchar_t* count;
        const wchar_t* length;
    } whole[] = {{L"2", L"8192"}, {L"3", L"16384"}};
    for (const Whole& w : whole) {
        Elements elements = {{L"SegmentCount", w.count}, {L"StringLength", w.length}};
        const size_t segments = std::stoul(w.count);
        for (size_t i = 1; i < segments; ++i)
            elements.push_back({L"Segment" + std::to_wstring(i), full.substr(0, 8192)});
        elements.push_back({L"Segment" + std::to_wstring(segments), L"-"});
        reply = ReadFooterReply(LookupIn(elements));
        EXPECT_EQ(reply.kind, FooterReplyKind::Footer) << w.length;
        EXPECT_TRUE(reply.footer == Repeat(L"\u00fc", std::stoul(w.length)))
            << w.length << " characters expected, " << reply.footer.size() << " given";
    }

    struct Broken {
        const wchar_t* what;
        Elements elements;
    } broken[] = {
        {L"the last segment would need 11808", {{L"SegmentCount", L"2"}, {L"StringLength", L"20000"},
                                                {L"Segment1", seg1}, {L"Segment2", Repeat(L"z", 11808)}}},
        {L"a segment missing", {{L"SegmentCount", L"3"}, {L"StringLength", L"17000"}, {L"Segment1", seg1},
                                {L"Segment3", seg2}}},
        {L"a first segment short of 8192", {{L"SegmentCount", L"2"}, {L"StringLength", L"10000"},
                                            {L"Segment1", seg1.substr(1)}, {L"Segment2", seg2 + L"x"}}},
        {L"a length that two full segments do not reach", {{L"SegmentCount", L"3"}, {L"StringLength", L"16383"},
                                                           {L"Segment1", seg1}, {L"Segment2", seg1}, {L"Segment3", L"-"}}},
    };
    for (const Broken& b : broken)
        EXPECT_EQ(ReadFooterReply(LookupIn(b.elements)).kind, FooterReplyKind::NoFooter) << b.what;
}
