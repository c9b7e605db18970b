// The decoder never reads past its input, and what it reports is what Capstone finds: the length,
// the kind of flow (call, jump, branch, loop, return, stop, or on to the next instruction, from
// Capstone's groups and instruction ids), whether the instruction is a relative branch (Capstone's
// relative-branch group) with its field and target, and whether a memory operand is addressed
// relative to the instruction pointer, with its displacement's place.
#include <capstone/capstone.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "InstructionDecoder.h"
#include "Trampoline.h"

namespace {

constexpr uint64_t kAddress = 0x10000000;

csh Open(cs_mode mode)
{
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, mode, &handle) != CS_ERR_OK || cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK)
        abort();
    return handle;
}

// The instruction-pointer register of a memory operand: RIP, EIP (with 0x67), or none.
x86_reg InstructionPointerBase(const cs_x86& x86)
{
    for (uint8_t i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& op = x86.operands[i];
        if (op.type == X86_OP_MEM && (op.mem.base == X86_REG_RIP || op.mem.base == X86_REG_EIP))
            return op.mem.base;
    }
    return X86_REG_INVALID;
}

// The kind of flow Capstone gives the instruction. Interrupts and system calls come back to the
// next instruction (Capstone's interrupt group holds them with int3); UD0 and UD1 stop as UD2 does.
lumivale::Flow CapstoneFlow(csh handle, const cs_insn& insn)
{
    using lumivale::Flow;
    const bool relative = cs_insn_group(handle, &insn, X86_GRP_BRANCH_RELATIVE);
    switch (insn.id) {
    case X86_INS_INT3: case X86_INS_HLT: case X86_INS_UD2: case X86_INS_UD2B: case X86_INS_UD0:
        return Flow::Stop;
    case X86_INS_LOOP: case X86_INS_LOOPE: case X86_INS_LOOPNE:
    case X86_INS_JCXZ: case X86_INS_JECXZ: case X86_INS_JRCXZ:
        return Flow::Loop;
    default: break;
    }
    if (cs_insn_group(handle, &insn, X86_GRP_RET) || cs_insn_group(handle, &insn, X86_GRP_IRET))
        return Flow::Return;
    if (cs_insn_group(handle, &insn, X86_GRP_CALL))
        return relative ? Flow::Call : Flow::CallIndirect;
    if (cs_insn_group(handle, &insn, X86_GRP_JUMP)) {
        if (!relative)
            return Flow::JumpIndirect;
        return insn.id == X86_INS_JMP ? Flow::Jump : Flow::Branch;
    }
    return Flow::Next;
}

void Compare(lumivale::Isa isa, csh handle, const uint8_t* code, const lumivale::Instruction& ins, const cs_insn& theirs)
{
    if (theirs.size != ins.length || CapstoneFlow(handle, theirs) != ins.flow)
        abort();
    const cs_x86& x86 = theirs.detail->x86;
    const bool relative = cs_insn_group(handle, &theirs, X86_GRP_BRANCH_RELATIVE);
    if (relative != (ins.relSize != 0))
        abort();
    if (relative) {
        if (x86.encoding.imm_offset != ins.relOffset || x86.encoding.imm_size != ins.relSize)
            abort();
        if (x86.op_count != 1 || x86.operands[0].type != X86_OP_IMM ||
            static_cast<uint64_t>(x86.operands[0].imm) != lumivale::BranchTarget(isa, code, ins, kAddress))
            abort();
    }
    const x86_reg base = InstructionPointerBase(x86);
    if ((base != X86_REG_INVALID) != ins.ripRelative || (ins.ripRelative && (base == X86_REG_EIP) != ins.addressOverride))
        abort();
    if (ins.ripRelative && x86.encoding.disp_offset != ins.dispOffset)
        abort();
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
    const size_t count = cs_disasm(handle, copy.data(), copy.size(), kAddress, 1, &insn);
    if (count != 1)
        abort();  // the decoder accepted what Capstone does not know
    Compare(isa, handle, copy.data(), ins, *insn);
    cs_free(insn, count);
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
