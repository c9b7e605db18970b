// Parses bytes as a property-set stream. Whatever parses must write back unchanged, and a stream
// whose sections are all rebuilt must parse back to the same properties and names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PropertySetStream.h"

using namespace lumivale::propset;

namespace {
void Require(bool ok)
{
    if (!ok)
        std::abort();
}

bool SameContents(const Section& a, const Section& b)
{
    if (a.Fmtid() != b.Fmtid() || a.Properties().size() != b.Properties().size() ||
        a.Dictionary().size() != b.Dictionary().size())
        return false;
    for (size_t i = 0; i < a.Properties().size(); ++i)
        if (a.Properties()[i].id != b.Properties()[i].id || a.Properties()[i].value != b.Properties()[i].value)
            return false;
    for (size_t i = 0; i < a.Dictionary().size(); ++i)
        if (a.Dictionary()[i].id != b.Dictionary()[i].id || a.Dictionary()[i].name != b.Dictionary()[i].name)
            return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PropertySetStream stream;
    try {
        stream = ParseStream(data, size);
    } catch (const FormatError&) {
        return 0;
    }
    // The values a caller would read must stay inside what was given.
    for (const Section& s : stream.sections)
        for (const Property& p : s.Properties()) {
            std::string text;
            ReadCodePageString(p.value, s.CodePage(), text);
            ReadUnicodeString(p.value, text);
            ReadBlob(p.value, text);
        }
    const Bytes unchanged = WriteStream(stream);
    const PropertySetStream again = ParseStream(unchanged.data(), unchanged.size());
    Require(WriteStream(again) == unchanged);

    // Rebuild every section (rewriting one property marks it changed).
    PropertySetStream rebuilt = stream;
    for (Section& s : rebuilt.sections)
        if (!s.Properties().empty()) {
            const Property first = s.Properties().front();
            s.Set(first.id, first.value);
        }
    const Bytes written = WriteStream(rebuilt);
    const PropertySetStream reparsed = ParseStream(written.data(), written.size());
    Require(reparsed.sections.size() == rebuilt.sections.size());
    for (size_t i = 0; i < rebuilt.sections.size(); ++i)
        Require(SameContents(rebuilt.sections[i], reparsed.sections[i]));
    return 0;
}
