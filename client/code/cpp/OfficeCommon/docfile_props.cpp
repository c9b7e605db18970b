// The property streams: finds a name in the dictionary of the user-defined property set.
#include "docfile.h"

#include <new>

#include "LittleEndian.h"

namespace lumivale {

namespace docfile {
// {D5CDD505-2E9C-101B-9397-08002B2CF9AE} in its stored byte order.
const uint8_t UserDefinedFormatId[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                         0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
}

using namespace docfile;

#define THROW_CORRUPT(text) throw CorruptFileException(text, __FILE__, __LINE__)

namespace {

const size_t EntryStreamSize = 120;
const uint32_t DictionaryId = 0;
const uint32_t CodePageId = 1;
const uint32_t VtI2 = 2;
// Counted in bytes with the NUL: a UTF-16 name may have at most 255 units, since 256 * 2 = 512.
const size_t MaxConvertedName = 512;

// Fields of the stream: reading one that does not lie inside the stream throws `text`.
uint32_t U32At(const uint8_t* s, uint64_t size, uint64_t offset, const char* text)
{
    // Subtracting after the first test avoids the wrap that offset + 4 could have. With size 100,
    // offset 96 passes and 97 throws, as only 3 bytes are left.
    if (offset > size || size - offset < 4)
        THROW_CORRUPT(text);
    return Get32(s + offset);
}

uint16_t U16At(const uint8_t* s, uint64_t size, uint64_t offset, const char* text)
{
    if (offset > size || size - offset < 2)
        THROW_CORRUPT(text);
    return Get16(s + offset);
}

}  // namespace

// Non-strict also counts 10000 as UTF-16. findDictionaryEntry has 10000 converted as 1252 and asks
// strictly, so both of its steps treat such names as bytes.
bool isUnicodeCodePage(uint16_t codePage, bool strict)
{
    return codePage == 1200 || (!strict && codePage == 10000);
}

bool convertToCodePage(const std::u16string& name, uint16_t codePage, bool macAsWestern, std::string& out)
{
    if (macAsWestern && codePage == 10000)
        codePage = 1252;
    out.clear();
    std::u16string withNul = name;
    withNul.push_back(u'\0');
    if (isUnicodeCodePage(codePage, false)) {
        for (char16_t c : withNul) {
            out.push_back(static_cast<char>(c & 0xFF));
            out.push_back(static_cast<char>(c >> 8));
        }
    } else if (!WideToCodePage(withNul, codePage, out)) {
        return false;
    }
    return out.size() <= MaxConvertedName;
}

// Walks the section's list: the count stands at section + 4, the pairs of id and offset from
// section + 8, 8 bytes each. The first match wins, and its offset is relative to the section. A
// count too large for the stream ends in a throw from U32At. The wide result keeps -1 (no such id)
// apart from a stored 0xFFFFFFFF.
int64_t findPropertyOffset(const uint8_t* s, uint64_t size, uint64_t section, uint32_t id, const char* text)
{
    const uint32_t count = U32At(s, size, section + 4, text);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t pair = section + 8 + 8 * i;
        if (U32At(s, size, pair, text) == id)
            return U32At(s, size, pair + 4, text);
    }
    return -1;
}

uint64_t getDictionaryOffset(const uint8_t* s, uint64_t size, uint64_t section)
{
    const int64_t offset = findPropertyOffset(s, size, section, DictionaryId, "getDictionaryOffset()");
    if (offset == -1 || offset == 0xFFFFFFFF)
        THROW_CORRUPT("getDictionaryOffset()");
    return static_cast<uint64_t>(offset);
}

uint16_t getCodePage(const uint8_t* s, uint64_t size, uint64_t section)
{
    const int64_t offset = findPropertyOffset(s, size, section, CodePageId, "getCodePage");
    if (offset == -1 || offset == 0xFFFFFFFF)
        THROW_CORRUPT("getCodePage");
    // The value begins with a 4-byte type; the number follows at value + 4.
    const uint64_t value = section + static_cast<uint64_t>(offset);
    if (U32At(s, size, value, "getCodePage") != VtI2)
        THROW_CORRUPT("getCodePage()");
    // Code pages are unsigned: 65001 must not read as a negative number.
    return U16At(s, size, value + 4, "getCodePage");
}

int64_t findDictionaryEntry(uint16_t codePage, const std::u16string& name, const uint8_t* s, uint64_t size,
                            uint64_t dictionary)
{
    static const char* const text = "findDictionaryEntry";
    std::string converted;
    if (!convertToCodePage(name, codePage, true, converted))
        return -1;
    const bool unicode = isUnicodeCodePage(codePage, true);
    // Dictionary lengths count units in UTF-16 and bytes otherwise, NUL included: "Tag" has length
    // 4 either way, but takes 8 bytes in code page 1200 and 4 in 1252.
    const uint64_t convertedLength = unicode ? converted.size() / 2 : converted.size();
    const uint32_t count = U32At(s, size, dictionary, text);
    uint64_t at = dictionary + 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = U32At(s, size, at, text);
        const uint32_t length = U32At(s, size, at + 4, text);
        const uint64_t bytes = unicode ? uint64_t(length) * 2 : length;
        at += 8;
        // The two reads above proved that the entry's head lies within the stream, so size - at
        // cannot wrap. This test must come before memcmp, which then stays inside the name.
        if (bytes > size - at)
            THROW_CORRUPT(text);
        if (length == convertedLength && std::memcmp(s + at, converted.data(), converted.size()) == 0)
            return id;
        at += bytes;
        while (size - at >= 2 && s[at] == 0 && s[at + 1] == 0)
            at += 2;
    }
    return -1;
}

