// Breakpoints in the chip while the target runs: execution breakpoints as the opcode 0xA5 put
// over the program byte, access breakpoints as the programmer's two hardware comparators.
#pragma once

#include "driver/ztq_keil.h"

#include <cstdint>
#include <optional>

namespace ztq::breakpoints {

struct Comparison {
    std::uint8_t value = 0;
    std::uint8_t mask = 0;
};
// Value and mask of an access breakpoint's expression: "== 0xVV" and "& 0xMM"; a value without
// a mask compares all bits.
Comparison parseComparison(const char* expression);

// The frame fields of a hardware breakpoint for an access breakpoint record.
struct Hardware {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::uint8_t value = 0;
    std::uint8_t mask = 0;
    std::uint8_t kind = 0;
};
Hardware hardwareFor(const AgBreakpoint& breakpoint);

// One execution breakpoint while the target runs (the go-until target, the breakpoint stepped
// over). Installing says in the command window why it failed; removing puts back the byte read
// from the chip, and only where a marker was really written.
bool installSoftware(std::uint32_t address, const char* consequence);
bool removeSoftware(std::uint32_t address);
bool softwareInstalled(std::uint32_t address);

// Installs every enabled breakpoint of the IDE's list (once, however often it is called before
// the matching removal). remembered receives whether an execution breakpoint sits at target.
// On failure the reason has been said and nothing stays installed.
bool installSet(std::optional<std::uint32_t> target, bool* remembered);
// Removes what installSet and installSoftware put into the chip. While the link is lost nothing
// is sent: the markers stay recorded for restorePending.
void removeSet();
// Once the chip answers again (or at a new connection): puts back the original bytes of markers
// left behind where the chip still holds them, and clears hardware breakpoints left set.
void restorePending();
// Whether markers or hardware breakpoints are left in the chip.
bool pending();

// The enabled execution breakpoint at an address, or null.
AgBreakpoint* executionAt(std::uint32_t address);

// Attribute-marker operations of AG_BpInfo and AG_BreakFunc.
void mark(std::uint32_t address, std::uint16_t setBits, std::uint16_t clearBits);

} // namespace ztq::breakpoints
