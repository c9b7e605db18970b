// Drives the add-ins' dialogs as a user would, from a thread other than the one that shows them:
// finds a dialog of this process by its caption, reads its controls and presses its buttons. The
// search looks only at this process's windows, so tests running beside it cannot interfere.
#pragma once

#include <windows.h>

#include <string>

namespace dialogtest {

struct DialogSearch {
    const char* caption;
    HWND found;
};

inline BOOL CALLBACK FindOwnDialog(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<DialogSearch*>(parameter);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(window))
        return TRUE;
    char className[64] = "";
    char caption[512] = "";
    ::GetClassNameA(window, className, sizeof className);
    ::GetWindowTextA(window, caption, sizeof caption);
    if (std::string(className) == "#32770" && std::string(caption) == search->caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A visible dialog of this process with that caption, or null after the timeout.
inline HWND WaitForDialog(const char* caption, DWORD timeoutMs = 15000)
{
    const DWORD start = ::GetTickCount();
    do {
        DialogSearch search{caption, nullptr};
        ::EnumWindows(FindOwnDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
            return search.found;
        ::Sleep(20);
    } while (::GetTickCount() - start < timeoutMs);
    return nullptr;
}

inline std::string WindowText(HWND window)
{
    char text[1024] = "";
    const int length = ::GetWindowTextA(window, text, sizeof text);
    return std::string(text, length > 0 ? length : 0);
}

inline std::string ItemText(HWND dialog, int id) { return WindowText(::GetDlgItem(dialog, id)); }

// A click on a button as the button itself takes it (BN_CLICKED to the dialog; a check box toggles).
inline void Click(HWND dialog, int id) { ::SendMessageA(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The Escape key as the dialog manager sees it.
inline void PressEscape(HWND dialog)
{
    const HWND focus = ::GetDlgItem(dialog, IDCANCEL);
    ::PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    ::PostMessageA(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

// The close box of the title bar.
inline void PressCloseBox(HWND dialog) { ::PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

// Runs the window messages of this thread until `condition` holds or the timeout passes.
template <class F>
bool PumpUntil(F condition, DWORD timeoutMs = 5000)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        if (condition())
            return true;
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::Sleep(10);
    }
}

}  // namespace dialogtest