// Goes from the section list to the user-defined section, from there to its dictionary and code
// page, and looks up the name's id. A document with no property stream gives false; a stream
// without that section throws as damaged.
bool doesCustomPropExist(Docfile* d, const std::u16string& name)
{
    if (!d || !d->docSummaryEntry)
        return false;
    const uint8_t* entry = d->docSummaryEntry.get();
    const uint64_t size = static_cast<uint64_t>(entry[EntryStreamSize]) | uint64_t(entry[EntryStreamSize + 1]) << 8 |
                          uint64_t(entry[EntryStreamSize + 2]) << 16 | uint64_t(entry[EntryStreamSize + 3]) << 24;
    // A stream larger than the file is damage, not something to allocate.
    if (size > d->fileSize)
        THROW_CORRUPT("readStream");
    // readStream writes whole sectors, so the buffer must be rounded by the same unit it picks:
    // 100 bytes take 128, 5000 take 5120.
    const uint64_t unit = size < MiniStreamCutoff ? MiniSectorSize : SectorSize;
    const uint64_t rounded = (size + unit - 1) / unit * unit;
    // Zeroed because readStream returns without an error when a chain ends early; the rest then
    // reads as zeros.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(rounded)]());
    if (!buffer)
        return false;
    const uint8_t* s = buffer.get();
    readStream(entry, buffer.get(), size, d);

    if (U16At(s, size, 0, "doesCustomPropExist()") != 0xFFFE || U16At(s, size, 2, "doesCustomPropExist()") != 0)
        THROW_CORRUPT("doesCustomPropExist()");
    const uint32_t sections = U32At(s, size, 24, "doesCustomPropExist");
    uint64_t section = 0;
    bool found = false;
    for (uint64_t i = 0; i < sections && !found; ++i) {
        // Each list entry is 16 bytes of format id and a 4-byte offset, so the second one starts
        // at 48.
        const uint64_t at = 28 + 20 * i;
        if (at > size || size - at < 20)
            THROW_CORRUPT("doesCustomPropExist");
        if (std::memcmp(s + at, UserDefinedFormatId, sizeof UserDefinedFormatId) == 0) {
            const uint32_t offset = U32At(s, size, at + 16, "doesCustomPropExist");
            if (offset == 0xFFFFFFFF || offset > size)
                THROW_CORRUPT("doesCustomPropExist");
            section = offset;
            found = true;
        }
    }
    if (!found)
        THROW_CORRUPT("doesCustomPropExist");

    const uint64_t dictionary = section + getDictionaryOffset(s, size, section);
    if (dictionary > size)
        THROW_CORRUPT("doesCustomPropExist");
    const uint16_t codePage = getCodePage(s, size, section);
    const int64_t id = findDictionaryEntry(codePage, name, s, size, dictionary);
    if (id == -1)
        return false;
    // A name in the dictionary is not enough: the section must also list a property with its id,
    // at an offset that does not pass the stream's end.
    const int64_t offset = findPropertyOffset(s, size, section, static_cast<uint32_t>(id), "doesCustomPropExist");
    return offset != -1 && section + static_cast<uint64_t>(offset) <= size;
}

}  // namespace lumivale
