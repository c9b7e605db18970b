/*
 * Turns the bytes of a property-set stream into sections of properties and names, and turns such
 * sections back into bytes. ParseStream checks the header and section table, then hands each
 * section's span to Section::Parse, which copies the values, indexes them and reads the dictionary
 * last. Section::Write returns the bytes Parse kept until a setter or a successful removal clears
 * them; from then on it lays the section out anew. The Make functions build the stored form of a
 * value that Section::Set takes, and the Read functions take that form apart, so both sides must
 * agree on its layout.
 */
#include "PropertySetStream.h"

#include <algorithm>
#include <cstring>

#include "LittleEndian.h"

namespace lumivale {
namespace propset {

// The first three groups of the GUID text are stored low byte first, so F29F85E0 begins E0 85 9F
// F2; the last eight bytes stand in reading order.
const FormatId FmtidSummaryInformation = {
    {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
const FormatId FmtidDocSummaryInformation = {
    {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10, 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
const FormatId FmtidUserDefinedProperties = {
    {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10, 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};

namespace {

const uint16_t ByteOrderMark = 0xFFFE;
// Mark 2, version 2, system 4, class id 16 and section count 4 make 28 bytes; a table entry is a
// 16-byte format id and a 4-byte offset.
const size_t StreamHeaderSize = 28;
const size_t SectionEntrySize = 20;

void Put16(Bytes& b, uint16_t v)
{
    // Low byte first whatever the host's own order: 0xFFFE goes out as FE FF.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that must already exist; Section::Write uses it to fill in fields whose
// values are known only later.
void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PadTo4(Bytes& b)
{
    while (b.size() % 4)
        b.push_back(0);
}
// Counts, sizes and offsets are 32-bit fields in the format, so a larger number throws here
// instead of being cut to its low bits.
uint32_t CheckedSize(size_t n)
{
    if (n > 0xFFFFFFFFu)
        throw FormatError("property set too large to write");
    return static_cast<uint32_t>(n);
}

// The stored size of a value of a known layout, or 0 when the layout is unknown to the codec.
uint64_t KnownStoredSize(const uint8_t* p, uint64_t avail)
{
    // Two neighbouring offsets may lie less than four bytes apart, which leaves no whole type
    // field to read.
    if (avail < 4)
        return 0;
    const uint16_t type = Get16(p);
    uint64_t n = 0;
    if (type == TypeEmpty || type == TypeNull) {
        n = 4;
    } else if (const size_t fixed = FixedSize(type)) {
        n = 4 + fixed;
    } else if (type == TypeLpstr || type == TypeBstr || type == TypeBlob || type == TypeLpwstr) {
        if (avail < 8)
            return 0;
        // The count is in bytes, except for LPWSTR, where it is in 2-byte units. It is widened to
        // 64 bits so that neither the doubling nor the added 8 can wrap.
        const uint64_t count = Get32(p + 4);
        n = 8 + (type == TypeLpwstr ? count * 2 : count);
    } else {
        return 0;
    }
    // Rounded up to the padded size: an LPSTR with count 5 takes 8 + 5 = 13 bytes and is stored in
    // 16. The result may exceed avail, so the caller has to compare.
    return (n + 3) / 4 * 4;
}

}  // namespace

bool FormatId::operator==(const FormatId& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }

// A value too short to hold a type counts as empty.
uint16_t Property::Type() const { return value.size() >= 2 ? Get16(value.data()) : static_cast<uint16_t>(TypeEmpty); }

// ---- Section ----

Section::Section(const FormatId& fmtid, uint16_t codePage) : m_fmtid(fmtid)
{
    // Code pages above 32767 become negative in the signed 2-byte property: 65001 is stored as
    // -535, and CodePage casts it back.
    Set(PidCodePage, MakeI2(static_cast<int16_t>(codePage)));
}

Section Section::Parse(const FormatId& fmtid, const uint8_t* data, size_t size)
{
    if (size < 8)
        throw FormatError("section header cut short");
    const uint64_t sectionSize = Get32(data);
    const uint64_t count = Get32(data + 4);
    // The section may end before the span does, so every later check is made against sectionSize,
    // not size.
    if (sectionSize < 8 || sectionSize > size)
        throw FormatError("section size out of range");
    if (8 + count * 8 > sectionSize)
        throw FormatError("property count out of range");
    const uint64_t valuesStart = 8 + count * 8;

    struct Entry { uint32_t id; uint32_t offset; };
    std::vector<Entry> entries;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> offsets;
    entries.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 8 + i * 8;
        const Entry entry = {Get32(e), Get32(e + 4)};
        // The lower bound keeps a value from starting inside the header or the table. The upper
        // one leaves room for four bytes, enough for a type field or the dictionary's count.
        if (entry.offset < valuesStart || uint64_t(entry.offset) + 4 > sectionSize)
            throw FormatError("property offset out of range");
        entries.push_back(entry);
        ids.push_back(entry.id);
        offsets.push_back(entry.offset);
    }
    // Sorted, not compared pairwise: a table of a million entries must not keep the caller busy.
    std::sort(ids.begin(), ids.end());
    // The dictionary's id is in this list too, so a section has at most one dictionary and
    // m_propertyAt finds every property.
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        throw FormatError("property id stored twice");
    std::sort(offsets.begin(), offsets.end());
    // Entries may share an offset. Without duplicates in the list, each of them gets the same
    // extent, up to the next different offset.
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // A value runs to the next value's offset or to the section end.
    auto extentOf = [&](uint32_t offset) -> uint64_t {
        // With offsets 24 and 40 in a section of 56 bytes, both values get 16 bytes. The table
        // need not be in offset order.
        const auto next = std::upper_bound(offsets.begin(), offsets.end(), offset);
        return (next == offsets.end() ? sectionSize : uint64_t(*next)) - offset;
    };

    Section section(fmtid, 0);
    // The constructor has added a code page property, which must go so that only stored properties
    // remain. Its index entry stays until Reindex below.
    section.m_properties.clear();
    const Entry* dictionary = nullptr;
    for (const Entry& e : entries) {
        if (e.id == PidDictionary) {
            // Set aside because a dictionary has no type field, and because its names can be read
            // only once the code page is known, which may come later in the table.
            dictionary = &e;
            continue;
        }
        const uint8_t* p = data + e.offset;
        uint64_t extent = extentOf(e.offset);
        const uint64_t known = KnownStoredSize(p, extent);
        // Leaves out bytes between the end of a known value and the next offset. A value that
        // claims more than its extent keeps the extent, so the copy never runs into the next
        // value.
        if (known && known <= extent)
            extent = known;
        Bytes value(p, p + extent);
        PadTo4(value);  // as it is written back, so a second parse reads the same value
        section.m_properties.push_back({e.id, std::move(value)});
    }
    // Must come before CodePage below, which finds its property through the index.
    section.Reindex();
    if (dictionary)
        section.ParseDictionary(data + dictionary->offset, static_cast<size_t>(extentOf(dictionary->offset)),
                                section.CodePage());
    // Kept last, when everything has parsed; Write returns this copy as long as nothing calls
    // Changed.
    section.m_original.assign(data, data + sectionSize);
    return section;
}

void Section::ParseDictionary(const uint8_t* data, size_t size, uint16_t codePage)
{
    const bool unicode = codePage == CodePageUnicode;
    if (size < 4)
        throw FormatError("dictionary cut short");
    const uint64_t count = Get32(data);
    // Each entry takes at least 8 bytes, so a larger count cannot fit; this also bounds the loop
    // before any name is copied.
    if (count > (size - 4) / 8)
        throw FormatError("dictionary entry count out of range");
    uint64_t at = 4;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + 8 > size)
            throw FormatError("dictionary entry cut short");
        const uint32_t id = Get32(data + at);
        const uint64_t length = Get32(data + at + 4);
        // The stored length counts 2-byte units in a 1200 section and bytes in any other.
        const uint64_t nameBytes = unicode ? length * 2 : length;
        const uint64_t start = at + 8;
        if (start + nameBytes > size)
            throw FormatError("dictionary name out of range");
        std::string name(reinterpret_cast<const char*>(data + start), static_cast<size_t>(nameBytes));
        if (unicode) {
            // Steps by whole units, so the zero high byte of one character and the zero low byte
            // of the next are not taken for a terminator.
            for (size_t k = 0; k + 1 < name.size(); k += 2)
                if (name[k] == 0 && name[k + 1] == 0) {
                    name.resize(k);
                    break;
                }
        } else {
            name.resize(std::strlen(name.c_str()));
        }
        // emplace leaves an existing id alone, so the first entry of a repeated id answers lookups
        // while the list still holds them all.
        m_nameAt.emplace(id, m_dictionary.size());
        m_dictionary.push_back({id, name});
        at = start + nameBytes;
        // Only UTF-16 entries are padded. A name of 6 bytes starting at 12 ends at 18, and the
        // next entry begins at 20; WriteDictionary must pad the same way.
        if (unicode)
            at = (at + 3) / 4 * 4;
    }
    m_hasDictionary = true;
}

uint16_t Section::CodePage() const
{
    const Property* p = Find(PidCodePage);
    int16_t v = 0;
    if (!p || !ReadFixed(p->value, TypeI2, &v, sizeof v))
        return 0;
    return static_cast<uint16_t>(v);
}

const Property* Section::Find(uint32_t id) const
{
    // The pointer returned refers into m_properties, so it may dangle after a Set that appends or
    // after a Remove.
    const auto at = m_propertyAt.find(id);
    return at == m_propertyAt.end() ? nullptr : &m_properties[at->second];
}

void Section::Set(uint32_t id, Bytes value)
{
    // Drops the kept bytes even if the new value equals the old one, so the next Write rebuilds
    // the section.
    Changed();
    const auto at = m_propertyAt.find(id);
    if (at != m_propertyAt.end()) {
        m_properties[at->second].value = std::move(value);
        return;
    }
    m_propertyAt.emplace(id, m_properties.size());
    m_properties.push_back({id, std::move(value)});
}

bool Section::Remove(uint32_t id)
{
    const auto at = m_propertyAt.find(id);
    if (at == m_propertyAt.end())
        return false;
    // Called only once the id is found: a failed removal leaves the section to be written back
    // byte for byte.
    Changed();
    m_properties.erase(m_properties.begin() + at->second);
    Reindex();
    return true;
}

const DictionaryEntry* Section::FindName(uint32_t id) const
{
    const auto at = m_nameAt.find(id);
    return at == m_nameAt.end() ? nullptr : &m_dictionary[at->second];
}

void Section::SetName(uint32_t id, std::string name)
{
    Changed();
    // Stays set when RemoveName takes the last name; the section then still writes a dictionary,
    // with a count of 0.
    m_hasDictionary = true;
    const auto at = m_nameAt.find(id);
    if (at != m_nameAt.end()) {
        m_dictionary[at->second].name = std::move(name);
        return;
    }
    m_nameAt.emplace(id, m_dictionary.size());
    m_dictionary.push_back({id, std::move(name)});
}

bool Section::RemoveName(uint32_t id)
{
    const auto at = m_nameAt.find(id);
    if (at == m_nameAt.end())
        return false;
    Changed();
    m_dictionary.erase(m_dictionary.begin() + at->second);
    Reindex();
    return true;
}

// After a removal every later position moves; a second dictionary entry of the removed id now
// answers for it.
void Section::Reindex()
{
    // Both maps are rebuilt from the lists, so one removal costs time in proportion to the whole
    // section.
    m_propertyAt.clear();
    for (size_t i = 0; i < m_properties.size(); ++i)
        m_propertyAt.emplace(m_properties[i].id, i);
    m_nameAt.clear();
    for (size_t i = 0; i < m_dictionary.size(); ++i)
        m_nameAt.emplace(m_dictionary[i].id, i);
}

Bytes Section::WriteDictionary() const
{
    const bool unicode = IsUnicode();
    Bytes out;
    Put32(out, CheckedSize(m_dictionary.size()));
    for (const DictionaryEntry& e : m_dictionary) {
        const size_t entryStart = out.size();
        Put32(out, e.id);
        // Half a unit at the end of a UTF-16 name is dropped. The count written next includes the
        // terminator, which the names in memory do not have.
        const size_t units = unicode ? e.name.size() / 2 : e.name.size();
        Put32(out, CheckedSize(units + 1));
        out.insert(out.end(), e.name.begin(), e.name.begin() + (unicode ? units * 2 : units));
        out.push_back(0);
        if (unicode) {
            out.push_back(0);
            // Two characters in UTF-16 take 8 + 4 + 2 = 14 bytes, padded to 16. Code-page entries
            // follow each other unpadded, and only the end of the dictionary is padded.
            while ((out.size() - entryStart) % 4)
                out.push_back(0);
        }
    }
    PadTo4(out);
    return out;
}

Bytes Section::Write() const
{
    if (!m_original.empty())
        return m_original;
    const size_t count = m_properties.size() + (m_hasDictionary ? 1 : 0);
    Bytes out;
    // Holds the place of the section size, which is filled in once everything has been appended.
    Put32(out, 0);
    Put32(out, CheckedSize(count));
    const size_t table = out.size();
    // The table is reserved before any value, since each value's offset is the length of the
    // output when it is appended. With two entries the first value starts at 8 + 2 * 8 = 24.
    out.resize(table + count * 8);
    size_t slot = 0;
    auto append = [&](uint32_t id, const Bytes& value) {
        Set32(out, table + slot * 8, id);
        Set32(out, table + slot * 8 + 4, CheckedSize(out.size()));
        ++slot;
        out.insert(out.end(), value.begin(), value.end());
        // Keeps the next offset a multiple of 4, also for a value that a caller passed to Set
        // without padding.
        PadTo4(out);
    };
    if (m_hasDictionary)
        append(PidDictionary, WriteDictionary());
    for (const Property& p : m_properties)
        append(p.id, p.value);
    Set32(out, 0, CheckedSize(out.size()));
    return out;
}

// ---- Stream ----

Section* PropertySetStream::FindSection(const FormatId& fmtid)
{
    for (Section& s : sections)
        if (s.Fmtid() == fmtid)
            return &s;
    return nullptr;
}

PropertySetStream ParseStream(const uint8_t* data, size_t size)
{
    if (size < StreamHeaderSize)
        throw FormatError("stream header cut short");
    if (Get16(data) != ByteOrderMark)
        throw FormatError("wrong byte order mark");
    PropertySetStream stream;
    stream.version = Get16(data + 2);
    if (stream.version > 1)
        throw FormatError("unknown property set version");
    stream.osVersion = Get32(data + 4);
    std::memcpy(stream.clsid.bytes, data + 8, 16);
    const uint64_t count = Get32(data + 24);
    // A stream needs at least one section, and its whole table must fit before any entry is read.
    if (count == 0 || StreamHeaderSize + count * SectionEntrySize > size)
        throw FormatError("section count out of range");
    const uint64_t headerEnd = StreamHeaderSize + count * SectionEntrySize;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = data + StreamHeaderSize + i * SectionEntrySize;
        FormatId fmtid;
        std::memcpy(fmtid.bytes, e, 16);
        const uint64_t offset = Get32(e + 16);
        if (offset < headerEnd || offset >= size)
            throw FormatError("section offset out of range");
        // Gets everything up to the end of the stream, because the section's length stands in its
        // own first field.
        stream.sections.push_back(Section::Parse(fmtid, data + offset, static_cast<size_t>(size - offset)));
    }
    return stream;
}

Bytes WriteStream(const PropertySetStream& stream)
{
    // Written before the header, since each offset in the table depends on the sizes of the
    // sections before it.
    std::vector<Bytes> sections;
    for (const Section& s : stream.sections)
        sections.push_back(s.Write());
    Bytes out;
    Put16(out, ByteOrderMark);
    Put16(out, stream.version);
    Put32(out, stream.osVersion);
    out.insert(out.end(), stream.clsid.bytes, stream.clsid.bytes + 16);
    Put32(out, CheckedSize(sections.size()));
    // Two sections start at 28 + 2 * 20 = 68; if the first takes 100 bytes, the second gets offset
    // 168. Sections are packed without gaps, whatever lay between them in the input.
    size_t offset = StreamHeaderSize + sections.size() * SectionEntrySize;
    for (size_t i = 0; i < sections.size(); ++i) {
        const FormatId& id = stream.sections[i].Fmtid();
        out.insert(out.end(), id.bytes, id.bytes + 16);
        Put32(out, CheckedSize(offset));
        offset += sections[i].size();
    }
    for (const Bytes& s : sections)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// ---- Values ----

size_t FixedSize(uint16_t type)
{
    switch (type) {
    case TypeI1: case TypeUi1:
        return 1;
    case TypeI2: case TypeUi2: case TypeBool:
        return 2;
    case TypeI4: case TypeUi4: case TypeR4: case TypeError: case TypeInt: case TypeUint:
        return 4;
    case TypeR8: case TypeCy: case TypeDate: case TypeI8: case TypeUi8: case TypeFiletime:
        return 8;
    case TypeClsid:
        return 16;
    // Also reached for strings, blobs, empty and null, so 0 means "not a fixed-size scalar" and
    // not "no data".
    default:
        return 0;
    }
}

// The size should equal FixedSize of the type, or ReadFixed will refuse the value. A 2-byte
// integer takes 4 + 2 bytes and is padded to 8.
Bytes MakeFixed(uint16_t type, const void* data, size_t size)
{
    Bytes out;
    Put16(out, type);
    Put16(out, 0);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
    PadTo4(out);
    return out;
}

Bytes MakeI2(int16_t v)
{
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
    return MakeFixed(TypeI2, b, 2);
}

Bytes MakeI4(int32_t v)
{
    Bytes b;
    Put32(b, static_cast<uint32_t>(v));
    return MakeFixed(TypeI4, b.data(), 4);
}

Bytes MakeFiletime(uint64_t v)
{
    Bytes b;
    // Low half first, which together with Put32 gives eight bytes in little-endian order.
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
    return MakeFixed(TypeFiletime, b.data(), 8);
}

Bytes MakeCodePageString(uint16_t type, const std::string& text, uint16_t codePage)
{
    const size_t terminator = codePage == CodePageUnicode ? 2 : 1;
    Bytes out;
    Put16(out, type);
    Put16(out, 0);
    // Counts bytes even in a 1200 section, unlike the unit count of MakeUnicodeString. "value" in
    // code page 1252 has count 6 and takes 14 bytes, padded to 16.
    Put32(out, CheckedSize(text.size() + terminator));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), terminator, 0);
    PadTo4(out);
    return out;
}

Bytes MakeUnicodeString(const std::string& utf16le)
{
    Bytes out;
    Put16(out, TypeLpwstr);
    Put16(out, 0);
    // Counts 2-byte units with the terminator: 4 bytes of text give 3. An odd last byte is left
    // out of both the count and the copy.
    Put32(out, CheckedSize(utf16le.size() / 2 + 1));
    out.insert(out.end(), utf16le.begin(), utf16le.begin() + utf16le.size() / 2 * 2);
    out.insert(out.end(), 2, 0);
    PadTo4(out);
    return out;
}

Bytes MakeBlob(uint16_t type, const std::string& bytes)
{
    Bytes out;
    Put16(out, type);
    Put16(out, 0);
    // No terminator is added, and the count leaves out the padding, so ReadBlob returns exactly
    // the bytes given.
    Put32(out, CheckedSize(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    PadTo4(out);
    return out;
}

bool ReadFixed(const Bytes& value, uint16_t type, void* out, size_t size)
{
    // The first test guards the read of the type and the subtraction at the end. Comparing
    // FixedSize with size keeps the copy within the caller's variable, which stays untouched on
    // failure.
    if (value.size() < 4 || Get16(value.data()) != type || FixedSize(type) != size || value.size() - 4 < size)
        return false;
    std::memcpy(out, value.data() + 4, size);
    return true;
}

namespace {
// The counted bytes after the type field, when they lie inside the value.
bool CountedBytes(const Bytes& value, uint64_t unitSize, std::string& bytes)
{
    if (value.size() < 8)
        return false;
    // A 32-bit count times 1 or 2 cannot wrap in 64 bits, so a huge count fails the comparison
    // below.
    const uint64_t n = Get32(value.data() + 4) * unitSize;
    if (n > value.size() - 8)
        return false;
    bytes.assign(reinterpret_cast<const char*>(value.data() + 8), static_cast<size_t>(n));
    return true;
}

void CutAtUnicodeTerminator(std::string& text)
{
    // An odd last byte goes first, so that text[k + 1] always exists. In 41 00 00 01 the two zero
    // bytes belong to different units, and the text is not cut.
    text.resize(text.size() / 2 * 2);
    for (size_t k = 0; k < text.size(); k += 2)
        if (text[k] == 0 && text[k + 1] == 0) {
            text.resize(k);
            return;
        }
}
}  // namespace

bool ReadCodePageString(const Bytes& value, uint16_t codePage, std::string& text)
{
    if (value.size() < 4)
        return false;
    const uint16_t type = Get16(value.data());
    if ((type != TypeLpstr && type != TypeBstr) || !CountedBytes(value, 1, text))
        return false;
    // The section's code page, not the value's type, decides whether the terminator is one byte or
    // two; a string without one is returned whole.
    if (codePage == CodePageUnicode)
        CutAtUnicodeTerminator(text);
    else
        text.resize(std::strlen(text.c_str()));
    return true;
}

bool ReadUnicodeString(const Bytes& value, std::string& utf16le)
{
    if (value.size() < 4 || Get16(value.data()) != TypeLpwstr || !CountedBytes(value, 2, utf16le))
        return false;
    CutAtUnicodeTerminator(utf16le);
    return true;
}

bool ReadBlob(const Bytes& value, std::string& bytes)
{
    return value.size() >= 4 && Get16(value.data()) == TypeBlob && CountedBytes(value, 1, bytes);
}

}  // namespace propset
}  // namespace lumivale
