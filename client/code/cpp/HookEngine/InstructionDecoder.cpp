// Instruction-length decoder: the two opcode maps as tables of operand shapes, with the groups and
// prefixes whose meaning depends on the ModRM byte or the mode handled in code.
#include "InstructionDecoder.h"

namespace lumivale {
namespace {

// Operand shapes of an opcode.
enum : uint8_t {
    M = 0x01,   // ModRM byte (with SIB and displacement)
    B = 0x02,   // 8-bit immediate
    Z = 0x04,   // 16- or 32-bit immediate (operand size)
    V = 0x08,   // 16-, 32- or 64-bit immediate (MOV r, imm)
    W = 0x10,   // 16-bit immediate
    L = 0x20,   // x86 only (invalid on x86-64)
    S = 0x40,   // special: decided in code
    X = 0x80,   // refused
    N = 0x00,   // the opcode byte alone
};

// One-byte map.
const uint8_t kOneByte[256] = {
    //0   1    2    3    4    5    6    7    8    9    A    B    C    D    E    F
    M,   M,   M,   M,   B,   Z,   L,   L,   M,   M,   M,   M,   B,   Z,   L,   S,    // 0x
    M,   M,   M,   M,   B,   Z,   L,   L,   M,   M,   M,   M,   B,   Z,   L,   L,    // 1x
    M,   M,   M,   M,   B,   Z,   S,   L,   M,   M,   M,   M,   B,   Z,   S,   L,    // 2x
    M,   M,   M,   M,   B,   Z,   S,   L,   M,   M,   M,   M,   B,   Z,   S,   L,    // 3x
    N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,    // 4x (x86 INC/DEC)
    N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   N,    // 5x
    L,   L,   X,   M,   S,   S,   S,   S,   Z,   M|Z, B,   M|B, N,   N,   N,   N,    // 6x
    S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,    // 7x
    M|B, M|Z, M|B|L, M|B, M, M,   M,   M,   M,   M,   M,   M,   S,   S,   S,   S,    // 8x
    N,   N,   N,   N,   N,   N,   N,   N,   N,   N,   X,   N,   N,   N,   N,   N,    // 9x
    S,   S,   S,   S,   N,   N,   N,   N,   B,   Z,   N,   N,   N,   N,   N,   N,    // Ax
    B,   B,   B,   B,   B,   B,   B,   B,   V,   V,   V,   V,   V,   V,   V,   V,    // Bx
    S,   S,   S,   S,   X,   X,   S,   S,   S,   N,   S,   S,   S,   B,   L,   S,    // Cx
    S,   S,   S,   S,   B|L, B|L, X,   N,   S,   S,   S,   S,   S,   S,   S,   S,    // Dx
    S,   S,   S,   S,   B,   B,   B,   B,   S,   S,   X,   S,   N,   N,   N,   N,    // Ex
    S,   X,   S,   S,   S,   N,   S,   S,   N,   N,   N,   N,   N,   N,   S,   S,    // Fx
};

// Two-byte map (after 0F).
const uint8_t kTwoByte[256] = {
    //0   1    2    3    4    5    6    7    8    9    A    B    C    D    E    F
    S,   S,   M,   M,   X,   S,   N,   S,   N,   N,   X,   S,   X,   X,   X,   X,    // 0x
    M,   M,   M,   S,   M,   M,   M,   S,   S,   X,   X,   X,   X,   X,   X,   S,    // 1x
    X,   X,   X,   X,   X,   X,   X,   X,   M,   M,   M,   S,   M,   M,   M,   M,    // 2x
    X,   N,   X,   X,   X,   X,   X,   X,   X,   X,   X,   X,   X,   X,   X,   X,    // 3x
    M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,    // 4x
    S,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,    // 5x
    M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,    // 6x
    M|B, X,   X,   X,   M,   M,   M,   N,   X,   X,   X,   X,   X,   X,   M,   M,    // 7x
    S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,   S,    // 8x
    M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,   M,    // 9x
    N,   N,   N,   M,   M|B, M,   X,   X,   N,   N,   X,   M,   M|B, M,   S,   M,    // Ax
    M,   M,   S,   M,   S,   S,   M,   M,   S,   X,   S,   M,   M,   M,   M,   M,    // Bx
    M,   M,   M|B, S,   M|B, S,   M|B, S,   N,   N,   N,   N,   N,   N,   N,   N,    // Cx
    X,   M,   M,   M,   M,   M,   X,   S,   M,   M,   M,   M,   M,   M,   M,   M,    // Dx
    M,   M,   M,   M,   M,   M,   S,   S,   M,   M,   M,   M,   M,   M,   M,   M,    // Ex
    X,   M,   M,   M,   M,   M,   M,   S,   M,   M,   M,   M,   M,   M,   M,   X,    // Fx
};

// Two-byte opcodes that take F3 or F2 as a mandatory prefix (scalar and conversion forms).
bool RepPrefixAllowed(uint8_t op, uint8_t rep)
{
    switch (op) {
    case 0x10: case 0x11: case 0x12: case 0x2A: case 0x2C: case 0x2D: case 0x51: case 0x58:
    case 0x59: case 0x5A: case 0x5C: case 0x5D: case 0x5E: case 0x5F: case 0x70: case 0xC2:
    case 0xE6:
        return true;
    case 0x16: case 0x52: case 0x53: case 0x5B: case 0x6F: case 0x7E: case 0x7F: case 0xB8:
    case 0xBC: case 0xBD:
        return rep == 0xF3;
    default:
        return false;
    }
}

// Reads the instruction's bytes, never past the end of what it was given.
class Cursor {
public:
    Cursor(const uint8_t* code, size_t available) : m_code(code), m_available(available < 15 ? available : 15) {}
    bool Next(uint8_t& byte)
    {
        if (m_pos >= m_available)
            return false;
        byte = m_code[m_pos++];
        return true;
    }
    bool Skip(size_t n)
    {
        if (n > m_available - m_pos)
            return false;
        m_pos += n;
        return true;
    }
    size_t Position() const { return m_pos; }

private:
    const uint8_t* m_code;
    size_t m_available;
    size_t m_pos = 0;
};

struct Prefixes {
    bool operand16 = false;
    bool address = false;
    bool lock = false;
    uint8_t rep = 0;  // F2 or F3
    bool repNotLast = false;  // another prefix followed F2/F3
    uint8_t lastLegacy = 0;
    uint8_t rex = 0;
    bool RexW() const { return (rex & 0x08) != 0; }
};

bool IsLegacyPrefix(uint8_t b)
{
    switch (b) {
    case 0xF0: case 0xF2: case 0xF3: case 0x2E: case 0x36: case 0x3E: case 0x26: case 0x64: case 0x65:
    case 0x66: case 0x67:
        return true;
    default:
        return false;
    }
}

// ModRM, SIB and displacement (32- and 64-bit addressing only).
bool ReadModRm(Cursor& c, bool x64, Instruction& out, uint8_t& modrm)
{
    if (!c.Next(modrm))
        return false;
    const uint8_t mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3)
        return true;
    size_t disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        uint8_t sib;
        if (!c.Next(sib))
            return false;
        if (mod == 0 && (sib & 7) == 5)
            disp = 4;
    } else if (mod == 0 && rm == 5) {
        disp = 4;
        if (x64) {
            out.ripRelative = true;
            out.dispOffset = static_cast<uint8_t>(c.Position());
        }
    }
    return c.Skip(disp);
}

