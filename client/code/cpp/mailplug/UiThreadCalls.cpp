/*
 * Moves a function from one thread to the thread that built the object and blocks the caller until
 * it has run. Run puts a shared Call in the queue and then wakes the owner twice over: by the
 * event and by a posted message. Whichever path the owner notices first drains the queue through
 * RunWaitingCalls, which signals the call's done event. The queue is touched under m_lock, while
 * m_running needs no lock because it stays on the owner's thread.
 */
#include "UiThreadCalls.h"

#include <algorithm>
#include <atomic>

#include "BoundaryGuard.h"
#include "Logger.h"

namespace {

const wchar_t kWindowClass[] = L"Lumivale Outlook UI Call Window";
// Wakes the window's thread: the calls themselves wait in the queue.
const UINT kRunCall = WM_APP + 1;

// Finds the module that holds this function, which in a DLL is not the host's executable. The
// reference count is left alone, so no FreeLibrary is owed.
HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

// Shared by the waiting caller and the queue: whichever is last frees it.
struct UiThreadCalls::Call {
    std::function<void()> work;
    // Manual reset, so the signal outlasts the first wait and the last check in Run can still see
    // it.
    lumivale::UniqueHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> abandoned{false};
};

UiThreadCalls::UiThreadCalls()
    : m_threadId(::GetCurrentThreadId()), m_closed(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_callWaiting(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &UiThreadCalls::WindowProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kWindowClass;
    if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        lumivale::Logger::GetInstance()->Error(L"Failed to register the UI call window class with error %1!d!", ::GetLastError());
        return;
    }
    if (!m_closed || !m_callWaiting)
        return;
    m_window.reset(::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
    if (!m_window) {
        lumivale::Logger::GetInstance()->Error(L"Failed to create the UI call window with error %1!d!", ::GetLastError());
        return;
    }
    ::SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

UiThreadCalls::~UiThreadCalls()
{
    Close();
    // Calls still queued are dropped: their callers were woken by Close.
    {
        lumivale::CriticalSectionLock hold(m_lock);
        m_waiting.clear();
    }
    // The window must go before its class: UnregisterClassW fails while a window of the class
    // exists.
    m_window.reset();
    ::UnregisterClassW(kWindowClass, ThisModule());
}

void UiThreadCalls::Close()
{
    if (m_closed)
        ::SetEvent(m_closed.get());
}

bool UiThreadCalls::Run(const std::function<void()>& work)
{
    if (!m_window || ::WaitForSingleObject(m_closed.get(), 0) == WAIT_OBJECT_0)
        return false;
    // Queued from here, the call would wait for the very thread that is blocked in Run.
    if (::GetCurrentThreadId() == m_threadId) {
        work();
        return true;
    }
    auto call = std::make_shared<Call>();
    if (!call->done)
        return false;
    call->work = work;
    {
        lumivale::CriticalSectionLock hold(m_lock);
        m_waiting.push_back(call);
        ::SetEvent(m_callWaiting.get());
    }
    if (!::PostMessageW(m_window.get(), kRunCall, 0, 0)) {
        // Nobody would be woken: take the call back unless a waiting UI thread took it already.
        lumivale::CriticalSectionLock hold(m_lock);
        const auto queued = std::find(m_waiting.begin(), m_waiting.end(), call);
        if (queued != m_waiting.end()) {
            m_waiting.erase(queued);
            if (m_waiting.empty())
                ::ResetEvent(m_callWaiting.get());
            return false;
        }
    }
    // The order matters: when both events are set, the wait reports the lower index, so a call
    // that has finished counts as run even if Close came at the same time.
    const HANDLE waits[] = {call->done.get(), m_closed.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
        return true;
    // Closed first; the call may still have run meanwhile, or will find itself abandoned.
    call->abandoned = true;
    return ::WaitForSingleObject(call->done.get(), 0) == WAIT_OBJECT_0;
}

HANDLE UiThreadCalls::CallWaiting() const
{
    return m_running ? nullptr : m_callWaiting.get();
}

std::shared_ptr<UiThreadCalls::Call> UiThreadCalls::TakeWaitingCall()
{
    // Emptiness is tested and the event reset under the lock that Run holds to push and set, so a
    // new call cannot slip in between and lose its signal.
    lumivale::CriticalSectionLock hold(m_lock);
    if (m_waiting.empty()) {
        ::ResetEvent(m_callWaiting.get());
        return nullptr;
    }
    std::shared_ptr<Call> call = std::move(m_waiting.front());
    m_waiting.pop_front();
    return call;
}

void UiThreadCalls::RunWaitingCalls()
{
    // A call that pumps messages can bring WindowProc back here; the outer loop then picks up the
    // newly queued calls once the current one returns.
    if (m_running)
        return;
    m_running = true;
    while (const std::shared_ptr<Call> call = TakeWaitingCall()) {
        if (!call->abandoned)
            BOUNDARY_GUARD([&] { call->work(); });
        ::SetEvent(call->done.get());
    }
    m_running = false;
}

LRESULT CALLBACK UiThreadCalls::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return BOUNDARY_GUARD(LRESULT(0), [&]() -> LRESULT {
        if (message != kRunCall)
            return ::DefWindowProcW(window, message, wParam, lParam);
        // A wake-up whose calls a waiting UI thread ran already finds nothing to do.
        if (auto* calls = reinterpret_cast<UiThreadCalls*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            calls->RunWaitingCalls();
        return 0;
    });
}
