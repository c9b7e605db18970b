#include "Trampoline.h"

#include <algorithm>
#include <cstring>

namespace lumivale {
namespace {

uint64_t Wrap(Isa isa, uint64_t address) { return isa == Isa::X86 ? (address & 0xFFFFFFFFu) : address; }

int64_t ReadSigned(const uint8_t* p, size_t size)
{
    if (size == 1)
        return static_cast<int8_t>(p[0]);
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The 32-bit displacement from the end of an instruction at `from` (length `length`) to `to`;
// false when it does not fit. On x86 addresses wrap, so every target is in reach.
bool Rel32(Isa isa, uint64_t from, size_t length, uint64_t to, int32_t& rel)
{
    const uint64_t next = from + length;
    if (isa == Isa::X86) {
        rel = static_cast<int32_t>(static_cast<uint32_t>(to - next));
        return true;
    }
    const int64_t delta = static_cast<int64_t>(to - next);
    if (delta < INT32_MIN || delta > INT32_MAX)
        return false;
    rel = static_cast<int32_t>(delta);
    return true;
}

void Put32(std::vector<uint8_t>& out, int32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

void Put64(std::vector<uint8_t>& out, uint64_t v)
{
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    out.insert(out.end(), b, b + 8);
}

// jmp [rip+0] with the absolute address after it.
void PutAbsoluteJump(std::vector<uint8_t>& out, uint64_t to)
{
    const uint8_t jmp[] = {0xFF, 0x25, 0, 0, 0, 0};
    out.insert(out.end(), jmp, jmp + sizeof jmp);
    Put64(out, to);
}

bool Relocate(Isa isa, const uint8_t* code, const Instruction& ins, uint64_t address, uint64_t at,
              std::vector<uint8_t>& out, const char*& why)
{
    const uint64_t target = BranchTarget(isa, code, ins, address);
    int32_t rel;
    switch (ins.flow) {
    case Flow::Jump: {
        const auto jump = EncodeJump(isa, at, target);
        out.insert(out.end(), jump.begin(), jump.end());
        return true;
    }
    case Flow::Call:
        if (Rel32(isa, at, 5, target, rel)) {
            out.push_back(0xE8);
            Put32(out, rel);
        } else {  // call [rip+2]; jmp +8; the address
            const uint8_t call[] = {0xFF, 0x15, 2, 0, 0, 0, 0xEB, 8};
            out.insert(out.end(), call, call + sizeof call);
            Put64(out, target);
        }
        return true;
    case Flow::Branch: {
        const uint8_t condition = ins.opcode & 0x0F;
        if (Rel32(isa, at, 6, target, rel)) {
            out.push_back(0x0F);
            out.push_back(static_cast<uint8_t>(0x80 | condition));
            Put32(out, rel);
        } else {  // the opposite condition jumps over an absolute jump
            out.push_back(static_cast<uint8_t>(0x70 | (condition ^ 1)));
            out.push_back(14);
            PutAbsoluteJump(out, target);
        }
        return true;
    }
    case Flow::Loop:
        why = "a loop instruction has no long form";
        return false;
    default:
        break;
    }
    const size_t start = out.size();
    out.insert(out.end(), code, code + ins.length);
    if (ins.ripRelative) {
        if (ins.addressOverride) {
            why = "an EIP-relative operand";
            return false;
        }
        const uint64_t operand = address + ins.length + ReadSigned(code + ins.dispOffset, 4);
        if (!Rel32(isa, at, ins.length, operand, rel)) {
            why = "a RIP-relative operand out of reach";
            return false;
        }
        std::memcpy(&out[start + ins.dispOffset], &rel, 4);
    }
    return true;
}

}  // namespace

uint64_t BranchTarget(Isa isa, const uint8_t* code, const Instruction& ins, uint64_t address)
{
    if (!ins.relSize)
        return 0;
    return Wrap(isa, address + ins.length + ReadSigned(code + ins.relOffset, ins.relSize));
}

bool ForwardingStubSlot(Isa isa, const uint8_t* code, size_t available, uint64_t address, uint64_t& slot)
{
    struct Opening {
        Isa isa;
        std::vector<uint8_t> bytes;
    };
    static const Opening openings[] = {
        {Isa::X86, {}},
        {Isa::X86, {0x8B, 0xFF}},                                      // mov edi,edi
        {Isa::X86, {0x55, 0x8B, 0xEC, 0x5D}},                          // push ebp; mov ebp,esp; pop ebp
        {Isa::X86, {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D}},
        {Isa::X64, {}},
        {Isa::X64, {0x66, 0x90}},                                      // xchg ax,ax
        {Isa::X64, {0x48, 0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00}},  // lea rsp,[rsp+0]
    };
    for (const Opening& opening : openings) {
        const size_t at = opening.bytes.size();
        if (opening.isa != isa || available < at + 6 || !std::equal(opening.bytes.begin(), opening.bytes.end(), code))
            continue;
        if (code[at] != 0xFF || code[at + 1] != 0x25)
            continue;  // jmp with a 32-bit displacement and no base: absolute on x86, RIP-relative on x86-64
        const int64_t disp = ReadSigned(code + at + 2, 4);
        slot = isa == Isa::X86 ? static_cast<uint32_t>(disp) : address + at + 6 + disp;
        return true;
    }
    return false;
}

std::vector<uint8_t> EncodeJump(Isa isa, uint64_t from, uint64_t to)
{
    std::vector<uint8_t> out;
    int32_t rel;
    if (Rel32(isa, from, 5, to, rel)) {
        out.push_back(0xE9);
        Put32(out, rel);
    } else {
        PutAbsoluteJump(out, to);
    }
    return out;
}

bool PlanTrampoline(Isa isa, const uint8_t* code, size_t available, uint64_t source, uint64_t destination,
                    size_t patchLength, TrampolinePlan& plan, const char*& why)
{
    plan = TrampolinePlan();
    why = nullptr;
    std::vector<uint64_t> targets;
    while (plan.stolen < patchLength) {
        if (plan.endsFlow) {
            why = "the function ends inside the patch";
            return false;
        }
        Instruction ins;
        if (!DecodeInstruction(isa, code + plan.stolen, available - plan.stolen, ins)) {
            why = "an instruction the decoder does not know";
            return false;
        }
        if (plan.offsets.size() == 5) {
            why = "too many instructions";
            return false;
        }
        const uint64_t address = Wrap(isa, source + plan.stolen);
        // A moved call pushes the trampoline's return address, not the original one. Refused, not
        // emulated, wherever that shows: a call followed by more moved code returns into the
        // middle of the patch for a thread that was already inside the callee, and a call to the
        // next instruction (call $+5; pop) reads its own address. A last call elsewhere returns to
        // the jump back, which continues where the call would have returned.
        if (ins.flow == Flow::Call || ins.flow == Flow::CallIndirect) {
            if (plan.stolen + ins.length < patchLength) {
                why = "a call that is not the last moved instruction";
                return false;
            }
            if (ins.flow == Flow::Call && BranchTarget(isa, code + plan.stolen, ins, address) == Wrap(isa, address + ins.length)) {
                why = "a call to the next instruction (it reads its own address)";
                return false;
            }
        }
        plan.offsets.emplace_back(static_cast<uint8_t>(plan.stolen), static_cast<uint8_t>(plan.code.size()));
        if (ins.relSize)
            targets.push_back(BranchTarget(isa, code + plan.stolen, ins, address));
        if (!Relocate(isa, code + plan.stolen, ins, address, Wrap(isa, destination + plan.code.size()), plan.code, why))
            return false;
        plan.stolen += ins.length;
        plan.endsFlow = EndsFlow(ins.flow);
    }
    // A branch back into the moved bytes would land in the middle of the patch, and one to the
    // first byte would run the hook again from inside the real function.
    for (uint64_t target : targets) {
        if (target >= source && target < source + plan.stolen) {
            why = "a branch into the patched bytes";
            return false;
        }
    }
    if (!plan.endsFlow) {
        const auto back = EncodeJump(isa, Wrap(isa, destination + plan.code.size()), Wrap(isa, source + plan.stolen));
        plan.code.insert(plan.code.end(), back.begin(), back.end());
    }
    return true;
}

}  // namespace lumivale
