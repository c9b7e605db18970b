#include "UiThreadCalls.h"

#include <atomic>
#include <memory>

#include "BoundaryGuard.h"
#include "Logger.h"

namespace {

const wchar_t kWindowClass[] = L"Lumivale Outlook UI Call Window";
const UINT kRunCall = WM_APP + 1;

HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

// Shared by the waiting caller and the posted message: whichever is last frees it.
struct UiThreadCalls::Call {
    std::function<void()> work;
    lumivale::UniqueHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> abandoned{false};
};

UiThreadCalls::UiThreadCalls() : m_threadId(::GetCurrentThreadId()), m_closed(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &UiThreadCalls::WindowProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kWindowClass;
    if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        lumivale::Logger::GetInstance()->Error(L"Failed to register the UI call window class with error %1!d!", ::GetLastError());
        return;
    }
    m_window.reset(::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
    if (!m_window)
        lumivale::Logger::GetInstance()->Error(L"Failed to create the UI call window with error %1!d!", ::GetLastError());
}

UiThreadCalls::~UiThreadCalls()
{
    Close();
    if (m_window) {
        // Calls still queued are dropped: their callers were woken by Close.
        MSG msg;
        while (::PeekMessageW(&msg, m_window.get(), kRunCall, kRunCall, PM_REMOVE))
            delete reinterpret_cast<std::shared_ptr<Call>*>(msg.lParam);
        m_window.reset();
    }
    ::UnregisterClassW(kWindowClass, ThisModule());
}

void UiThreadCalls::Close()
{
    if (m_closed)
        ::SetEvent(m_closed.get());
}

bool UiThreadCalls::Run(const std::function<void()>& work)
{
    if (!m_window || !m_closed || ::WaitForSingleObject(m_closed.get(), 0) == WAIT_OBJECT_0)
        return false;
    if (::GetCurrentThreadId() == m_threadId) {
        work();
        return true;
    }
    auto call = std::make_shared<Call>();
    if (!call->done)
        return false;
    call->work = work;
    auto* posted = new std::shared_ptr<Call>(call);
    if (!::PostMessageW(m_window.get(), kRunCall, 0, reinterpret_cast<LPARAM>(posted))) {
        delete posted;
        return false;
    }
    const HANDLE waits[] = {call->done.get(), m_closed.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
        return true;
    // Closed first; the call may still have run meanwhile, or will find itself abandoned.
    call->abandoned = true;
    return ::WaitForSingleObject(call->done.get(), 0) == WAIT_OBJECT_0;
}

LRESULT CALLBACK UiThreadCalls::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return BOUNDARY_GUARD(LRESULT(0), [&]() -> LRESULT {
        if (message != kRunCall)
            return ::DefWindowProcW(window, message, wParam, lParam);
        const std::unique_ptr<std::shared_ptr<Call>> posted(reinterpret_cast<std::shared_ptr<Call>*>(lParam));
        Call& call = **posted;
        if (!call.abandoned)
            BOUNDARY_GUARD([&] { call.work(); });
        ::SetEvent(call.done.get());
        return 0;
    });
}
