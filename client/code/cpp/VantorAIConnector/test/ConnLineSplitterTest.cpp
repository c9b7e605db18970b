// Splitting received bytes into CR LF lines with the reader's fixed buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ConnLineSplitter.h"

using lumivale::ConnLineSplitter;

namespace {

const std::string Bad = "<bad>";

// Feeds each receive (at most the free room at a time) and collects what the splitter gives
// after it; "|" marks where a receive ended.
std::string Split(const std::vector<std::string>& receives)
{
    ConnLineSplitter s;
    std::string out;
    for (const std::string& bytes : receives) {
        size_t at = 0;
        do {
            const size_t take = std::min(bytes.size() - at, s.SpaceSize());
            std::memcpy(s.Space(), bytes.data() + at, take);
            s.Commit(take);
            at += take;
            const char* line;
            size_t n;
            for (ConnLineSplitter::Result r; (r = s.Next(line, n)) != ConnLineSplitter::Result::NeedMore;)
                out += (r == ConnLineSplitter::Result::Line ? std::string(line, n) : Bad) + "/";
        } while (at < bytes.size());
        out += "|";
    }
    return out;
}

// A line of `length` bytes in all, CR LF included.
std::string LineOf(size_t length) { return std::string(length - 2, 'x') + "\r\n"; }

}  // namespace

TEST(ConnLineSplitter, LinesAcrossReceives)
{
    const struct {
        std::vector<std::string> receives;
        std::string expected;
    } cases[] = {
        // Two messages in one receive, without a further receive.
        {{"REQ [a]\r\nEND\r\nRPY [b]\r\nEND\r\n"}, "REQ [a]\r\n/END\r\n/RPY [b]\r\n/END\r\n/|"},
        // One line over three receives is given once, when its CR LF has come.
        {{"RE", "Q [x", "]\r\nEN"}, "||REQ [x]\r\n/|"},
        // CR at the end of one receive, LF at the start of the next.
        {{"REQ [x]\r", "\nEND\r\n"}, "|REQ [x]\r\n/END\r\n/|"},
        // A lone CR or LF does not end a line.
        {{"a\rb\nc\r\n"}, "a\rb\nc\r\n/|"},
        // A line holding a NUL cannot be read; the next one can.
        {{std::string("RE\0Q [x]\r\nEND\r\n", 15)}, Bad + "/END\r\n/|"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Split(c.receives));
}

TEST(ConnLineSplitter, KeepsWhatFollowsALine)
{
    ConnLineSplitter s;
    const std::string bytes = "REQ [a]\r\nEN";
    std::memcpy(s.Space(), bytes.data(), bytes.size());
    s.Commit(bytes.size());
    const char* line;
    size_t n;
    ASSERT_EQ(ConnLineSplitter::Result::Line, s.Next(line, n));
    EXPECT_EQ("EN", std::string(s.HeldBytes(), s.Held()));
    EXPECT_EQ(ConnLineSplitter::Result::NeedMore, s.Next(line, n));
    EXPECT_EQ(2u, s.Held());
}

TEST(ConnLineSplitter, LinesLongerThanTheBufferAreSkippedWhole)
{
    ASSERT_EQ(12287u, ConnLineSplitter::MaxLine);
    const std::string longest = LineOf(12287);
    const std::string over = LineOf(12288);
    const struct {
        std::vector<std::string> receives;
        std::string expected;
    } cases[] = {
        {{longest + "END\r\n"}, longest + "/END\r\n/|"},
        // One byte more: reported once, and its tail never joins the bytes after it.
        {{over + "END\r\n"}, Bad + "/END\r\n/|"},
        {{std::string(12286, 'x') + "\r", "\nEND\r\n"}, Bad + "/|END\r\n/|"},
        {{std::string(12287, 'x'), "yy\r", "\nEND\r\n"}, Bad + "/||END\r\n/|"},
        {{std::string(30000, 'x') + "\r\nEND\r\n"}, Bad + "/END\r\n/|"},
        {{std::string(12287, 'x'), "\r\r\n" + longest}, Bad + "/|" + longest + "/|"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Split(c.receives));
}
