// Ends the test program if a shut-down deadlocks (a hung test would otherwise only meet ctest's
// time-out): armed when made, disarmed when it goes out of scope.
#pragma once

#include <windows.h>

#include <cstdio>

class ShutdownWatchdog {
public:
    ShutdownWatchdog()
        : m_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_thread(::CreateThread(nullptr, 0, &Run, m_done, 0, nullptr))
    {
    }
    ~ShutdownWatchdog()
    {
        ::SetEvent(m_done);
        ::WaitForSingleObject(m_thread, 5000);
        ::CloseHandle(m_thread);
        ::CloseHandle(m_done);
    }
    ShutdownWatchdog(const ShutdownWatchdog&) = delete;
    ShutdownWatchdog& operator=(const ShutdownWatchdog&) = delete;

private:
    static DWORD WINAPI Run(void* done)
    {
        if (::WaitForSingleObject(static_cast<HANDLE>(done), 30000) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "OnDisconnection deadlocked with the reader thread\n");
            std::fflush(stderr);
            ::ExitProcess(3);
        }
        return 0;
    }

    HANDLE m_done;
    HANDLE m_thread;
};
