// Parses bytes as a settings file (each byte one unit, as the loader widens them); whatever
// parses must save and parse back to the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PropertiesText.h"

using lumivale::PropertiesException;
using lumivale::PropertiesTable;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring text(size, L'\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<wchar_t>(data[i]);
    PropertiesTable table;
    try {
        table.Parse(text);
    } catch (const PropertiesException&) {
        return 0;  // "Too many properties"
    }
    std::wstring saved;
    try {
        saved = table.Format(nullptr);
    } catch (const PropertiesException&) {
        return 0;  // "out of buffer space"
    }
    PropertiesTable again;
    again.Parse(saved);
    if (again.Count() != table.Count())
        std::abort();
    for (int i = 0; i < table.Count(); ++i)
        if (again.Entry(i) != table.Entry(i))
            std::abort();
    return 0;
}
