// The chip in the socket as the debugger sees it in ICD mode: an 8051 core running the chip's
// program memory, with the data EEPROM in external data memory, run on a thread of the programmer
// until a software breakpoint (opcode 0xA5), a hardware breakpoint or a stop.
//
// Every method may be called while the target runs: the core runs in slices and a call waits
// for the end of the current slice, so commands see a consistent core. The chip's memories are
// shared with the rest of the programmer; whoever touches them while the target may run holds
// pause().
#pragma once

#include "sim/chip.h"
#include "sim/i8051/cpu.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace kfp::sim {

// A hardware breakpoint as the debugger sets it: an address range, the access kind, the area,
// and a data comparison.
struct HardwareBreakpoint {
    // Kind bits: the access that triggers (write, read or both) and the area (program memory,
    // internal data, otherwise external data). Kind 0 clears the breakpoint on the range.
    static constexpr std::uint8_t kWrite = 0x01;
    static constexpr std::uint8_t kRead = 0x02;
    static constexpr std::uint8_t kProgram = 0x04;
    static constexpr std::uint8_t kInternal = 0x10;

    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::uint8_t value = 0;
    std::uint8_t mask = 0; // bits compared; 0 matches any data
    std::uint8_t kind = 0;

    bool matches(i8051::Space space, std::uint16_t address, std::uint8_t data, bool write) const;
};

class DebugTarget {
public:
    // Status bit the debugger polls: the target is not running.
    static constexpr std::uint8_t kHaltedStatus = 0x08;
    // Comparators the chip has for hardware breakpoints.
    static constexpr std::size_t kBreakpointSlots = 2;
    // SFR that selects the program-memory bank above 0x8000 (n + 1 selects bank n).
    static constexpr std::uint8_t kBankSfr = 0x94;

    // `dirty` is raised whenever the chip's memories change.
    DebugTarget(Chip& chip, std::atomic<bool>& dirty);
    ~DebugTarget();
    DebugTarget(const DebugTarget&) = delete;
    DebugTarget& operator=(const DebugTarget&) = delete;

    // Holds the running core between two slices for as long as the lock lives.
    std::unique_lock<std::mutex> pause();

    // ---- Run control ----
    // Stops the target, resets the core and clears the hardware breakpoints.
    void initialise();
    void reset();
    void run();
    void stop();
    void step(); // one instruction; no effect while running
    bool running() const { return m_running.load(); }
    std::uint8_t status() const { return running() ? 0 : kHaltedStatus; }
    std::uint16_t pc();
    void setPc(std::uint16_t pc);
    // Executes the given instruction in place of the one at PC; PC keeps its value.
    void runInstruction(std::span<const std::uint8_t, 3> instruction);

    // ---- Memories ----
    // SFRs and internal RAM through the 8-bit direct space: below 0x80 internal RAM, from 0x80
    // the SFRs; addresses wrap at 0xFF.
    std::vector<std::uint8_t> readSfrs(std::uint8_t address, std::size_t count);
    void writeSfrs(std::uint8_t address, std::span<const std::uint8_t> data);
    // Internal RAM 0x00..0xFF (indirect space); addresses wrap at 0xFF.
    std::vector<std::uint8_t> readRam(std::uint8_t address, std::size_t count);
    void writeRam(std::uint8_t address, std::span<const std::uint8_t> data);
    // External data (the data EEPROM from 0, plain RAM above it) and program memory (banked
    // above 0x8000 through SFR 0x94; beyond the chip's program memory it reads 0xFF).
    // Addresses wrap at 0xFFFF. Writes return 0 when done, else the first refused address + 1
    // (nothing is written then).
    std::vector<std::uint8_t> readXdata(std::uint16_t address, std::size_t count);
    unsigned writeXdata(std::uint16_t address, std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> readCode(std::uint16_t address, std::size_t count);
    unsigned writeCode(std::uint16_t address, std::span<const std::uint8_t> data);

    // Sets (kind != 0) or clears (kind 0) the breakpoint on breakpoint.start..end. A range that
    // already has one is replaced; with every comparator taken a new one is not installed.
    void setBreakpoint(const HardwareBreakpoint& breakpoint);
    std::vector<HardwareBreakpoint> breakpoints();

    // Bytes the program sent through its serial port since the last call.
    std::vector<std::uint8_t> takeSerialOutput();

private:
    class ChipBus : public i8051::Bus {
    public:
        ChipBus(Chip& chip, std::atomic<bool>& dirty) : m_chip(chip), m_dirty(dirty) {}
        std::uint8_t readCode(std::uint32_t physical) override;
        std::uint8_t readXdata(std::uint16_t address) override;
        void writeXdata(std::uint16_t address, std::uint8_t value) override;

        Chip& chip() { return m_chip; }
        void markDirty() { m_dirty = true; }
        // Program bytes served at `physical` instead of the chip's (for one injected instruction).
        void overrideCode(std::uint32_t physical, std::span<const std::uint8_t, 3> bytes);
        void clearOverride() { m_overriding = false; }

    private:
        Chip& m_chip;
        std::atomic<bool>& m_dirty;
        std::array<std::uint8_t, 0x10000> m_xram{};
        bool m_overriding = false;
        std::uint32_t m_overrideAt = 0;
        std::array<std::uint8_t, 3> m_override{};
    };

    std::uint32_t physicalCode(std::uint16_t address) const;
    void stopRunner();
    void runSlices();
    void installWatch();

    ChipBus m_bus;
    i8051::Cpu m_cpu;
    std::mutex m_core; // held while the core or the memories are used
    std::array<HardwareBreakpoint, kBreakpointSlots> m_breakpoints{};
    std::thread m_runner;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_interrupt{false}; // makes the core leave its current slice
    std::atomic<int> m_waiting{0};        // callers waiting for the core
};

} // namespace kfp::sim
