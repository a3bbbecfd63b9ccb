/*
 * Decodes 8051 instructions from a 256-entry table built at compile time. Each opcode's pattern
 * text holds the mnemonic with uppercase placeholders for its operand bytes, plus its Flow.
 * Lengths are derived from the same texts by counting placeholders, so text and length agree.
 * disassemble copies the bytes, then walks the pattern, replacing each placeholder with the next
 * operand byte formatted. Along the way it records the target of relative, 11-bit and 16-bit
 * jumps.
 */
#include "debugcore/disassembler.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace kfp::debugcore {
namespace {

// Each opcode as a pattern whose placeholders take the instruction's bytes in order:
//   D direct address, B bit address, I #immediate, R relative target, J 11-bit target,
//   L 16-bit address, W #16-bit immediate. Lengths follow from the placeholders.
// MOV direct,direct (0x85) carries the source first and is handled apart.
struct Pattern {
    // Mnemonics and register names are lowercase, so an uppercase letter in the text is a
    // placeholder; both operandBytes and disassemble rely on that.
    std::string_view text;
    Flow flow = Flow::Next;
};

constexpr std::array<Pattern, 256> kPatterns = [] {
    // An opcode given no pattern keeps an empty text and Flow::Next, which makes it one byte long.
    std::array<Pattern, 256> t{};
    // Rows with the regular layout: column 4 immediate/A, 5 direct, 6-7 @Ri, 8-F Rn.
    struct Row {
        std::uint8_t base;
        std::string_view c4, c5, c6, c7, rn[8];
    };
    constexpr Row kRows[] = {
        {0x00, "inc a", "inc D", "inc @r0", "inc @r1",
         {"inc r0", "inc r1", "inc r2", "inc r3", "inc r4", "inc r5", "inc r6", "inc r7"}},
        {0x10, "dec a", "dec D", "dec @r0", "dec @r1",
         {"dec r0", "dec r1", "dec r2", "dec r3", "dec r4", "dec r5", "dec r6", "dec r7"}},
        {0x20, "add a,I", "add a,D", "add a,@r0", "add a,@r1",
         {"add a,r0", "add a,r1", "add a,r2", "add a,r3", "add a,r4", "add a,r5", "add a,r6",
          "add a,r7"}},
        {0x30, "addc a,I", "addc a,D", "addc a,@r0", "addc a,@r1",
         {"addc a,r0", "addc a,r1", "addc a,r2", "addc a,r3", "addc a,r4", "addc a,r5",
          "addc a,r6", "addc a,r7"}},
        {0x40, "orl a,I", "orl a,D", "orl a,@r0", "orl a,@r1",
         {"orl a,r0", "orl a,r1", "orl a,r2", "orl a,r3", "orl a,r4", "orl a,r5", "orl a,r6",
          "orl a,r7"}},
        {0x50, "anl a,I", "anl a,D", "anl a,@r0", "anl a,@r1",
         {"anl a,r0", "anl a,r1", "anl a,r2", "anl a,r3", "anl a,r4", "anl a,r5", "anl a,r6",
          "anl a,r7"}},
        {0x60, "xrl a,I", "xrl a,D", "xrl a,@r0", "xrl a,@r1",
         {"xrl a,r0", "xrl a,r1", "xrl a,r2", "xrl a,r3", "xrl a,r4", "xrl a,r5", "xrl a,r6",
          "xrl a,r7"}},
        {0x70, "mov a,I", "mov D,I", "mov @r0,I", "mov @r1,I",
         {"mov r0,I", "mov r1,I", "mov r2,I", "mov r3,I", "mov r4,I", "mov r5,I", "mov r6,I",
          "mov r7,I"}},
        {0x80, "div ab", "", "mov D,@r0", "mov D,@r1",
         {"mov D,r0", "mov D,r1", "mov D,r2", "mov D,r3", "mov D,r4", "mov D,r5", "mov D,r6",
          "mov D,r7"}},
        {0x90, "subb a,I", "subb a,D", "subb a,@r0", "subb a,@r1",
         {"subb a,r0", "subb a,r1", "subb a,r2", "subb a,r3", "subb a,r4", "subb a,r5",
          "subb a,r6", "subb a,r7"}},
        {0xA0, "mul ab", "", "mov @r0,D", "mov @r1,D",
         {"mov r0,D", "mov r1,D", "mov r2,D", "mov r3,D", "mov r4,D", "mov r5,D", "mov r6,D",
          "mov r7,D"}},
        {0xB0, "cjne a,I,R", "cjne a,D,R", "cjne @r0,I,R", "cjne @r1,I,R",
         {"cjne r0,I,R", "cjne r1,I,R", "cjne r2,I,R", "cjne r3,I,R", "cjne r4,I,R",
          "cjne r5,I,R", "cjne r6,I,R", "cjne r7,I,R"}},
        {0xC0, "swap a", "xch a,D", "xch a,@r0", "xch a,@r1",
         {"xch a,r0", "xch a,r1", "xch a,r2", "xch a,r3", "xch a,r4", "xch a,r5", "xch a,r6",
          "xch a,r7"}},
        {0xD0, "da a", "djnz D,R", "xchd a,@r0", "xchd a,@r1",
         {"djnz r0,R", "djnz r1,R", "djnz r2,R", "djnz r3,R", "djnz r4,R", "djnz r5,R",
          "djnz r6,R", "djnz r7,R"}},
        {0xE0, "clr a", "mov a,D", "mov a,@r0", "mov a,@r1",
         {"mov a,r0", "mov a,r1", "mov a,r2", "mov a,r3", "mov a,r4", "mov a,r5", "mov a,r6",
          "mov a,r7"}},
        {0xF0, "cpl a", "mov D,a", "mov @r0,a", "mov @r1,a",
         {"mov r0,a", "mov r1,a", "mov r2,a", "mov r3,a", "mov r4,a", "mov r5,a", "mov r6,a",
          "mov r7,a"}},
    };
    // Each row fills columns 4..F of its 16 opcodes, text only, leaving Flow::Next; the empty
    // column-5 entries of rows 0x80 and 0xA0 are replaced from kOthers below.
    for (const Row& row : kRows) {
        t[row.base + 4].text = row.c4;
        t[row.base + 5].text = row.c5;
        t[row.base + 6].text = row.c6;
        t[row.base + 7].text = row.c7;
        for (unsigned r = 0; r < 8; ++r)
            t[row.base + 8 + r].text = row.rn[r];
    }
    // The top three opcode bits of AJMP and ACALL become bits 8..10 of the target, so each of the
    // eight values needs its own entry: 0x01, 0x21 … 0xE1 and 0x11, 0x31 … 0xF1.
    for (unsigned row = 0; row < 8; ++row) {
        t[row * 0x20 + 0x01] = {"ajmp J", Flow::Jump};
        t[row * 0x20 + 0x11] = {"acall J", Flow::Call};
    }
    constexpr std::pair<std::uint8_t, Pattern> kOthers[] = {
        {0x00, {"nop"}},
        {0x02, {"ljmp L", Flow::Jump}},
        {0x03, {"rr a"}},
        {0x10, {"jbc B,R", Flow::Branch}},
        {0x12, {"lcall L", Flow::Call}},
        {0x13, {"rrc a"}},
        {0x20, {"jb B,R", Flow::Branch}},
        {0x22, {"ret", Flow::Return}},
        {0x23, {"rl a"}},
        {0x30, {"jnb B,R", Flow::Branch}},
        {0x32, {"reti", Flow::Return}},
        {0x33, {"rlc a"}},
        {0x40, {"jc R", Flow::Branch}},
        {0x42, {"orl D,a"}},
        {0x43, {"orl D,I"}},
        {0x50, {"jnc R", Flow::Branch}},
        {0x52, {"anl D,a"}},
        {0x53, {"anl D,I"}},
        {0x60, {"jz R", Flow::Branch}},
        {0x62, {"xrl D,a"}},
        {0x63, {"xrl D,I"}},
        {0x70, {"jnz R", Flow::Branch}},
        {0x72, {"orl c,B"}},
        {0x73, {"jmp @a+dptr", Flow::Jump}},
        {0x80, {"sjmp R", Flow::Jump}},
        {0x82, {"anl c,B"}},
        {0x83, {"movc a,@a+pc"}},
        {0x84, {"div ab"}},
        {0x85, {"mov D,D"}},
        {0x90, {"mov dptr,W"}},
        {0x92, {"mov B,c"}},
        {0x93, {"movc a,@a+dptr"}},
        {0xA0, {"orl c,/B"}},
        {0xA2, {"mov c,B"}},
        {0xA3, {"inc dptr"}},
        {0xA4, {"mul ab"}},
        {0xA5, {"break", Flow::Break}},
        {0xB0, {"anl c,/B"}},
        {0xB2, {"cpl B"}},
        {0xB3, {"cpl c"}},
        {0xC0, {"push D"}},
        {0xC2, {"clr B"}},
        {0xC3, {"clr c"}},
        {0xC4, {"swap a"}},
        {0xD0, {"pop D"}},
        {0xD2, {"setb B"}},
        {0xD3, {"setb c"}},
        {0xD4, {"da a"}},
        {0xE0, {"movx a,@dptr"}},
        {0xE2, {"movx a,@r0"}},
        {0xE3, {"movx a,@r1"}},
        {0xE4, {"clr a"}},
        {0xF0, {"movx @dptr,a"}},
        {0xF2, {"movx @r0,a"}},
        {0xF3, {"movx @r1,a"}},
        {0xF4, {"cpl a"}},
    };
    // Applied after the rows, so an entry here replaces whatever a row put at the same opcode,
    // flow included.
    for (const auto& [op, pattern] : kOthers)
        t[op] = pattern;
    // Conditional jumps among the regular rows.
    for (unsigned op = 0xB4; op <= 0xBF; ++op)
        t[op].flow = Flow::Branch;
    // These are the DJNZ Rn entries; kOthers touches none of the opcodes set in these loops.
    for (unsigned op = 0xD8; op <= 0xDF; ++op)
        t[op].flow = Flow::Branch;
    t[0xD5].flow = Flow::Branch;
    return t;
}();

// One byte is counted for each D, B, I, R or J and two for each L or W, so "cjne a,I,R" gives 2
// and a length of 3.
constexpr std::uint8_t operandBytes(std::string_view text)
{
    std::uint8_t n = 0;
    for (const char c : text) {
        if (c == 'D' || c == 'B' || c == 'I' || c == 'R' || c == 'J')
            n += 1;
        else if (c == 'L' || c == 'W')
            n += 2;
    }
    return n;
}

// The length is the opcode byte plus operandBytes; 0x85 counts the two D placeholders of "mov D,D"
// and so gets 3, even though its text is built separately.
constexpr std::array<std::uint8_t, 256> kLengths = [] {
    std::array<std::uint8_t, 256> lengths{};
    for (unsigned op = 0; op < 256; ++op)
        lengths[op] = static_cast<std::uint8_t>(1 + operandBytes(kPatterns[op].text));
    return lengths;
}();

// These fail the build if a pattern's placeholders give a wrong length.
static_assert(kLengths[0x02] == 3 && kLengths[0x12] == 3 && kLengths[0x85] == 3);
static_assert(kLengths[0x75] == 3 && kLengths[0xB4] == 3 && kLengths[0x10] == 3);
static_assert(kLengths[0x11] == 2 && kLengths[0x80] == 2 && kLengths[0xA5] == 1);

// Bit addresses 0x80 and up name a bit of a bit-addressable SFR.
std::string bitName(std::uint8_t bit)
{
    char text[16];
    // Bit addresses below 0x80 print as they stand. From 0x80 up, the byte address is the bit
    // rounded down to a multiple of 8, so 0xD3 prints as "0xd0.3".
    if (bit < 0x80)
        std::snprintf(text, sizeof text, "0x%02x", bit);
    else
        std::snprintf(text, sizeof text, "0x%02x.%u", bit & 0xF8u, bit & 7u);
    return text;
}

std::string hex2(unsigned value)
{
    char text[8];
    // "0x", two digits and the terminator fit in the buffer, and masking keeps wider values to two
    // digits.
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
    return text;
}

std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
    return text;
}

} // namespace

