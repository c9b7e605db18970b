// The settings of a copied executable, read from real files beside it by the settings probe.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "LauncherSettings.h"
#include "LauncherTestSupport.h"

using namespace launchertest;

namespace {

// Checks the settings lookup end to end, then the formatting of "%1" values by itself. For each
// row of the first table a new installation gets its settings files, the probe program runs there,
// and its standard output is taken apart into names and values. Expected values are written with
// placeholders, because the installation's folders are known only at run time, and are filled in
// just before the comparison. The second table needs no process or file: it calls the formatting
// function directly with a fixed folder.
struct ProbeResult {
    DWORD exitCode;
    std::map<std::string, std::string> values;
};

// Runs the probe to its end and maps its output. When the program can't be started or runs out of
// time, the exit code keeps its initial ~0u and the map may be empty or partial, so a caller has
// to check exitCode before it relies on values.
ProbeResult Probe(const LauncherInstall& install, const std::wstring& arguments)
{
    const LauncherRun run = install.Run(arguments);
    ProbeResult result{run.exitCode, {}};
    size_t from = 0;
    while (from < run.out.size()) {
        size_t end = run.out.find('\n', from);
        // A last line without a newline still counts: end becomes the size, and from = end + 1
        // then lies past it, which ends the loop.
        if (end == std::string::npos)
            end = run.out.size();
        const std::string line = run.out.substr(from, end - from);
        // Only the first "=" separates, so "key=a=b" gives "a=b" under "key". A line without one
        // is dropped, and a repeated name keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            result.values[line.substr(0, equals)] = line.substr(equals + 1);
        from = end + 1;
    }
    return result;
}

// "{bin}" and "{root}" in an expected value stand for the installation's folders.
std::string Expected(const std::string& pattern, const LauncherInstall& install)
{
    std::string text = pattern;
    for (const auto& [name, value] : {std::make_pair(std::string("{bin}"), install.Bin()),
                                      std::make_pair(std::string("{root}"), install.Root())}) {
        // The search starts again at the front after each replacement, so "{bin};{bin}\\lib" takes
        // two rounds. This ends only because the folder put in doesn't contain the placeholder
        // itself. The folder goes in as UTF-8, the encoding in which the table spells its text
        // beyond ASCII.
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, name.size(), Utf8(value));
    }
    return text;
}

}  // namespace

TEST(LauncherSettings, LookupOrderAndApplicationDirectoryFromFilesBesideTheExecutable)
{
    struct Row {
        const char* what;
        const wchar_t* ini;
        const wchar_t* override;
        // Passed to the probe as -diagnostics ahead of the key. It affects the lookup but not the
        // reported flag: the rows that set it still expect expectedDiagnostics to be 0.
        bool diagnosticsSwitchedOn;  // later, as Shift or the console build does
        const char* expectedValue;   // of "key"
        const char* expectedDirectory;
        int expectedDiagnostics;     // as the settings file sets it
    } rows[] = {
        {"value from the .ini file", L"[LAUNCHER]\nkey=ini\n", L"", false, "ini", "{bin}", 0},
        {"the override file beats the .ini file", L"[LAUNCHER]\nkey=ini\n", L"[LAUNCHER]\nkey=over\n", false, "over", "{bin}", 0},
        {"an empty override counts as absent", L"[LAUNCHER]\nkey=ini\n", L"[LAUNCHER]\nkey=\n", false, "ini", "{bin}", 0},
        {"no files, no value", L"", L"", false, "", "{bin}", 0},
        {"[DIAGNOSTICS] is absent outside diagnostics mode", L"[DIAGNOSTICS]\nkey=diag\n", L"", false, "", "{bin}", 0},
        {"[DIAGNOSTICS] is present in diagnostics mode", L"[DIAGNOSTICS]\nkey=diag\n", L"", true, "diag", "{bin}", 0},
        {"[DIAGNOSTICS] beats [LAUNCHER] in diagnostics mode", L"[LAUNCHER]\nkey=l\n[DIAGNOSTICS]\nkey=d\n", L"", true, "d", "{bin}", 0},
        {"[LAUNCHER] outside it", L"[LAUNCHER]\nkey=l\n[DIAGNOSTICS]\nkey=d\n", L"", false, "l", "{bin}", 0},
        {"the override beats [DIAGNOSTICS] even in diagnostics mode", L"[DIAGNOSTICS]\nkey=d\n", L"[LAUNCHER]\nkey=o\n", true, "o", "{bin}", 0},
        {"the override file's [DIAGNOSTICS] is never read", L"", L"[DIAGNOSTICS]\nkey=d\n", true, "", "{bin}", 0},
        {"diagnostics=TRUE switches diagnostics mode on and [DIAGNOSTICS] with it",
         L"[LAUNCHER]\ndiagnostics=TRUE\nkey=l\n[DIAGNOSTICS]\nkey=d\n", L"", false, "d", "{bin}", 1},
        {"diagnostics only in [DIAGNOSTICS] never switches it on", L"[DIAGNOSTICS]\ndiagnostics=true\nkey=d\n", L"", false, "", "{bin}", 0},
        {"%1 is the executable's folder", L"[LAUNCHER]\nkey=%1\\jre\\bin\\client\\jvm.dll\n", L"", false,
         "{bin}\\jre\\bin\\client\\jvm.dll", "{bin}", 0},
        {"app.dir.up makes it the parent", L"[LAUNCHER]\napp.dir.up=TRUE\nkey=%1\\jre\\bin\\client\\jvm.dll\n", L"", false,
         "{root}\\jre\\bin\\client\\jvm.dll", "{root}", 0},
        {"app.dir.up from the override file", L"[LAUNCHER]\nkey=%1\n", L"[LAUNCHER]\napp.dir.up=true\n", false, "{root}", "{root}", 0},
        {"app.dir.up other than true", L"[LAUNCHER]\napp.dir.up=yes\nkey=%1\n", L"", false, "{bin}", "{bin}", 0},
        {"app.dir.up in [DIAGNOSTICS] is not read while the settings are built",
         L"[LAUNCHER]\ndiagnostics=true\n[DIAGNOSTICS]\napp.dir.up=true\nkey=%1\n", L"", false, "{bin}", "{bin}", 1},
        {"%1 any number of times", L"[LAUNCHER]\nkey=%1;%1\\lib\n", L"", false, "{bin};{bin}\\lib", "{bin}", 0},
        {"a percent sign without %1 comes back unchanged", L"[LAUNCHER]\nkey=100%% %2 %n\n", L"", false, "100%% %2 %n", "{bin}", 0},
        {"with %1 the formatter's sequences apply, further inserts stay", L"[LAUNCHER]\nkey=%1 %% %2\n", L"", false,
         "{bin} % %2", "{bin}", 0},
        {"text beyond ASCII", L"[LAUNCHER]\nkey=Jos\u00e9 \u0416\n", L"", false, "Jos\xC3\xA9 \xD0\x96", "{bin}", 0},
    };
    for (const Row& row : rows) {
        // Built inside the loop so that a row starts without the settings files of the row before.
        LauncherInstall install(L"SettingsProbe.exe");
        ASSERT_TRUE(install.Copied());
        // An empty text means that the file isn't created at all, which is how the "no files, no
        // value" row gets its case.
        if (*row.ini) {
            ASSERT_TRUE(install.Ini(row.ini));
        }
        if (*row.override) {
            ASSERT_TRUE(install.Override(row.override));
        }
        const ProbeResult result = Probe(install, row.diagnosticsSwitchedOn ? L"-diagnostics key" : L"key");
        // Has to stop the test here, because values.at throws for a name the probe didn't print.
        // The checks below only record a failure, so one wrong value doesn't hide the later rows.
        ASSERT_EQ(0u, result.exitCode) << row.what;
        EXPECT_EQ(Expected(row.expectedValue, install), result.values.at("key")) << row.what;
        EXPECT_EQ(Expected(row.expectedDirectory, install), result.values.at("applicationDirectory")) << row.what;
        EXPECT_EQ(std::to_string(row.expectedDiagnostics), result.values.at("diagnostics")) << row.what;
    }
}

