// The launcher's text rules: paths of the settings files, "%1", flags, class ids, class path
// elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LauncherException.h"
#include "LauncherRules.h"

using namespace launcher;

TEST(LauncherRules, SettingsPathsAndApplicationDirectory)
{
    struct Row {
        const wchar_t* executable;
        const wchar_t* ini;
        const wchar_t* folder;
    } rows[] = {
        {L"C:\\App\\bin\\lumivale.exe", L"C:\\App\\bin\\lumivale.ini", L"C:\\App\\bin"},
        {L"C:\\App.d\\bin\\lumivale", L"C:\\App.d\\bin\\lumivale.ini", L"C:\\App.d\\bin"},   // a dot in a folder only
        {L"C:\\lumivale.x.exe", L"C:\\lumivale.x.ini", L"C:"},                              // the last dot; the root
        {L"\\\\server\\share\\l.exe", L"\\\\server\\share\\l.ini", L"\\\\server\\share"},   // UNC
        {L"C:lumivale.exe", L"C:lumivale.ini", L"C:"},                                      // drive without folder
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.ini, ReplaceExtension(row.executable, L".ini")) << row.executable;
        EXPECT_EQ(row.folder, DriveAndFolder(row.executable)) << row.executable;
    }
    EXPECT_EQ(L"C:\\App\\bin\\lumivale.override.ini", ReplaceExtension(L"C:\\App\\bin\\lumivale.exe", L".override.ini"));
    // The parent, as "app.dir.up" takes it; at the root it stays the drive.
    EXPECT_EQ(L"C:\\App", DriveAndFolder(L"C:\\App\\bin"));
    EXPECT_EQ(L"C:", DriveAndFolder(L"C:"));
}

TEST(LauncherRules, ApplicationDirectoryReplacesEveryPercentOneAndNothingElse)
{
    const std::wstring dir = L"C:\\App";
    struct Row {
        const wchar_t* value;
        size_t size;
        const wchar_t* expected;
    } rows[] = {
        {L"%1\\jre\\bin\\client\\jvm.dll", 260, L"C:\\App\\jre\\bin\\client\\jvm.dll"},
        {L"-Dx=%1;%1\\lib", 1024, L"-Dx=C:\\App;C:\\App\\lib"},
        {L"%1", 260, L"C:\\App"},
        {L"100%% %n %2 %s %1!s!", 260, L"100%% %n %2 %s C:\\App!s!"},  // the formatter's sequences stay as written
        {L"%2%3%99", 260, L"%2%3%99"},                                  // no insert beyond the directory is read
        {L"%10", 260, L"C:\\App0"},
        {L"%1\\much\\too\\long", 10, L"C:\\App\\mu"},                  // cut to the key's size
        {L"", 10, L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, ExpandApplicationDirectory(row.value, dir, row.size)) << row.value;
}

TEST(LauncherRules, LookupOrderAndExpansion)
{
    // Which sources hold the key: override [LAUNCHER], .ini [DIAGNOSTICS], .ini [LAUNCHER].
    struct Row {
        const wchar_t* override;
        const wchar_t* diagnosticsSection;
        const wchar_t* launcherSection;
        bool diagnostics;
        const wchar_t* expected;
    } rows[] = {
        {L"o", L"d", L"l", false, L"o"},  {L"o", L"d", L"l", true, L"o"},  {L"", L"d", L"l", false, L"l"},
        {L"", L"d", L"l", true, L"d"},    {L"", L"d", L"", false, L""},    {L"", L"", L"l", true, L"l"},
        {L"", L"", L"%1\\x", false, L"D\\x"},
    };
    for (const Row& row : rows) {
        auto read = [&](SettingsFile file, const wchar_t* section, const wchar_t*, size_t) -> std::wstring {
            if (file == SettingsFile::Override)
                return std::wstring(section) == L"LAUNCHER" ? row.override : L"";
            return std::wstring(section) == L"DIAGNOSTICS" ? row.diagnosticsSection : row.launcherSection;
        };
        EXPECT_EQ(row.expected, LookupInOrder(read, L"key", 260, row.diagnostics, L"D"))
            << row.override << "|" << row.diagnosticsSection << "|" << row.launcherSection << "|" << row.diagnostics;
    }
}

TEST(LauncherRules, FlagsAndClassIds)
{
    for (const wchar_t* on : {L"true", L"TRUE", L"True", L"tRuE"})
        EXPECT_TRUE(IsTrueFlag(on)) << on;
    for (const wchar_t* off : {L"", L"yes", L"1", L"true ", L" true", L"truee", L"tru"})
        EXPECT_FALSE(IsTrueFlag(off)) << off;

    EXPECT_TRUE(IsClassIdInBraces(L"{0A1b2C3d-4E5f-6789-abCD-0123456789ef}"));
    for (const wchar_t* bad : {L"", L"{}", L"0a1b2c3d-4e5f-6789-abcd-0123456789ef", L"{0a1b2c3d-4e5f-6789-abcd-0123456789eg}",
                               L"{0a1b2c3d-4e5f-6789-abcd-0123456789ef}\\x", L"{0a1b2c3d-4e5f-6789-abcd-0123456789e}",
                               L"{0a1b2c3d-4e5f-6789-abcd+0123456789ef}", L"..\\..\\Software", L"{0a1b2c3d-4e5f-6789-abcd-0123456789ef"})
        EXPECT_FALSE(IsClassIdInBraces(bad)) << bad;
}

TEST(LauncherRules, ClassPathElementsAndPatterns)
{
    EXPECT_TRUE(NeedsClassPathExpansion(L"-Djava.class.path=lib\\*.jar"));
    EXPECT_FALSE(NeedsClassPathExpansion(L"-Djava.class.path=lib\\a.jar"));
    EXPECT_FALSE(NeedsClassPathExpansion(L"-Dother=lib\\*.jar"));

    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b c", L"d"}), ClassPathElements(L"-Djava.class.path=;a;;b c;d;"));
    EXPECT_EQ((std::vector<std::wstring>{L"x=y", L"z"}), ClassPathElements(L"-Dp=x=y;z"));  // after the first "="
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), ClassPathElements(L"a;b"));          // no "=": all of it
    EXPECT_TRUE(ClassPathElements(L"-Djava.class.path=").empty());

    // Patterns give their matches under the pattern's folder, in the lister's order.
    std::vector<std::wstring> seen;
    auto lister = [](const std::wstring& pattern, const std::function<void(const std::wstring&)>& found) {
        if (pattern == L"C:\\lib\\*.jar")
            for (const wchar_t* name : {L".", L"..", L"b.jar", L"a.jar", L"sub.jar"})
                found(name);
        if (pattern == L"*.zip")
            found(L"here.zip");
    };
    EXPECT_EQ(L"-Djava.class.path=C:\\lib\\b.jar;C:\\lib\\a.jar;C:\\lib\\sub.jar;classes;here.zip",
              ExpandClassPath(L"-Djava.class.path=C:\\lib\\*.jar;classes;*.zip;C:\\none\\*", lister,
                              [&](const std::wstring& entry) { seen.push_back(entry); }));
    // C:\none\* matched nothing, so it is gone; the entries were announced in order.
    EXPECT_EQ((std::vector<std::wstring>{L"C:\\lib\\b.jar", L"C:\\lib\\a.jar", L"C:\\lib\\sub.jar", L"classes", L"here.zip"}),
              seen);
}
