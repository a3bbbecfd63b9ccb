/*
 * Generates forward-only 8051 programs for the differential test from a single Mersenne Twister
 * seed, so a given seed and pass count always yield the same program. Generator lays bytes into a
 * 64 KB image of 0xFF through one write cursor, m_pc. It first emits immediate loads of R0–R7, A,
 * B and DPTR, then passes that each emit every opcode but 0xA5 once, shuffled, with AJMP/ACALL
 * placed in page order. emitUnit adds operands and any setup so that control only moves forward;
 * build writes 0xA5 at the end and trims the image there.
 */
#include "opcode_sequences.h"

#include <algorithm>

namespace kfp::i8051::testing {

namespace {

using u8 = std::uint8_t;

constexpr u8 kFiller = 0x04; // INC A: one byte, skipped by every taken branch

class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_rng(seed) {}

    // The image is cut to end + 1 bytes, so its last byte is always the stop opcode.
    GeneratedProgram build(unsigned passes)
    {
        m_program.code.assign(0x10000, 0xFF);
        // Known registers, accumulator, B and DPTR to start from.
        for (u8 r = 0; r < 8; ++r)
            emit({static_cast<u8>(0x78 + r), random()});
        emit({0x74, random()});
        emit({0x75, 0xF0, random()});
        emit({0x90, random(), random()});
        for (unsigned pass = 0; pass < passes; ++pass)
            emitPass();
        m_program.end = m_pc;
        m_program.code[m_pc] = 0xA5;
        m_program.code.resize(m_pc + 1u);
        return m_program;
    }

private:
    u8 random() { return static_cast<u8>(m_rng() & 0xFF); }
    unsigned below(unsigned n) { return static_cast<unsigned>(m_rng() % n); }

    // RAM, or an SFR whose writes have no effect beyond the register itself. PSW is left to
    // the bit instructions: s51 keeps a written parity bit until the accumulator changes.
    u8 direct()
    {
        static constexpr u8 kSfrs[] = {0xE0, 0xF0, 0x81, 0x82, 0x83, 0x80, 0x90, 0xA0};
        // About one draw in four picks one of these SFRs; otherwise it picks a RAM byte from 0x00
        // to 0x7F.
        if (below(4) == 0)
            return kSfrs[below(sizeof kSfrs)];
        return static_cast<u8>(below(0x80));
    }
    u8 bit()
    {
        static constexpr u8 kSfrBytes[] = {0xE0, 0xF0, 0xD0, 0x90};
        // About one draw in three picks an SFR bit, whose bit address is the byte address ORed
        // with the bit number (0xF0 | 5 is B.5); otherwise it picks a bit address below 0x80.
        if (below(3) == 0) {
            const auto picked = static_cast<u8>(kSfrBytes[below(sizeof kSfrBytes)] | below(8));
            return picked == 0xD0 ? 0xD3 : picked; // PSW.P follows the accumulator only
        }
        return static_cast<u8>(below(0x80));
    }

    void emit(std::initializer_list<u8> bytes)
    {
        m_program.opcodesUsed[*bytes.begin()] = true;
        for (u8 b : bytes)
            m_program.code[m_pc++] = b;
    }
    void emitFiller() { m_program.code[m_pc++] = kFiller; }
    void ljmp(std::uint16_t target)
    {
        emit({0x02, static_cast<u8>(target >> 8), static_cast<u8>(target)});
        m_pc = target;
    }

    void emitPass()
    {
        // Each pass starts a fresh 2 KB block so that the absolute jumps and calls can reach
        // every 256-byte page of it in order, page 0 first.
        ljmp(static_cast<std::uint16_t>((m_pc + 0x800u + 8u) & 0xF800u));
        std::vector<unsigned> others;
        for (unsigned op = 0; op < 256; ++op)
            if (op != 0xA5 && (op & 0x0F) != 0x01)
                others.push_back(op);
        std::shuffle(others.begin(), others.end(), m_rng);
        // The 16 absolute-page opcodes are spread over the pass, ordered by their page.
        std::vector<unsigned> order;
        // 256 opcodes minus 0xA5 and the 16 in column 1 leave 239, so every is 14. One absolute
        // opcode goes before others[0], others[14], … others[210]; the guard drops n 16 and 17.
        const std::size_t every = others.size() / 16;
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (i % every == 0) {
                const unsigned n = static_cast<unsigned>(i / every);
                if (n < 16)
                    order.push_back(((n / 2) << 5) | (n % 2 == 0 ? 0x01u : 0x11u));
            }
            order.push_back(others[i]);
        }
        for (unsigned op : order)
            emitUnit(op);
    }

