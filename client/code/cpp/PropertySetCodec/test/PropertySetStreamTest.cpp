/*
 * These tests check that property set streams parse, change and write back without losing bytes.
 * Most start from a hex fixture of LibreOffice output; the others build a stream through the
 * section setters or lay one out byte by byte. The usual path is bytes to ParseStream, lookups or
 * changes on a Section, WriteStream, then a second parse that is compared with what was stored.
 * Damaged input must end in FormatError, and the single-value readers must return false rather
 * than read past a value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LibreOfficeStreams.h"
#include "PropertySetStream.h"

using namespace lumivale::propset;

namespace {

Bytes Fixture() { return FromHex(LibreOfficeDocSummaryHex); }

// The result outlives the buffer: callers pass temporaries such as Fixture() and go on reading the
// stream, so a parsed section must not point into `b`.
PropertySetStream Parse(const Bytes& b) { return ParseStream(b.data(), b.size()); }

// Stores the low byte first whatever the host's byte order, so 0x111 becomes 11 01 00 00.
// operator[] does not check the range: `at + 4` must not exceed b.size().
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Text(const Section& s, uint32_t id)
{
    std::string text;
    const Property* p = s.Find(id);
    return p && ReadCodePageString(p->value, s.CodePage(), text) ? text : "<none>";
}

std::string NameOf(const Section& s, uint32_t id)
{
    const DictionaryEntry* e = s.FindName(id);
    return e ? e->name : "<none>";
}

const size_t UserSection = 0x5c;  // offset of the user-defined section in the fixture

// A stream of one section: the code page, then `count` 4-byte integers whose values are their
// ids 2, 3, ...; with `lastIdTwice` the last entry of the table carries the id of the first.
Bytes ManyIntegers(uint32_t count, bool lastIdTwice)
{
    const size_t entries = size_t(count) + 1;
    const size_t sectionSize = 8 + entries * 16;
    // 28 bytes of stream header and one 20-byte section entry (16 bytes of format id, 4 of offset)
    // put the section at 48. One million integers make 1000001 entries, a section of 8 + 16 *
    // 1000001 = 16000024 bytes and a stream of 16000072.
    Bytes b(28 + 20 + sectionSize);
    b[0] = 0xFE;
    b[1] = 0xFF;
    Put32(b, 24, 1);
    std::memcpy(&b[28], FmtidUserDefinedProperties.bytes, 16);
    Put32(b, 44, 48);
    Put32(b, 48, static_cast<uint32_t>(sectionSize));
    Put32(b, 52, static_cast<uint32_t>(entries));
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = 56 + i * 8;
        // The values follow the whole table, 8 bytes each: a 4-byte type and a 4-byte number.
        const size_t value = 56 + entries * 8 + i * 8;
        // Entry 0 is the code page and entry i has id i + 1, so the ids run 2 to count + 1. The
        // repeated id 2 sits at the far end from its first use, where comparing neighbouring
        // entries would miss it.
        const uint32_t id = i == 0 ? PidCodePage : (lastIdTwice && i == entries - 1) ? 2 : static_cast<uint32_t>(i + 1);
        Put32(b, entry, id);
        // Offsets in the table count from the start of the section, hence minus 48.
        Put32(b, entry + 4, static_cast<uint32_t>(value - 48));
        Put32(b, value, i == 0 ? TypeI2 : TypeI4);
        Put32(b, value + 4, i == 0 ? 1252 : static_cast<uint32_t>(i + 1));
    }
    return b;
}

}  // namespace

TEST(PropertySetStream, ReadsTheUserDefinedSectionThatLibreOfficeWrites)
{
    PropertySetStream s = Parse(Fixture());
    ASSERT_EQ(2u, s.sections.size());
    EXPECT_TRUE(s.sections[0].Fmtid() == FmtidDocSummaryInformation);
    const Section& user = s.sections[1];
    EXPECT_TRUE(user.Fmtid() == FmtidUserDefinedProperties);
    EXPECT_EQ(CodePageUtf8, user.CodePage());
    ASSERT_TRUE(user.HasDictionary());
    EXPECT_EQ(6u, user.Dictionary().size());
    EXPECT_EQ("2006", NameOf(user, 2));
    // The literal is split because a hex escape takes every hex digit that follows: "\x9fe" would
    // be read as one escape.
    EXPECT_EQ("Gr\xc3\xb6\xc3\x9f" "e", NameOf(user, 5));
    EXPECT_EQ("Lumivale DocumentId", NameOf(user, 6));
    EXPECT_EQ("digits", Text(user, 2));
    EXPECT_EQ("Gr\xc3\xbcn \xe2\x82\xac", Text(user, 5));
    EXPECT_EQ("abc+/def", Text(user, 6));
    uint64_t when = 0;
    ASSERT_TRUE(ReadFixed(user.Find(7)->value, TypeFiletime, &when, 8));
    EXPECT_EQ(0x01c46a4e4cc5b287ull, when);
    double count = 0;
    ASSERT_TRUE(ReadFixed(user.Find(3)->value, TypeR8, &count, 8));
    EXPECT_EQ(42.0, count);
    EXPECT_EQ(TypeBool, user.Find(4)->Type());
    EXPECT_EQ(Fixture(), WriteStream(s));  // nothing changed: written back byte for byte
}

TEST(PropertySetStream, RewritingTheUserSectionKeepsTheFirstSectionAndUnknownTypes)
{
    const Bytes original = Fixture();
    PropertySetStream s = Parse(original);
    // The header is 28 bytes plus two entries of 20, so the first section starts at 68 = 0x44. It
    // stays there after the rewrite because the number of sections does not change.
    const Bytes firstSection(original.begin() + 0x44, original.begin() + 0x44 + LibreOfficeFirstSectionSize);
    // Copies, not references: the changes below may move or replace the section's properties.
    const Bytes flag = s.sections[1].Find(4)->value;
    const Bytes count = s.sections[1].Find(3)->value;

    s.sections[1].Set(8, MakeCodePageString(TypeLpstr, "new \xc3\xa9", CodePageUtf8));
    s.sections[1].SetName(8, "Lumivale VersionId");
    s.sections[1].Remove(2);
    s.sections[1].RemoveName(2);
    const Bytes written = WriteStream(s);
    ASSERT_NE(original, written);
    EXPECT_TRUE(std::equal(firstSection.begin(), firstSection.end(), written.begin() + 0x44));

    PropertySetStream again = Parse(written);
    const Section& user = again.sections[1];
    EXPECT_EQ(Bytes(firstSection), again.sections[0].Write());
    EXPECT_EQ(flag, user.Find(4)->value);
    EXPECT_EQ(count, user.Find(3)->value);
    EXPECT_EQ("new \xc3\xa9", Text(user, 8));
    EXPECT_EQ("Lumivale VersionId", NameOf(user, 8));
    EXPECT_EQ(nullptr, user.Find(2));
    EXPECT_EQ("<none>", NameOf(user, 2));
    // Six names as before: 8 was added and 2 removed.
    EXPECT_EQ(6u, user.Dictionary().size());
    EXPECT_EQ(CodePageUtf8, user.CodePage());
}

TEST(PropertySetStream, UnicodeSectionsPadEveryNameAndReadBack)
{
    PropertySetStream s;
    s.sections.push_back(Section(FmtidUserDefinedProperties, CodePageUnicode));
    Section& user = s.sections[0];
    // Lengths are given because the names hold NULs. With a two-byte terminator the three names
    // take 8, 6 and 10 bytes, so both the case without padding and the case with two bytes of it
    // occur.
    const std::string odd("A\0b\0c\0", 6), unit4(std::string("W\0x\0y\0z\0", 8));
    const std::string value("\xe9\0\xac\x20", 4);  // "é€" as UTF-16LE
    user.SetName(2, odd);
    user.SetName(3, std::string("A\0B\0", 4));
    user.SetName(4, unit4);
    user.Set(2, MakeCodePageString(TypeLpstr, value, CodePageUnicode));
    user.Set(3, MakeUnicodeString(std::string("h\0i\0", 4)));
    user.Set(4, MakeI4(-7));
    const Bytes written = WriteStream(s);
    EXPECT_EQ(0u, written.size() % 4);
    PropertySetStream again = Parse(written);
    const Section& read = again.sections[0];
    EXPECT_EQ(odd, NameOf(read, 2));
    EXPECT_EQ(std::string("A\0B\0", 4), NameOf(read, 3));
    EXPECT_EQ(unit4, NameOf(read, 4));
    EXPECT_EQ(value, Text(read, 2));
    std::string wide;
    ASSERT_TRUE(ReadUnicodeString(read.Find(3)->value, wide));
    EXPECT_EQ(std::string("h\0i\0", 4), wide);
    int32_t i4 = 0;
    ASSERT_TRUE(ReadFixed(read.Find(4)->value, TypeI4, &i4, 4));
    EXPECT_EQ(-7, i4);
}

TEST(PropertySetStream, DamagedStreamsFailClearly)
{
    const Bytes good = Fixture();
    // Offset of the dictionary inside the user section: the first table entry (id 0).
    const size_t dictionary = UserSection + 0x48;
    // `sixteen` marks the two-byte header fields; patching those with Put32 would also overwrite
    // the field behind them.
    struct Case { const char* what; size_t at; uint32_t value; bool sixteen; };
    // Each case spoils one field and leaves the rest intact. Offset 64 is the second section's
    // offset field (28 + 20 + 16). A count of 0x30 would need a table reaching 8 + 48 * 8 = 392
    // bytes into the section. At `dictionary` stands the number of names, then the first id, then
    // at + 8 the length of the first name.
    const Case cases[] = {
        {"byte order", 0, 0xFEFF, true},
        {"version 2", 2, 2, true},
        {"no section", 24, 0, false},
        {"more sections than bytes", 24, 1000, false},
        {"section offset past the end", 64, 364, false},
        {"section offset inside the header", 64, 40, false},
        {"section size past the end", UserSection, 0x111, false},
        {"section size below its header", UserSection, 4, false},
        {"property count past the section", UserSection + 4, 0x30, false},
        {"huge property count", UserSection + 4, 0xFFFFFFFF, false},
        {"property offset past the section", UserSection + 8 + 8 * 2 + 4, 0x110, false},
        {"property offset inside the table", UserSection + 8 + 4, 8, false},
        {"property id twice", UserSection + 8 + 8 * 3, 2, false},
        {"huge dictionary count", dictionary, 0x7FFFFFFF, false},
        {"dictionary name past the dictionary", dictionary + 8, 0x100, false},
        {"huge dictionary name", dictionary + 8, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        if (c.sixteen) {
            bad[c.at] = static_cast<uint8_t>(c.value);
            bad[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
        } else {
            Put32(bad, c.at, c.value);
        }
        EXPECT_THROW(Parse(bad), FormatError) << c.what;
    }
    // Every cut-short copy fails the same way.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_THROW(ParseStream(good.data(), n), FormatError) << "cut at " << n;
}

// A million properties fill the 16 MB the storage reads: the id rule must not compare each id
// with every earlier one (hours), nor may any lookup while the section is changed and written.
TEST(PropertySetStream, TheLargestSectionParsesWritesBackAndStillRefusesAnIdStoredTwice)
{
    const uint32_t count = 1000000;
    const Bytes bytes = ManyIntegers(count, false);
    ASSERT_LE(bytes.size(), 16u * 1024 * 1024);
    PropertySetStream stream = Parse(bytes);
    Section& section = stream.sections.at(0);
    ASSERT_EQ(count + 1, section.Properties().size());
    EXPECT_EQ(1252, section.CodePage());
    int32_t value = 0;
    ASSERT_TRUE(ReadFixed(section.Find(count + 1)->value, TypeI4, &value, 4));
    EXPECT_EQ(int32_t(count + 1), value);
    EXPECT_EQ(bytes, WriteStream(stream));

    // Changed in its middle and at its end, then written and read again.
    section.Set(count / 2, MakeI4(-1));
    EXPECT_TRUE(section.Remove(3));
    section.Set(count + 2, MakeI4(-2));
    section.SetName(count + 2, "last");
    const PropertySetStream again = Parse(WriteStream(stream));
    const Section& read = again.sections.at(0);
    // One property removed and one added leave the count as it was; the new name is not counted as
    // a property.
    EXPECT_EQ(count + 1, read.Properties().size());
    EXPECT_EQ(nullptr, read.Find(3));
    ASSERT_TRUE(ReadFixed(read.Find(count / 2)->value, TypeI4, &value, 4));
    EXPECT_EQ(-1, value);
    ASSERT_TRUE(ReadFixed(read.Find(count + 2)->value, TypeI4, &value, 4));
    EXPECT_EQ(-2, value);
    EXPECT_EQ("last", NameOf(read, count + 2));

    EXPECT_THROW(Parse(ManyIntegers(count, true)), FormatError);
}

TEST(PropertySetStream, ValueReadersStayInsideTheValue)
{
    Bytes text = MakeCodePageString(TypeLpstr, "abc", 1252);
    // Byte 4 is the low byte of the count that follows the 4-byte type, so the string now claims
    // 64 bytes.
    text[4] = 0x40;  // a count past the value
    std::string out;
    EXPECT_FALSE(ReadCodePageString(text, 1252, out));
    EXPECT_FALSE(ReadUnicodeString(text, out));
    Bytes wide = MakeUnicodeString(std::string("a\0", 2));
    // The count becomes 0x7F0000FF. Doubled for two-byte units it is 0xFE0001FE, beyond a signed
    // 32-bit number, so a bounds check must not do this sum in one.
    wide[4] = 0xFF;
    wide[7] = 0x7F;
    EXPECT_FALSE(ReadUnicodeString(wide, out));
    int32_t i4 = 0;
    // The stored type must match the one asked for, and below, a right type with a single byte of
    // data is refused as well.
    EXPECT_FALSE(ReadFixed(MakeI2(3), TypeI4, &i4, 4));
    EXPECT_FALSE(ReadFixed(Bytes{3, 0, 0, 0, 1}, TypeI4, &i4, 4));
    uint64_t ft = 0;
    EXPECT_TRUE(ReadFixed(MakeFiletime(0x0102030405060708ull), TypeFiletime, &ft, 8));
    EXPECT_EQ(0x0102030405060708ull, ft);
    // A string without terminator inside its count still reads, up to the count.
    Bytes noTerminator = {TypeLpstr, 0, 0, 0, 2, 0, 0, 0, 'h', 'i', 0, 0};
    EXPECT_TRUE(ReadCodePageString(noTerminator, 1252, out));
    EXPECT_EQ("hi", out);
}
