// The upload's text and number rules.
#include <gtest/gtest.h>

#include <string>

#include "UploadRules.h"

using namespace setupaid;

namespace {

// Masking replaces everything but the last two characters, so names of two or fewer stay as they
// are. In "operator", eight characters become six x and "or".
TEST(SetupAidUploadRules, UserNamesAreMaskedThenEncoded)
{
    const struct {
        const char* name;
        // Encoding works on single bytes: of the eight in the name with the slash, the last two
        // are kept and become %2F and %E9.
        const char* part;
    } cases[] = {
        {"operator", "xxxxxxor"},
        {"ab", "ab"},
        {"a", "a"},
        {"", ""},
        {"jo do", "xxxdo"},
        {"ann e", "xxx%20e"},          // the kept characters are encoded, not masked
        {"m\xfcller/\xe9", "xxxxxx%2F%E9"},
        {"x.y_z", "xxx_z"},
    };
    for (const auto& c : cases) {
        char name[64];
        // The mask is written over the name itself, so the literal is first copied to a writable
        // buffer.
        std::snprintf(name, sizeof name, "%s", c.name);
        maskUserName(name);
        char part[200];
        ASSERT_TRUE(percentEncode(name, part, sizeof part));
        EXPECT_EQ(std::string(part), c.part) << c.name;
    }
    // Four bytes hold "abc" and its terminator exactly, while two percent signs grow to six
    // characters.
    char tiny[4];
    EXPECT_FALSE(percentEncode("%%", tiny, sizeof tiny)) << "an encoding that does not fit is refused";
    EXPECT_TRUE(percentEncode("abc", tiny, sizeof tiny));
}

TEST(SetupAidUploadRules, RemoteNamesCarryTheStartTheUserAndTheFile)
{
    char name[128];
    ASSERT_TRUE(formatRemoteName({2004, 7, 15, 9, 30, 5}, "xxxxxxor", "ai.log", name, sizeof name));
    EXPECT_STREQ(name, "2004.07.15-09.30.05.xxxxxxor.ai.log");
    // Twenty bytes would hold the time stamp and a terminator, but the whole name has 35
    // characters. It is refused, not cut.
    char small[20];
    EXPECT_FALSE(formatRemoteName({2004, 7, 15, 9, 30, 5}, "xxxxxxor", "ai.log", small, sizeof small));
}

// The position is (index + sent / size) * 100 / 7, rounded down. Half of the file at index 4 gives
// 4.5 * 100 / 7 = 64.28, so 64. Sending more than the size counts as the full share: index 2 stops
// at 300 / 7, so 42.
TEST(SetupAidUploadRules, ProgressGivesEachFileItsShareIn64BitArithmetic)
{
    const struct {
        int index;
        unsigned long long sent, size;
        int position;
    } cases[] = {
        {0, 0, 1000, 0},
        {0, 1000, 1000, 14},
        {4, 0, 2048, 57},           // ai.config alone: from about 57 ...
        {4, 2048, 2048, 71},        // ... to about 71
        {4, 1024, 2048, 64},
        {4, 0, 0, 71},              // an empty file fills its share at once
        {6, 3000000000ull, 4000000000ull, 96},  // sizes beyond 32 bits do not overflow
        {6, 4000000000ull, 4000000000ull, 100},
        {2, 5, 3, 42},              // never beyond the file's share
    };
    for (const auto& c : cases)
        EXPECT_EQ(uploadProgress(c.index, 7, c.sent, c.size), c.position) << c.index << " " << c.sent << "/" << c.size;
}

// Without a scheme the setting means plain HTTP. The port defaults to 80, or to 443 for https, and
// an explicit one must lie in 1 to 65535. A lone slash after the host is accepted, a path or a
// user name is not.
TEST(SetupAidUploadRules, ServerSettingsNameHostPortAndScheme)
{
    const struct {
        const char* setting;
        bool valid;
        const char* host;
        unsigned port;
        bool secure;
    } cases[] = {
        {"logs.example.com", true, "logs.example.com", 80, false},
        {"http://logs.example.com/", true, "logs.example.com", 80, false},
        {"https://logs.example.com", true, "logs.example.com", 443, true},
        {"https://logs.example.com:8443", true, "logs.example.com", 8443, true},
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, false},
        {"", false, "", 0, false},
        {"http://", false, "", 0, false},
        {"host:", false, "", 0, false},
        {"host:99999", false, "", 0, false},
        {"host:0", false, "", 0, false},
        {"host/path", false, "", 0, false},
        {"user:pw@host", false, "", 0, false},
        {"ftp://host", false, "", 0, false},
    };
    for (const auto& c : cases) {
        UploadServer server{};
        EXPECT_EQ(parseUploadServer(c.setting, server), c.valid) << c.setting;
        // After a refusal the fields are not looked at, so callers can count on them only when the
        // result is true.
        if (c.valid) {
            EXPECT_STREQ(server.host, c.host);
            EXPECT_EQ(server.port, c.port) << c.setting;
            EXPECT_EQ(server.secure, c.secure) << c.setting;
        }
    }
}

}  // namespace