// A value with "%1" goes through the system's message formatter with the application directory as
// its only insert.
TEST(LauncherSettings, PercentOneValuesAreFormattedByTheSystemsMessageFormatter)
{
    // Six characters long, which the size and padding rows depend on: "%1!10s!" puts four spaces
    // before it.
    const std::wstring dir = L"C:\\App";
    struct Row {
        const char* what;
        const wchar_t* value;
        // A result holds at most size - 1 characters: at size 10 the nine of "C:\App\ab" just fit,
        // and "C:\App\much\too\long" is cut to the nine of "C:\App\mu".
        size_t size;
        const wchar_t* expected;
    } rows[] = {
        {"the directory", L"%1\\jre\\bin\\client\\jvm.dll", 260, L"C:\\App\\jre\\bin\\client\\jvm.dll"},
        {"every %1", L"-Dx=%1;%1\\lib", 1024, L"-Dx=C:\\App;C:\\App\\lib"},
        {"%% gives one percent sign", L"%1\\100%%", 260, L"C:\\App\\100%"},
        {"%n gives a line break", L"%1%nnext", 260, L"C:\\App\r\nnext"},
        {"%t a tab, %. a full stop", L"%1%t%.", 260, L"C:\\App\t."},
        {"%0 ends the value", L"%1%0 never", 260, L"C:\\App"},
        {"a string format of the insert", L"[%1!s!]", 260, L"[C:\\App]"},
        {"a padded one", L"[%1!10s!]", 260, L"[    C:\\App]"},
        {"%2 and higher come back as written", L"%1 %2 %9 %2!d!", 260, L"C:\\App %2 %9 %2!d!"},
        {"%10 is insert ten, not the directory and a 0", L"%1 %10 %100", 260, L"C:\\App %10 %100"},
        {"a format taking a further insert comes back as written", L"%1 %1!*s!", 260, L"C:\\App %1!*s!"},
        {"so does one that is not a string's", L"%1 %1!d!", 260, L"C:\\App %1!d!"},
        {"an unclosed format comes back as written", L"%1 %1!s", 260, L"C:\\App %1!s"},
        {"a % at the end comes back", L"%1 100%", 260, L"C:\\App 100%"},
        {"a result that just fits", L"%1\\ab", 10, L"C:\\App\\ab"},
        {"a longer result is cut to the key's size", L"%1\\much\\too\\long", 10, L"C:\\App\\mu"},
        {"padding beyond what any key holds gives nothing", L"%1!99999999s!", 260, L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, launcher::FormatApplicationDirectory(row.value, dir, row.size)) << row.what;
}
