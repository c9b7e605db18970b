// The launcher's text rules: paths of the settings files, the template of a "%1" value, flags, class ids, class path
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

TEST(LauncherRules, TheFormattersTemplateReadsNoInsertButTheApplicationDirectory)
{
    struct Row {
        const wchar_t* value;
        const wchar_t* messageTemplate;
    } rows[] = {
        {L"%1\\jre\\bin\\client\\jvm.dll", L"%1\\jre\\bin\\client\\jvm.dll"},
        {L"100%% %n %0 %. %1", L"100%% %n %0 %. %1"},        // the formatter's own sequences are its own
        {L"%1 %2 %9", L"%1 %%2 %%9"},                         // further inserts come back as written
        {L"%10 %99 %100", L"%%10 %%99 %%100"},                // two digits make one insert number
        {L"%1!s! %2!d!", L"%1!s! %%2!d!"},
        {L"%1!*s! %1!.*s!", L"%%1!*s! %%1!.*s!"},             // "*" would take a further insert
        {L"%1!-20s!|%1!.3ls!%1!hs!%1!S!", L"%1!-20s!|%1!.3ls!%1!hs!%1!S!"},  // string formats
        {L"%1!d! %1!I64d! %1!x! %1!!", L"%%1!d! %%1!I64d! %%1!x! %%1!!"},   // others read no string
        {L"%2!%1!", L"%%2!%%1!"},                             // a "%" in an escaped format is text
        {L"%1!s", L"%%1!s"},                                  // a format that is never closed
        {L"%1 %", L"%1 %%"},                                  // a "%" at the very end
        {L"%1%%1", L"%1%%1"},
        {L"", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.messageTemplate, ApplicationDirectoryTemplate(row.value)) << row.value;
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
        {L"", L"", L"%1\\x %2", false, L"formatted(%1\\x %%2, 260)"},  // only a value with %1 is formatted
        {L"", L"", L"100%% %2", false, L"100%% %2"},
    };
    for (const Row& row : rows) {
        auto read = [&](SettingsFile file, const wchar_t* section, const wchar_t*, size_t) -> std::wstring {
            if (file == SettingsFile::Override)
                return std::wstring(section) == L"LAUNCHER" ? row.override : L"";
            return std::wstring(section) == L"DIAGNOSTICS" ? row.diagnosticsSection : row.launcherSection;
        };
        auto format = [](const std::wstring& messageTemplate, size_t size) {
            return L"formatted(" + messageTemplate + L", " + std::to_wstring(size) + L")";
        };
        EXPECT_EQ(row.expected, LookupInOrder(read, L"key", 260, row.diagnostics, format))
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
