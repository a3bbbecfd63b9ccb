// How the IDE's addresses reach the chip: area mapping, program-memory banks through SFR 0x94,
// and the shadow memory that keeps what was read (bit 15 of each attribute word says the byte is
// the chip's current content) together with the breakpoint markers the IDE shows.
#pragma once

#include "debugcore/code_breakpoints.h"

#include <cstdint>
#include <optional>

namespace ztq {
// The breakpoint bookkeeping shared with the command-line debugger.
using kfp::debugcore::CodeAccess;
using kfp::debugcore::CodeBreakpoints;
using kfp::debugcore::CodeWrite;
using kfp::debugcore::kBreakOpcode;
} // namespace ztq

namespace ztq::memory {

inline constexpr std::uint16_t kValid = 0x8000;
inline constexpr std::uint8_t kBankSfr = 0x94;

// Builds the attribute map of a new connection and marks what the chip may change not valid.
void buildAttributeMap();
// Marks all shadow memory that the chip changes by running not valid.
void invalidate();
// Marks a range not valid, so that the next read asks the chip.
void forget(std::uint32_t address, std::uint32_t count);
// Frees all shadow regions.
void release();

// The attribute word of an address, or null when its region has none.
std::uint16_t* attribute(std::uint32_t address);
// Sets attributes of count addresses: bits 0-2, 13 and 15 are kept, the others replaced.
void setAttributes(std::uint32_t address, std::uint32_t count, std::uint16_t value);
// The shadow's data byte of an address (valid or not).
std::optional<std::uint8_t> shadowByte(std::uint32_t address);

// Reads count bytes into data; may move fewer for internal data (page end), count says how many.
bool read(std::uint32_t address, std::uint8_t* data, std::uint32_t count);
// Writes count bytes. Program memory and external data report a refusal themselves and still
// succeed; refusedAt receives the failing address then.
bool write(std::uint32_t address, const std::uint8_t* data, std::uint32_t count,
           std::optional<std::uint16_t>* refusedAt = nullptr);
// Writes one program byte without storing it in the shadow (breakpoint markers), and says
// whether the chip took it, refused it or may or may not hold it.
CodeWrite writeCodeByte(std::uint32_t address, std::uint8_t byte);

bool isProgramMemory(std::uint32_t address);
// Completes a program counter read from the chip with its bank: an IDE code address; nullopt
// when the bank register of a PC from 0x8000 cannot be read.
std::optional<std::uint32_t> codeAddress(std::uint16_t pc);

} // namespace ztq::memory
