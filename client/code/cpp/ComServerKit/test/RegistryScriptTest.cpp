/*
 * Tests the parser and the decoder of registry scripts without touching the registry. Text goes
 * through ParseRegistryScript and comes back as a tree of roots, keys and values, which the tests
 * compare field by field; bad input has to end in a RegistryScriptError that carries the line and
 * a telling message. DecodeRegistryScript, which turns UTF-8 bytes into wide text, is tested
 * separately at the end.
 */
#include <gtest/gtest.h>

#include "RegistryScript.h"

using namespace lumivale;

namespace {

RegistryScript Parse(const std::wstring& text, const RegistryReplacements& replacements = {})
{
    return ParseRegistryScript(text, replacements);
}

}  // namespace

TEST(RegistryScript, ParsesRootsKeysFlagsDefaultsAndValues)
{
    // One script covers the grammar: two roots, the three key flags, a default, and values as text
    // and as numbers in decimal and hexadecimal. The last root is in its long form and in lower
    // case, so root names match without regard to case.
    const RegistryScript script = Parse(
        L"HKCR\n"
        L"{\n"
        L"    NoRemove AppID\n"
        L"    {\n"
        L"        'TextPlug.DLL' = s 'TextPlug'\n"
        L"        {\n"
        L"            val AppID = s '{6FD9DC55}'\n"
        L"            val LoadBehavior = d 3\n"
        L"            val Mask = d '0xFFFFFFFF'\n"
        L"        }\n"
        L"        ForceRemove Stale\n"
        L"        Delete Old\n"
        L"    }\n"
        L"}\n"
        L"hkey_current_user { Software }\n");

    ASSERT_EQ(2u, script.size());
    EXPECT_EQ(RegistryRoot::ClassesRoot, script[0].root);
    EXPECT_EQ(RegistryRoot::CurrentUser, script[1].root);
    ASSERT_EQ(1u, script[0].keys.size());
    const RegistryScriptKey& appId = script[0].keys[0];
    EXPECT_EQ(L"AppID", appId.name);
    EXPECT_EQ(RegistryScriptKey::NoRemove, appId.flag);
    // AppID has three subkeys but neither a default nor values, so subkeys do not count as
    // content.
    EXPECT_FALSE(appId.HasContent());
    ASSERT_EQ(3u, appId.subkeys.size());

    const RegistryScriptKey& dll = appId.subkeys[0];
    EXPECT_EQ(L"TextPlug.DLL", dll.name);
    EXPECT_EQ(RegistryScriptKey::Plain, dll.flag);
    ASSERT_TRUE(dll.hasDefault);
    EXPECT_EQ(L"TextPlug", dll.defaultValue.text);
    ASSERT_EQ(3u, dll.values.size());
    EXPECT_EQ(L"AppID", dll.values[0].first);
    EXPECT_EQ(RegistryScriptData::String, dll.values[0].second.kind);
    EXPECT_EQ(L"{6FD9DC55}", dll.values[0].second.text);
    EXPECT_EQ(RegistryScriptData::Dword, dll.values[1].second.kind);
    EXPECT_EQ(3u, dll.values[1].second.number);
    // Quotes around a number make no difference: '0xFFFFFFFF' is read as hexadecimal all the same.
    EXPECT_EQ(0xFFFFFFFFu, dll.values[2].second.number);

    EXPECT_EQ(RegistryScriptKey::ForceRemove, appId.subkeys[1].flag);
    EXPECT_EQ(L"Stale", appId.subkeys[1].name);
    EXPECT_EQ(RegistryScriptKey::Delete, appId.subkeys[2].flag);
    ASSERT_EQ(1u, script[1].keys.size());
    EXPECT_EQ(L"Software", script[1].keys[0].name);
}

TEST(RegistryScript, ReplacesInsideWordsAfterTheyAreSplit)
{
    // A module path may hold quotes, blanks and braces; it must stay one word.
    const RegistryReplacements replacements = {{L"MODULE", L"C:\\Users\\O'Brien\\{x} y.dll"}, {L"APPID", L"{1}"}};
    // Double quotes are ordinary characters here, so the second word runs from the first of them
    // through the x and keeps both. The blank inside the module path does not end it, because the
    // path is put in after the split. A doubled percent sign gives a single one.
    const RegistryScript script = Parse(L"HKCR { '%APPID%' = s '%MODULE%' { val Path = s \"%MODULE%\"x  val Pct = s '100%%' } }",
                                        replacements);
    const RegistryScriptKey& key = script[0].keys[0];
    EXPECT_EQ(L"{1}", key.name);
    EXPECT_EQ(L"C:\\Users\\O'Brien\\{x} y.dll", key.defaultValue.text);
    EXPECT_EQ(L"\"C:\\Users\\O'Brien\\{x} y.dll\"x", key.values[0].second.text);
    EXPECT_EQ(L"100%", key.values[1].second.text);
}

