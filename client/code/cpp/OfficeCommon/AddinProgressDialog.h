// The progress dialog of the document add-ins: a modeless window (dialog 206 of the add-in's own
// module) with a status text, a progress bar (0 to 100) and a Cancel button, shown while the
// word-processor add-in compares documents. The comparison asks IsClosed between its steps to
// notice the user's Cancel.
//
// Everything runs on the host's UI thread; the operations send their messages synchronously to the
// window, which the host's message loop drives. A window that is gone is not an error: the next
// operation notices it and forgets it.
#pragma once

#include <windows.h>

namespace lumivale {

// The dialog's own messages.
enum : UINT {
    ProgressDisableClose = WM_USER + 210,  // the Close item of the system menu and Cancel are disabled
    ProgressClose = WM_USER + 211,         // ProgressDisableClose, then the window is destroyed
    ProgressSetPosition = WM_USER + 212,   // the bar's position := wParam
    ProgressSetText = WM_USER + 213,       // the status text := the text at lParam
    ProgressFinish = WM_USER + 214,        // ProgressSetText, then ProgressClose
};

class AddinProgressDialog {
public:
    // The window title (cut to 255 bytes); null leaves it empty.
    explicit AddinProgressDialog(const char* caption);
    // A window still shown is closed.
    ~AddinProgressDialog();
    AddinProgressDialog(const AddinProgressDialog&) = delete;
    AddinProgressDialog& operator=(const AddinProgressDialog&) = delete;

    // Shows a new window with the status text (a window still shown is forced closed first) and
    // returns the result of setting its title. A window that cannot be made: WARN, then
    // ApplicationException.
    LRESULT Show(const char* statusText);
    // False when the window is gone. A percent outside 0..100: WARN, then ApplicationException.
    bool SetProgress(int percent);
    // A null text: WARN, then ApplicationException.
    void SetProgressText(const char* text);
    // With success the text, the full bar for half a second, then the window closes; without, the
    // text and the window closes at once.
    void Finish(bool success, const char* text);
    // No window, or the user cancelled or closed it.
    bool IsClosed() const;
    void ForceClose();

    const char* Caption() const { return m_caption; }
    HWND Window() const { return m_window; }

    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    bool Alive() const { return m_window != nullptr && ::IsWindow(m_window); }

    char m_caption[256];
    HWND m_window = nullptr;
};

}  // namespace lumivale
