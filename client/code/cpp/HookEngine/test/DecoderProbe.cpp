// The decoder oracle's Windows side (driven by decoder_oracle.py):
//   DecoderProbe dump <out> <dll>...        the first bytes of every export of the loaded DLLs,
//                                           as GetProcAddress would return them, after a first
//                                           line "isa <x86|x64>": the code this process runs
//   DecoderProbe decode <x86|x64> <in> <out>  the decoder's lengths of the first instructions of
//                                           each line of bytes
// Lines are "<dll> <export> <hex bytes>"; decode answers "<dll> <export> <len>... <end>", where
// <end> says why decoding stopped: "flow" (the instruction ends the function's flow), "limit" or
// "refused".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InstructionDecoder.h"

namespace {

// An x86 instruction is at most 15 bytes long, so 32 bytes hold at least two whole ones, though
// often fewer than the eight that Decode looks for.
constexpr size_t kDumpBytes = 32;
constexpr int kMaxInstructions = 8;

// Finds the section whose half-open range [VirtualAddress, VirtualAddress + VirtualSize) holds
// `rva`. An address in the headers or in a gap between sections gives null, which Dump skips.
const IMAGE_SECTION_HEADER* SectionOf(const IMAGE_NT_HEADERS* nt, DWORD rva)
{
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->Misc.VirtualSize)
            return section;
    }
    return nullptr;
}

// Stops with 1 at the first DLL that does not load; the lines of the DLLs before it have already
// been sent to the output.
int Dump(const char* outPath, int count, char** dlls)
{
    std::ofstream out(outPath);
    out << "isa " << (sizeof(void*) == 8 ? "x64" : "x86") << '\n';
    for (int d = 0; d < count; ++d) {
        HMODULE module = LoadLibraryA(dlls[d]);
        if (!module) {
            fprintf(stderr, "cannot load %s\n", dlls[d]);
            return 1;
        }
        // A module handle is the address the image is mapped at, so every RVA below becomes a
        // pointer by adding it to `base`.
        const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
        const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
        const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
        // The name table is sorted by name, not by function, so it is turned round here into one
        // name per function index. Where several names share a function, the last one read stays;
        // a function without a name keeps an empty string.
        std::vector<std::string> nameOf(exports->NumberOfFunctions);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            if (ordinals[i] < nameOf.size())
                nameOf[ordinals[i]] = reinterpret_cast<const char*>(base + names[i]);
        for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
            const DWORD rva = functions[i];
            // An RVA inside the export directory itself leads to the text of a forwarder, not to
            // code.
            if (!rva || (rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size))
                continue;  // unused slot or a forwarder
            const IMAGE_SECTION_HEADER* section = SectionOf(nt, rva);
            if (!section || !(section->Characteristics & IMAGE_SCN_MEM_EXECUTE))
                continue;  // data
            // SectionOf has put `rva` below the section's end, so this is at least 1. With a
            // section at 0x1000 of size 0x500, rva 0x14F0 leaves 16 bytes, and 16 are dumped
            // instead of 32.
            const size_t left = section->VirtualAddress + section->Misc.VirtualSize - rva;
            const size_t size = left < kDumpBytes ? left : kDumpBytes;
            // The name table's ordinals are plain indices, while the public ordinal adds Base:
            // index 4 with Base 1 gives "#5".
            std::string name = nameOf[i].empty() ? "#" + std::to_string(exports->Base + i) : nameOf[i];
            out << dlls[d] << ' ' << name << ' ';
            char hex[3];
            for (size_t b = 0; b < size; ++b) {
                snprintf(hex, sizeof hex, "%02x", base[rva + b]);
                out << hex;
            }
            out << '\n';
        }
    }
    return out ? 0 : 1;
}

// For the bytes b82a000000c3 (mov eax,42; ret) the answer ends in "5 1 flow".
int Decode(const char* isaName, const char* inPath, const char* outPath)
{
    const lumivale::Isa isa = std::strcmp(isaName, "x86") == 0 ? lumivale::Isa::X86 : lumivale::Isa::X64;
    std::ifstream in(inPath);
    std::ofstream out(outPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dll, name, hex;
        // `fields` copied the line before this trim and splits at whitespace anyway; it is the
        // comparison of the isa line below that a carriage return would upset.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 4, "isa ") == 0 && line.substr(4) != isaName) {
            fprintf(stderr, "%s holds %s code, not %s\n", inPath, line.c_str() + 4, isaName);
            return 1;
        }
        // An isa line that matches has only two fields, so it is passed over here, as blank lines
        // are.
        if (!(fields >> dll >> name >> hex))
            continue;
        std::vector<uint8_t> code;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            code.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        out << dll << ' ' << name;
        size_t at = 0;
        // Stands when eight instructions were decoded, and also when the bytes run out exactly at
        // the end of an instruction.
        const char* end = "limit";
        for (int n = 0; n < kMaxInstructions && at < code.size(); ++n) {
            lumivale::Instruction ins;
            if (!lumivale::DecodeInstruction(isa, code.data() + at, code.size() - at, ins)) {
                end = "refused";
                break;
            }
            out << ' ' << static_cast<int>(ins.length);
            at += ins.length;
            // Tested after the length is written, so the instruction that ends the flow is counted
            // too.
            if (lumivale::EndsFlow(ins.flow)) {
                end = "flow";
                break;
            }
        }
        out << ' ' << end << '\n';
    }
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // "dump out a.dll b.dll" makes argc 5, so two DLL names start at argv + 3. With none, only the
    // isa line is written.
    if (argc >= 3 && std::strcmp(argv[1], "dump") == 0)
        return Dump(argv[2], argc - 3, argv + 3);
    if (argc == 5 && std::strcmp(argv[1], "decode") == 0)
        return Decode(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: DecoderProbe dump <out> <dll>... | decode <x86|x64> <in> <out>\n");
    return 2;
}
