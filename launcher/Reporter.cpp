#include "Reporter.h"

#include "CodePage.h"
#include "LauncherConstants.h"
#include "LauncherException.h"
#include "LauncherSettings.h"

namespace launcher {

namespace {

std::unique_ptr<Reporter> g_reporter;

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != FALSE;
}

void WriteBytes(HANDLE handle, const std::string& bytes)
{
    DWORD written = 0;
    if (!bytes.empty())
        ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void WriteLine(DWORD which, const std::wstring& text)
{
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    const std::wstring line = text + L"\n";
    DWORD written = 0;
    if (IsConsole(handle))
        ::WriteConsoleW(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    else
        WriteBytes(handle, ToCodePage(CP_UTF8, line));
}

void WriteLine(DWORD which, const std::string& text)
{
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    const std::string line = text + "\n";
    DWORD written = 0;
    if (IsConsole(handle))
        ::WriteConsoleA(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    else
        WriteBytes(handle, line);
}

// Returns when Enter is pressed on a console; from a file or pipe, after one byte or at its end.
void WaitForEnter()
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return;
    DWORD read = 0;
    if (IsConsole(input)) {
        wchar_t character;
        ::ReadConsoleW(input, &character, 1, &read, nullptr);
    } else {
        char byte;
        ::ReadFile(input, &byte, 1, &read, nullptr);
    }
}

}  // namespace

ConsoleReporter::ConsoleReporter(const std::wstring& title, bool pauseOnExit) : m_pauseOnExit(pauseOnExit)
{
    // The console build has its console already; the windowed build gets one here.
    ::AllocConsole();
    ::SetConsoleTitleW(title.c_str());
}

ConsoleReporter::~ConsoleReporter()
{
    if (m_errorReported || m_pauseOnExit) {
        Info(kPausePrompt);
        WaitForEnter();
    }
    ::FreeConsole();
}

void ConsoleReporter::Info(const std::wstring& text) { WriteLine(STD_OUTPUT_HANDLE, text); }

void ConsoleReporter::Error(const std::wstring& text)
{
    WriteLine(STD_ERROR_HANDLE, text);
    m_errorReported = true;
}

void ConsoleReporter::Trace(const std::string& text) { WriteLine(STD_OUTPUT_HANDLE, text); }

MessageBoxReporter::MessageBoxReporter(const std::wstring& title, ShowFunction show)
    : m_title(title.substr(0, kApplicationTitle.size - 1)), m_show(show)
{
}

void MessageBoxReporter::Info(const std::wstring& text) { m_show(nullptr, text.c_str(), m_title.c_str(), MB_ICONINFORMATION); }

void MessageBoxReporter::Error(const std::wstring& text)
{
    m_show(nullptr, text.c_str(), m_title.c_str(), MB_ICONERROR | MB_SETFOREGROUND);
}

Reporter& getReporter()
{
    if (!g_reporter)
        throw LauncherException(kNoReporter);
    return *g_reporter;
}

void setReporter(std::unique_ptr<Reporter> reporter) { g_reporter = std::move(reporter); }

void createReporter(LauncherSettings& settings)
{
    const std::wstring title = settings.Lookup(kApplicationTitle);
    if (::GetAsyncKeyState(VK_SHIFT) & 0x8000)
        settings.SetDiagnostics(true);
    if (settings.Diagnostics())
        setReporter(std::make_unique<ConsoleReporter>(title, settings.LookupFlag(kPauseOnExit)));
    else
        setReporter(std::make_unique<MessageBoxReporter>(title));
}

}  // namespace launcher
