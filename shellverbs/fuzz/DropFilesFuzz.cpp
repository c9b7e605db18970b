// The CF_HDROP reader on arbitrary blocks: every name it gives lies inside the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "DropFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumivale::DropFileList list;
    if (!lumivale::ParseDropFiles(data, size, list))
        return 0;
    size_t total = 0;
    for (const std::string& name : list.names)
        total += name.size() + (list.wide ? 2 : 1);
    if (total > size)
        std::abort();
    return 0;
}
