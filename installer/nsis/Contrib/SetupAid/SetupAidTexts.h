// Texts the installer script sees in $R0, and the fixed names the plug-in looks for.
#pragma once

namespace setupaid {

// In DoDialog and ProgressDialog this is set before anything is popped, so the script's arguments
// are still on the stack.
constexpr const char kErrorStringSize[] = "Error - the NSIS string size exceeds the plugin string buffer size!";
constexpr const char kErrorParameterCount[] = "Error - plugin called with an incorrect number of parameters!";
constexpr const char kErrorNoHandle[] = "Error - didn't get a handle as the first argument!";
// ProgressDialog sets this after taking all three arguments, so the stack is already clear of
// them.
constexpr const char kErrorUnknownHandle[] = "Error - no progress dialog has that handle!";
constexpr const char kErrorAllocation[] = "Error allocating a configuration object from the heap!";
constexpr const char kErrorThreadStart[] = "Error launching progress dialog thread";
constexpr const char kErrorMissingTexts[] = "Error - missing dialog title or message text!";
constexpr const char kErrorUploadArguments[] = "Error - missing dialog title, message text, or button labels!";

// FindWindowA gets class and title together, so a window must match both to be told to quit.
constexpr const char kJavaWindowClass[] = "SWT_Window0";
constexpr const char kJavaWindowTitle[] = "Lumivale Main Window";
// Has to stay lower case: isImageRunning lower-cases each process path before searching it for
// this text, so "Lumivale.exe" would never be found.
constexpr const char kJavaImage[] = "lumivale.exe";
constexpr const char kExplorerImage[] = "explorer.exe";
constexpr const char kDesktopWindowClass[] = "Progman";
constexpr const char kSessionInfoKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SessionInfo";

constexpr const char kBounceTitle[] = "Lumivale v.2 Installer";
// Label of button 1, after which bounceExplorer waits again; the 30 seconds match kWaitLimits, 30
// checks a second apart.
constexpr const char kBounceWait[] = "Wait 30 Seconds";
constexpr const char kBounceRestart[] = "Restart Now";
constexpr const char kBounceMessage[] =
    "Lumivale v.2 needs to exit Windows Explorer in order to complete the installation. This normally does not "
    "require a restart of your computer. However, Windows Explorer is not responding.\n\nWould you like to "
    "continue waiting, or would you like to force Windows Explorer to exit by restarting your computer now?";

constexpr const char kUploadAgent[] = "Lumivale Un/Installer Upload Agent";

}  // namespace setupaid
