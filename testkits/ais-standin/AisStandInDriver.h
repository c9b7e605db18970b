// Drives the stand-in Java application (AisStandIn.exe) from a test or benchmark program: starts it
// with pipes for its standard input and output, sends commands and waits for its reports.
//
//   testsupport::DataFolder data;          // USERPROFILE first: the stand-in inherits it
//   standin::AisStandIn java;
//   java.Do("start");                      // lock, listen, port, event
//   java.Do("on AYT 0 RPY [$N]\\r\\nEND\\r\\n");
//   java.WaitFor("MSG 1 REQ AYT");
//
// A stand-in that the program under test starts itself (the relay starts lumivale.exe) is driven
// through control pipes instead:
//
//   standin::AisStandIn java(standin::ControlPipes, L"relay-test-1");
//   testsupport::ScopedEnv control(L"AIS_STANDIN_CONTROL", L"relay-test-1");
//   ... start the program under test, which starts a copy of the stand-in ...
//   ASSERT_TRUE(java.Attach(10000));        // the copy has connected and said HELLO
//   java.Do("start");
//
// The build names the program in AIS_STANDIN_EXE (a Unix path, reached through Wine's drive Z:).
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "UniqueResource.h"

namespace standin {

inline std::wstring ProgramPath()
{
#ifdef AIS_STANDIN_EXE
    std::wstring path = L"Z:";
    for (const char* p = AIS_STANDIN_EXE; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return path;
#else
    return L"AisStandIn.exe";
#endif
}

struct ControlPipesTag {};
constexpr ControlPipesTag ControlPipes{};

class AisStandIn {
public:
    // Makes the control pipes \\.\pipe\<name>.commands and .reports and waits in the background
    // for a stand-in started elsewhere with AIS_STANDIN_CONTROL=<name>; see Attach.
    AisStandIn(ControlPipesTag, const std::wstring& name)
    {
        const std::wstring base = L"\\\\.\\pipe\\" + name;
        m_commandsPipe = base + L".commands";
        m_reportsPipe = base + L".reports";
        m_input = NewPipe(m_commandsPipe, PIPE_ACCESS_OUTBOUND);
        m_output = NewPipe(m_reportsPipe, PIPE_ACCESS_INBOUND);
        if (!m_input || !m_output)
            return;
        m_changed.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        m_reader.reset(::CreateThread(nullptr, 0, &AisStandIn::PipeReaderThread, this, 0, nullptr));
    }

    // Waits until the stand-in started elsewhere has connected to the control pipes and said HELLO.
    bool Attach(DWORD timeoutMs)
    {
        const int hello = WaitFor("HELLO pid=", timeoutMs);
        if (hello < 0)
            return false;
        m_pid = static_cast<DWORD>(std::atoi(Record(hello).c_str() + 10));
        m_process.reset(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, m_pid));
        return m_started = true;
    }

    explicit AisStandIn(const std::wstring& program = ProgramPath())
    {
        HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        if (!::CreatePipe(&inRead, &inWrite, &sa, 0))
            return;
        lumivale::UniqueHandle childIn(inRead);
        m_input.reset(inWrite);
        if (!::CreatePipe(&outRead, &outWrite, &sa, 0))
            return;
        lumivale::UniqueHandle childOut(outWrite);
        m_output.reset(outRead);
        ::SetHandleInformation(m_input.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(m_output.get(), HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn.get();
        si.hStdOutput = childOut.get();
        si.hStdError = childOut.get();
        PROCESS_INFORMATION pi = {};
        std::wstring commandLine = L"\"" + program + L"\"";
        if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            return;
        m_process.reset(pi.hProcess);
        lumivale::UniqueHandle thread(pi.hThread);
        m_pid = pi.dwProcessId;
        m_changed.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        m_reader.reset(::CreateThread(nullptr, 0, &AisStandIn::ReaderThread, this, 0, nullptr));
        m_started = WaitFor("HELLO", 10000) >= 0;
    }

    ~AisStandIn()
    {
        if (!m_commandsPipe.empty() && !m_started) {
            // Nobody came: connect to the pipes ourselves so that the waiting reader goes on and ends.
            lumivale::UniqueFile commands(::CreateFileW(m_commandsPipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            lumivale::UniqueFile reports(::CreateFileW(m_reportsPipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        }
        m_input.reset();  // end of input: the stand-in ends
        if (m_process && ::WaitForSingleObject(m_process.get(), 5000) != WAIT_OBJECT_0)
            ::TerminateProcess(m_process.get(), 1);
        if (m_process)
            ::WaitForSingleObject(m_process.get(), 5000);
        if (m_reader)
            ::WaitForSingleObject(m_reader.get(), 2000);
    }

    AisStandIn(const AisStandIn&) = delete;
    AisStandIn& operator=(const AisStandIn&) = delete;

    bool Started() const { return m_started; }
    DWORD Pid() const { return m_pid; }
    int Port() const { return m_port; }

    // Sends one command and returns its acknowledgement ("OK <verb> ..." or "ERROR <verb> ..."), or
    // "TIMEOUT" when none came in time.
    std::string Do(const std::string& command, DWORD timeoutMs = 5000)
    {
        const size_t from = Mark();
        const std::string line = command + "\n";
        DWORD done = 0;
        if (!m_input || !::WriteFile(m_input.get(), line.data(), static_cast<DWORD>(line.size()), &done, nullptr))
            return "TIMEOUT";
        const std::string verb = command.substr(0, command.find(' '));
        const DWORD start = ::GetTickCount();
        for (;;) {
            for (size_t i = from; i < Mark(); ++i) {
                const std::string r = Record(i);
                if (r.rfind("OK " + verb, 0) == 0 || r.rfind("ERROR " + verb, 0) == 0) {
                    const size_t port = r.find(" port=");
                    if (r.rfind("OK ", 0) == 0 && port != std::string::npos)
                        m_port = std::atoi(r.c_str() + port + 6);
                    return r;
                }
            }
            const DWORD spent = ::GetTickCount() - start;
            if (spent >= timeoutMs)
                return "TIMEOUT";
            ::WaitForSingleObject(m_changed.get(), timeoutMs - spent);
        }
    }
    bool Ok(const std::string& command, DWORD timeoutMs = 5000) { return Do(command, timeoutMs).rfind("OK ", 0) == 0; }
    // Returns once every report the stand-in wrote before this call has been read here: a reply the
    // program under test already has may be read before the stand-in's report of the request it
    // answers, and the acknowledgement of a command comes after both on the same stream.
    bool Sync() { return Ok("stats"); }

    // Index of the first report at `from` or later that begins with `prefix`; -1 after the time-out.
    int WaitFor(const std::string& prefix, DWORD timeoutMs = 5000, size_t from = 0)
    {
        const DWORD start = ::GetTickCount();
        for (;;) {
            const size_t end = Mark();
            for (size_t i = from; i < end; ++i)
                if (Record(i).rfind(prefix, 0) == 0)
                    return static_cast<int>(i);
            const DWORD spent = ::GetTickCount() - start;
            if (spent >= timeoutMs)
                return -1;
            ::WaitForSingleObject(m_changed.get(), timeoutMs - spent < 50 ? timeoutMs - spent : 50);
        }
    }

    size_t Mark() const
    {
        lumivale::CriticalSectionLock lock(m_lock);
        return m_records.size();
    }
    std::string Record(size_t i) const
    {
        lumivale::CriticalSectionLock lock(m_lock);
        return i < m_records.size() ? m_records[i] : std::string();
    }
    // The value of the element `name` of the message reported at `at` on connection `conn`;
    // "<none>" when it has no such element (or it has not come yet).
    std::string Element(int at, const std::string& name, int conn = 1) const
    {
        const std::string end = "ENDMSG " + std::to_string(conn);
        const std::string prefix = "ELEM " + std::to_string(conn) + " " + name + " ";
        for (size_t i = static_cast<size_t>(at) + 1; i < Mark(); ++i) {
            const std::string record = Record(i);
            if (record.rfind(end, 0) == 0)
                break;
            if (record.rfind(prefix, 0) == 0)
                return record.substr(prefix.size());
        }
        return "<none>";
    }
    // Every report from `from` on that begins with `prefix`.
    std::vector<std::string> Records(const std::string& prefix, size_t from = 0) const
    {
        lumivale::CriticalSectionLock lock(m_lock);
        std::vector<std::string> found;
        for (size_t i = from; i < m_records.size(); ++i)
            if (m_records[i].rfind(prefix, 0) == 0)
                found.push_back(m_records[i]);
        return found;
    }

    // The elements ("<name> <value>" as reported, without "ELEM <conn> ") of the first message from
    // `from` on that holds every one of `wanted`; empty when no message does.
    std::vector<std::string> MessageWith(const std::vector<std::string>& wanted, size_t from = 0) const
    {
        std::vector<std::string> elements;
        for (size_t i = from; i < Mark(); ++i) {
            const std::string record = Record(i);
            if (record.rfind("MSG ", 0) == 0) {
                elements.clear();
            } else if (record.rfind("ELEM ", 0) == 0) {
                const size_t name = record.find(' ', 5);
                elements.push_back(name == std::string::npos ? std::string() : record.substr(name + 1));
            } else if (record.rfind("ENDMSG", 0) == 0) {
                bool all = true;
                for (const std::string& element : wanted) {
                    bool found = false;
                    for (const std::string& have : elements)
                        found = found || have == element;
                    all = all && found;
                }
                if (all)
                    return elements;
                elements.clear();
            }
        }
        return {};
    }

    // Ends the stand-in at once, as a crash would (its lock and sockets go with it); true once
    // the process has ended. Wine now and then leaves a terminated process standing while its
    // main thread reads its input: closing the input then ends it just as abruptly.
    bool Kill()
    {
        if (!m_process || !::TerminateProcess(m_process.get(), 9))
            return false;
        if (::WaitForSingleObject(m_process.get(), 1000) == WAIT_OBJECT_0)
            return true;
        m_input.reset();
        return ::WaitForSingleObject(m_process.get(), 5000) == WAIT_OBJECT_0;
    }

private:
    static lumivale::UniqueHandle NewPipe(const std::wstring& name, DWORD direction)
    {
        HANDLE pipe = ::CreateNamedPipeW(name.c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        return lumivale::UniqueHandle(pipe == INVALID_HANDLE_VALUE ? nullptr : pipe);
    }
    static DWORD WINAPI PipeReaderThread(void* self)
    {
        AisStandIn* driver = static_cast<AisStandIn*>(self);
        // Commands first: the stand-in opens that pipe first.
        if (::ConnectNamedPipe(driver->m_input.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED)
            if (::ConnectNamedPipe(driver->m_output.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED)
                driver->ReadOutput();
        return 0;
    }
    static DWORD WINAPI ReaderThread(void* self)
    {
        static_cast<AisStandIn*>(self)->ReadOutput();
        return 0;
    }
    void ReadOutput()
    {
        std::string partial;
        char buffer[8192];
        DWORD n = 0;
        while (::ReadFile(m_output.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            partial.append(buffer, n);
            size_t end;
            bool any = false;
            while ((end = partial.find('\n')) != std::string::npos) {
                std::string record = partial.substr(0, end);
                if (!record.empty() && record.back() == '\r')
                    record.pop_back();
                partial.erase(0, end + 1);
                lumivale::CriticalSectionLock lock(m_lock);
                m_records.push_back(record);
                any = true;
            }
            if (any)
                ::SetEvent(m_changed.get());
        }
    }

    lumivale::UniqueHandle m_process;
    lumivale::UniqueHandle m_input;
    lumivale::UniqueHandle m_output;
    lumivale::UniqueHandle m_reader;
    lumivale::UniqueHandle m_changed;
    mutable lumivale::CriticalSection m_lock;
    std::vector<std::string> m_records;
    std::wstring m_commandsPipe;
    std::wstring m_reportsPipe;
    DWORD m_pid = 0;
    int m_port = 0;
    bool m_started = false;
};

}  // namespace standin
