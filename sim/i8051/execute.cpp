// The instruction interpreter: one switch over all 256 opcodes. Instantiated twice, with and
// without access watches, so that the unwatched hot path carries no check per access.
#include "sim/i8051/cycles.h"
#include "sim/i8051/state.h"

namespace kfp::i8051 {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

// Keeps the low 8 bits; every byte result goes through it so that sums and shifts wrap as in an
// 8-bit register.
u8 lo(unsigned v)
{
    return static_cast<u8>(v);
}

// Sets CY, AC and OV from the wide sum. Example: A 0x7F plus 0x01 with no carry gives 0x80: CY
// clear, AC set (0xF + 0x1 > 0xF), OV set, because (0x7F ^ 0x80) & (0x01 ^ 0x80) & 0x80 is
// nonzero.
void addToAcc(Core& s, u8 value, unsigned carryIn)
{
    const unsigned a = s.acc();
    const unsigned sum = a + value + carryIn;
    s.setFlag(psw::kCy, sum > 0xFF);
    s.setFlag(psw::kAc, (a & 0x0F) + (value & 0x0F) + carryIn > 0x0F);
    s.setFlag(psw::kOv, ((a ^ sum) & (value ^ sum) & 0x80) != 0);
    s.setAcc(lo(sum));
}

// SUBB: the carry flag is the borrow in. Example: A 0x00 minus 0x01 with no borrow wraps diff; CY
// and AC are set, OV stays clear because the operands share bit 7, and A becomes 0xFF.
void subtractFromAcc(Core& s, u8 value)
{
    const unsigned a = s.acc();
    const unsigned borrow = s.carry() ? 1 : 0;
    const unsigned diff = a - value - borrow;
    s.setFlag(psw::kCy, a < value + borrow);
    s.setFlag(psw::kAc, (a & 0x0F) < (value & 0x0Fu) + borrow);
    s.setFlag(psw::kOv, ((a ^ value) & (a ^ diff) & 0x80) != 0);
    s.setAcc(lo(diff));
}

// DA A in two steps. CY can be set by either step but is never cleared, and the second test sees a
// carry set by the first. Example: 0x15 + 0x27 leaves 0x3C with AC clear; the low nibble is above
// 9, so 6 is added, giving 0x42, and the high nibble needs nothing.
void decimalAdjust(Core& s)
{
    unsigned a = s.acc();
    const u8 flags = s.sfrValue(sfr::kPsw);
    if ((a & 0x0F) > 9 || (flags & psw::kAc) != 0) {
        a += 0x06;
        if (a > 0xFF)
            s.setFlag(psw::kCy, true);
        a &= 0xFF;
    }
    if ((a & 0xF0) > 0x90 || s.carry()) {
        a += 0x60;
        if (a > 0xFF)
            s.setFlag(psw::kCy, true);
        a &= 0xFF;
    }
    s.setAcc(lo(a));
}

// The offset is a signed byte added to the address of the next instruction. Example: pc 0x0102
// with offset 0xFE gives 0x0100.
u16 relative(u16 pc, u8 offset)
{
    return static_cast<u16>(pc + static_cast<std::int8_t>(offset));
}

} // namespace

