// Drives dialogs as a user would, from a thread other than the one that shows them: finds a dialog
// of this process (or of a host process the test started), reads its controls and presses its
// buttons. The search looks only at that process's windows, so tests running beside it on the same
// desktop cannot interfere.
#pragma once

#include <windows.h>

#include <string>

namespace dialogtest {

struct DialogSearch {
    const char* caption;  // null: any caption
    HWND found;
    DWORD pid = 0;  // 0: this process
};

inline BOOL CALLBACK FindOwnDialog(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<DialogSearch*>(parameter);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != (search->pid ? search->pid : ::GetCurrentProcessId()) || !::IsWindowVisible(window))
        return TRUE;
    char className[64] = "";
    char caption[1100] = "";
    ::GetClassNameA(window, className, sizeof className);
    ::GetWindowTextA(window, caption, sizeof caption);
    if (std::string(className) == "#32770" && (search->caption == nullptr || std::string(caption) == search->caption)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A visible dialog of the process (0: this one) with that caption (any caption for null), or null
// after the timeout.
inline HWND WaitForDialogOf(DWORD pid, const char* caption, DWORD timeoutMs = 15000)
{
    const DWORD start = ::GetTickCount();
    do {
        DialogSearch search{caption, nullptr, pid};
        ::EnumWindows(FindOwnDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
            return search.found;
        ::Sleep(20);
    } while (::GetTickCount() - start < timeoutMs);
    return nullptr;
}

inline HWND WaitForDialog(const char* caption, DWORD timeoutMs = 15000) { return WaitForDialogOf(0, caption, timeoutMs); }

inline bool WaitUntilGone(HWND window, DWORD timeoutMs = 10000)
{
    const DWORD start = ::GetTickCount();
    while (::IsWindow(window)) {
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::Sleep(20);
    }
    return true;
}

inline std::string WindowText(HWND window)
{
    std::string text(::GetWindowTextLengthA(window) + 1, '\0');
    text.resize(::GetWindowTextA(window, &text[0], static_cast<int>(text.size())));
    return text;
}

inline std::string ItemText(HWND dialog, int id) { return WindowText(::GetDlgItem(dialog, id)); }

// A control's rectangle in the dialog's client coordinates.
inline RECT ItemRect(HWND dialog, int id)
{
    RECT r{};
    ::GetWindowRect(::GetDlgItem(dialog, id), &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// A click on a button as the button itself takes it (BN_CLICKED to the dialog; a check box toggles).
inline void Click(HWND dialog, int id) { ::SendMessageA(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The button's notification posted to the dialog, for a dialog whose thread is busy in a modal loop
// that must not be entered from here.
inline void Press(HWND dialog, int id)
{
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// The Escape key as the dialog manager sees it: sent to a control of the dialog (Cancel, else OK,
// else the dialog itself), so it goes through the dialog's own message loop.
inline void PressEscape(HWND dialog)
{
    HWND target = ::GetDlgItem(dialog, IDCANCEL);
    if (target == nullptr)
        target = ::GetDlgItem(dialog, IDOK);
    if (target == nullptr)
        target = dialog;
    ::PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    ::PostMessageA(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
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
