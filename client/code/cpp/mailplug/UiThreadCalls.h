// Calls handed from the reader thread to Outlook's UI thread. Outlook's objects live in the UI
// thread's apartment and refuse calls from other threads, so the reader thread queues each command
// that needs them, wakes the UI thread through a message-only window made there and waits until it
// has run. Commands run one at a time, in the order they were handed over.
//
// A UI thread that blocks without pumping messages (a send waiting for its footer reply) serves
// the calls itself: it waits on CallWaiting as well and runs them with RunWaitingCalls, so that a
// command that reaches the reader thread first never holds up what the UI thread waits for.
//
// Shut-down closes the calls before it joins the reader thread: a reader waiting for a UI thread
// that is itself waiting for the reader is woken and told the call did not run.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>

#include "UniqueResource.h"

class UiThreadCalls {
public:
    // Makes the window on the calling thread, which becomes the thread the calls run on.
    UiThreadCalls();
    // On the window's thread: closes, drops calls not yet run and destroys the window.
    ~UiThreadCalls();
    UiThreadCalls(const UiThreadCalls&) = delete;
    UiThreadCalls& operator=(const UiThreadCalls&) = delete;

    bool Usable() const { return m_window.get() != nullptr; }
    // Runs `work` on the window's thread and waits for it (at once when called there). False when
    // the calls were closed before it ran or it could not be handed over. `work` must not throw.
    bool Run(const std::function<void()>& work);
    // Wakes every waiting caller; later calls return false at once. Any thread.
    void Close();

    // On the window's thread: an event set while a call waits to run, or null while a call runs
    // (a call never runs inside another one).
    HANDLE CallWaiting() const;
    // On the window's thread: runs the calls that wait, in order; nothing when a call runs already.
    void RunWaitingCalls();

private:
    struct Call;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    std::shared_ptr<Call> TakeWaitingCall();

    DWORD m_threadId = 0;
    lumivale::UniqueHandle m_closed;
    lumivale::CriticalSection m_lock;
    std::deque<std::shared_ptr<Call>> m_waiting;  // under m_lock
    lumivale::UniqueHandle m_callWaiting;         // manual reset: set while m_waiting holds a call
    bool m_running = false;                       // the window's thread only
    lumivale::UniqueWindow m_window;
};
