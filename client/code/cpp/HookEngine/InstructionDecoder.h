// Instruction-length decoder for x86 and x86-64: tells how long one instruction is and what the
// hook engine must know to move it elsewhere (relative branch fields, RIP-relative operands,
// whether control comes back to the next instruction).
//
// It knows the general-purpose, x87 (memory forms), MMX and SSE instructions that compiled code
// uses and refuses everything else (VEX/EVEX/XOP encodings, the three-byte maps, 3DNow!, far
// transfers, 16-bit addressing, privileged system instructions, undefined opcodes and prefix
// combinations that are undefined or ambiguous). A refusal is always safe: the hook engine then
// leaves the function alone.
//
// Plain code over a byte span: it never reads past `available` bytes, and builds on the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumivale {

enum class Isa { X86, X64 };

// What happens after the instruction.
enum class Flow : uint8_t {
    Next,          // falls through to the next instruction
    Jump,          // unconditional relative jump (EB, E9)
    Branch,        // conditional relative jump (70-7F, 0F 80-8F)
    Call,          // relative call (E8)
    Loop,          // LOOP, LOOPE, LOOPNE, JCXZ: a rel8 branch that has no long form
    JumpIndirect,  // jump through a register or memory
    CallIndirect,  // call through a register or memory
    Return,        // RET, RETF, IRET
    Stop,          // INT3, HLT, UD2: control does not reach the next instruction
};

struct Instruction {
    uint8_t length = 0;
    Flow flow = Flow::Next;
    uint8_t opcode = 0;        // last opcode byte (the condition of a branch is its low four bits)
    uint8_t relOffset = 0;     // branches and calls: where the relative field starts
    uint8_t relSize = 0;       // 1 or 4; 0 when there is no relative field
    bool ripRelative = false;  // x86-64: a memory operand addressed relative to the next instruction
    bool addressOverride = false;  // 0x67: on x86-64 a RIP-relative operand is then EIP-relative
    uint8_t dispOffset = 0;    // RIP-relative operands: where the 32-bit displacement starts
};

// Decodes the instruction at `code`; false when it is unknown, refused or longer than `available`.
bool DecodeInstruction(Isa isa, const uint8_t* code, size_t available, Instruction& out);

// True when control never falls through to the byte after the instruction.
inline bool EndsFlow(Flow flow)
{
    return flow == Flow::Jump || flow == Flow::JumpIndirect || flow == Flow::Return || flow == Flow::Stop;
}

}  // namespace lumivale