uint8_t Reg(uint8_t modrm) { return (modrm >> 3) & 7; }
bool IsRegisterForm(uint8_t modrm) { return (modrm >> 6) == 3; }

// Which one-byte opcodes accept LOCK (memory destination forms only).
bool LockableOneByte(uint8_t op, uint8_t modrm)
{
    if (op < 0x40 && (op & 7) <= 1 && (op & 0x38) != 0x38)
        return true;  // ADD OR ADC SBB AND SUB XOR with a memory destination
    switch (op) {
    case 0x80: case 0x81: case 0x83: return Reg(modrm) != 7;
    case 0x86: case 0x87: return true;
    case 0xF6: case 0xF7: return Reg(modrm) == 2 || Reg(modrm) == 3;
    case 0xFE: case 0xFF: return Reg(modrm) <= 1;
    default: return false;
    }
}

bool LockableTwoByte(uint8_t op, uint8_t modrm)
{
    switch (op) {
    case 0xAB: case 0xB3: case 0xBB: case 0xB0: case 0xB1: case 0xC0: case 0xC1: return true;
    case 0xBA: return Reg(modrm) >= 5;
    case 0xC7: return Reg(modrm) == 1;
    default: return false;
    }
}

bool SetRelative(Cursor& c, Instruction& out, Flow flow, uint8_t size, const Prefixes& p)
{
    if (p.operand16 || p.address)
        return false;  // 16-bit branch targets truncate the instruction pointer; 0x67 only confuses
    out.flow = flow;
    out.relOffset = static_cast<uint8_t>(c.Position());
    out.relSize = size;
    return c.Skip(size);
}