    void emitAbsolute(unsigned op)
    {
        const unsigned page = op >> 5;
        auto pageOf = [](unsigned address) { return (address >> 8) & 7u; };
        // A fresh block is needed when the wanted page is already behind, or when the instruction
        // and its filler would cross a 2 KB boundary; the target is resolved inside the block of
        // the address after the instruction.
        if (pageOf(m_pc + 2) > page || (m_pc & 0xF800u) != ((m_pc + 4u) & 0xF800u))
            ljmp(static_cast<std::uint16_t>((m_pc + 0x800u + 8u) & 0xF800u));
        // For op 0x41 at m_pc 0x0830 this is 0x0800 | 0x200 | r, so a target from 0x0A00 to
        // 0x0A3F.
        unsigned target = ((m_pc + 2) & 0xF800u) | (page << 8) | below(0x40); // a later page
        if (pageOf(m_pc + 2) == page)
            target = pageOf(m_pc + 3) == page ? m_pc + 3 : m_pc + 2; // past the filler if it can
        emit({static_cast<u8>((page << 5) | (op & 0x1Fu)), static_cast<u8>(target)});
        emitFiller();
        // When the target was m_pc + 2, the filler is already written, so the cursor stays after
        // it.
        m_pc = static_cast<std::uint16_t>(std::max<unsigned>(target, m_pc));
    }

    void emitUnit(unsigned op)
    {
        const u8 o = static_cast<u8>(op);
        switch (op) {
        case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
        case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1:
            emitAbsolute(op);
            return;
        case 0x02: case 0x12: { // LJMP, LCALL past the filler
            const auto target = static_cast<std::uint16_t>(m_pc + 4);
            emit({o, static_cast<u8>(target >> 8), static_cast<u8>(target)});
            emitFiller();
            return;
        }
        case 0x22: case 0x32: { // RET, RETI: push the address just past the return
            // 3 + 3 + 2 + 3 + 2 bytes of setup plus the 1-byte return make the target the byte
            // right after RET.
            const auto target = static_cast<std::uint16_t>(m_pc + 3 + 3 + 2 + 3 + 2 + 1);
            // SP is set between 0x40 and 0x6F. The target goes through RAM 0x30 and PUSH, low byte
            // first, so the return pops the high byte and then the low byte.
            emit({0x75, 0x81, static_cast<u8>(0x40 + below(0x30))});
            emit({0x75, 0x30, static_cast<u8>(target)});
            emit({0xC0, 0x30});
            emit({0x75, 0x30, static_cast<u8>(target >> 8)});
            emit({0xC0, 0x30});
            emit({o});
            return;
        }
        case 0x73: { // JMP @A+DPTR past the filler
            const u8 a = random();
            // A + DPTR must equal the byte after the filler: 2 (MOV A) + 3 (MOV DPTR) + 1 (JMP) +
            // 1. With m_pc 0x1000 and A 0x10, DPTR is 0x0FF7.
            const auto target = static_cast<std::uint16_t>(m_pc + 2 + 3 + 1 + 1);
            const auto base = static_cast<std::uint16_t>(target - a);
            emit({0x74, a});
            emit({0x90, static_cast<u8>(base >> 8), static_cast<u8>(base)});
            emit({o});
            emitFiller();
            return;
        }
        // Offset 1 skips the filler when the branch is taken; when it is not taken, the filler
        // runs next.
        case 0x40: case 0x50: case 0x60: case 0x70: case 0x80:
            emit({o, 0x01});
            emitFiller();
            return;
        case 0x10: case 0x20: case 0x30:
            emit({o, bit(), 0x01});
            emitFiller();
            return;
        case 0xB4: case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC:
        case 0xBD: case 0xBE: case 0xBF:
            emit({o, random(), 0x01});
            emitFiller();
            return;
        case 0xB5: case 0xD5:
            emit({o, direct(), 0x01});
            emitFiller();
            return;
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
            emit({o, 0x01});
            emitFiller();
            return;
        case 0x84: // DIV AB, now and then by zero
            // One time in four, B is cleared first.
            if (below(4) == 0)
                emit({0x75, 0xF0, 0x00});
            emit({o});
            return;
        case 0x90:
            emit({o, random(), random()});
            return;
        case 0x85:
            emit({o, direct(), direct()});
            return;
        case 0x43: case 0x53: case 0x63: case 0x75:
            emit({o, direct(), random()});
            return;
        case 0x72: case 0x82: case 0x92: case 0xA0: case 0xA2: case 0xB0: case 0xB2: case 0xC2:
        case 0xD2:
            emit({o, bit()});
            return;
        case 0x24: case 0x34: case 0x44: case 0x54: case 0x64: case 0x74: case 0x76: case 0x77:
        case 0x94: case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E:
        case 0x7F:
            emit({o, random()});
            return;
        default:
            break;
        }
        // Opcodes with one direct operand; the rest have none.
        const unsigned column = op & 0x0Fu;
        const bool oneDirect = (column == 5 && op != 0xA5) || op == 0x42 || op == 0x52 ||
                               op == 0x62 || op == 0xC0 || op == 0xD0 ||
                               (op >= 0x86 && op <= 0x8F) || (op >= 0xA6 && op <= 0xAF);
        if (oneDirect)
            emit({o, direct()});
        else
            emit({o});
    }

    // The one engine feeds both the random draws and std::shuffle, so every choice follows from
    // the seed.
    std::mt19937 m_rng;
    GeneratedProgram m_program;
    std::uint16_t m_pc = 0;
};

} // namespace

GeneratedProgram generateProgram(std::uint32_t seed, unsigned passes)
{
    return Generator(seed).build(passes);
}

} // namespace kfp::i8051::testing
