// Calls handed from the reader thread to Outlook's UI thread. Outlook's objects live in the UI
// thread's apartment and refuse calls from other threads, so the reader thread posts each command
// that needs them to a message-only window made on the UI thread and waits until it has run there.
// Commands run one at a time, in the order they were handed over.
//
// Shut-down closes the calls before it joins the reader thread: a reader waiting for a UI thread
// that is itself waiting for the reader is woken and told the call did not run.
#pragma once

#include <windows.h>

#include <functional>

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
    // the calls were closed before it ran or it could not be posted. `work` must not throw.
    bool Run(const std::function<void()>& work);
    // Wakes every waiting caller; later calls return false at once. Any thread.
    void Close();

private:
    struct Call;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    DWORD m_threadId = 0;
    lumivale::UniqueHandle m_closed;
    lumivale::UniqueWindow m_window;
};