// x87 escapes: memory forms only, without the undefined ones.
bool DecodeX87(Cursor& c, bool x64, uint8_t op, Instruction& out)
{
    uint8_t modrm;
    if (!ReadModRm(c, x64, out, modrm) || IsRegisterForm(modrm))
        return false;
    const uint8_t reg = Reg(modrm);
    if (op == 0xD9 && reg == 1)
        return false;
    if (op == 0xDB && (reg == 4 || reg == 6))
        return false;
    if (op == 0xDD && reg == 5)
        return false;
    return true;
}

bool DecodeTwoByte(Cursor& c, bool x64, const Prefixes& p, Instruction& out)
{
    uint8_t op;
    if (!c.Next(op))
        return false;
    out.opcode = op;
    if (p.rep && (p.operand16 || p.repNotLast || !RepPrefixAllowed(op, p.rep)))
        return false;
    uint8_t shape = kTwoByte[op];
    if (shape & X)
        return false;
    if (p.operand16 && (op == 0x52 || op == 0x53 || op == 0xC3 || op == 0xB8))
        return false;
    if ((op & 0xF0) == 0x80)
        return !p.lock && SetRelative(c, out, Flow::Branch, 4, p);
    if ((op == 0x6C || op == 0x6D) && p.lastLegacy != 0x66)
        return false;  // PUNPCKLQDQ, PUNPCKHQDQ exist only in the 66 form

    uint8_t modrm = 0;
    bool hasModRm = (shape & M) != 0;
    if (shape & S) {
        if (op == 0x05 || op == 0x07) {  // SYSCALL, SYSRET
            if (!x64)
                return false;
            out.flow = op == 0x07 ? Flow::Return : Flow::Next;
        } else if (op == 0x0B) {  // UD2
            out.flow = Flow::Stop;
        } else if (op == 0xE6) {
            if (!p.rep && p.lastLegacy != 0x66)
                return false;
            hasModRm = true;
        } else if (op == 0xB8) {  // POPCNT; JMPE without F3
            if (p.rep != 0xF3)
                return false;
            hasModRm = true;
        } else {
            hasModRm = true;
        }
    }
    if (!hasModRm) {
        if (p.lock)
            return false;
    } else {
        if (!ReadModRm(c, x64, out, modrm))
            return false;
        const uint8_t reg = Reg(modrm);
        const bool regForm = IsRegisterForm(modrm);
        switch (op) {
        case 0x00: if (reg >= 6) return false; break;
        case 0x01: if (regForm || reg == 5) return false; break;
        case 0x13: case 0x17: case 0x2B: case 0xB2: case 0xB4: case 0xB5: case 0xC3: case 0xE7:
            if (regForm) return false;
            break;
        case 0x18: if (regForm || reg >= 4) return false; break;
        case 0x1F: if (reg != 0 || regForm) return false; break;
        case 0x50: case 0xC5: case 0xD7: case 0xF7: if (!regForm) return false; break;
        case 0xAE:
            if (regForm && modrm != 0xE8 && modrm != 0xF0 && modrm != 0xF8)
                return false;
            if (p.rep || (p.operand16 && !regForm))
                return false;
            break;
        case 0xBA: if (reg < 4) return false; break;
        case 0xC7: if (regForm || reg != 1) return false; break;
        default: break;
        }
        if (p.lock && (regForm || !LockableTwoByte(op, modrm)))
            return false;
    }
    if ((shape & B) || op == 0xBA || op == 0xC5)
        return c.Skip(1);
    return true;
}

}  // namespace