TEST(RegistryScript, QuotedWordsAreNamesNotKeywords)
{
    // Without quotes, NoRemove and Delete would be flags and val would start a value. Quoted, all
    // three are plain key names, and a doubled quote inside a quoted word stands for one.
    const RegistryScript script = Parse(L"HKCU { 'NoRemove' { 'val' = s 'it''s' } 'Delete' }");
    const RegistryScriptKey& first = script[0].keys[0];
    EXPECT_EQ(RegistryScriptKey::Plain, first.flag);
    EXPECT_EQ(L"NoRemove", first.name);
    ASSERT_EQ(1u, first.subkeys.size());
    EXPECT_EQ(L"val", first.subkeys[0].name);
    EXPECT_EQ(L"it's", first.subkeys[0].defaultValue.text);
    EXPECT_EQ(RegistryScriptKey::Plain, script[0].keys[1].flag);
}

TEST(RegistryScript, RejectsBrokenScriptsWithTheLine)
{
    // The line is the one the error must report, counted from 1; the fragment only has to occur
    // somewhere in the message, so the wording around it may change.
    struct Case {
        const wchar_t* text;
        int line;
        const char* fragment;
    };
    const Case cases[] = {
        {L"HKCR { A", 1, "missing '}'"},
        {L"HKXX { }", 1, "expected a root key"},
        {L"{ }", 1, "expected a root key"},
        {L"HKCR\n{\n A = x 'v'\n}", 3, "expected s or d"},
        {L"HKCR { A = s 'open", 1, "unterminated quoted text"},
        {L"HKCR { A = s '%NOPE%' }", 1, "unknown replacement %NOPE%"},
        {L"HKCR { A = s '%HALF' }", 1, "unterminated replacement"},
        {L"HKCR { A = d 12x }", 1, "not a number"},
        {L"HKCR { A = d 0x }", 1, "not a number"},
        {L"HKCR { A = d 4294967296 }", 1, "does not fit 32 bits"},
        {L"HKCR { val A = s 'x' }", 1, "a value needs a key"},
        {L"HKCR { A { val = s 'x' } }", 1, "expected a value name"},
        {L"HKCR { A { val B s 'x' } }", 1, "'=' after the value name"},
        {L"HKCR { 'A\\B' }", 1, "backslash"},
        {L"HKCR { '' }", 1, "empty key name"},
        {L"HKCR { Delete A = s 'x' }", 1, "Delete key takes no value"},
        {L"HKCR { Delete A { } }", 1, "Delete key takes no block"},
        {L"HKCR { NoRemove }", 1, "expected a key name"},
        {L"HKCR\n\n{ A }\n}", 4, "expected a root key"},
    };
    for (const Case& c : cases) {
        try {
            // Only MODULE is defined, which makes %NOPE% an unknown name.
            Parse(c.text, {{L"MODULE", L"m"}});
            // Does not end the loop, so one run reports every script that was wrongly accepted.
            ADD_FAILURE() << "accepted: " << testing::PrintToString(std::wstring(c.text));
        } catch (const RegistryScriptError& e) {
            EXPECT_EQ(c.line, e.Line()) << e.what();
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.fragment)) << e.what();
        }
    }
}

TEST(RegistryScript, BoundsTheNesting)
{
    // 41 opening braces meet 41 closing ones, so the text is balanced and the depth alone is the
    // reason to refuse it.
    std::wstring deep = L"HKCR ";
    for (int i = 0; i < 40; ++i)
        deep += L"{ k ";
    deep += L"{";
    for (int i = 0; i < 41; ++i)
        deep += L"}";
    EXPECT_THROW(Parse(deep), RegistryScriptError);

    // 21 levels of braces must still parse. The two cases bracket the limit without fixing its
    // exact value.
    std::wstring fine = L"HKCR { ";
    for (int i = 0; i < 20; ++i)
        fine += L"k { ";
    for (int i = 0; i < 21; ++i)
        fine += L"} ";
    EXPECT_NO_THROW(Parse(fine));
}

TEST(RegistryScript, DecodesUtf8AndRefusesWhatIsNot)
{
    // The byte order mark is dropped, and C3 A9 becomes U+00E9: 3 shifted left by 6 bits is 0xC0,
    // plus 0x29.
    EXPECT_EQ(L"HKCR { 'Caf\u00e9' }", DecodeRegistryScript("\xEF\xBB\xBFHKCR { 'Caf\xC3\xA9' }"));
    EXPECT_EQ(std::wstring(L"\u20AC"), DecodeRegistryScript("\xE2\x82\xAC"));
    // Each entry breaks one rule of UTF-8. C0 AF would be a two-byte spelling of the slash 0x2F,
    // ED A0 80 would give the surrogate U+D800, and F5 80 80 80 would give 0x140000.
    const char* broken[] = {
        "\xC3",              // cut short
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // surrogate
        "\xF5\x80\x80\x80",  // beyond U+10FFFF
        "\x80",              // stray continuation
        "a\xC3(",            // bad continuation
    };
    for (const char* bytes : broken)
        EXPECT_THROW(DecodeRegistryScript(bytes), RegistryScriptError) << testing::PrintToString(std::string(bytes));
    // The explicit length keeps the zero byte in the string; as a plain literal the text would end
    // after HK and decode without error.
    EXPECT_THROW(DecodeRegistryScript(std::string("HK\0CR", 5)), RegistryScriptError);
}
