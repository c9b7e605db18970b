// Runs the fake Office host program the way the tests need it: copied under a host's own file name
// (WINWORD.EXE, OUTLOOK.EXE...) so that it plays that host, with its standard output and error,
// the call journal, going to a file.
#pragma once

#include <windows.h>

#include <string>

namespace fakeoffice {

// Copies `hostProgram` to `program`, runs it with `arguments` and waits up to `timeoutMs` (then ends
// it). `onStarted` is called with the process handle once it runs. Returns its exit code, ~0u when it
// could not be started.
template <class OnStarted>
DWORD RunHostProgram(const std::wstring& hostProgram, const std::wstring& program, const std::wstring& arguments,
                     const std::wstring& journalPath, OnStarted onStarted, DWORD timeoutMs = 60000)
{
    ::CopyFileW(hostProgram.c_str(), program.c_str(), FALSE);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = ::CreateFileW(journalPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi = {};
    std::wstring command = L"\"" + program + L"\" " + arguments;
    DWORD exitCode = ~0u;
    if (::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        onStarted(pi.hProcess);
        if (::WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0)
            ::TerminateProcess(pi.hProcess, WAIT_TIMEOUT);
        ::GetExitCodeProcess(pi.hProcess, &exitCode);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    if (out != INVALID_HANDLE_VALUE)
        ::CloseHandle(out);
    return exitCode;
}

inline DWORD RunHostProgram(const std::wstring& hostProgram, const std::wstring& program, const std::wstring& arguments,
                            const std::wstring& journalPath)
{
    return RunHostProgram(hostProgram, program, arguments, journalPath, [](HANDLE) {});
}

}  // namespace fakeoffice
