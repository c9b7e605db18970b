// Drives the plug-in's modal dialogs from a helper thread while the export runs on the test's
// thread, as a user would: find the dialog, read its controls, press its buttons.
#pragma once

#include <windows.h>

#include <string>

namespace setupaid_test {

struct DialogSearch {
    const char* caption;
    HWND found;
};

inline BOOL CALLBACK FindOwnDialog(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<DialogSearch*>(parameter);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    char className[64] = "";
    char caption[1100] = "";
    ::GetClassNameA(window, className, sizeof className);
    ::GetWindowTextA(window, caption, sizeof caption);
    if (pid == ::GetCurrentProcessId() && std::string(className) == "#32770" && ::IsWindowVisible(window) &&
        (search->caption == nullptr || std::string(caption) == search->caption)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A visible dialog of this process with that caption (any caption for null), or null on timeout.
inline HWND WaitForDialog(const char* caption, DWORD timeoutMs = 10000)
{
    const DWORD start = ::GetTickCount();
    do {
        DialogSearch search{caption, nullptr};
        ::EnumWindows(FindOwnDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
            return search.found;
        ::Sleep(50);
    } while (::GetTickCount() - start < timeoutMs);
    return nullptr;
}

inline bool WaitUntilGone(HWND window, DWORD timeoutMs = 10000)
{
    const DWORD start = ::GetTickCount();
    while (::IsWindow(window)) {
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::Sleep(50);
    }
    return true;
}

inline std::string WindowText(HWND window)
{
    std::string text(::GetWindowTextLengthA(window) + 1, '\0');
    text.resize(::GetWindowTextA(window, &text[0], static_cast<int>(text.size())));
    return text;
}

inline std::string ItemText(HWND dialog, int id)
{
    return WindowText(::GetDlgItem(dialog, id));
}

// A control's rectangle in the dialog's client coordinates.
inline RECT ItemRect(HWND dialog, int id)
{
    RECT r{};
    ::GetWindowRect(::GetDlgItem(dialog, id), &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline void Press(HWND dialog, int id)
{
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// The Escape key as the dialog manager sees it.
inline void PressEscape(HWND dialog)
{
    HWND target = ::GetDlgItem(dialog, 1);
    ::PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0);
    ::PostMessageA(target, WM_KEYUP, VK_ESCAPE, 0xC0000001);
}

}  // namespace setupaid_test
