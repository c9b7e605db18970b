// The file list of a CF_HDROP block (DROPFILES): a 20-byte header whose first field is the offset
// of the names and whose last tells whether they are UTF-16 or ANSI, then the names, each ended
// by a NUL, and an empty name that ends the list.
//
// The block comes from whatever program offers the data object, so every offset and length is
// checked against the block's size: a list whose header, names or final empty name reach past the
// end is refused as a whole. Free of system calls so that it also builds on the host for fuzzing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumivale {

struct DropFileList {
    bool wide = false;
    // The bytes of each name without its NUL: UTF-16LE for a wide list, the ANSI code page else.
    std::vector<std::string> names;
};

const size_t DropFilesHeaderSize = 20;

// False (and `list` empty) for a malformed block.
bool ParseDropFiles(const void* block, size_t size, DropFileList& list);

}  // namespace lumivale