// Runs one step and returns its machine cycles; 0 means the core halted and nothing was executed.
// A pending interrupt is taken instead of an instruction, and its entry cost is what this call
// returns.
template <bool kWatch> unsigned executeOne(Core& s)
{
    // Vector 0 is the reset address and never an interrupt vector, so pendingInterrupt uses it for
    // none.
    if (s.interruptsEnabled()) [[unlikely]] {
        if (const u16 vector = s.pendingInterrupt(); vector != 0)
            return s.takeInterrupt(vector);
    }
    // The block set by a write to IE or IP and by RETI lasts one step: it has already kept the
    // check above from taking an interrupt, and clearing it here lets the next instruction run
    // before any interrupt is accepted.
    s.interruptBlocked = false;

    const u16 pc = s.pc;
    // Watched, the opcode fetch goes through readCodeData so a Code watch sees it; otherwise it
    // reads the cached code directly.
    const u8 op = kWatch ? s.readCodeData<true>(pc) : s.codeAt(pc);
    // Checked before the watch: PC stays on 0xA5 and the instruction counter does not move.
    if (op == 0xA5) [[unlikely]] {
        s.halted = true;
        return 0;
    }
    // Callers clear watchFired after every instruction that set it, so a flag found set here comes
    // from this opcode fetch.
    if constexpr (kWatch) {
        // A watch on the opcode fetch is an execution breakpoint: the instruction is not run
        // and PC stays on it, as at opcode 0xA5. Resumed there, the instruction runs.
        if (s.watchFired) [[unlikely]] {
            s.watchFired = false;
            // resumedAtWatch is set by Cpu::resume; it lets exactly one watched fetch through, so
            // the target moves off its breakpoint.
            if (!s.resumedAtWatch) {
                s.halted = true;
                return 0;
            }
        }
        // Cleared after any fetch that proceeds, so the next watched fetch of this address halts
        // again.
        s.resumedAtWatch = false;
    }
    // Operand bytes, fetched only by the instructions that have them.
    auto operand = [&](unsigned n) { return s.codeAt(static_cast<u16>(pc + n)); };
    // The default is a one-byte instruction; every longer form sets next itself.
    u16 next = static_cast<u16>(pc + 1);
    // length is the whole instruction, whose last byte is the offset, which counts from the
    // instruction's end. Example: JB at 0x0100 with offset 0x05 falls through to 0x0103 or jumps
    // to 0x0108.
    auto jumpIf = [&](bool condition, unsigned length) {
        next = static_cast<u16>(pc + length);
        if (condition)
            next = relative(next, operand(length - 1));
    };
    const unsigned r = op & 7u;  // register number of the Rn forms
    const unsigned ri = op & 1u; // R0 or R1 of the @Ri forms

    switch (op) {
    case 0x00: // NOP
        break;
    case 0x01: case 0x21: case 0x41: case 0x61: case 0x81: case 0xA1: case 0xC1: case 0xE1: // AJMP
        // The 2 KB page is that of the following instruction, and opcode bits 7..5 give address
        // bits 10..8. Example: op 0x21 at 0x07FE with operand 0x34 goes to 0x0800 | 0x0100 | 0x34
        // = 0x0934.
        next = static_cast<u16>(((pc + 2) & 0xF800) | ((op & 0xE0u) << 3) | operand(1));
        break;
    case 0x11: case 0x31: case 0x51: case 0x71: case 0x91: case 0xB1: case 0xD1: case 0xF1: { // ACALL
        const auto ret = static_cast<u16>(pc + 2);
        // Low byte first, so RET and RETI pop the high byte first.
        s.push<kWatch>(lo(ret));
        s.push<kWatch>(lo(ret >> 8));
        next = static_cast<u16>((ret & 0xF800) | ((op & 0xE0u) << 3) | operand(1));
        break;
    }
    case 0x02: // LJMP
        next = static_cast<u16>(operand(1) << 8 | operand(2));
        break;
    case 0x12: { // LCALL
        const auto ret = static_cast<u16>(pc + 3);
        s.push<kWatch>(lo(ret));
        s.push<kWatch>(lo(ret >> 8));
        next = static_cast<u16>(operand(1) << 8 | operand(2));
        break;
    }
    case 0x22: // RET
    case 0x32: { // RETI
        const u8 high = s.pop<kWatch>();
        const u8 low = s.pop<kWatch>();
        next = static_cast<u16>(high << 8 | low);
        if (op == 0x32)
            s.returnFromInterrupt();
        break;
    }
    case 0x03: { // RR A
        const u8 a = s.acc();
        s.setAcc(lo(a >> 1 | a << 7));
        break;
    }
    case 0x13: { // RRC A
        const u8 a = s.acc();
        // The old carry enters bit 7 and the old bit 0 becomes the carry; both come from the copy
        // in a, taken before A changes.
        s.setAcc(lo(a >> 1 | (s.carry() ? 0x80 : 0)));
        s.setFlag(psw::kCy, (a & 1) != 0);
        break;
    }
    case 0x23: { // RL A
        const u8 a = s.acc();
        s.setAcc(lo(a << 1 | a >> 7));
        break;
    }
    case 0x33: { // RLC A
        const u8 a = s.acc();
        s.setAcc(lo(a << 1 | (s.carry() ? 1 : 0)));
        s.setFlag(psw::kCy, (a & 0x80) != 0);
        break;
    }
    case 0x04: // INC A
        s.setAcc(lo(s.acc() + 1));
        break;
    case 0x05: { // INC direct
        const u8 d = operand(1);
        // Read-modify-write: the read and the write are separate accesses, and a watch sees each
        // one. INC and DEC leave the flags alone.
        s.writeDirect<kWatch>(d, lo(s.readDirect<kWatch>(d) + 1));
        next = static_cast<u16>(pc + 2);
        break;
    }
    case 0x06: case 0x07: { // INC @Ri
        // R0 or R1 of the current register bank holds the address in the indirect space.
        const u8 address = s.readReg<kWatch>(ri);
        s.writeIndirect<kWatch>(address, lo(s.readIndirect<kWatch>(address) + 1));
        break;
    }
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        s.writeReg<kWatch>(r, lo(s.readReg<kWatch>(r) + 1));
        break;
    case 0x14: // DEC A
        s.setAcc(lo(s.acc() - 1));
        break;
    case 0x15: { // DEC direct
        const u8 d = operand(1);
        s.writeDirect<kWatch>(d, lo(s.readDirect<kWatch>(d) - 1));
        next = static_cast<u16>(pc + 2);
        break;
    }
    case 0x16: case 0x17: { // DEC @Ri
        const u8 address = s.readReg<kWatch>(ri);
        s.writeIndirect<kWatch>(address, lo(s.readIndirect<kWatch>(address) - 1));
        break;
    }
    case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        s.writeReg<kWatch>(r, lo(s.readReg<kWatch>(r) - 1));
        break;

    case 0x10: { // JBC bit,rel
        const u8 bit = operand(1);
        const bool set = s.readBit<kWatch>(bit);
        // Cleared only when it was set, so a clear bit takes no write and a watch sees no write
        // access.
        if (set)
            s.writeBit<kWatch>(bit, false);
        jumpIf(set, 3);
        break;
    }
    case 0x20: // JB bit,rel
        jumpIf(s.readBit<kWatch>(operand(1)), 3);
        break;
    case 0x30: // JNB bit,rel
        jumpIf(!s.readBit<kWatch>(operand(1)), 3);
        break;
    case 0x40: // JC
        jumpIf(s.carry(), 2);
        break;
    case 0x50: // JNC
        jumpIf(!s.carry(), 2);
        break;
    case 0x60: // JZ
        jumpIf(s.acc() == 0, 2);
        break;
    case 0x70: // JNZ
        jumpIf(s.acc() != 0, 2);
        break;
    case 0x80: // SJMP
        jumpIf(true, 2);
        break;
    case 0x73: // JMP @A+DPTR
        // A and DPTR add in 16 bits and wrap at 0xFFFF; nothing is pushed.
        next = static_cast<u16>(s.acc() + s.dptr());
        break;

    // ADD, ADDC, SUBB, ORL, ANL, XRL with A: #data, direct, @Ri, Rn in columns 4..F.
    case 0x24: case 0x25: case 0x26: case 0x27: case 0x28: case 0x29: case 0x2A: case 0x2B:
    case 0x2C: case 0x2D: case 0x2E: case 0x2F:
    case 0x34: case 0x35: case 0x36: case 0x37: case 0x38: case 0x39: case 0x3A: case 0x3B:
    case 0x3C: case 0x3D: case 0x3E: case 0x3F:
    case 0x44: case 0x45: case 0x46: case 0x47: case 0x48: case 0x49: case 0x4A: case 0x4B:
    case 0x4C: case 0x4D: case 0x4E: case 0x4F:
    case 0x54: case 0x55: case 0x56: case 0x57: case 0x58: case 0x59: case 0x5A: case 0x5B:
    case 0x5C: case 0x5D: case 0x5E: case 0x5F:
    case 0x64: case 0x65: case 0x66: case 0x67: case 0x68: case 0x69: case 0x6A: case 0x6B:
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0x94: case 0x95: case 0x96: case 0x97: case 0x98: case 0x99: case 0x9A: case 0x9B:
    case 0x9C: case 0x9D: case 0x9E: case 0x9F: {
        // The column picks the operand: 4 immediate, 5 direct, 6 and 7 @R0/@R1, 8..F R0..R7; the
        // row picks the operation, and row 9 (SUBB) is the default below. Example: 0x26 is ADD
        // A,@R0 and 0x9F is SUBB A,R7.
        u8 value = 0;
        const unsigned column = op & 0x0Fu;
        if (column == 4) {
            value = operand(1);
            next = static_cast<u16>(pc + 2);
        } else if (column == 5) {
            value = s.readDirect<kWatch>(operand(1));
            next = static_cast<u16>(pc + 2);
        } else if (column < 8) {
            value = s.readIndirect<kWatch>(s.readReg<kWatch>(ri));
        } else {
            value = s.readReg<kWatch>(r);
        }
        switch (op >> 4) {
        case 0x2: addToAcc(s, value, 0); break;
        // ADDC: the carry is read before addToAcc replaces the flags.
        case 0x3: addToAcc(s, value, s.carry() ? 1 : 0); break;
        case 0x4: s.setAcc(s.acc() | value); break;
        case 0x5: s.setAcc(s.acc() & value); break;
        case 0x6: s.setAcc(s.acc() ^ value); break;
        default: subtractFromAcc(s, value); break;
        }
        break;
    }
    // The whole byte is read, combined with A and written back; the flags do not change.
    case 0x42: case 0x52: case 0x62: { // ORL/ANL/XRL direct,A
        const u8 d = operand(1);
        const u8 old = s.readDirect<kWatch>(d);
        const u8 a = s.acc();
        s.writeDirect<kWatch>(d, op == 0x42 ? (old | a) : op == 0x52 ? (old & a) : (old ^ a));
        next = static_cast<u16>(pc + 2);
        break;
    }
    case 0x43: case 0x53: case 0x63: { // ORL/ANL/XRL direct,#data
        const u8 d = operand(1);
        const u8 k = operand(2);
        const u8 old = s.readDirect<kWatch>(d);
        s.writeDirect<kWatch>(d, op == 0x43 ? (old | k) : op == 0x53 ? (old & k) : (old ^ k));
        next = static_cast<u16>(pc + 3);
        break;
    }

    // 0x72 is ORL C,bit, 0x82 ANL C,bit, 0xA0 ORL C,/bit and 0xB0 ANL C,/bit. The bit is inverted
    // before the operation, and the addressed bit itself is never written.
    case 0x72: case 0x82: case 0xA0: case 0xB0: { // ORL/ANL C,bit and C,/bit
        bool bit = s.readBit<kWatch>(operand(1));
        if (op == 0xA0 || op == 0xB0)
            bit = !bit;
        const bool c = s.carry();
        s.setFlag(psw::kCy, (op == 0x72 || op == 0xA0) ? (c || bit) : (c && bit));
        next = static_cast<u16>(pc + 2);
        break;
    }
    case 0x92: // MOV bit,C
        s.writeBit<kWatch>(operand(1), s.carry());
        next = static_cast<u16>(pc + 2);
        break;
    case 0xA2: // MOV C,bit
        s.setFlag(psw::kCy, s.readBit<kWatch>(operand(1)));
        next = static_cast<u16>(pc + 2);
        break;
    case 0xB2: { // CPL bit
        const u8 bit = operand(1);
        s.writeBit<kWatch>(bit, !s.readBit<kWatch>(bit));
        next = static_cast<u16>(pc + 2);
        break;
    }
    case 0xC2: // CLR bit
    case 0xD2: // SETB bit
        s.writeBit<kWatch>(operand(1), op == 0xD2);
        next = static_cast<u16>(pc + 2);
        break;
    case 0xB3: // CPL C
        s.setFlag(psw::kCy, !s.carry());
        break;
    case 0xC3: // CLR C
        s.setFlag(psw::kCy, false);
        break;
    case 0xD3: // SETB C
        s.setFlag(psw::kCy, true);
        break;

    case 0x74: // MOV A,#data
        s.setAcc(operand(1));
        next = static_cast<u16>(pc + 2);
        break;
    case 0x75: // MOV direct,#data
        s.writeDirect<kWatch>(operand(1), operand(2));
        next = static_cast<u16>(pc + 3);
        break;
    case 0x76: case 0x77: // MOV @Ri,#data
        s.writeIndirect<kWatch>(s.readReg<kWatch>(ri), operand(1));
        next = static_cast<u16>(pc + 2);
        break;
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
        s.writeReg<kWatch>(r, operand(1));
        next = static_cast<u16>(pc + 2);
        break;
    case 0x85: // MOV direct,direct: the source comes first
        // Encoded as 85 source destination: 85 30 40 copies byte 0x30 into byte 0x40.
        s.writeDirect<kWatch>(operand(2), s.readDirect<kWatch>(operand(1)));
        next = static_cast<u16>(pc + 3);
        break;
    case 0x86: case 0x87: // MOV direct,@Ri
        s.writeDirect<kWatch>(operand(1), s.readIndirect<kWatch>(s.readReg<kWatch>(ri)));
        next = static_cast<u16>(pc + 2);
        break;
    case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E: case 0x8F:
        s.writeDirect<kWatch>(operand(1), s.readReg<kWatch>(r));
        next = static_cast<u16>(pc + 2);
        break;
    case 0x90: // MOV DPTR,#data16
        s.setDptr(static_cast<u16>(operand(1) << 8 | operand(2)));
        next = static_cast<u16>(pc + 3);
        break;
    case 0xA6: case 0xA7: // MOV @Ri,direct
        s.writeIndirect<kWatch>(s.readReg<kWatch>(ri), s.readDirect<kWatch>(operand(1)));
        next = static_cast<u16>(pc + 2);
        break;
    case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
        s.writeReg<kWatch>(r, s.readDirect<kWatch>(operand(1)));
        next = static_cast<u16>(pc + 2);
        break;
    case 0xE4: // CLR A
        s.setAcc(0);
        break;
    case 0xE5: // MOV A,direct
        s.setAcc(s.readDirect<kWatch>(operand(1)));
        next = static_cast<u16>(pc + 2);
        break;
    case 0xE6: case 0xE7: // MOV A,@Ri
        s.setAcc(s.readIndirect<kWatch>(s.readReg<kWatch>(ri)));
        break;
    case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0xEC: case 0xED: case 0xEE: case 0xEF:
        s.setAcc(s.readReg<kWatch>(r));
        break;
    case 0xF4: // CPL A
        s.setAcc(lo(~s.acc()));
        break;
    case 0xF5: // MOV direct,A
        s.writeDirect<kWatch>(operand(1), s.acc());
        next = static_cast<u16>(pc + 2);
        break;
    case 0xF6: case 0xF7: // MOV @Ri,A
        s.writeIndirect<kWatch>(s.readReg<kWatch>(ri), s.acc());
        break;
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xFE: case 0xFF:
        s.writeReg<kWatch>(r, s.acc());
        break;

    case 0x83: // MOVC A,@A+PC (the PC of the next instruction)
        // The base is pc + 1, the address of the next instruction. Example: at 0x0200 with A 0x10,
        // the byte comes from 0x0211; the sum wraps at 16 bits.
        s.setAcc(s.readCodeData<kWatch>(static_cast<u16>(pc + 1 + s.acc())));
        break;
    case 0x93: // MOVC A,@A+DPTR
        s.setAcc(s.readCodeData<kWatch>(static_cast<u16>(s.dptr() + s.acc())));
        break;
    case 0xE0: // MOVX A,@DPTR
        s.setAcc(s.readXdata<kWatch>(s.dptr()));
        break;
    case 0xE2: case 0xE3: // MOVX A,@Ri: P2 supplies the high address byte
        // Example: P2 0x12 and R0 0x34 address external byte 0x1234.
        s.setAcc(s.readXdata<kWatch>(
            static_cast<u16>(s.sfrValue(sfr::kP2) << 8 | s.readReg<kWatch>(ri))));
        break;
    case 0xF0: // MOVX @DPTR,A
        s.writeXdata<kWatch>(s.dptr(), s.acc());
        break;
    case 0xF2: case 0xF3: // MOVX @Ri,A
        s.writeXdata<kWatch>(
            static_cast<u16>(s.sfrValue(sfr::kP2) << 8 | s.readReg<kWatch>(ri)), s.acc());
        break;

    // CY is always cleared. OV reports only division by zero, so it is clear after every real
    // division.
    case 0x84: { // DIV AB: division by zero sets OV and leaves A and B as they were
        const u8 a = s.acc();
        const u8 b = s.sfrValue(sfr::kB);
        s.setFlag(psw::kCy, false);
        s.setFlag(psw::kOv, b == 0);
        if (b != 0) {
            s.setAcc(lo(a / b));
            s.sfrRef(sfr::kB) = lo(a % b);
        }
        break;
    }
    case 0xA4: { // MUL AB
        // Example: 0x80 times 0x03 is 0x180, so A gets 0x80, B gets 0x01 and OV is set because the
        // product is above 0xFF.
        const unsigned product = unsigned{s.acc()} * s.sfrValue(sfr::kB);
        s.setAcc(lo(product));
        s.sfrRef(sfr::kB) = lo(product >> 8);
        s.setFlag(psw::kCy, false);
        s.setFlag(psw::kOv, product > 0xFF);
        break;
    }
    case 0xA3: // INC DPTR
        s.setDptr(static_cast<u16>(s.dptr() + 1));
        break;

    case 0xB4: case 0xB5: case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBA: case 0xBB:
    case 0xBC: case 0xBD: case 0xBE: case 0xBF: { // CJNE
        u8 left = 0;
        // Every form but 0xB5 compares with this immediate byte; for 0xB5 the same byte is a
        // direct address, and its contents are compared instead.
        u8 right = operand(1);
        if (op == 0xB4) {
            left = s.acc();
        } else if (op == 0xB5) {
            left = s.acc();
            right = s.readDirect<kWatch>(operand(1));
        } else if (op < 0xB8) {
            left = s.readIndirect<kWatch>(s.readReg<kWatch>(ri));
        } else {
            left = s.readReg<kWatch>(r);
        }
        // An unsigned compare: CY is set when left is below right. Every form is three bytes long,
        // so the jump counts from pc + 3.
        s.setFlag(psw::kCy, left < right);
        jumpIf(left != right, 3);
        break;
    }
    case 0xD5: { // DJNZ direct,rel
        const u8 d = operand(1);
        // 0 wraps to 0xFF, which is nonzero, so decrementing from 0 jumps and starts a 256-count
        // loop.
        const u8 value = lo(s.readDirect<kWatch>(d) - 1);
        s.writeDirect<kWatch>(d, value);
        jumpIf(value != 0, 3);
        break;
    }
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: {
        const u8 value = lo(s.readReg<kWatch>(r) - 1);
        s.writeReg<kWatch>(r, value);
        jumpIf(value != 0, 2);
        break;
    }

    case 0xC0: { // PUSH direct
        const u8 value = s.readDirect<kWatch>(operand(1));
        s.push<kWatch>(value);
        next = static_cast<u16>(pc + 2);
        break;
    }
    case 0xD0: { // POP direct: SP moves before the write, so POP SP keeps the popped value
        // SP has moved before the value is written, so the write lands after the pop.
        const u8 value = s.pop<kWatch>();
        s.writeDirect<kWatch>(operand(1), value);
        next = static_cast<u16>(pc + 2);
        break;
    }
    case 0xC4: { // SWAP A
        const u8 a = s.acc();
        s.setAcc(lo(a << 4 | a >> 4));
        break;
    }
    case 0xC5: { // XCH A,direct
        const u8 d = operand(1);
        const u8 value = s.readDirect<kWatch>(d);
        s.writeDirect<kWatch>(d, s.acc());
        s.setAcc(value);
        next = static_cast<u16>(pc + 2);
        break;
    }
    case 0xC6: case 0xC7: { // XCH A,@Ri
        const u8 address = s.readReg<kWatch>(ri);
        const u8 value = s.readIndirect<kWatch>(address);
        s.writeIndirect<kWatch>(address, s.acc());
        s.setAcc(value);
        break;
    }
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF: {
        const u8 value = s.readReg<kWatch>(r);
        s.writeReg<kWatch>(r, s.acc());
        s.setAcc(value);
        break;
    }
    case 0xD6: case 0xD7: { // XCHD A,@Ri
        const u8 address = s.readReg<kWatch>(ri);
        const u8 value = s.readIndirect<kWatch>(address);
        const u8 a = s.acc();
        // Only the low nibbles trade places; each high nibble stays where it was.
        s.writeIndirect<kWatch>(address, lo((value & 0xF0) | (a & 0x0F)));
        s.setAcc(lo((a & 0xF0) | (value & 0x0F)));
        break;
    }
    case 0xD4: // DA A
        decimalAdjust(s);
        break;
    // Reached by no opcode: 0xA5 never gets here, and every other value has a case above.
    default: // 0xA5 is handled before the switch; every other opcode has its case
        break;
    }

    // PC moves only after the instruction has finished, so operand reads, AJMP, ACALL and the
    // relative jumps all work from the address of the opcode. Halts and interrupt entries return
    // earlier and are not counted as instructions.
    s.pc = next;
    ++s.instructions;
    // The count comes from the table in cycles.h, whatever path the instruction took: a jump costs
    // the same taken or not.
    return kCycles[op];
}

