// The decoder and the trampoline planning on hand-written code of both instruction sets: pure
// logic, so the x86 half runs wherever the tests run (under Wine and on the host).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "InstructionDecoder.h"
#include "Trampoline.h"

using lumivale::DecodeInstruction;
using lumivale::Flow;
using lumivale::Instruction;
using lumivale::Isa;
using lumivale::PlanTrampoline;
using lumivale::TrampolinePlan;

namespace {

// Turns a row's hex text into bytes. Spaces are skipped, and each byte must be written as two
// digits because the cursor moves on by two. Text that is not hex makes std::stoul throw, which
// fails the test.
std::vector<uint8_t> Bytes(const char* hex)
{
    std::vector<uint8_t> out;
    for (const char* p = hex; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// The inverse of Bytes: lower-case pairs with one space between them. The plan test compares this
// text with the table, so expected trampolines must be written in exactly this form.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // Room for a space, two digits and the terminating zero.
    char b[4];
    for (uint8_t v : bytes) {
        // Only the first byte goes without the leading space, as `out` is still empty then.
        snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", v);
        out += b;
    }
    return out;
}

// One instruction to decode. `code` may run on past it: the first row gives 12 bytes but expects
// length 2, so the decoder must find the end itself. In a refused row `flow` is only a filler and
// is not compared.
struct DecodeCase {
    Isa isa;
    const char* code;
    int length;  // 0: refused
    Flow flow;
    const char* what;
};

// Lengths can be added up by hand when a row is new. "48 81 ec 00 01 00 00" is a REX prefix, an
// opcode, a ModRM byte and a 4-byte immediate: 7. Putting 66 in front makes it 8, not 6, because
// REX.W keeps the immediate at 4 bytes. The last two rows stand on both sides of the length limit.
const DecodeCase kDecodeCases[] = {
    // The starts measured at GetProcAddress under Wine.
    {Isa::X86, "8b ff 55 8b ec 5d ff 25 00 10 00 70", 2, Flow::Next, "mov edi,edi of a hot-patch stub"},
    {Isa::X86, "ff 25 00 10 00 70", 6, Flow::JumpIndirect, "an import thunk's jump through memory"},
    {Isa::X86, "8d 4c 24 04 83 e4 f0", 4, Flow::Next, "lea ecx,[esp+4]"},
    {Isa::X86, "83 e4 f0", 3, Flow::Next, "and esp,-16"},
    {Isa::X86, "ff 71 fc", 3, Flow::Next, "push [ecx-4]"},
    {Isa::X86, "31 c0", 2, Flow::Next, "xor eax,eax"},
    {Isa::X86, "ba 01 00 00 00", 5, Flow::Next, "mov edx,1"},
    {Isa::X86, "55", 1, Flow::Next, "push ebp"},
    {Isa::X64, "48 8d a4 24 00 00 00 00 ff 25", 8, Flow::Next, "the 8-byte no-op of a stub"},
    {Isa::X64, "ff 25 10 20 30 00", 6, Flow::JumpIndirect, "jmp [rip+disp32]"},
    {Isa::X64, "48 83 ec 28", 4, Flow::Next, "sub rsp,40"},
    {Isa::X64, "41 b8 02 00 00 00", 6, Flow::Next, "mov r8d,2"},
    {Isa::X64, "e8 10 00 00 00", 5, Flow::Call, "call rel32"},
    {Isa::X64, "41 55", 2, Flow::Next, "push r13"},
    {Isa::X64, "4c 8d 25 00 01 00 00", 7, Flow::Next, "lea r12,[rip+disp32]"},
    // Prefixes, immediates and addressing forms.
    {Isa::X64, "48 b8 01 02 03 04 05 06 07 08", 10, Flow::Next, "mov rax,imm64"},
    {Isa::X64, "66 b8 01 02", 4, Flow::Next, "mov ax,imm16"},
    {Isa::X64, "48 81 ec 00 01 00 00", 7, Flow::Next, "sub rsp,imm32"},
    {Isa::X64, "66 48 81 ec 00 01 00 00", 8, Flow::Next, "REX.W wins over 0x66 for the immediate"},
    {Isa::X86, "66 81 ec 00 01", 5, Flow::Next, "sub sp,imm16"},
    {Isa::X64, "48 89 5c 24 08", 5, Flow::Next, "mov [rsp+8],rbx (SIB, disp8)"},
    {Isa::X86, "8b 04 85 00 10 00 00", 7, Flow::Next, "mov eax,[eax*4+disp32] (SIB without base)"},
    {Isa::X86, "a1 00 10 00 00", 5, Flow::Next, "mov eax,[moffs32]"},
    {Isa::X64, "48 a1 00 10 00 00 00 00 00 00", 10, Flow::Next, "mov rax,[moffs64]"},
    {Isa::X64, "c7 05 00 01 00 00 2a 00 00 00", 10, Flow::Next, "mov [rip+d],imm32: immediate after the displacement"},
    {Isa::X64, "64 48 8b 04 25 30 00 00 00", 9, Flow::Next, "mov rax,fs:[0x30]"},
    {Isa::X86, "f3 a5", 2, Flow::Next, "rep movsd"},
    {Isa::X86, "f0 0f b1 0a", 4, Flow::Next, "lock cmpxchg [edx],ecx"},
    {Isa::X86, "c8 10 00 00", 4, Flow::Next, "enter 16,0"},
    {Isa::X86, "f7 c1 00 00 01 00", 6, Flow::Next, "test ecx,imm32 (group 3 with immediate)"},
    {Isa::X86, "f7 d8", 2, Flow::Next, "neg eax (group 3 without immediate)"},
    {Isa::X86, "0f 1f 44 00 00", 5, Flow::Next, "nop dword [eax+eax]"},
    {Isa::X64, "f3 0f 10 44 24 20", 6, Flow::Next, "movss xmm0,[rsp+32]"},
    {Isa::X64, "66 0f 6f 05 00 01 00 00", 8, Flow::Next, "movdqa xmm0,[rip+d]"},
    {Isa::X86, "dd 44 24 04", 4, Flow::Next, "fld qword [esp+4]"},
    {Isa::X86, "0f ba e0 05", 4, Flow::Next, "bt eax,5"},
    // Control flow.
    {Isa::X86, "eb fe", 2, Flow::Jump, "jmp short"},
    {Isa::X86, "74 10", 2, Flow::Branch, "je short"},
    {Isa::X64, "0f 85 00 01 00 00", 6, Flow::Branch, "jne near"},
    {Isa::X86, "e3 00", 2, Flow::Loop, "jecxz"},
    {Isa::X86, "c2 08 00", 3, Flow::Return, "ret 8"},
    {Isa::X64, "f3 c3", 2, Flow::Return, "rep ret"},
    {Isa::X86, "cc", 1, Flow::Stop, "int3"},
    {Isa::X64, "ff d0", 2, Flow::CallIndirect, "call rax"},
    {Isa::X64, "ff e0", 2, Flow::JumpIndirect, "jmp rax"},
    // Refused: unknown, undefined, ambiguous or truncated.
    {Isa::X64, "c5 f8 77", 0, Flow::Next, "VEX (vzeroupper)"},
    {Isa::X86, "62 00", 0, Flow::Next, "BOUND / EVEX"},
    {Isa::X64, "0f 38 00 c1", 0, Flow::Next, "the three-byte map"},
    {Isa::X86, "0f 0f c1 b4", 0, Flow::Next, "3DNow!"},
    {Isa::X86, "9a 00 00 00 00 10 00", 0, Flow::Next, "far call"},
    {Isa::X86, "67 8b 07", 0, Flow::Next, "16-bit addressing"},
    {Isa::X64, "06", 0, Flow::Next, "push es does not exist on x86-64"},
    {Isa::X64, "48 66 89 c0", 0, Flow::Next, "REX before another prefix"},
    {Isa::X86, "66 e9 00 00", 0, Flow::Next, "16-bit relative jump"},
    {Isa::X86, "f0 89 c0", 0, Flow::Next, "LOCK on a register move"},
    {Isa::X86, "8d c0", 0, Flow::Next, "LEA of a register"},
    {Isa::X86, "ff ff", 0, Flow::Next, "group 5, /7"},
    {Isa::X86, "d9 c0", 0, Flow::Next, "x87 register form"},
    {Isa::X64, "48 8b 05 00 01", 0, Flow::Next, "truncated displacement"},
    {Isa::X64, "66", 0, Flow::Next, "a prefix alone"},
    {Isa::X64, "", 0, Flow::Next, "nothing"},
    {Isa::X64, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 15, Flow::Next, "15 bytes is the limit"},
    {Isa::X64, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 0, Flow::Next, "16 bytes is too long"},
};

// Decodes every row from its first byte. The trace names the row in a failure message, as the
// assertions themselves are the same for all rows.
TEST(InstructionDecoder, LengthsFlowsAndRefusals)
{
    for (const auto& row : kDecodeCases) {
        const auto code = Bytes(row.code);
        Instruction ins;
        const bool ok = DecodeInstruction(row.isa, code.data(), code.size(), ins);
        SCOPED_TRACE(row.what);
        if (row.length == 0) {
            EXPECT_FALSE(ok);
            // After a refusal the fields of `ins` mean nothing to this test, so they are not
            // looked at.
            continue;
        }
        // An assertion, not an expectation: the length and flow below count only for a decoded
        // instruction. A failure here ends the test, so later rows do not run.
        ASSERT_TRUE(ok);
        EXPECT_EQ(row.length, ins.length);
        EXPECT_EQ(static_cast<int>(row.flow), static_cast<int>(ins.flow));
    }
}

// Checks the fields that tell where an instruction holds an address relative to itself, which must
// be rewritten when the instruction moves. One `ins` serves all three decodes on purpose or not,
// so a value left from the one before would show.
TEST(InstructionDecoder, ReportsRelativeAndRipRelativeFields)
{
    Instruction ins;
    const auto lea = Bytes("4c 8d 25 00 01 00 00");
    ASSERT_TRUE(DecodeInstruction(Isa::X64, lea.data(), lea.size(), ins));
    EXPECT_TRUE(ins.ripRelative);
    // The displacement follows the REX prefix (4c), the opcode (8d) and the ModRM byte (25), so it
    // starts at offset 3.
    EXPECT_EQ(3, ins.dispOffset);
    // The same bytes on x86 are DEC ESP then an absolute operand: nothing is RIP-relative.
    const auto abs = Bytes("8d 25 00 01 00 00");
    ASSERT_TRUE(DecodeInstruction(Isa::X86, abs.data(), abs.size(), ins));
    // `ins` still held true from the 64-bit lea, so the decoder must have set the field anew.
    // ModRM 25 means a plain 32-bit address on x86 and RIP plus displacement on x86-64.
    EXPECT_FALSE(ins.ripRelative);
    const auto jcc = Bytes("0f 84 10 00 00 00");
    ASSERT_TRUE(DecodeInstruction(Isa::X86, jcc.data(), jcc.size(), ins));
    // 0f 84 takes two opcode bytes, then comes the 4-byte distance: 2 + 4 gives the whole length
    // of 6.
    EXPECT_EQ(2, ins.relOffset);
    EXPECT_EQ(4, ins.relSize);
}

TEST(InstructionDecoder, NeverNeedsMoreThanItIsGiven)
{
    // Every prefix of a long instruction is refused, never read past.
    const auto full = Bytes("48 c7 84 24 00 01 00 00 2a 00 00 00");
    // The instruction has 4 bytes of prefix, opcode, ModRM and SIB, then 4 of displacement and 4
    // of immediate. The cuts from 0 to 11 bytes therefore end inside each of these parts.
    for (size_t n = 0; n < full.size(); ++n) {
        // The copy holds just the first n bytes, so the rest of the instruction does not lie
        // behind them. At n = 0 data() may be null, and the decoder has to go by the size.
        std::vector<uint8_t> cut(full.begin(), full.begin() + n);
        Instruction ins;
        EXPECT_FALSE(DecodeInstruction(Isa::X64, cut.data(), cut.size(), ins)) << n;
    }
    Instruction ins;
    EXPECT_TRUE(DecodeInstruction(Isa::X64, full.data(), full.size(), ins));
    EXPECT_EQ(full.size(), ins.length);
}

// A function start and the trampoline planned for it. `source` and `destination` are mere numbers
// for the distance arithmetic; the bytes are read from `code`, so no memory is needed at either
// address.
struct PlanCase {
    Isa isa;
    const char* code;
    uint64_t source, destination;
    const char* expected;  // trampoline bytes; nullptr: refused
    // Bytes of whole instructions moved, which can exceed the 5 asked for: 4 + 3 = 7 in the first
    // row. Not compared in refused rows.
    size_t stolen;
    const char* what;
};

// Distances count from the end of the instruction that holds them. In the first row the jump back
// ends at 0x2000000c and goes to 0x10000007, so it holds 0xeffffffb, stored as fb ff ff ef. The
// widened branch aimed at 0x10000007 and now ends at 0x20000006, giving 0xf0000001. In the
// out-of-reach branch, 75 0e skips 14 bytes: the 6-byte ff 25 and the 8-byte address behind it.
const PlanCase kPlanCases[] = {
    {Isa::X86, "8d 4c 24 04 83 e4 f0 ff 71 fc", 0x10000000, 0x20000000,
     "8d 4c 24 04 83 e4 f0 e9 fb ff ff ef", 7, "plain instructions, then the jump back"},
    {Isa::X64, "48 8d a4 24 00 00 00 00 ff 25 f2 0f 00 00", 0x7f0000000000, 0x7f0000100000,
     "48 8d a4 24 00 00 00 00 e9 fb ff ef ff", 8, "the 8-byte no-op of a 64-bit stub"},
    {Isa::X64, "41 55 41 54 55 57 56 53 48 83 ec 68 4c 8d 25 00 01 00 00", 0x7f0000000000, 0x7f0000100000,
     "41 55 41 54 55 e9 fb ff ef ff", 5, "three pushes cover five bytes"},
    {Isa::X64, "4c 8d 25 00 01 00 00 90", 0x7f0000000000, 0x7f0000100000,
     "4c 8d 25 00 01 f0 ff e9 fb ff ef ff", 7, "a RIP-relative operand keeps its target"},
    {Isa::X64, "4c 8d 25 00 01 00 00 90", 0x7f0000000000, 0x7f0100000000, nullptr, 0,
     "a RIP-relative operand out of reach is refused"},
    {Isa::X86, "74 05 90 90 90 90 90", 0x10000000, 0x20000000,
     "0f 84 01 00 00 f0 90 90 90 e9 f7 ff ff ef", 5, "a short branch is widened"},
    {Isa::X64, "74 05 90 90 90 90 90", 0x7f0000000000, 0x7f0100000000,
     "75 0e ff 25 00 00 00 00 07 00 00 00 00 7f 00 00 90 90 90 ff 25 00 00 00 00 05 00 00 00 00 7f 00 00", 5,
     "a branch out of reach becomes an absolute jump behind the opposite condition"},
    {Isa::X64, "e8 00 01 00 00 90", 0x7f0000000000, 0x7f0000100000,
     "e8 00 01 f0 ff e9 fb ff ef ff", 5, "a call keeps its target"},
    {Isa::X86, "e8 00 01 00 00 90", 0x10000000, 0x20000000,
     "e8 00 01 00 f0 e9 fb ff ff ef", 5, "a call keeps its target (x86)"},
    {Isa::X64, "90 90 90 ff d0 c3", 0x7f0000000000, 0x7f0000100000,
     "90 90 90 ff d0 e9 fb ff ef ff", 5, "a call through a register as the last moved instruction"},
    {Isa::X86, "e8 00 00 00 00 5b 90", 0x10000000, 0x20000000, nullptr, 0, "call $+5; pop ebx: a moved call reads another address"},
    {Isa::X64, "e8 00 00 00 00 5b 90", 0x7f0000000000, 0x7f0000100000, nullptr, 0, "call $+5; pop rbx"},
    {Isa::X64, "ff d0 48 89 c8", 0x7f0000000000, 0x7f0000100000, nullptr, 0,
     "call rax with more moved code after it: a thread inside the callee returns into the patch"},
    {Isa::X86, "ff d0 8b c1 90", 0x10000000, 0x20000000, nullptr, 0, "call eax with more moved code after it"},
    {Isa::X64, "ff 25 00 00 00 00", 0x7f0000000000, 0x7f0000100000,
     "ff 25 00 00 f0 ff", 6, "a thunk's jump through memory: nothing to jump back to"},
    {Isa::X86, "eb 10 90 90 90", 0x10000000, 0x20000000, nullptr, 0, "a function that ends inside the patch"},
    {Isa::X86, "e3 00 b8 2a 00 00 00 c3", 0x10000000, 0x20000000, nullptr, 0, "a loop instruction"},
    {Isa::X86, "31 c0 74 fd 90 90", 0x10000000, 0x20000000, nullptr, 0, "a branch back into the patched bytes"},
    {Isa::X86, "31 c0 90 74 fb 90", 0x10000000, 0x20000000, nullptr, 0, "a branch back to the first byte"},
    {Isa::X64, "31 c0 90 74 fb 90", 0x7f0000000000, 0x7f0000100000, nullptr, 0, "a branch back to the first byte (x86-64)"},
    {Isa::X86, "31 c0 90 74 00 90", 0x10000000, 0x20000000, "31 c0 90 0f 84 fc ff ff ef e9 f7 ff ff ef", 5,
     "a branch to the first byte after the patch"},
    {Isa::X86, "6a 2a 58 c3 cc cc", 0x10000000, 0x20000000, nullptr, 0, "a function shorter than the patch, ending in ret"},
    {Isa::X64, "6a 2a 58 c3 cc cc", 0x7f0000000000, 0x7f0000100000, nullptr, 0, "a function shorter than the patch (x86-64)"},
    {Isa::X86, "c5 f8 77 90 90 90", 0x10000000, 0x20000000, nullptr, 0, "an unknown instruction"},
};

// Plans each row for a 5-byte patch, the size of a jump with a 32-bit distance, and compares the
// resulting bytes exactly.
TEST(Trampoline, RelocatesWhatMustBeRelocated)
{
    for (const auto& row : kPlanCases) {
        SCOPED_TRACE(row.what);
        const auto code = Bytes(row.code);
        TrampolinePlan plan;
        // Starts as null, so that a refusal which gives no reason fails the check below.
        const char* why = nullptr;
        const bool ok = PlanTrampoline(row.isa, code.data(), code.size(), row.source, row.destination, 5, plan, why);
        if (!row.expected) {
            EXPECT_FALSE(ok);
            EXPECT_NE(nullptr, why);
            continue;
        }
        ASSERT_TRUE(ok) << why;
        // Compared as text, so a mismatch prints both byte sequences in the notation of the table.
        EXPECT_EQ(row.expected, Hex(plan.code));
        EXPECT_EQ(row.stolen, plan.stolen);
    }
}

// Code at `address` and the memory cell its jump reads. `slot` is the address of that cell, not
// the function the cell points to.
struct StubCase {
    Isa isa;
    const char* code;
    uint64_t address;
    uint64_t slot;  // 0: not a forwarding stub
    const char* what;
};

// On x86 the operand is the cell's address itself: 5c fa 64 7b is 0x7b64fa5c. On x86-64 it counts
// from the end of the jump, hence the 14 for an 8-byte no-op and a 6-byte jump, and the 6 - 16 for
// a bare jump with distance -16. The push, mov and pop before the x86 jump cancel out; a push
// alone does not.
const StubCase kStubCases[] = {
    {Isa::X86, "8b ff 55 8b ec 5d ff 25 5c fa 64 7b 90 90", 0x7b600000, 0x7b64fa5c, "Wine's i386 kernel32 stub"},
    {Isa::X86, "8b ff ff 25 00 10 00 70", 0x7b600000, 0x70001000, "after the hot-patch no-op"},
    {Isa::X86, "ff 25 00 10 00 70", 0x7b600000, 0x70001000, "a bare jump through memory"},
    {Isa::X64, "48 8d a4 24 00 00 00 00 ff 25 fe d0 03 00 66 90", 0x7f0000001000, 0x7f0000001000 + 14 + 0x3d0fe,
     "Wine's x86-64 kernel32 stub"},
    {Isa::X64, "ff 25 f0 ff ff ff", 0x7f0000001000, 0x7f0000001000 + 6 - 16, "a bare jump through memory, backwards"},
    {Isa::X86, "8b ff 55 8b ec 5d 8d 4c 24 04 83 e4 f0", 0x7b600000, 0, "a function that only opens like a stub"},
    {Isa::X86, "55 ff 25 00 10 00 70", 0x7b600000, 0, "push ebp before the jump changes the stack"},
    {Isa::X86, "ff 15 00 10 00 70", 0x7b600000, 0, "a call through memory"},
    {Isa::X86, "8b ff 55 8b ec 5d ff 25 5c fa", 0x7b600000, 0, "truncated"},
    {Isa::X64, "48 8d a4 24 00 00 00 00 41 54 55 57", 0x7f0000001000, 0, "kernelbase's own start"},
    {Isa::X64, "ff e0", 0x7f0000001000, 0, "a jump through a register"},
    {Isa::X86, "48 8d a4 24 00 00 00 00 ff 25 00 10 00 70", 0x7b600000, 0, "the x86-64 opening means other things on x86"},
};

// A slot of 0 in the table stands for "no stub", so one column gives both the expected answer and
// the expected address.
TEST(Trampoline, FindsWhereAForwardingStubJumpsThrough)
{
    for (const auto& row : kStubCases) {
        SCOPED_TRACE(row.what);
        const auto code = Bytes(row.code);
        uint64_t slot = 0;
        const bool stub = lumivale::ForwardingStubSlot(row.isa, code.data(), code.size(), row.address, slot);
        EXPECT_EQ(row.slot != 0, stub);
        // The slot counts only when a stub was found; otherwise 0 stands in and matches the row.
        EXPECT_EQ(row.slot, stub ? slot : 0);
    }
}

// Pairs each moved instruction's offset in the function with its offset in the trampoline.
TEST(Trampoline, MapsEveryMovedInstruction)
{
    const auto code = Bytes("74 05 55 8b ec 90");
    TrampolinePlan plan;
    const char* why;
    ASSERT_TRUE(PlanTrampoline(Isa::X86, code.data(), code.size(), 0x1000, 0x2000, 5, plan, why));
    // The branch grows from 2 to 6 bytes, so the push at 2 moves to 6 and the mov at 3 to 7. These
    // three fill the 5 bytes, so the nop stays behind and has no entry.
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0, 0}, {2, 6}, {3, 7}};
    EXPECT_EQ(expected, plan.offsets);
}

}  // namespace
