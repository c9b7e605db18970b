// A small writer of property-set streams of the tests' own, independent of the codec under test,
// for documents "as another program writes them": the bytes are laid out here by hand (little
// endian, every value padded to 4 bytes, the code page as property 1 and the dictionary as
// property 0), so that a fault shared by the codec's writer and reader cannot pass.
//
//   const std::string user = rawset::Section(1252, {{2, "Flag", rawset::Bool(true)}});
//   rawset::PutStream(path, L"\005DocumentSummaryInformation",
//                     rawset::Stream({{rawset::DocSummary, rawset::Section(1252, {})}, {rawset::UserDefined, user}}));
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ComPtr.h"

namespace rawset {

// Format ids as stored (GUID byte order).
const std::string DocSummary("\x02\xd5\xcd\xd5\x9c\x2e\x1b\x10\x93\x97\x08\x00\x2b\x2c\xf9\xae", 16);
const std::string UserDefined("\x05\xd5\xcd\xd5\x9c\x2e\x1b\x10\x93\x97\x08\x00\x2b\x2c\xf9\xae", 16);
const std::string Summary("\xe0\x85\x9f\xf2\xf9\x4f\x68\x10\xab\x91\x08\x00\x2b\x27\xb3\xd9", 16);

inline std::string U32(uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return std::string(b, 4);
}

inline std::string Padded(std::string bytes)
{
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

// Typed values: the type word, then the data.
inline std::string I2(uint16_t v) { return U32(2) + U32(v); }
inline std::string I4(int32_t v) { return U32(3) + U32(static_cast<uint32_t>(v)); }
inline std::string Bool(bool v) { return U32(11) + U32(v ? 0xFFFF : 0); }
inline std::string R8(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U32(5) + U32(static_cast<uint32_t>(bits)) + U32(static_cast<uint32_t>(bits >> 32));
}
inline std::string Filetime(uint64_t v) { return U32(64) + U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32)); }
// A VT_LPSTR of bytes already in the section's code page.
inline std::string Lpstr(const std::string& text) { return Padded(U32(30) + U32(static_cast<uint32_t>(text.size() + 1)) + text + '\0'); }

struct Value {
    uint32_t id;
    std::string name;  // in the section's (single-byte) code page; empty: no dictionary entry
    std::string typed;
};

// A section: the code page, a dictionary of the named values, then the values in order.
inline std::string Section(uint16_t codePage, const std::vector<Value>& values)
{
    std::vector<std::pair<uint32_t, std::string>> props;
    props.emplace_back(1, I2(codePage));
    std::string dictionary;
    uint32_t names = 0;
    for (const Value& v : values)
        if (!v.name.empty()) {
            dictionary += U32(v.id) + U32(static_cast<uint32_t>(v.name.size() + 1)) + v.name + '\0';
            ++names;
        }
    if (names > 0)
        props.emplace_back(0, Padded(U32(names) + dictionary));
    for (const Value& v : values)
        props.emplace_back(v.id, Padded(v.typed));
    std::string table, data;
    const size_t head = 8 + 8 * props.size();
    for (const auto& p : props) {
        table += U32(p.first) + U32(static_cast<uint32_t>(head + data.size()));
        data += p.second;
    }
    return U32(static_cast<uint32_t>(head + data.size())) + U32(static_cast<uint32_t>(props.size())) + table + data;
}

// A stream: byte order, version 0, Win32 system 5.0, no class id, then the sections.
inline std::string Stream(const std::vector<std::pair<std::string, std::string>>& sections)
{
    std::string out = std::string("\xfe\xff\x00\x00", 4) + U32(0x00020005) + std::string(16, '\0') +
                      U32(static_cast<uint32_t>(sections.size()));
    size_t offset = 28 + 20 * sections.size();
    for (const auto& s : sections) {
        out += s.first + U32(static_cast<uint32_t>(offset));
        offset += s.second.size();
    }
    for (const auto& s : sections)
        out += s.second;
    return out;
}

// Puts the stream into the compound file (replacing one of that name) through the system's storage.
inline HRESULT PutStream(const std::wstring& path, const wchar_t* name, const std::string& bytes)
{
    lumivale::ComPtr<IStorage> root;
    HRESULT hr = ::StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.Put());
    if (FAILED(hr))
        return hr;
    lumivale::ComPtr<IStream> stream;
    hr = root->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Put());
    if (FAILED(hr))
        return hr;
    ULONG done = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done);
    return SUCCEEDED(hr) && done != bytes.size() ? STG_E_WRITEFAULT : hr;
}

}  // namespace rawset
