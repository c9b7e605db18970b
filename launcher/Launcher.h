// The launcher's main sequence, shared by the windowed and the console build.
#pragma once

#include <string>

#include "LauncherConstants.h"

namespace launcher {

// Settings, reporter, then registration or the Java application; returns the exit code (0, or
// 1 after a reported failure). Nothing escapes.
int RunLauncher(const std::wstring& commandLine, LauncherBuild build);

// The windowed build's process environment gets SystemRoot = the Windows folder, which the VM's
// networking needs and a start from some programs leaves out.
void setSystemRoot();

// The text Error shows for a failure: the internal-error prefix with the detail, or the bare
// detail when the two together would not fit a message.
std::wstring ErrorReport(const std::wstring& detail);

}  // namespace launcher
