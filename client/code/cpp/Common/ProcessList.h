// The ids of every running process, however many there are.
#pragma once

#include <windows.h>

#include <vector>

namespace lumivale {

// Empty when the system cannot list them.
std::vector<DWORD> RunningProcessIds();

}  // namespace lumivale
