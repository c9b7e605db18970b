// An installation of the launcher in a temporary folder, and runs of it with its output caught.
//
//   LauncherInstall install(L"ConsoleLauncher.exe");   // <root>\bin\ConsoleLauncher.exe
//   install.Ini("[LAUNCHER]\njvm.dll.path=%1\\jre\\jvm.dll\n");
//   install.AddJvm(L"jre\\jvm.dll");                    // the stand-in VM, under bin
//   LauncherRun run = install.Run(L"-startsilent");
//   EXPECT_EQ(0u, run.exitCode);  run.trace, run.out, run.err
#pragma once

#include <windows.h>

#include <string>

#include "CodePage.h"
#include "TestSupport.h"
#include "UniqueResource.h"

namespace launchertest {

// A program of the build (a Unix path from CMake), as Windows reaches it through drive Z:.
inline std::wstring BuildPath(const char* unixPath)
{
    std::wstring path = L"Z:";
    for (const char* p = unixPath; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return path;
}

inline std::wstring WindowedLauncher() { return BuildPath(LAUNCHER_WINDOWED_EXE); }
inline std::wstring ConsoleLauncher() { return BuildPath(LAUNCHER_CONSOLE_EXE); }
inline std::wstring SettingsProbe() { return BuildPath(LAUNCHER_SETTINGS_PROBE_EXE); }
inline std::wstring JvmStandIn() { return BuildPath(JVM_STANDIN_DLL); }

inline std::string Utf8(const std::wstring& text) { return launcher::ToCodePage(CP_UTF8, text); }
inline std::string Ansi(const std::wstring& text) { return launcher::ToCodePage(CP_ACP, text); }

struct LauncherRun {
    DWORD exitCode = ~0u;
    std::string out;    // standard output
    std::string err;    // standard error
    std::string trace;  // the stand-in VM's trace
};

// Settings files are written as UTF-16 with a byte-order mark, which the profile reader takes
// as Unicode, so values may hold any character.
inline bool WriteProfile(const std::wstring& path, const std::wstring& text)
{
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return testsupport::WriteBytes(path, bytes);
}

class LauncherInstall {
public:
    // Copies the program (default: the one the name picks) into <root>\bin under its name.
    explicit LauncherInstall(const std::wstring& exeName, const std::wstring& root = std::wstring())
        : m_root(root.empty() ? m_temp.Path() : root), m_exeName(exeName)
    {
        testsupport::MakeFolders(Bin());
        const std::wstring source = exeName == L"ConsoleLauncher.exe" ? ConsoleLauncher()
                                    : exeName == L"SettingsProbe.exe"  ? SettingsProbe()
                                                                       : WindowedLauncher();
        m_copied = ::CopyFileW(source.c_str(), Exe().c_str(), FALSE) != FALSE;
    }

    bool Copied() const { return m_copied; }
    const std::wstring& Root() const { return m_root; }
    std::wstring Bin() const { return m_root + L"\\bin"; }
    std::wstring Exe() const { return Bin() + L"\\" + m_exeName; }
    std::wstring Stem() const { return Exe().substr(0, Exe().size() - 4); }
    std::wstring TracePath() const { return m_temp / L"vm-trace.txt"; }
    std::wstring OutPath() const { return m_temp / L"out.txt"; }
    std::wstring ErrPath() const { return m_temp / L"err.txt"; }
    std::wstring InputPath() const { return m_temp / L"in.txt"; }

    bool Ini(const std::wstring& text) const { return WriteProfile(Stem() + L".ini", text); }
    bool Override(const std::wstring& text) const { return WriteProfile(Stem() + L".override.ini", text); }
    // The stand-in VM library at a path relative to the root.
    bool AddJvm(const std::wstring& relative) const
    {
        const std::wstring path = m_root + L"\\" + relative;
        testsupport::MakeFolders(path.substr(0, path.find_last_of(L'\\')));
        return ::CopyFileW(JvmStandIn().c_str(), path.c_str(), FALSE) != FALSE;
    }

    // A started program; Finish waits for it and reads what it wrote.
    struct Started {
        lumivale::UniqueHandle process;
        DWORD pid = 0;
    };

    // Starts the program with the arguments; standard input is empty unless given. The stand-in
    // VM's trace goes to TracePath().
    Started Start(const std::wstring& arguments = std::wstring(), const std::string& input = std::string()) const
    {
        Started started;
        ::DeleteFileW(TracePath().c_str());
        testsupport::WriteBytes(InputPath(), input);
        testsupport::ScopedEnv trace(L"JVM_STANDIN_TRACE", TracePath().c_str());
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        lumivale::UniqueFile out(::CreateFileW(OutPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
        lumivale::UniqueFile err(::CreateFileW(ErrPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
        lumivale::UniqueFile in(::CreateFileW(InputPath().c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr));
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in.get();
        si.hStdOutput = out.get();
        si.hStdError = err.get();
        PROCESS_INFORMATION pi = {};
        std::wstring command = L"\"" + Exe() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        if (::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, m_temp.Path().c_str(),
                             &si, &pi)) {
            ::CloseHandle(pi.hThread);
            started.process.reset(pi.hProcess);
            started.pid = pi.dwProcessId;
        }
        return started;
    }

    LauncherRun Finish(Started& started, DWORD timeoutMs = 60000) const
    {
        LauncherRun run;
        if (!started.process)
            return run;
        if (::WaitForSingleObject(started.process.get(), timeoutMs) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(started.process.get(), &run.exitCode);
        else
            ::TerminateProcess(started.process.get(), WAIT_TIMEOUT);
        started.process.reset();
        run.out = testsupport::ReadBytes(OutPath());
        run.err = testsupport::ReadBytes(ErrPath());
        run.trace = testsupport::ReadBytes(TracePath());
        return run;
    }

    LauncherRun Run(const std::wstring& arguments = std::wstring(), const std::string& input = std::string()) const
    {
        Started started = Start(arguments, input);
        return Finish(started);
    }

private:
    testsupport::TempFolder m_temp{L"launcher"};
    std::wstring m_root;
    std::wstring m_exeName;
    bool m_copied = false;
};

}  // namespace launchertest
