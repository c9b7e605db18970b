// Class path patterns over real folders, and the VM options built from settings files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "JavaVirtualMachine.h"
#include "LauncherException.h"
#include "LauncherSettings.h"
#include "LauncherTestSupport.h"
#include "RecordingReporter.h"

using namespace launcher;
using namespace launchertest;

namespace {

// The names a pattern matches, in the file system's order: the order the expansion keeps.
std::vector<std::wstring> Listing(const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    lumivale::UniqueFindFile find(::FindFirstFileW(pattern.c_str(), &data));
    if (find) {
        do
            names.push_back(data.cFileName);
        while (::FindNextFileW(find.get(), &data));
    }
    return names;
}

void MakeFiles(const std::wstring& folder, int count, const wchar_t* extension)
{
    testsupport::MakeFolders(folder);
    for (int i = 0; i < count; ++i)
        testsupport::WriteBytes(folder + L"\\f" + std::to_wstring(i) + extension, "PK");
}

std::wstring Join(const std::vector<std::wstring>& entries)
{
    std::wstring text;
    for (const std::wstring& e : entries)
        text += (text.empty() ? L"" : L";") + e;
    return text;
}

}  // namespace

TEST(ClassPath, PatternsGiveFilesAndFoldersInTheFileSystemsOrderUnderThePatternsFolder)
{
    testsupport::TempFolder dir(L"classpath");
    const std::wstring lib = dir / L"lib";
    testsupport::MakeFolders(lib + L"\\ext.jar");  // a folder that matches is kept
    testsupport::WriteBytes(lib + L"\\b.jar", "PK");
    testsupport::WriteBytes(lib + L"\\a.jar", "PK");
    testsupport::WriteBytes(lib + L"\\readme.txt", "-");

    ScopedRecordingReporter reporter;
    const std::wstring expanded = expandClassPath(L"-Djava.class.path=" + lib + L"\\*.jar;" + dir.Path() + L"\\classes");

    std::vector<std::wstring> expected;
    for (const std::wstring& name : Listing(lib + L"\\*.jar"))
        expected.push_back(lib + L"\\" + name);
    ASSERT_EQ(3u, expected.size());
    expected.push_back(dir.Path() + L"\\classes");
    EXPECT_EQ(L"-Djava.class.path=" + Join(expected), expanded);
    // "Expanding class path:" and then each entry as it is added.
    EXPECT_EQ(std::vector<std::string>{"Expanding class path:"}, reporter->traces);
    EXPECT_EQ(expected, reporter->wideTraces);
}

TEST(ClassPath, AStarPatternNeverGivesTheFolderItselfOrItsParent)
{
    testsupport::TempFolder dir(L"classpath");
    MakeFiles(dir / L"lib", 2, L".jar");
    testsupport::MakeFolders(dir / L"lib\\classes");
    ScopedRecordingReporter reporter;
    const std::wstring expanded = expandClassPath(L"-Djava.class.path=" + (dir / L"lib\\*"));

    ASSERT_EQ(3u, reporter->wideTraces.size()) << expanded;  // f0.jar, f1.jar and classes
    for (const std::wstring& entry : reporter->wideTraces) {
        const std::wstring name = entry.substr(entry.find_last_of(L'\\') + 1);
        EXPECT_NE(L".", name);
        EXPECT_NE(L"..", name);
    }
}

TEST(ClassPath, AHundredEntriesFitAndOneMoreIsRefused)
{
    testsupport::TempFolder dir(L"classpath");
    MakeFiles(dir / L"hundred", 100, L".jar");
    MakeFiles(dir / L"ninetynine", 99, L".jar");
    struct Row {
        std::wstring option;
        bool fits;
    } rows[] = {
        {L"-Djava.class.path=" + (dir / L"hundred\\*.jar"), true},
        {L"-Djava.class.path=" + (dir / L"ninetynine\\*.jar") + L";classes", true},
        {L"-Djava.class.path=" + (dir / L"hundred\\*.jar") + L";classes", false},
        {L"-Djava.class.path=classes;" + (dir / L"hundred\\*.jar"), false},
    };
    for (const Row& row : rows) {
        ScopedRecordingReporter reporter;
        if (row.fits) {
            EXPECT_NO_THROW(expandClassPath(row.option)) << row.option;
            EXPECT_EQ(100u, reporter->wideTraces.size()) << row.option;
        } else {
            try {
                expandClassPath(row.option);
                ADD_FAILURE() << "more than 100 entries were taken: " << row.option;
            } catch (const LauncherException& e) {
                EXPECT_EQ(kTooManyClassPathEntries, e.Message());
            }
        }
    }
}

TEST(ClassPath, AFolderNameBeyondAsciiIsKept)
{
    testsupport::TempFolder dir(L"classpath");
    const std::wstring lib = dir / L"Jos\u00e9\\lib";
    MakeFiles(lib, 1, L".jar");
    ScopedRecordingReporter reporter;
    EXPECT_EQ(L"-Djava.class.path=" + lib + L"\\f0.jar", expandClassPath(L"-Djava.class.path=" + lib + L"\\*.jar"));
}

TEST(ClassPath, OptionsFromTheSettingsStopAtTheFirstGapAndAreInTheAnsiCodePage)
{
    testsupport::TempFolder dir(L"options");
    MakeFiles(dir / L"Jos\u00e9\\lib", 2, L".jar");
    const std::wstring exe = dir / L"Jos\u00e9\\launcher.exe";
    ASSERT_TRUE(WriteProfile(dir / L"Jos\u00e9\\launcher.ini",
                             L"[LAUNCHER]\njvm.arg.1=-Xmx256m\njvm.arg.2=-Djava.class.path=%1\\lib\\*.jar;%1\\classes\n"
                             L"jvm.arg.3=-Dplain=%1\\*\njvm.arg.5=-Dafter.gap=1\n"));
    LauncherSettings settings(exe);
    ScopedRecordingReporter reporter;
    const std::vector<std::string> options = buildJvmOptions(settings);

    const std::wstring lib = dir / L"Jos\u00e9\\lib";
    std::vector<std::wstring> jars;
    for (const std::wstring& name : Listing(lib + L"\\*.jar"))
        jars.push_back(lib + L"\\" + name);
    jars.push_back(dir / L"Jos\u00e9\\classes");
    const std::vector<std::string> expected = {
        "-Xmx256m",
        Ansi(L"-Djava.class.path=" + Join(jars)),
        Ansi(L"-Dplain=" + (dir / L"Jos\u00e9\\*")),  // a star outside a class path stays
    };
    EXPECT_EQ(expected, options);
    EXPECT_EQ(std::string::npos, options[1].find("\xC3\xA9")) << "UTF-8 would name another folder";
}

TEST(ClassPath, AtMostThirtyTwoOptions)
{
    testsupport::TempFolder dir(L"options");
    std::wstring ini = L"[LAUNCHER]\n";
    for (int n = 1; n <= 40; ++n)
        ini += L"jvm.arg." + std::to_wstring(n) + L"=-Dn=" + std::to_wstring(n) + L"\n";
    ASSERT_TRUE(WriteProfile(dir / L"l.ini", ini));
    LauncherSettings settings(dir / L"l.exe");
    ScopedRecordingReporter reporter;
    const std::vector<std::string> options = buildJvmOptions(settings);
    ASSERT_EQ(32u, options.size());
    EXPECT_EQ("-Dn=32", options.back());
}
