#include "ProcessList.h"

#include <psapi.h>

namespace lumivale {

std::vector<DWORD> RunningProcessIds()
{
    // EnumProcesses does not tell how many ids there are: a list that fills the buffer may have
    // been cut, so the buffer grows until one is left over (a busy terminal server runs thousands).
    std::vector<DWORD> ids(1024);
    for (;;) {
        const DWORD capacity = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        DWORD bytes = 0;
        if (!::EnumProcesses(ids.data(), capacity, &bytes))
            return std::vector<DWORD>();
        if (bytes < capacity) {
            ids.resize(bytes / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

}  // namespace lumivale
