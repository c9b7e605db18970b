/*
 * Checks how a table of properties parses and formats text, and how the file class around it loads
 * and saves, with attention to what a failure leaves in memory and on disk. The text tests feed
 * strings through Parse and Format and compare whole entry lists or exact output. The file tests
 * put raw bytes into a temporary folder, run Load or Save there and compare the bytes afterwards.
 * Failures arrive as PropertiesException, whose text is compared exactly. They are provoked by
 * limits, by handles that hold the file, or by replaced system calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PropertiesFile.h"
#include "SlotPatch.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using namespace lumivale;
using testsupport::TempFolder;

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// Copies the entries by rising index, so a comparison also fails when the right pairs come in the
// wrong order.
Entries EntriesOf(const PropertiesTable& t)
{
    Entries e;
    for (int i = 0; i < t.Count(); ++i)
        e.push_back(t.Entry(i));
    return e;
}

Entries Parse(const std::wstring& text)
{
    PropertiesTable t;
    t.Parse(text);
    return EntriesOf(t);
}

std::wstring Message(const PropertiesException& e) { return e.Text(); }

// Stand-ins for a medium that fails between two calls of a save.
BOOL WINAPI FailingWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED)
{
    // WriteFile may be given a null count pointer when it gets an OVERLAPPED, so the count is
    // written only if there is one.
    if (done)
        *done = 0;
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

BOOL WINAPI FailingMoveFileExW(LPCWSTR, LPCWSTR, DWORD)
{
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// One name beginning with lpf is enough to count as a leftover. The settings file in the folder
// must therefore never be given such a name; ai.config does not match.
bool TemporaryFileLeft(const TempFolder& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir / L"lpf*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(h);
    return true;
}

}  // namespace

TEST(PropertiesText, ParsesLogicalLinesKeysValuesAndEscapes)
{
    struct Case { const wchar_t* text; Entries expected; };
    const Case cases[] = {
        {L"a = b", {{L"a", L"b"}}},
        {L"a:b", {{L"a", L"b"}}},
        {L"a==b", {{L"a", L"=b"}}},
        {L"onlykey", {{L"onlykey", L""}}},
        {L"#c\r\n!d\r\nk=v", {{L"k", L"v"}}},
        {L"k=v\\\r\n   w", {{L"k", L"vw"}}},                      // continuation skips the indent
        {L"k=v\\\\\r\nw=x", {{L"k", L"v\\"}, {L"w", L"x"}}},      // two backslashes: no continuation
        {L"k=v\\\\\\\r\n w", {{L"k", L"v\\w"}}},                  // three: an escaped one, then continuation
        {L"k=\\u00e91", {{L"k", L"\u00e91"}}},
        {L"k=\\u00E9", {{L"k", L"\u00e9"}}},
        {L"a=1\n\nb=2", {{L"a", L"1"}, {L"b", L"2"}}},             // bare LF loses it with the line end
        {L"a=1\r\n\r\n", {{L"a", L"1"}}},                          // no empty line at the very end
        {L"k=a\\tb\\nc\\rd\\fe", {{L"k", L"a\tb\nc\rd\fe"}}},
        {L"k\\ x\\=y\\:z=v\\!\\#", {{L"k x=y:z", L"v!#"}}},
        {L"k=\\q", {{L"k", L"q"}}},                                // unknown escape loses its backslash
        {L"k=v\\", {{L"k", L"v"}}},                                // lone backslash at the end
        {L"k=v\\\r\n", {{L"k", L"v"}}},                            // continuation at the very end
        {L"a=1\r\na=2", {{L"a", L"2"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Parse(c.text)) << "text: " << testing::PrintToString(std::wstring(c.text));
}

// Where the settings files knowingly read otherwise than java.util.Properties (the Java side
// writes none of these shapes itself; see test/peers for the round trip of what it does write).
TEST(PropertiesText, DiffersFromJavaByDesign)
{
    // No Java runs here. The javaGives text is only printed when a case fails, to show the
    // maintainer what the other reader does with the same line.
    struct Case { const wchar_t* text; Entries ours; const char* javaGives; };
    const Case cases[] = {
        {L"a b=c", {{L"ab", L"c"}}, "key a, value b=c"},
        {L" #x", {{L"#x", L""}}, "a comment"},
        {L"a=1\r\n\r\nb=2", {{L"a", L"1"}, {L"", L""}, {L"b", L"2"}}, "no entry for the empty line"},
        {L"a=1\r\n   \r\nb=2", {{L"a", L"1"}, {L"", L""}, {L"b", L"2"}}, "no entry for the blank line"},
        {L"k=\\uZZZZ", {{L"k", L"uZZZZ"}}, "IllegalArgumentException: Malformed \\uxxxx encoding"},
        {L"k=\\u12", {{L"k", L"u12"}}, "IllegalArgumentException: Malformed \\uxxxx encoding"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ours, Parse(c.text)) << "Java gives " << c.javaGives;

    // Our writer uses lower-case hex digits in \u escapes, Java's upper case; both read either.
    PropertiesTable t;
    t.Set(L"k", L"\u00e9");
    // A null comment writes no comment line at all, so the output starts with the first entry.
    EXPECT_EQ(L"k=\\u00e9\r\n", t.Format(nullptr));
}

TEST(PropertiesText, EscapesOnSave)
{
    struct Case { const wchar_t* key; const wchar_t* value; const wchar_t* line; };
    const Case cases[] = {
        {L"a b", L"  x y", L"a\\ b=\\ \\ x y\r\n"},
        {L"k", L"a=b", L"k=a\\=b\r\n"},
        {L"k", L"\u00e91", L"k=\\u00e91\r\n"},
        {L"k", L"\u20ac", L"k=\\u20ac\r\n"},
        {L"#!:=", L"\\\t\n\r\f", L"\\#\\!\\:\\==\\\\\\t\\n\\r\\f\r\n"},
        {L"", L"", L"=\r\n"},
    };
    for (const Case& c : cases) {
        PropertiesTable t;
        t.Set(c.key, c.value);
        EXPECT_EQ(std::wstring(c.line), t.Format(nullptr));
        // The round trip must give back exactly one entry. This also holds for the empty key with
        // the empty value, whose line is just "=", and it shows that the closing CR LF does not
        // read as a further empty entry.
        EXPECT_EQ((Entries{{c.key, c.value}}), Parse(t.Format(nullptr)));
    }
    PropertiesTable t;
    t.Set(L"k", L"v");
    EXPECT_EQ(L"#a comment\r\nk=v\r\n", t.Format(L"a comment"));
}

TEST(PropertiesText, FiftyEntriesAtMost)
{
    PropertiesTable t;
    for (int i = 0; i < 50; ++i)
        t.Set(L"k" + std::to_wstring(i), L"v");
    // With k0 to k49 stored the table is full, but changing an existing key takes no new place and
    // has to succeed.
    t.Set(L"k7", L"changed");
    EXPECT_STREQ(L"changed", t.Get(L"k7"));
    try {
        t.Set(L"new", L"v");
        // FAIL records the failure and returns from the test. It throws nothing, so the handler
        // below cannot swallow it.
        FAIL() << "51st key accepted";
    } catch (const PropertiesException& e) {
        EXPECT_EQ(L"Too many properties", Message(e));
    }
    // The refused key leaves no trace: the count stays at 50 and the lookup answers -1, its result
    // for an absent key.
    EXPECT_EQ(50, t.Count());
    EXPECT_EQ(-1, t.Find(L"new"));
}

TEST(PropertiesText, KeysCompareUnitForUnit)
{
    // Key and key differ by case, and the two accented spellings differ in length (3 units against
    // 4), so all four are separate entries. KEY equals none of them and gets the default.
    PropertiesTable t;
    t.Set(L"Key", L"1");
    t.Set(L"key", L"2");
    t.Set(L"k\u00e9y", L"3");
    t.Set(L"ke\u0301y", L"4");  // same text linguistically, other units
    EXPECT_EQ(4, t.Count());
    EXPECT_STREQ(L"2", t.Get(L"key"));
    EXPECT_STREQ(L"dflt", t.GetOrDefault(L"KEY", L"dflt"));
}

TEST(PropertiesText, TextOver4096UnitsCannotBeSaved)
{
    PropertiesTable t;
    t.Set(L"k", std::wstring(4096 - 4, L'x'));  // "k=" + value + CR LF = 4096 units
    EXPECT_EQ(4096u, t.Format(nullptr).size());
    // One unit more makes 1 + 1 + 4093 + 2 = 4097. The limit counts the whole text with keys,
    // separators and line ends, not a single value.
    t.Set(L"k", std::wstring(4096 - 3, L'x'));
    try {
        t.Format(nullptr);
        FAIL() << "oversized text formatted";
    } catch (const PropertiesException& e) {
        EXPECT_EQ(L"out of buffer space", Message(e));
    }
}

TEST(PropertiesFile, LoadsBytesAsLatin1AndSavesCrLfAscii)
{
    TempFolder dir;
    const std::wstring path = dir / L"ai.config";
    ASSERT_TRUE(testsupport::WriteBytes(path, "user.id=j\xe9r\xf4me\nlogger.level=INFO\n"));
    PropertiesFile f;
    f.Load(path);
    EXPECT_STREQ(L"j\u00e9r\u00f4me", f.Get(L"user.id"));
    f.Set(L"flag", L"true");
    f.Save(path);
    // Loaded entries keep their order and a new key goes to the end.
    EXPECT_EQ("user.id=j\\u00e9r\\u00f4me\r\nlogger.level=INFO\r\nflag=true\r\n", testsupport::ReadBytes(path));
}

TEST(PropertiesFile, SizeLimitIs102400Bytes)
{
    TempFolder dir;
    const std::wstring path = dir / L"big.properties";
    // Two bytes for "k=" and 102398 for the value fill the limit exactly; the extra "v" further
    // down makes 102401 bytes. This limit applies to loading and is separate from the 4096 units
    // allowed when saving.
    std::string text = "k=" + std::string(102400 - 2, 'v');
    ASSERT_TRUE(testsupport::WriteBytes(path, text));
    PropertiesFile ok;
    ok.Load(path);
    EXPECT_EQ(102400u - 2, std::wstring(ok.Get(L"k")).size());

    ASSERT_TRUE(testsupport::WriteBytes(path, text + "v"));
    PropertiesFile tooBig;
    tooBig.Set(L"kept", L"1");
    try {
        tooBig.Load(path);
        FAIL() << "oversized file loaded";
    } catch (const PropertiesException& e) {
        EXPECT_EQ(L"file is too big", Message(e));
    }
    // A file refused for its size does not clear the table: the entry set before the call is still
    // the only one. Compare the 51st key below, which fails after entries have been stored.
    EXPECT_EQ((Entries{{L"kept", L"1"}}), EntriesOf(tooBig));
}

TEST(PropertiesFile, FailuresAndWhatTheyLeave)
{
    TempFolder dir;
    const std::wstring path = dir / L"user_prefs.properties";
    PropertiesFile missing;
    try {
        missing.Load(dir / L"absent.properties");
        FAIL();
    } catch (const PropertiesException& e) {
        EXPECT_EQ(L"couldn't open/create the file", Message(e));
    }

    // A 51st key inside Load keeps what was stored before it.
    std::string many;
    // The keys k0 to k50 are all different, so the last one finds the table full.
    for (int i = 0; i < 51; ++i)
        many += "k" + std::to_string(i) + "=v\r\n";
    ASSERT_TRUE(testsupport::WriteBytes(path, many));
    PropertiesFile partial;
    try {
        partial.Load(path);
        FAIL();
    } catch (const PropertiesException& e) {
        EXPECT_EQ(L"Too many properties", Message(e));
    }
    EXPECT_EQ(50, partial.Count());

    // Too big to save: the file is not touched.
    PropertiesFile huge;
    // The value alone exceeds the 4096 units that Format allows. The path still holds the 51 lines
    // written above, which serve as the old content to compare with.
    huge.Set(L"k", std::wstring(5000, L'x'));
    try {
        huge.Save(path);
        FAIL();
    } catch (const PropertiesException& e) {
        EXPECT_EQ(L"out of buffer space", Message(e));
    }
    EXPECT_EQ(many, testsupport::ReadBytes(path));
}

TEST(PropertiesFile, SaveRefusedWhileTheFileIsHeldLeavesItWhole)
{
    // The old text holds user.id: whichever way another process holds the file, a refused save
    // must leave it untouched and no temporary file behind.
    struct Case { const char* holder; DWORD access; DWORD share; };
    // Neither share mode includes FILE_SHARE_DELETE, so Windows refuses to replace the file for as
    // long as the handle is open.
    const Case cases[] = {
        {"a reader sharing writes but not reads, as the loader opens", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"a writer without delete sharing: the new text cannot replace the file", GENERIC_WRITE, FILE_SHARE_WRITE},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        const std::wstring path = dir / L"ai.config";
        ASSERT_TRUE(testsupport::WriteBytes(path, "user.id=jdoe\r\n"));
        PropertiesFile f;
        // Loading has to come before the holder opens the file: the second case shares no reading,
        // so a later Load would be refused as well.
        f.Load(path);
        f.Set(L"showcompareenddialog.flag", L"false");
        {
            // The handle lives only for this block. It must be closed before the bytes are read
            // back and before the second save.
            UniqueFile holder(::CreateFileW(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(holder.valid()) << c.holder;
            try {
                f.Save(path);
                // ADD_FAILURE does not return, so the checks on the file and the remaining case
                // still run.
                ADD_FAILURE() << "saved despite " << c.holder;
            } catch (const PropertiesException& e) {
                EXPECT_EQ(L"couldn't open/create the file", Message(e)) << c.holder;
            }
        }
        EXPECT_EQ("user.id=jdoe\r\n", testsupport::ReadBytes(path)) << c.holder;
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((dir / L"lpf*").c_str(), &fd);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h) << "temporary file left behind with " << c.holder;
        if (h != INVALID_HANDLE_VALUE)
            ::FindClose(h);
        // The refused save also left the table intact, so the flag set before it is still there to
        // be written.
        f.Save(path);  // once released, the save goes through
        EXPECT_EQ("user.id=jdoe\r\nshowcompareenddialog.flag=false\r\n", testsupport::ReadBytes(path));
    }
}

TEST(PropertiesFile, ASaveThatFailsLeavesTheOldFileOrNoneBehind)
{
    // A null old text means that no file exists beforehand. The replacement is held as void* so
    // that functions of different signatures fit into one table.
    struct Case { const char* step; void* failing; const char* old; const wchar_t* error; };
    const Case cases[] = {
        {"WriteFile", reinterpret_cast<void*>(&FailingWriteFile), nullptr, L"problem writing the file"},
        {"WriteFile", reinterpret_cast<void*>(&FailingWriteFile), "user.id=jdoe\r\n", L"problem writing the file"},
        {"MoveFileExW", reinterpret_cast<void*>(&FailingMoveFileExW), nullptr, L"couldn't open/create the file"},
        {"MoveFileExW", reinterpret_cast<void*>(&FailingMoveFileExW), "user.id=jdoe\r\n", L"couldn't open/create the file"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        const std::wstring path = dir / L"ai.config";
        if (c.old) {
            ASSERT_TRUE(testsupport::WriteBytes(path, c.old));
        }
        PropertiesFile f;
        // The table is not loaded from the file and holds another user.id, so a write that got
        // through would show as a difference from the old text.
        f.Set(L"user.id", L"other");
        {
            // The patch object is confined to this block, which keeps the setup above and the
            // checks below outside it. Without the Patched check, a slot that was not found would
            // look like a save that wrongly succeeded.
            testsupport::SlotPatch failing(testsupport::SlotPatch::ImportSlot(nullptr, "kernel32.dll", c.step), c.failing);
            ASSERT_TRUE(failing.Patched()) << c.step;
            try {
                f.Save(path);
                ADD_FAILURE() << "saved despite a failing " << c.step;
            } catch (const PropertiesException& e) {
                EXPECT_EQ(c.error, Message(e)) << c.step;
            }
        }
        // With an old file its bytes must be unchanged; without one the path must still be absent,
        // so an empty file created on the way also counts as a failure.
        if (c.old)
            EXPECT_EQ(c.old, testsupport::ReadBytes(path)) << c.step;
        else
            EXPECT_FALSE(testsupport::FileExists(path)) << c.step << ": an empty file where none was";
        EXPECT_FALSE(TemporaryFileLeft(dir)) << c.step;
    }
}
