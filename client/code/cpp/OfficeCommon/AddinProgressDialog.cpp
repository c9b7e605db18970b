/*
 * Drives a modeless progress window by private window messages: the public operations send them
 * synchronously, and DialogProc carries them out on the dialog's controls. The only state is the
 * window handle and the caption. Cancel and Close destroy the window inside DialogProc without
 * touching the handle, so the operations first test whether it still names a window. Show must
 * come first; before it, and after the window has gone, the other operations change nothing on
 * screen.
 */
#include "AddinProgressDialog.h"

#include <commctrl.h>

#include <cstring>

#include "AddinDialogModule.h"
#include "AddinDialogResources.h"
#include "BoundaryGuard.h"
#include "Exceptions.h"
#include "Logger.h"

namespace lumivale {

namespace {

const char kForcedToClose[] = "Forced to close...";

void DisableClosing(HWND dialog)
{
    ::EnableMenuItem(::GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED);
    ::EnableWindow(::GetDlgItem(dialog, IDCANCEL), FALSE);
}

}  // namespace

AddinProgressDialog::AddinProgressDialog(const char* caption)
{
    m_caption[0] = '\0';
    if (caption) {
        // At most 255 bytes are copied, which leaves room for the terminator: a 300-byte caption
        // gives length 255 and the zero goes into the last element, m_caption[255].
        const size_t length = strnlen(caption, sizeof m_caption - 1);
        std::memcpy(m_caption, caption, length);
        m_caption[length] = '\0';
    }
}

AddinProgressDialog::~AddinProgressDialog()
{
    if (Alive())
        ::SendMessageA(m_window, ProgressClose, 0, 0);
}

LRESULT AddinProgressDialog::Show(const char* statusText)
{
    // The handle is about to be overwritten; a window still open would otherwise stay on screen
    // with nothing left to close it.
    ForceClose();
    const HMODULE module = AddinDialogModule();
    const ModuleActivationScope activation(module);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    // The status text travels as the lParam of WM_INITDIALOG, which is handled before this call
    // returns, so the caller's text need not outlive it.
    m_window = ::CreateDialogParamA(module, MAKEINTRESOURCEA(IDD_ADDIN_PROGRESS), nullptr, &AddinProgressDialog::DialogProc,
                                    reinterpret_cast<LPARAM>(statusText));
    if (m_window == nullptr) {
        Logger::GetInstance()->Warn(L"Failed to create the requested %1!hs! dialog", statusText);
        throw ApplicationException(L"Failed to create the requested dialog");
    }
    return ::SendMessageA(m_window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(m_caption));
}

bool AddinProgressDialog::SetProgress(int percent)
{
    // The range is tested before the window, so 101 throws even when the user has already
    // cancelled.
    if (percent < 0 || percent > 100) {
        Logger::GetInstance()->Warn(L"Invalid progress status value %1!d!", percent);
        throw ApplicationException(L"Received invalid progress status value");
    }
    if (!Alive()) {
        m_window = nullptr;
        return false;
    }
    ::SendMessageA(m_window, ProgressSetPosition, static_cast<WPARAM>(percent), 0);
    return true;
}

void AddinProgressDialog::SetProgressText(const char* text)
{
    if (text == nullptr) {
        Logger::GetInstance()->Warn(L"pcText is null in SetProgressText");
        throw ApplicationException(L"Received invalid progress status text");
    }
    if (Alive())
        ::SendMessageA(m_window, ProgressSetText, 0, reinterpret_cast<LPARAM>(text));
    else
        m_window = nullptr;
}

void AddinProgressDialog::Finish(bool success, const char* text)
{
    // If the user has already closed the window, the text is dropped and success costs no
    // half-second wait.
    if (Alive()) {
        if (success) {
            ::SendMessageA(m_window, ProgressSetText, 0, reinterpret_cast<LPARAM>(text));
            ::SendMessageA(m_window, ProgressSetPosition, 100, 0);
            // The full bar stays in sight for a moment before the window goes.
            ::Sleep(500);
            ::SendMessageA(m_window, ProgressClose, 0, 0);
        } else {
            ::SendMessageA(m_window, ProgressFinish, 2, reinterpret_cast<LPARAM>(text));
        }
    }
    // Forgotten on every path, so IsClosed answers true after Finish whatever the outcome was.
    m_window = nullptr;
}

bool AddinProgressDialog::IsClosed() const
{
    return !Alive();
}

void AddinProgressDialog::ForceClose()
{
    if (Alive())
        ::SendMessageA(m_window, ProgressFinish, 2, reinterpret_cast<LPARAM>(kForcedToClose));
    m_window = nullptr;
}

INT_PTR CALLBACK AddinProgressDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Windows calls this procedure, so no C++ exception may travel out of it; FALSE is the guard's
    // fallback, the answer for a message not handled.
    return BOUNDARY_GUARD(static_cast<INT_PTR>(FALSE), [&]() -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG:
            ::SetDlgItemTextA(dialog, IDC_PROGRESS_TEXT, reinterpret_cast<const char*>(lParam));
            ::SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 100);
            ::SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, 1, 0);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) != IDCANCEL)
                return FALSE;
            ::SendMessageA(dialog, ProgressFinish, 0, 0);
            return TRUE;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of a system command itself, so they are masked off
            // before comparing: 0xF063 still counts as SC_CLOSE, 0xF060.
            if ((wParam & 0xFFF0) != SC_CLOSE)
                return FALSE;
            ::SendMessageA(dialog, ProgressFinish, 0, 0);
            return TRUE;
        case ProgressDisableClose:
            DisableClosing(dialog);
            return TRUE;
        case ProgressFinish:
            ::SetDlgItemTextA(dialog, IDC_PROGRESS_TEXT, reinterpret_cast<const char*>(lParam));
            [[fallthrough]];
        case ProgressClose:
            DisableClosing(dialog);
            ::DestroyWindow(dialog);
            return TRUE;
        case ProgressSetPosition:
            ::SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, wParam, 0);
            return TRUE;
        case ProgressSetText:
            ::SetDlgItemTextA(dialog, IDC_PROGRESS_TEXT, reinterpret_cast<const char*>(lParam));
            return TRUE;
        default:
            return FALSE;
        }
    });
}

}  // namespace lumivale
