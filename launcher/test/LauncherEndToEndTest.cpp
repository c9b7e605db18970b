// Both programs as installed, with the stand-in VM library: what the VM is given, what the user
// is shown, and the exit code of each way the start can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Launcher.h"
#include "LauncherConstants.h"
#include "LauncherException.h"
#include "LauncherTestSupport.h"

using namespace launcher;
using namespace launchertest;

namespace {

const wchar_t kJvmRelative[] = L"jre\\bin\\client\\jvm.dll";

// A settings file that starts com/lumivale/Main with the stand-in VM under the installation root.
std::wstring WorkingIni(const std::wstring& extra = std::wstring(), const std::wstring& startupClass = L"com/lumivale/Main")
{
    return L"[LAUNCHER]\napp.dir.up=true\njvm.dll.path=%1\\jre\\bin\\client\\jvm.dll\nstartup.class=" + startupClass +
           L"\napplication.title=Lumivale\n" + extra;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of the trace from the first that starts with `first`, as many as `lines` has.
std::string TraceFrom(const std::string& trace, const std::string& first, size_t lineCount)
{
    size_t at = trace.rfind("\n" + first);
    at = at == std::string::npos ? (trace.compare(0, first.size(), first) == 0 ? 0 : std::string::npos) : at + 1;
    if (at == std::string::npos)
        return std::string();
    size_t end = at;
    for (size_t i = 0; i < lineCount && end != std::string::npos; ++i)
        end = trace.find('\n', end + 1);
    return trace.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

}  // namespace

TEST(LauncherEndToEnd, ConsoleBuildStartsTheMainClassWithTheConfiguredOptions)
{
    LauncherInstall install(L"ConsoleLauncher.exe");
    ASSERT_TRUE(install.Copied());
    ASSERT_TRUE(install.AddJvm(kJvmRelative));
    testsupport::MakeFolders(install.Root() + L"\\lib");
    ASSERT_TRUE(testsupport::WriteBytes(install.Root() + L"\\lib\\app.jar", "PK"));
    // Options 1, 2 and 4: the list ends at the gap.
    ASSERT_TRUE(install.Ini(WorkingIni(L"jvm.arg.1=-Xmx128m\njvm.arg.2=-Djava.class.path=%1\\lib\\*.jar;%1\\classes\n"
                                       L"jvm.arg.4=-Dnever=1\n")));
    const LauncherRun run = install.Run(L"-startsilent");

    EXPECT_EQ(0u, run.exitCode) << run.out << run.err;
    const std::string root = Utf8(install.Root());
    EXPECT_EQ("loaded " + root + "\\jre\\bin\\client\\jvm.dll\n", TraceFrom(run.trace, "loaded", 1));
    EXPECT_EQ("create version=0x00010004 options=2 ignoreUnrecognized=1\n"
              "option -Xmx128m\n"
              "option -Djava.class.path=" + root + "\\lib\\app.jar;" + root + "\\classes\n"
              "classpath " + root + "\\lib\\app.jar found\n"
              "classpath " + root + "\\classes missing\n"
              "FindClass com/lumivale/Main found\n"
              "GetStaticMethodID main ([Ljava/lang/String;)V found\n"
              "FindClass java/lang/String found\n"
              "NewStringUTF \"\"\n"
              "NewObjectArray 1 java/lang/String \"\"\n"
              "main com/lumivale/Main args=[\"\"]\n"
              "DestroyJavaVM\n",
              TraceFrom(run.trace, "create", 12));
    EXPECT_FALSE(Has(run.trace, "fault")) << run.trace;
    EXPECT_EQ("Lumivale Application Launcher\n-----------------------------\n"
              "Expanding class path:\n" + root + "\\lib\\app.jar\n" + root + "\\classes\n"
              "JVM Options:\n-Xmx128m\n-Djava.class.path=" + root + "\\lib\\app.jar;" + root + "\\classes\n\n\n"
              "Launching Java application...\n\n",
              run.out);
    EXPECT_EQ("", run.err);
}

TEST(LauncherEndToEnd, AnInstallationFolderBeyondAsciiReachesTheVmAsTheFolderOnDisk)
{
    testsupport::TempFolder parent(L"launcher-nonascii");
    LauncherInstall install(L"ConsoleLauncher.exe", parent / L"Jos\u00e9 Program");
    ASSERT_TRUE(install.Copied());
    ASSERT_TRUE(install.AddJvm(kJvmRelative));
    testsupport::MakeFolders(install.Root() + L"\\lib");
    ASSERT_TRUE(testsupport::WriteBytes(install.Root() + L"\\lib\\app.jar", "PK"));
    ASSERT_TRUE(install.Ini(WorkingIni(L"jvm.arg.1=-Djava.class.path=%1\\lib\\*.jar\n")));
    const LauncherRun run = install.Run();

    EXPECT_EQ(0u, run.exitCode) << run.out << run.err;
    EXPECT_TRUE(Has(run.trace, "classpath " + Utf8(install.Root()) + "\\lib\\app.jar found\n")) << run.trace;
    EXPECT_TRUE(Has(run.trace, "option -Djava.class.path=" + Ansi(install.Root()) + "\\lib\\app.jar\n")) << run.trace;
}

TEST(LauncherEndToEnd, EachFailureIsReportedOnceWithItsMessageAndExitCodeOne)
{
    struct Row {
        const char* what;
        std::wstring ini;
        const wchar_t* fail;       // JVM_STANDIN_FAIL
        std::wstring message;      // "{root}" stands for the installation root
        bool vmDestroyed;
        const char* traceMust;     // a line the trace must hold ("" for none)
        const char* traceMustNot;  // and one it must not
    } rows[] = {
        {"no VM library setting", L"[LAUNCHER]\nstartup.class=com/lumivale/Main\n", L"", kNoJvmDllPath, false, "", "loaded"},
        {"the VM library is missing", L"[LAUNCHER]\njvm.dll.path=%1\\nowhere\\jvm.dll\n", L"",
         LauncherException::Fill(kLoadJvmFailedFormat, L"{root}\\bin\\nowhere\\jvm.dll"), false, "", "loaded"},
        {"the library is no VM", L"[LAUNCHER]\njvm.dll.path=C:\\windows\\system32\\kernel32.dll\n", L"", kNoCreateJavaVM,
         false, "", "loaded"},
        {"the VM refuses to be created", WorkingIni(L"jvm.arg.1=-Xmx1m\n"), L"refuse-create", kCreateJavaVMFailed, false,
         "option -Xmx1m", "FindClass"},
        {"the class is missing", WorkingIni(L"", L"com/other/Main"), L"",
         LauncherException::Fill(kClassNotFoundConsoleFormat, L"com/other/Main"), true, "FindClass com/other/Main missing",
         "describe"},
        {"the class has no main", WorkingIni(), L"no-main", LauncherException::Fill(kNoMainFormat, L"com/lumivale/Main"),
         true, "GetStaticMethodID main ([Ljava/lang/String;)V missing", "main com/lumivale/Main"},
        {"main throws", WorkingIni(), L"main-throws",
         LauncherException::Fill(kUnhandledJavaExceptionFormat, L"com/lumivale/Main"), true,
         "describe java.lang.RuntimeException: thrown by main as scripted\nExceptionClear\nDestroyJavaVM", ""},
    };
    for (const Row& row : rows) {
        LauncherInstall install(L"ConsoleLauncher.exe");
        ASSERT_TRUE(install.AddJvm(kJvmRelative));
        ASSERT_TRUE(install.Ini(row.ini));
        testsupport::ScopedEnv fail(L"JVM_STANDIN_FAIL", row.fail);
        const LauncherRun run = install.Run();

        std::wstring message = row.message;
        const size_t at = message.find(L"{root}");
        if (at != std::wstring::npos)
            message.replace(at, 6, install.Root());
        EXPECT_EQ(1u, run.exitCode) << row.what;
        // Reported once, last on the error stream (a VM's own description of an exception comes
        // before it).
        const std::string report = Utf8(ErrorReport(message)) + "\n";
        EXPECT_EQ(report, run.err.substr(run.err.size() - std::min(run.err.size(), report.size()))) << row.what;
        EXPECT_EQ(run.err.find("An internal program error"), run.err.rfind("An internal program error")) << row.what;
        // An error makes the console wait for Enter.
        EXPECT_TRUE(Has(run.out, Utf8(kPausePrompt))) << row.what;
        EXPECT_EQ(row.vmDestroyed, Has(run.trace, "DestroyJavaVM")) << row.what << "\n" << run.trace;
        if (*row.traceMust) {
            EXPECT_TRUE(Has(run.trace, row.traceMust)) << row.what << "\n" << run.trace;
        }
        if (*row.traceMustNot) {
            EXPECT_FALSE(Has(run.trace, row.traceMustNot)) << row.what << "\n" << run.trace;
        }
        EXPECT_FALSE(Has(run.trace, "fault")) << row.what << "\n" << run.trace;
    }
}

TEST(LauncherEndToEnd, PauseOnExitWaitsForEnterAfterASuccessfulRunToo)
{
    for (const bool pause : {true, false}) {
        LauncherInstall install(L"ConsoleLauncher.exe");
        ASSERT_TRUE(install.AddJvm(kJvmRelative));
        ASSERT_TRUE(install.Ini(WorkingIni(pause ? L"pause.on.exit=TRUE\n" : L"pause.on.exit=no\n")));
        const LauncherRun run = install.Run(L"", "\r\n");
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(pause, Has(run.out, Utf8(kPausePrompt))) << run.out;
    }
}

TEST(LauncherEndToEnd, WindowedBuildRunsSilently)
{
    LauncherInstall install(L"lumivale.exe");
    ASSERT_TRUE(install.AddJvm(kJvmRelative));
    ASSERT_TRUE(install.Ini(WorkingIni(L"jvm.arg.1=-Xss1m\n")));
    const LauncherRun run = install.Run(L"-startsilent");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(Has(run.trace, "option -Xss1m\n")) << run.trace;
    EXPECT_TRUE(Has(run.trace, "main com/lumivale/Main args=[\"\"]\nDestroyJavaVM\n")) << run.trace;
    EXPECT_EQ("", run.out);  // no diagnostics: the message-box reporter drops traces
    EXPECT_EQ("", run.err);
}

TEST(LauncherEndToEnd, WindowedBuildInDiagnosticsModeDescribesAMissingClassOnItsConsole)
{
    LauncherInstall install(L"lumivale.exe");
    ASSERT_TRUE(install.AddJvm(kJvmRelative));
    // [DIAGNOSTICS] takes part once diagnostics mode is on.
    ASSERT_TRUE(install.Ini(WorkingIni(L"diagnostics=true\n[DIAGNOSTICS]\nstartup.class=com/other/Main\n")));
    const LauncherRun run = install.Run();

    EXPECT_EQ(1u, run.exitCode);
    EXPECT_TRUE(Has(run.trace, "describe java.lang.NoClassDefFoundError: com/other/Main\n")) << run.trace;
    EXPECT_TRUE(Has(run.out, "Lumivale Application Launcher\n")) << run.out;
    EXPECT_TRUE(Has(run.err, Utf8(ErrorReport(LauncherException::Fill(kClassNotFoundWindowedFormat, L"com/other/Main")))))
        << run.err;
    // The VM's own description comes first, on the same stream.
    EXPECT_EQ(0u, run.err.find("Exception in thread \"main\" java.lang.NoClassDefFoundError: com/other/Main\n")) << run.err;
}

TEST(LauncherEndToEnd, SystemRootIsTheWindowsFolder)
{
    // Wine gives every new process its own SystemRoot, which would hide the windowed build's
    // setting in a child; so the setting is checked in this process.
    testsupport::ScopedEnv wrong(L"SystemRoot", L"C:\\nowhere");
    setSystemRoot();
    wchar_t windows[MAX_PATH], value[MAX_PATH];
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_NE(0u, ::GetEnvironmentVariableW(L"SystemRoot", value, MAX_PATH));
    EXPECT_STREQ(windows, value);
}
