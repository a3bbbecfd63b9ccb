// The target-side work the command line and the debug adapter share, so that each of their
// commands over memory and code is done one way: naming memory spaces, reading a memory
// reference, decoding instructions out of program memory, and finding a source line's code.
#pragma once

#include "app/debug/target_interfaces.h"
#include "debugcore/disassembler.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfp::debug {

// A space by its name ("code", "data", "idata", "sfr", "xdata", "bit") or its letter as 8051
// tools write it (C D I S X B, either case).
std::optional<Space> spaceNamed(const std::string& name);
// The space's name as spaceNamed takes it.
const char* spaceName(Space space);
// One past the space's last address.
std::uint32_t spaceEnd(Space space);

// "X:0x1000" (a space letter, as spacePrefix writes it) or a bare number for code memory.
struct MemoryReference {
    Space space = Space::Code;
    std::uint32_t address = 0;
};
std::optional<MemoryReference> parseMemoryReference(const std::string& text);
// "0x1234" or "4660" (at most 32 bits).
std::optional<std::uint32_t> parseNumber(const std::string& text);

// Decodes instructions from program memory at `from`, while they start below `to` (at most
// 0x10000) and fewer than maxCount are decoded. The bytes are read in one go, up to the last
// instruction's end, before anything is decoded: a failed read decodes nothing. With an
// anchor (an address the caller knows to start an instruction), an instruction that would run
// across it is left out and decoding goes on at the anchor, so that it lines up with it.
Status decodeInstructions(MemoryAccess& memory, std::uint32_t from, std::uint32_t to,
                          std::size_t maxCount, std::optional<std::uint32_t> anchor,
                          std::vector<debugcore::Instruction>& out);

// Where a breakpoint on a source line goes: a line without code takes the next line that has
// some (up to 50 lines on), as gdb does. The line found and the first address of each of its
// code ranges.
struct LineCode {
    int line = 0;
    std::vector<std::uint32_t> addresses;
};
std::optional<LineCode> codeAtOrAfter(const SourceMap& sources, const std::string& file, int line);

} // namespace kfp::debug
