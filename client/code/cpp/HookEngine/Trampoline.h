// Trampolines: the whole instructions that a patch of `patchLength` bytes covers, moved to another
// address so that they do there what they did in place, followed by a jump back to the first
// instruction left in place. Relative jumps and calls are re-aimed (short ones widened),
// RIP-relative operands re-based; a move that cannot keep an instruction's meaning is refused.
//
// Plain code over bytes and addresses: the same planning runs for either instruction set on any
// machine, which is how the i686 relocation is tested where no 32-bit code runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "InstructionDecoder.h"

namespace lumivale {

struct TrampolinePlan {
    std::vector<uint8_t> code;  // what to write at the trampoline's address
    size_t stolen = 0;          // bytes of the original the instructions cover
    bool endsFlow = false;      // the last instruction never falls through: no jump back
    // Per moved instruction: its offset in the original and in the trampoline (for moving a
    // thread's instruction pointer along with the instructions).
    std::vector<std::pair<uint8_t, uint8_t>> offsets;
};

// Largest trampoline a plan can make (5 instructions widened to their 16-byte absolute forms and
// the jump back).
constexpr size_t kMaxTrampolineSize = 128;

// Plans the trampoline for the code at `source` (whose bytes are `code`, `available` of them
// readable) to be placed at `destination`. `why` names the reason of a refusal.
bool PlanTrampoline(Isa isa, const uint8_t* code, size_t available, uint64_t source, uint64_t destination,
                    size_t patchLength, TrampolinePlan& plan, const char*& why);

// An unconditional jump from `from` to `to`: 5 bytes when the distance fits 32 bits (always on
// x86), else the 14-byte absolute form of x86-64 (jmp [rip+0] followed by the address).
std::vector<uint8_t> EncodeJump(Isa isa, uint64_t from, uint64_t to);

// A forwarding stub: a start that only jumps through memory (`jmp [abs32]` on x86, `jmp
// [rip+disp32]` on x86-64), after nothing but the no-ops a stub may open with (the hot-patch
// no-op, and on x86 an empty frame `push ebp; mov ebp,esp; pop ebp`). True with the address of
// the memory the jump reads.
bool ForwardingStubSlot(Isa isa, const uint8_t* code, size_t available, uint64_t address, uint64_t& slot);

// Where a relative branch or call at `address` goes.
uint64_t BranchTarget(Isa isa, const uint8_t* code, const Instruction& ins, uint64_t address);

}  // namespace lumivale
