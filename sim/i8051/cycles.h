// Machine cycles of every opcode (12 oscillator periods each). 0xA5 halts and uses none.
#pragma once

#include <array>
#include <cstdint>

namespace kfp::i8051 {

inline constexpr std::array<std::uint8_t, 256> kCycles = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(1);
    // AJMP and ACALL sit in every column 1 of the opcode map.
    for (unsigned row = 0; row < 16; ++row)
        table[row * 16 + 1] = 2;
    constexpr std::uint8_t kTwoCycle[] = {
        0x02, 0x10, 0x12, 0x20, 0x22, 0x30, 0x32, 0x40, 0x43, 0x50, 0x53, 0x60, 0x63, 0x70,
        0x72, 0x73, 0x75, 0x80, 0x82, 0x83, 0x85, 0x90, 0x92, 0x93, 0xA0, 0xA3, 0xB0, 0xC0,
        0xD0, 0xD5, 0xE0, 0xE2, 0xE3, 0xF0, 0xF2, 0xF3};
    for (std::uint8_t op : kTwoCycle)
        table[op] = 2;
    // MOV direct,@Ri / MOV direct,Rn; MOV @Ri,direct / MOV Rn,direct; CJNE; DJNZ Rn.
    for (unsigned op = 0x86; op <= 0x8F; ++op)
        table[op] = 2;
    for (unsigned op = 0xA6; op <= 0xAF; ++op)
        table[op] = 2;
    for (unsigned op = 0xB4; op <= 0xBF; ++op)
        table[op] = 2;
    for (unsigned op = 0xD8; op <= 0xDF; ++op)
        table[op] = 2;
    table[0x84] = 4; // DIV AB
    table[0xA4] = 4; // MUL AB
    table[0xA5] = 0;
    return table;
}();

} // namespace kfp::i8051
