// Reader and writer of the data folder's small .properties settings files, which the Java
// application reads and writes too.
#pragma once

#include "PropertiesText.h"

namespace lumivale {

class PropertiesFile : public PropertiesTable {
public:
    static const unsigned long MaxFileBytes = 102400;

    // Adds the file's entries to the table. Throws PropertiesException.
    void Load(const std::wstring& path);
    // Replaces the file with the table's text. The old file stays intact until the whole new text
    // is on disk. Throws PropertiesException.
    void Save(const std::wstring& path, const wchar_t* comment = nullptr) const;
};

}  // namespace lumivale
