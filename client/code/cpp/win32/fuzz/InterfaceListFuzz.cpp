// The interface filter over arbitrary bytes: never reads past them, never takes more entries
// than whole 76-byte records fit.
#include <cstddef>
#include <cstdint>

#include "InterfaceList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto taken = lumivale::SelectInterfaces(data, size);
    if (taken.size() > size / lumivale::InterfaceInfoSize)
        __builtin_trap();
    return 0;
}