// until is an absolute cycle count. The run can end past it by up to the cycles of its last
// instruction, less one, since the test comes before each instruction.
template <bool kWatch> Stop runUntil(Core& s, std::uint64_t until, const std::atomic<bool>* stop)
{
    constexpr unsigned kStopCheckInterval = 1000;
    unsigned untilStopCheck = kStopCheckInterval;
    // If the count has already reached until, nothing runs and Cycles is returned.
    while (s.cycles < until) {
        const unsigned used = executeOne<kWatch>(s);
        if (used == 0)
            return Stop::Halted;
        s.cycles += used;
        if (s.peripheralsActive())
            s.tickPeripherals(used);
        // An access watch stops only after its instruction has finished: cycles are counted and
        // the peripherals have ticked, so the state is that of the next instruction.
        if constexpr (kWatch) {
            if (s.watchFired) {
                s.watchFired = false;
                return Stop::Watch;
            }
        }
        // The counter runs down only when a stop flag was given, so the flag is read once every
        // 1000 instructions at most; a run can go on that long after the flag is set.
        if (stop != nullptr && --untilStopCheck == 0) {
            untilStopCheck = kStopCheckInterval;
            if (stop->load(std::memory_order_relaxed))
                return Stop::Requested;
        }
    }
    return Stop::Cycles;
}

// Both instances of each template are made here, because their definitions exist only in this file
// and the Cpu code calls them.
template unsigned executeOne<false>(Core&);
template unsigned executeOne<true>(Core&);
template Stop runUntil<false>(Core&, std::uint64_t, const std::atomic<bool>*);
template Stop runUntil<true>(Core&, std::uint64_t, const std::atomic<bool>*);

} // namespace kfp::i8051