bool DecodeInstruction(Isa isa, const uint8_t* code, size_t available, Instruction& out)
{
    out = Instruction();
    const bool x64 = isa == Isa::X64;
    Cursor c(code, available);
    Prefixes p;
    uint8_t op;
    for (;;) {
        if (!c.Next(op))
            return false;
        if (IsLegacyPrefix(op)) {
            if (p.rex)
                return false;  // a REX prefix counts only right before the opcode
            p.repNotLast = p.rep != 0 && op != p.rep;
            p.lastLegacy = op;
            switch (op) {
            case 0xF0: p.lock = true; break;
            case 0xF2: case 0xF3:
                if (p.rep && p.rep != op)
                    return false;
                p.rep = op;
                break;
            case 0x66: p.operand16 = true; break;
            case 0x67:
                if (!x64)
                    return false;  // 16-bit addressing
                p.address = true;
                break;
            default: break;  // segment overrides change no length
            }
            continue;
        }
        if (x64 && (op & 0xF0) == 0x40) {
            if (p.rex)
                return false;
            p.rex = op;
            continue;
        }
        break;
    }
    out.addressOverride = p.address;
    out.opcode = op;

    const bool ok = [&] {
        if (op == 0x0F)
            return DecodeTwoByte(c, x64, p, out);
        uint8_t shape = kOneByte[op];
        if (shape & X)
            return false;
        if ((shape & L) && x64)
            return false;
        // F2/F3 only on string instructions and as the pause/branch hints below.
        if (p.rep && !(op >= 0xA4 && op <= 0xAF) && !(op >= 0x6C && op <= 0x6F) && op != 0x90 && op != 0xC3 &&
            op != 0xC2 && op != 0xE8 && op != 0xE9 && op != 0xFF)
            return false;

        uint8_t modrm = 0;
        bool hasModRm = (shape & M) != 0;
        size_t imm = 0;
        if (shape & B)
            imm += 1;
        if (shape & Z)
            imm += p.operand16 && !p.RexW() ? 2 : 4;
        if (shape & V)
            imm += p.RexW() ? 8 : p.operand16 ? 2 : 4;
        if (shape & W)
            imm += 2;

        if (shape & S) {
            if (op >= 0x70 && op <= 0x7F)
                return SetRelative(c, out, Flow::Branch, 1, p) && !p.lock;
            switch (op) {
            case 0xE0: case 0xE1: case 0xE2: case 0xE3:
                return SetRelative(c, out, Flow::Loop, 1, p) && !p.lock;
            case 0xEB: return SetRelative(c, out, Flow::Jump, 1, p) && !p.lock;
            case 0xE9: return SetRelative(c, out, Flow::Jump, 4, p) && !p.lock;
            case 0xE8: return SetRelative(c, out, Flow::Call, 4, p) && !p.lock;
            case 0xA0: case 0xA1: case 0xA2: case 0xA3:
                return !p.lock && c.Skip(x64 ? (p.address ? 4 : 8) : 4);
            case 0xC2: case 0xCA: out.flow = Flow::Return; imm = 2; if (p.rex) return false; break;
            case 0xC3: case 0xCB: out.flow = Flow::Return; if (p.rex) return false; break;
            case 0xCF: out.flow = Flow::Return; break;
            case 0xCC: out.flow = Flow::Stop; break;
            case 0xC8: imm = 3; break;  // ENTER imm16, imm8
            case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
                return !p.lock && !p.operand16 && DecodeX87(c, x64, op, out);
            case 0xF4: out.flow = Flow::Stop; break;
            default: hasModRm = true; break;  // the groups, checked below
            }
        }
        if (hasModRm) {
            if (!ReadModRm(c, x64, out, modrm))
                return false;
            const uint8_t reg = Reg(modrm);
            const bool regForm = IsRegisterForm(modrm);
            switch (op) {
            case 0x8C: if (reg > 5 || p.rex) return false; break;
            case 0x8E: if (reg > 5 || reg == 1 || p.rex) return false; break;
            case 0x8D: if (regForm) return false; break;
            case 0x8F: if (reg != 0) return false; break;
            case 0xC0: case 0xC1: imm = 1; if (reg == 6) return false; break;
            case 0xD0: case 0xD1: case 0xD2: case 0xD3: if (reg == 6) return false; break;
            case 0xC6: if (reg != 0) return false; imm = 1; break;
            case 0xC7: if (reg != 0) return false; imm = p.operand16 && !p.RexW() ? 2 : 4; break;
            case 0xF6: if (reg == 1) return false; imm = reg == 0 ? 1 : 0; break;
            case 0xF7: if (reg == 1) return false; imm = reg == 0 ? (p.operand16 && !p.RexW() ? 2 : 4) : 0; break;
            case 0xFE: if (reg > 1) return false; break;
            case 0xFF:
                if (reg == 7 || (regForm && (reg == 3 || reg == 5)))
                    return false;
                if (reg == 3 || reg == 5)
                    return false;  // far transfers through memory
                if (reg == 2)
                    out.flow = Flow::CallIndirect;
                if (reg == 4)
                    out.flow = Flow::JumpIndirect;
                if (p.rep && reg != 2 && reg != 4)
                    return false;
                break;
            default: break;
            }
            if (p.lock && (regForm || !LockableOneByte(op, modrm)))
                return false;
        } else if (p.lock) {
            return false;
        }
        return c.Skip(imm);
    }();
    if (!ok)
        return false;
    out.length = static_cast<uint8_t>(c.Position());
    return true;
}

}  // namespace lumivale
