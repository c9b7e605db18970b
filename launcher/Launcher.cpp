/*
 * Takes the launcher from its settings to an exit code. RunLauncher reads the settings and passes
 * them to RunWithSettings, which creates the shared reporter and then either handles a
 * registration command line or runs the Java application. Failures thrown below that point become
 * a reported message and exit code 1.
 */
#include "Launcher.h"

#include <windows.h>
#include <commctrl.h>

#include <exception>
#include <memory>

#include "JavaVirtualMachine.h"
#include "LauncherException.h"
#include "LauncherSettings.h"
#include "Registration.h"
#include "Reporter.h"

namespace launcher {

namespace {

void RunApplication(const LauncherSettings& settings, LauncherBuild build)
{
    // The VM lives as long as this call. If runStartupClass throws, the VM is destroyed during
    // unwinding, before RunWithSettings reports the failure.
    JavaVirtualMachine vm(settings);
    runStartupClass(vm.Env(), settings.Lookup(kStartupClass), build);
}

// Before the settings exist there is no reporter: the failure is shown the way the build shows
// its errors, without a title.
int ReportWithoutSettings(const std::wstring& detail, LauncherBuild build)
{
    std::unique_ptr<Reporter> reporter;
    if (build == LauncherBuild::Console)
        reporter = std::make_unique<ConsoleReporter>(std::wstring(), false);
    else
        reporter = std::make_unique<MessageBoxReporter>(std::wstring());
    reporter->Error(ErrorReport(detail));
    return 1;
}

int RunWithSettings(LauncherSettings& settings, const std::wstring& commandLine, LauncherBuild build)
{
    // Set before createReporter, which is given settings already in diagnostics mode.
    if (build == LauncherBuild::Console)
        settings.SetDiagnostics(true);
    createReporter(settings);
    ::InitCommonControls();
    if (build == LauncherBuild::Windowed)
        setSystemRoot();
    Reporter& reporter = getReporter();
    reporter.Trace(kBanner);
    reporter.Trace(kBannerRule);

    int exitCode = 0;
    try {
        if (handleRegistration(commandLine, settings))
            reporter.Trace(kRegistrationOnly);
        else
            RunApplication(settings, build);
    } catch (const LauncherException& e) {
        reporter.Error(ErrorReport(e.Message()));
        exitCode = 1;
    } catch (...) {
        reporter.Error(ErrorReport(std::wstring()));
        exitCode = 1;
    }
    // If reporter.Error itself throws, this line is skipped and RunLauncher's outer catch clears
    // the reporter instead.
    setReporter(nullptr);
    return exitCode;
}

}  // namespace

void setSystemRoot()
{
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    // GetWindowsDirectoryW returns 0 on failure and the needed size when the buffer is too small;
    // in both cases the variable is left as it was.
    if (length > 0 && length < MAX_PATH)
        ::SetEnvironmentVariableW(L"SystemRoot", windows);
}

std::wstring ErrorReport(const std::wstring& detail)
{
    const std::wstring format = kInternalErrorFormat;
    // The format has 81 characters, "%s" included, so a detail of up to 942 is filled in (81 + 942
    // = 1023) and one of 943 is returned bare.
    if (format.size() + detail.size() < kMessageSize)
        return LauncherException::Fill(format, detail);
    return detail;
}

int RunLauncher(const std::wstring& commandLine, LauncherBuild build)
{
    try {
        std::unique_ptr<LauncherSettings> settings;
        try {
            settings = std::make_unique<LauncherSettings>();
        } catch (const LauncherException& e) {
            return ReportWithoutSettings(e.Message(), build);
        }
        return RunWithSettings(*settings, commandLine, build);
    } catch (...) {
        // Only the reporter itself can fail here (no memory for it); there is nobody to tell.
        setReporter(nullptr);
        return 1;
    }
}

}  // namespace launcher
