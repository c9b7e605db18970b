/*
 * Exercises the readers and writers of the small key=value files in the per-user data folder: the
 * path itself, the user id, boolean settings and the port number. Tests redirect the environment,
 * directly or through a DataFolder, write the exact file text, and then call the function under
 * test. Since the same file is rewritten between cases, a result kept from an earlier read would
 * fail them. What a missing file or key gives differs by reader: the passed default, an empty
 * string, or false with the output left alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "ConfigFiles.h"
#include "TestSupport.h"

using namespace lumivale;
using testsupport::ScopedEnv;
using testsupport::TempFolder;

namespace {

using testsupport::DataFolder;

// Folds a false return into the text "<false>", so one comparison covers both the result and the
// path. `size` is the capacity claimed to the callee, and must stay within the 1000 characters of
// `buf`.
std::wstring ConfigPath(const wchar_t* name, int size = MAX_PATH)
{
    wchar_t buf[1000];
    return GetConfigFilePath(buf, size, name) ? std::wstring(buf) : std::wstring(L"<false>");
}

}  // namespace

TEST(ConfigFiles, DataFolderFromProfileOrUserName)
{
    {
        ScopedEnv profile(L"USERPROFILE", L"C:\\Users\\jdoe");
        EXPECT_EQ(L"C:\\Users\\jdoe\\Application Data\\Lumivale\\data\\ai.config", ConfigPath(L"ai.config"));
        // An empty or null name selects ais.config instead of failing.
        EXPECT_EQ(L"C:\\Users\\jdoe\\Application Data\\Lumivale\\data\\ais.config", ConfigPath(L""));
        EXPECT_EQ(L"C:\\Users\\jdoe\\Application Data\\Lumivale\\data\\ais.config", ConfigPath(nullptr));
        // The terminating NUL must fit too.
        const size_t length = std::wstring(L"C:\\Users\\jdoe\\Application Data\\Lumivale\\data\\ai.config").size();
        EXPECT_EQ(L"<false>", ConfigPath(L"ai.config", static_cast<int>(length)));
        EXPECT_NE(L"<false>", ConfigPath(L"ai.config", static_cast<int>(length + 1)));
        EXPECT_EQ(L"<false>", ConfigPath(L"ai.config", 0));
        EXPECT_FALSE(GetConfigFilePath(nullptr, 260, L"ai.config"));
    }
    {
        ScopedEnv profile(L"USERPROFILE", nullptr);
        // With no profile folder, the path is built from the user name under Documents and
        // Settings.
        ScopedEnv user(L"USERNAME", L"jdoe");
        EXPECT_EQ(L"C:\\Documents and Settings\\jdoe\\Application Data\\Lumivale\\data\\ai.config", ConfigPath(L"ai.config"));
        // With neither variable set there is no folder, and the readers below fall back to an
        // empty id, the passed default and false.
        ScopedEnv noUser(L"USERNAME", nullptr);
        EXPECT_EQ(L"<false>", ConfigPath(L"ai.config"));
        EXPECT_EQ(L"", ReadUserId());
        EXPECT_TRUE(ReadUserPrefBool(L"native.prompt.for.save.as.unrelated", true));
        int port = 1;
        EXPECT_FALSE(ReadPortNumber(port));
    }
}

TEST(ConfigFiles, UserIdOf24BytesAtMost)
{
    DataFolder data;
    EXPECT_FALSE(HasUserId());  // no ai.config
    EXPECT_EQ(L"", ReadUserId());
    struct Case { std::string id; bool has; };
    // 24 bytes is the longest id that counts as present. The sizes can be compared because each
    // byte becomes one wide character: the accented case has 6 bytes and gives 6 characters.
    const Case cases[] = {
        {std::string(24, 'a'), true},
        {std::string(25, 'a'), false},
        {"", false},
        {"j\xe9r\xf4me", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=" + c.id + "\r\n"));
        EXPECT_EQ(c.has, HasUserId()) << c.id;
        EXPECT_EQ(c.id.size(), ReadUserId().size()) << c.id;  // the long id is still read
    }
    char small[4];
    data.Write(L"ai.config", "user.id=jdoe\r\n");
    EXPECT_FALSE(ReadUserIdA(small, sizeof small));  // "jdoe" and its NUL need 5 bytes
    char fits[5];
    EXPECT_TRUE(ReadUserIdA(fits, sizeof fits));
    EXPECT_STREQ("jdoe", fits);
}

TEST(ConfigFiles, PreferenceBooleans)
{
    DataFolder data;
    struct Case { const char* line; bool trackFirstSave; bool toolbarRefresh; };
    // Both settings default to true, and "false" in either letter case shown is what turns them
    // off. Any other text here, even "no", leaves them on.
    const Case cases[] = {
        {"", true, true},
        {"track_files_on_first_save=FALSE\r\npref.compatibility.toolbar-refresh=False\r\n", false, false},
        {"track_files_on_first_save=no\r\npref.compatibility.toolbar-refresh=yes\r\n", true, true},
        {"track_files_on_first_save=true\r\npref.compatibility.toolbar-refresh=TRUE\r\n", true, true},
    };
    for (const Case& c : cases) {
        data.Write(L"user_prefs.properties", c.line);
        EXPECT_EQ(c.trackFirstSave, TrackFilesOnFirstSave()) << c.line;
        EXPECT_EQ(c.toolbarRefresh, ReadToolbarRefreshPref()) << c.line;
    }
    // A null name gives back the default.
    EXPECT_FALSE(ReadUserPrefBool(nullptr, false));
}

TEST(ConfigFiles, AiConfigBooleans)
{
    DataFolder data;
    bool value = true;
    EXPECT_FALSE(ReadAiConfigBool(L"showcompareenddialog.flag", value));  // no file
    data.Write(L"ai.config", "showcompareenddialog.flag=TRUE\r\nother=maybe\r\n");
    EXPECT_TRUE(ReadAiConfigBool(L"showcompareenddialog.flag", value));
    EXPECT_TRUE(value);
    // Unlike the preferences above, a present value that is not "true" reads as false here:
    // "maybe" succeeds and yields false.
    EXPECT_TRUE(ReadAiConfigBool(L"other", value));
    EXPECT_FALSE(value);
    // Set back to true, since the last read left false and a failure that cleared the value would
    // go unnoticed.
    value = true;
    EXPECT_FALSE(ReadAiConfigBool(L"absent", value));
    EXPECT_FALSE(ReadAiConfigBool(L"", value));
    EXPECT_TRUE(value);  // untouched on failure
}

TEST(ConfigFiles, WritingAFlagRewritesAnExistingFileOnly)
{
    DataFolder data;
    WriteAiConfigBool(L"showcompareenddialog.flag", false);
    EXPECT_FALSE(testsupport::FileExists(data.File(L"ai.config")));  // never created

    data.Write(L"ai.config", "# comment\nuser.id=jdoe\nshowcompareenddialog.flag=true\nlogger.level=INFO\n");
    WriteAiConfigBool(L"showcompareenddialog.flag", false);
    // The rewrite drops the comment line, turns LF into CRLF, and replaces the flag in its old
    // place with the other entries in order.
    EXPECT_EQ("user.id=jdoe\r\nshowcompareenddialog.flag=false\r\nlogger.level=INFO\r\n", data.Read(L"ai.config"));
    WriteUserPrefBool(L"native.prompt.for.save.as.unrelated", false);
    EXPECT_FALSE(testsupport::FileExists(data.File(L"user_prefs.properties")));
    data.Write(L"user_prefs.properties", "a=b\n");
    WriteUserPrefBool(L"native.prompt.for.save.as.unrelated", false);
    // A key that the file lacks is appended at the end.
    EXPECT_EQ("a=b\r\nnative.prompt.for.save.as.unrelated=false\r\n", data.Read(L"user_prefs.properties"));
    EXPECT_FALSE(ReadUserPrefBool(L"native.prompt.for.save.as.unrelated", true));

    // 50 entries and a new key: nothing changes.
    std::string full;
    // The text already has CRLF line ends, so the comparison would hold even after a rewrite; what
    // it rules out is a 51st entry or the loss of an old one.
    for (int i = 0; i < 50; ++i)
        full += "k" + std::to_string(i) + "=v\r\n";
    data.Write(L"ai.config", full);
    WriteAiConfigBool(L"new.flag", true);
    EXPECT_EQ(full, data.Read(L"ai.config"));
}

TEST(ConfigFiles, PortLineOfAisConfig)
{
    DataFolder data;
    int port = -1;
    EXPECT_FALSE(ReadPortNumber(port));  // no file
    struct Case { const char* text; int port; };
    // The first port line wins and its key ignores case, so 8123 beats 9000. Digits count up to
    // the first other character ("81x" gives 81), numbers above 65535 give 0, and a key behind
    // leading blanks is not recognised. An existing file makes the call succeed even without a
    // usable port; 0 then tells the caller so.
    const Case cases[] = {
        {"Port=8123\r\nport=9000\r\n", 8123},
        {"# written by the server\nport=9000\n", 9000},
        {"port=81x\n", 81},
        {"port=\n", 0},
        {"port=0\n", 0},
        {"port=65535\n", 65535},
        {"port=65536\n", 0},
        {"port=99999999999999999999\n", 0},
        {"host=a\n", 0},
        {"", 0},
        {"  port=1234\n", 0},
    };
    for (const Case& c : cases) {
        data.Write(L"ais.config", c.text);
        // Starts from -1, so an expected 0 proves that the call wrote it.
        port = -1;
        EXPECT_TRUE(ReadPortNumber(port)) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
    }
}
