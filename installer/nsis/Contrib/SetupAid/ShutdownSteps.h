// The steps of closing the Java application and restarting Explorer, apart from the exports so
// that a test can run them on processes, programs and waits of its own. The exports pass the
// system's ("explorer.exe", %WINDIR%\explorer.exe, 30 rounds of a second).
#pragma once

#include <windows.h>

#include "Dialogs.h"

namespace setupaid {

// How long a wait lasts: `rounds` checks, `stepMs` apart (the first after one step).
struct WaitLimits {
    int rounds;
    DWORD stepMs;
};
constexpr WaitLimits kWaitLimits{30, 1000};

// True while a process runs whose executable's full path, lower-cased, contains `name` (lower
// case): "c:\apps\mylumivale.exe" counts for "lumivale.exe".
bool isImageRunning(const char* name);

// Waits for `image` to end within the limits; true when it did.
bool waitForImageToEnd(const char* image, const WaitLimits& limits);

// Creates the volatile key `subKey` under HKEY_CURRENT_USER, one attempt per round of the limits (no wait
// before the first); true when made.
bool createSessionInfoKeys(const char* subKey, const WaitLimits& limits);

// %WINDIR%\explorer.exe: Explorer by its full path, so that no Explorer.exe beside the installer
// or in the current folder is taken for it. False when the Windows folder cannot be read.
bool explorerPath(char (&path)[MAX_PATH + 16]);

// The Windows folder (%WINDIR%, no trailing backslash). False when it cannot be read.
bool windowsFolder(char (&folder)[MAX_PATH]);

// Starts the program at `path` (shown, as WinExec's SW_SHOW) without any search, with `folder` as
// its current folder; true when started.
bool startProgram(const char* path, const char* folder);

enum class ShutdownOutcome { NoWindow, Ended, StillRunning };
// Posts WM_QUIT to the Java application's main window and waits for "lumivale.exe" to end.
ShutdownOutcome shutdownLumivale(const WaitLimits& limits);

// What BounceExplorer works on.
struct ExplorerRestart {
    const char* shellImage;   // the process waited for after the desktop was told to quit
    const char* shellProgram; // full path of the program started at the end, in the Windows folder; null starts none
    WaitLimits wait;          // each round of waiting, and each key's attempts
    INT_PTR (*ask)(DialogBlock& question);  // the question while it still runs: 1 is "Restart Now"
};

// The export's result: "0" both session keys made, "1" no logon id or a key not made, "2" the
// user chose to restart the computer (nothing started).
const char* bounceExplorer(HWND parent, const ExplorerRestart& restart);

}  // namespace setupaid
