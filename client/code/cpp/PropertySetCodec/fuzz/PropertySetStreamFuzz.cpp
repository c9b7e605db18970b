// Parses bytes as a property-set stream. Whatever parses writes back with the header and every
// section it did not change byte for byte as the input held them, also when another section was
// rebuilt; a rebuilt section parses back to the same properties and names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PropertySetStream.h"

using namespace lumivale::propset;

namespace {

const size_t HeaderSize = 28;  // byte order, version, system, class id, section count
const size_t EntrySize = 20;   // format id, offset

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Section i as a stream holds it: from the offset its entry gives, as long as its size field says
// (ParseStream has checked both on the input; the written stream must hold them too).
Bytes SectionBytes(const uint8_t* data, size_t size, size_t i)
{
    const size_t entry = HeaderSize + EntrySize * i;
    Require(entry + EntrySize <= size);
    const uint64_t offset = Get32(data + entry + 16);
    Require(offset + 4 <= size);
    const uint64_t length = Get32(data + offset);
    Require(offset + length <= size);
    return Bytes(data + offset, data + offset + length);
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

// The written stream keeps the input's header and, except `changed`, every section's bytes and
// format id.
void RequireUntouched(const uint8_t* input, size_t inputSize, const Bytes& written, size_t sections, size_t changed)
{
    Require(written.size() >= HeaderSize && std::memcmp(written.data(), input, HeaderSize) == 0);
    for (size_t i = 0; i < sections; ++i) {
        const size_t entry = HeaderSize + EntrySize * i;
        Require(written.size() >= entry + 16 && std::memcmp(written.data() + entry, input + entry, 16) == 0);
        if (i != changed)
            Require(SectionBytes(written.data(), written.size(), i) == SectionBytes(input, inputSize, i));
    }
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
    // Lookups answer what a scan would: each property by its id, each id's first name, also after
    // a removal has moved everything behind it.
    for (Section s : stream.sections) {
        for (int pass = 0; pass < 2; ++pass) {
            for (const Property& p : s.Properties())
                Require(s.Find(p.id) == &p);
            for (const DictionaryEntry& e : s.Dictionary()) {
                const DictionaryEntry* found = s.FindName(e.id);
                Require(found && found <= &e && found->id == e.id);
            }
            if (!s.Properties().empty())
                s.Remove(s.Properties().front().id);
            if (!s.Dictionary().empty())
                s.RemoveName(s.Dictionary().front().id);
        }
    }
    const size_t count = stream.sections.size();
    RequireUntouched(data, size, WriteStream(stream), count, count);

    // Rebuild one section at a time (rewriting one property marks it changed): the others stay as
    // the input held them, and the rebuilt one reads back the same.
    for (size_t k = 0; k < count && k < 4; ++k) {
        PropertySetStream rebuilt = stream;
        Section& s = rebuilt.sections[k];
        if (s.Properties().empty())
            continue;
        const Property first = s.Properties().front();
        s.Set(first.id, first.value);
        const Bytes written = WriteStream(rebuilt);
        RequireUntouched(data, size, written, count, k);
        const PropertySetStream reparsed = ParseStream(written.data(), written.size());
        Require(reparsed.sections.size() == count);
        Require(SameContents(rebuilt.sections[k], reparsed.sections[k]));
    }
    return 0;
}
