// Random instruction sequences that use every opcode but 0xA5 and always run forward to an end
// address: branches skip a one-byte filler when taken, calls and jumps land just ahead, returns
// pop an address pushed for them. Data accesses stay in RAM and in registers without peripheral
// side effects, so the outcome depends on the instructions alone.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace kfp::i8051::testing {

struct GeneratedProgram {
    std::vector<std::uint8_t> code; // from address 0; unused bytes 0xFF
    std::uint16_t end = 0;          // the program stops here (holds 0xA5)
    std::vector<bool> opcodesUsed = std::vector<bool>(256, false);
};

GeneratedProgram generateProgram(std::uint32_t seed, unsigned passes);

} // namespace kfp::i8051::testing
