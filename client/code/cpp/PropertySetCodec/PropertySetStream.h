// The property-set stream format of compound documents ("\005SummaryInformation",
// "\005DocumentSummaryInformation" with the user-defined set as its second section): a parser
// and a writer over byte spans, free of Windows calls so they also build on the host for fuzzing.
//
// What it keeps and why:
// - every property value is kept as its stored bytes (type field and data), so types that nobody
//   here reads (booleans, doubles, vectors...) are written back exactly as they were read;
// - a section that nobody changed is written back byte for byte (the document-summary section
//   that Office and LibreOffice put before the user-defined one);
// - dictionary names stay in the section's own encoding (code-page bytes, or UTF-16LE bytes in a
//   code page 1200 section); converting them is the caller's business.
//
// Every offset, count and size read from the stream is checked against the bytes given, in 64-bit
// arithmetic; a damaged stream throws FormatError and nothing is read past the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivale {
namespace propset {

using Bytes = std::vector<uint8_t>;

class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& text) : std::runtime_error(text) {}
};

// A format id or class id as its 16 bytes on disk (the GUID's memory layout).
struct FormatId {
    uint8_t bytes[16];
    bool operator==(const FormatId& o) const;
    bool operator!=(const FormatId& o) const { return !(*this == o); }
};
extern const FormatId FmtidSummaryInformation;     // {F29F85E0-4FF9-1068-AB91-08002B27B3D9}
extern const FormatId FmtidDocSummaryInformation;  // {D5CDD502-2E9C-101B-9397-08002B2CF9AE}
extern const FormatId FmtidUserDefinedProperties;  // {D5CDD505-2E9C-101B-9397-08002B2CF9AE}

// Value types the codec builds or reads (the numbers of the VARENUM of the platform).
enum ValueType : uint16_t {
    TypeEmpty = 0, TypeNull = 1, TypeI2 = 2, TypeI4 = 3, TypeR4 = 4, TypeR8 = 5, TypeCy = 6, TypeDate = 7,
    TypeBstr = 8, TypeError = 10, TypeBool = 11, TypeI1 = 16, TypeUi1 = 17, TypeUi2 = 18, TypeUi4 = 19,
    TypeI8 = 20, TypeUi8 = 21, TypeInt = 22, TypeUint = 23, TypeLpstr = 30, TypeLpwstr = 31,
    TypeFiletime = 64, TypeBlob = 65, TypeClsid = 72,
};

const uint32_t PidDictionary = 0;
const uint32_t PidCodePage = 1;
const uint16_t CodePageUnicode = 1200;
const uint16_t CodePageUtf8 = 65001;

// One property: its id and its stored value (4-byte type field, data, padding to 4 bytes).
struct Property {
    uint32_t id;
    Bytes value;
    uint16_t Type() const;
};

// One dictionary entry: a property id and its name without terminator, in the section's encoding.
struct DictionaryEntry {
    uint32_t id;
    std::string name;
};

class Section {
public:
    // An empty section holding only its code page.
    Section(const FormatId& fmtid, uint16_t codePage);
    // Parses one section from its bytes (the span from its offset to the end of the stream).
    static Section Parse(const FormatId& fmtid, const uint8_t* data, size_t size);

    const FormatId& Fmtid() const { return m_fmtid; }
    // The code page property (id 1, a 2-byte integer); 0 when it is missing or of another type.
    uint16_t CodePage() const;
    bool IsUnicode() const { return CodePage() == CodePageUnicode; }

    // Every property except the dictionary, in stored order.
    const std::vector<Property>& Properties() const { return m_properties; }
    const Property* Find(uint32_t id) const;
    // Replaces the value of an existing id in place, or appends a new property.
    void Set(uint32_t id, Bytes value);
    bool Remove(uint32_t id);

    bool HasDictionary() const { return m_hasDictionary; }
    const std::vector<DictionaryEntry>& Dictionary() const { return m_dictionary; }
    const DictionaryEntry* FindName(uint32_t id) const;
    // Sets the name of an id, creating the dictionary when there is none.
    void SetName(uint32_t id, std::string name);
    bool RemoveName(uint32_t id);

    // The section as stored: the original bytes when nothing changed since parsing.
    Bytes Write() const;

private:
    void Changed() { m_original.clear(); }
    void ParseDictionary(const uint8_t* data, size_t size, uint16_t codePage);
    Bytes WriteDictionary() const;
    void Reindex();

    FormatId m_fmtid;
    std::vector<Property> m_properties;
    std::vector<DictionaryEntry> m_dictionary;
    // Id to position in the two lists (the first entry of an id that the dictionary holds twice),
    // so that lookups stay logarithmic in sections of hundreds of thousands of properties.
    std::map<uint32_t, size_t> m_propertyAt;
    std::map<uint32_t, size_t> m_nameAt;
    bool m_hasDictionary = false;
    Bytes m_original;
};

// A whole stream: header fields and its sections in stored order.
struct PropertySetStream {
    uint16_t version = 0;
    uint32_t osVersion = 0x00020005;  // Win32 platform, system 5.0
    FormatId clsid = {};
    std::vector<Section> sections;

    Section* FindSection(const FormatId& fmtid);
};

PropertySetStream ParseStream(const uint8_t* data, size_t size);
Bytes WriteStream(const PropertySetStream& stream);

// Value builders. Text arguments are bytes in the section's encoding (UTF-16LE in a 1200 section).
Bytes MakeFixed(uint16_t type, const void* data, size_t size);
Bytes MakeI2(int16_t v);
Bytes MakeI4(int32_t v);
Bytes MakeFiletime(uint64_t v);
Bytes MakeCodePageString(uint16_t type, const std::string& text, uint16_t codePage);  // LPSTR, BSTR
Bytes MakeUnicodeString(const std::string& utf16le);                                    // LPWSTR
Bytes MakeBlob(uint16_t type, const std::string& bytes);                                // BLOB

// The data size of a fixed-size scalar type (1, 2, 4, 8 or 16 for a class id), 0 for any other.
size_t FixedSize(uint16_t type);

// Value readers: false when the value is not of the type or is cut short.
bool ReadFixed(const Bytes& value, uint16_t type, void* out, size_t size);
bool ReadCodePageString(const Bytes& value, uint16_t codePage, std::string& text);  // up to the terminator
bool ReadUnicodeString(const Bytes& value, std::string& utf16le);
bool ReadBlob(const Bytes& value, std::string& bytes);

}  // namespace propset
}  // namespace lumivale
