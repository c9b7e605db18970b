// What the hyperlink relay shares with its peers: the installation record, the launcher, the
// single-instance mutex, the request's elements and the texts shown to the user.
#pragma once

#include <windows.h>

namespace lumivale {

// HKEY_CURRENT_USER\Software\Vantor Zel, value "ParallelInstall": the installation folder of the
// user who installed Lumivale; read into a buffer of this many bytes.
constexpr wchar_t InstallKeyPath[] = L"Software\\Vantor Zel";
constexpr wchar_t InstallFolderValue[] = L"ParallelInstall";
constexpr DWORD InstallFolderBytes = 260;

// The launcher: the installation folder, "\bin", "\" and "lumivale.exe", started with "-startsilent".
constexpr wchar_t LauncherFolder[] = L"\\bin";
constexpr wchar_t LauncherName[] = L"lumivale.exe";
constexpr wchar_t LauncherArguments[] = L"-startsilent";

// Held by the running relay; a relay that finds it taken drops its request.
constexpr char SingleInstanceMutexName[] = "LumivaleLaunch-153FF3D6-B075-46bf-8D9F-A48B42D5F715";

// The request: "Event" = "ShowDashboard", or "ProcessURI" with the hyperlink in "URI".
constexpr wchar_t EventElement[] = L"Event";
constexpr wchar_t ShowDashboardEvent[] = L"ShowDashboard";
constexpr wchar_t ProcessUriEvent[] = L"ProcessURI";
constexpr wchar_t UriElement[] = L"URI";

// The connector's own answer when a message could not be sent ("ErrNum" of an ERR message).
constexpr wchar_t ErrorNumberElement[] = L"ErrNum";
constexpr wchar_t NotSentErrorNumber[] = L"200";

constexpr wchar_t DifferentUserText[] =
    L"Lumivale v.2 will not run because it was installed by a different user.\n"
    L"Only the user who installed Lumivale v.2 can perform this action.";
constexpr wchar_t CannotConnectText[] = L"The hyperlink manager could not connect to Lumivale v.2.";
constexpr wchar_t BusyText[] = L"The Lumivale Orbitrium is busy. It may be a few moments before the Orbitrium will display.";
constexpr wchar_t MalformedLinkText[] = L"Lumivale v.2 encountered a hyperlink that is improperly formatted.";
constexpr wchar_t UnexpectedProblemText[] = L"Lumivale v.2 encountered an unexpected problem.";

}  // namespace lumivale