std::uint8_t instructionLength(std::uint8_t opcode)
{
    return kLengths[opcode];
}

Instruction disassemble(std::uint16_t address, std::span<const std::uint8_t> bytes)
{
    Instruction ins;
    ins.address = address;
    // An empty span decodes as opcode 0, and operand bytes past the span read as 0, so nothing
    // beyond bytes is read.
    const std::uint8_t op = bytes.empty() ? 0 : bytes[0];
    ins.length = kLengths[op];
    for (std::size_t i = 0; i < ins.length; ++i)
        ins.bytes[i] = i < bytes.size() ? bytes[i] : 0;
    const Pattern& pattern = kPatterns[op];
    ins.flow = pattern.flow;
    // Relative and 11-bit targets count from the next instruction, and the cast wraps at 64 KB.
    const auto next = static_cast<std::uint16_t>(address + ins.length);

    // The encoding carries the source before the destination, so 85 30 40 prints "mov 0x40,0x30".
    if (op == 0x85) { // MOV direct,direct: source byte first
        ins.text = "mov " + hex2(ins.bytes[2]) + "," + hex2(ins.bytes[1]);
        return ins;
    }
    // at walks the operand bytes in the order their placeholders appear, starting after the
    // opcode.
    std::size_t at = 1;
    std::string text;
    for (std::size_t i = 0; i < pattern.text.size(); ++i) {
        const char c = pattern.text[i];
        switch (c) {
        case 'D':
            text += hex2(ins.bytes[at++]);
            break;
        case 'B':
            text += bitName(ins.bytes[at++]);
            break;
        case 'I':
            text += "#" + hex2(ins.bytes[at++]);
            break;
        case 'R': {
            // The byte is signed: sjmp at 0x0040 with 0xFE has next 0x0042 and target 0x0040.
            const auto target =
                static_cast<std::uint16_t>(next + static_cast<std::int8_t>(ins.bytes[at++]));
            ins.target = target;
            text += hex4(target);
            break;
        }
        case 'J': {
            // The target keeps the top five bits of next, takes bits 8..10 from the opcode's top
            // three bits and bits 0..7 from the operand. For example, 0x41 0x10 at 0x1234 gives
            // 0x1000 | 0x200 | 0x10 = 0x1210.
            const auto target = static_cast<std::uint16_t>((next & 0xF800u) |
                                                           ((op & 0xE0u) << 3) | ins.bytes[at++]);
            ins.target = target;
            text += hex4(target);
            break;
        }
        case 'L': {
            const auto target = static_cast<std::uint16_t>(ins.bytes[at] << 8 | ins.bytes[at + 1]);
            at += 2;
            ins.target = target;
            text += hex4(target);
            break;
        }
        case 'W':
            // A 16-bit immediate is read high byte first, as with L, but is not recorded as a
            // target.
            text += "#" + hex4(static_cast<unsigned>(ins.bytes[at] << 8 | ins.bytes[at + 1]));
            at += 2;
            break;
        default:
            // Every other character, such as mnemonic letters, register names and punctuation, is
            // copied as it stands.
            text += c;
        }
    }
    ins.text = text;
    return ins;
}

} // namespace kfp::debugcore
