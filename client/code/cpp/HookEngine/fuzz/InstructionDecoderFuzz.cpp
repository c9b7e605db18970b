// The decoder never reads past its input, and every length it reports is the one Capstone
// finds; its relative and RIP-relative fields lie inside the instruction.
#include <capstone/capstone.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "InstructionDecoder.h"

namespace {

csh Open(cs_mode mode)
{
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, mode, &handle) != CS_ERR_OK)
        abort();
    return handle;
}

void Check(lumivale::Isa isa, csh handle, const uint8_t* data, size_t size)
{
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    std::vector<uint8_t> copy(data, data + size);
    lumivale::Instruction ins;
    if (!lumivale::DecodeInstruction(isa, copy.data(), copy.size(), ins))
        return;
    if (ins.length == 0 || ins.length > size || ins.length > 15)
        abort();
    if (ins.relSize && ins.relOffset + ins.relSize != ins.length)
        abort();
    if (ins.ripRelative && ins.dispOffset + 4u > ins.length)
        abort();
    cs_insn* insn = nullptr;
    size_t count = cs_disasm(handle, copy.data(), copy.size(), 0x10000000, 1, &insn);
    const size_t theirs = count == 1 ? insn->size : 0;
    if (count)
        cs_free(insn, count);
    if (theirs != ins.length)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static csh x86 = Open(CS_MODE_32);
    static csh x64 = Open(CS_MODE_64);
    Check(lumivale::Isa::X86, x86, data, size);
    Check(lumivale::Isa::X64, x64, data, size);
    return 0;
}
