// A thread owned by a scope: started by Start, joined by Join or at scope end.
//
// A thread cannot wait for itself. When its owner is closed from the thread it owns (a callback
// that closes the connector runs on one of the connector's threads), Join only lets go of the
// handle; the caller must then free nothing that thread still runs on.
#pragma once

#include <process.h>

#include "UniqueResource.h"

namespace lumivale {

class JoiningThread {
public:
    using Procedure = unsigned(__stdcall*)(void*);

    JoiningThread() noexcept = default;
    ~JoiningThread() { Join(); }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

    // Runs procedure(argument) on a new thread; false when none could be started.
    bool Start(Procedure procedure, void* argument) noexcept
    {
        if (!StartSuspended(procedure, argument))
            return false;
        if (Resume())
            return true;
        // It never runs: let go of it rather than wait for it.
        m_thread.reset();
        m_id = 0;
        return false;
    }

    // Creates the thread without running it; Resume lets it run. Its handle and id are kept
    // first, so the thread already finds itself in RunsOnThisThread.
    bool StartSuspended(Procedure procedure, void* argument) noexcept
    {
        Join();
        unsigned id = 0;
        m_thread.reset(reinterpret_cast<HANDLE>(
            ::_beginthreadex(nullptr, 0, procedure, argument, CREATE_SUSPENDED, &id)));
        m_id = m_thread ? id : 0;
        return m_thread.valid();
    }
    bool Resume() noexcept { return m_thread && ::ResumeThread(m_thread.get()) != static_cast<DWORD>(-1); }

    // Waits up to `ms` for the thread to end; false only when it still runs after that. The
    // thread itself has nothing to wait for.
    bool WaitFor(DWORD ms) const noexcept
    {
        return !m_thread || RunsOnThisThread() || ::WaitForSingleObject(m_thread.get(), ms) != WAIT_TIMEOUT;
    }

    // Waits for the thread to end and lets go of it; from the thread itself only lets go.
    void Join() noexcept
    {
        if (m_thread && !RunsOnThisThread())
            ::WaitForSingleObject(m_thread.get(), INFINITE);
        m_thread.reset();
        m_id = 0;
    }

    bool RunsOnThisThread() const noexcept { return m_thread && ::GetCurrentThreadId() == m_id; }
    explicit operator bool() const noexcept { return m_thread.valid(); }

private:
    UniqueHandle m_thread;
    unsigned m_id = 0;
};

}  // namespace lumivale
