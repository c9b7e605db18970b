/*
 * Checks the base64 encoder, the ids made for versions and the MD5 function against fixed expected
 * values, apart from the ids, which are tested for length, alphabet and distinctness.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Md5.h"
#include "UniqueId.h"

using namespace lumivale;

namespace {
// Writes the high half of each byte first, so 0xd4 becomes "d4", the usual order for printed
// digests.
std::string Hex(const std::array<uint8_t, 16>& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
}  // namespace

TEST(UniqueId, Base64WithoutPaddingOrLineBreaks)
{
    struct Case { std::string bytes; const char* encoded; };
    const Case cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoded, EncodeBase64(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()));
    // 120 bytes make 40 groups of three and so 160 characters, long enough for an encoder that
    // wraps lines to add breaks and fail the size check.
    const std::string longBlock(120, 'a');
    EXPECT_EQ(std::string(160, 'Y').size(),
              EncodeBase64(reinterpret_cast<const unsigned char*>(longBlock.data()), longBlock.size()).size())
        << "no line breaks";
}

TEST(UniqueId, NewIdsHave22Base64CharactersAndDiffer)
{
    std::set<std::wstring> seen;
    for (int i = 0; i < 200; ++i) {
        const std::wstring id = NewUniqueId();
        ASSERT_EQ(22u, id.size());
        for (wchar_t c : id)
            ASSERT_TRUE(iswalnum(c) || c == L'+' || c == L'/') << static_cast<int>(c);
        seen.insert(id);
    }
    EXPECT_EQ(200u, seen.size());
}

TEST(Md5, KnownDigestsAcrossBlockBoundaries)
{
    // MD5 appends one marker byte and an 8-byte length. 55 bytes therefore just fill a 64-byte
    // block (55 + 1 + 8), 56 spill into a second, and 64 leave the padding a block of its own.
    struct Case { std::string data; const char* hex; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(200, 'a'), "887f30b43b2867f4a9accceee7d16e6c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hex, Hex(Md5(c.data.data(), c.data.size()))) << c.data.size() << " bytes";
}
