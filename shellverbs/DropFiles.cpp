/*
 * Turns a file-list block into the raw bytes of its names. ParseDropFiles checks the header,
 * collects names in a local list and hands it over only after the final empty name, so a failure
 * leaves the caller's list empty.
 */
#include "DropFiles.h"

#include <cstdint>

namespace lumivale {

namespace {

uint32_t ReadLittleEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsNul(const unsigned char* p, size_t unit) { return p[0] == 0 && (unit == 1 || p[1] == 0); }

}  // namespace

bool ParseDropFiles(const void* block, size_t size, DropFileList& list)
{
    list = DropFileList();
    if (!block || size < DropFilesHeaderSize)
        return false;
    const unsigned char* const bytes = static_cast<const unsigned char*>(block);
    const uint32_t offset = ReadLittleEndian32(bytes);
    if (offset < DropFilesHeaderSize || offset > size)
        return false;
    DropFileList read;
    read.wide = ReadLittleEndian32(bytes + 16) != 0;
    const size_t unit = read.wide ? 2 : 1;
    // With wide names, offset 20 and size 26, "a" fills 20-21 and its NUL 22-23; the NUL at 24 is
    // the empty name.
    size_t at = offset;
    for (;;) {
        size_t end = at;
        while (end + unit <= size && !IsNul(bytes + end, unit))
            end += unit;
        if (end + unit > size)
            return false;  // a name, or the list, without its end
        if (end == at)
            break;  // the empty name that ends the list
        read.names.emplace_back(reinterpret_cast<const char*>(bytes + at), end - at);
        at = end + unit;
    }
    list = std::move(read);
    return true;
}

}  // namespace lumivale
