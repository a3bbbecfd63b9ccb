// An MCS-51 (8051) core: every opcode with its flag effects and machine-cycle count, 256 bytes of
// internal RAM, the SFR space with timers 0/1, interrupts with two priority levels and the serial
// port, 64 KB of external data memory and program memory reached through a Bus.
//
// Used by the virtual KR80 chip in debug mode, and usable on its own. Not thread-safe: one thread
// drives a Cpu at a time (run() may be asked to stop from another thread through its flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kfp::i8051 {

// What the core is attached to: program memory and external data memory.
class Bus {
public:
    virtual ~Bus() = default;
    // Program memory at a physical address: the 16-bit address below 0x8000; above it, banked
    // memory, physical = 0x8000 + bank * 0x8000 + (address - 0x8000), with the bank taken from
    // SFR 0x94 (value n + 1 selects bank n; 0 selects bank 0 as well).
    virtual std::uint8_t readCode(std::uint32_t physical) = 0;
    virtual std::uint8_t readXdata(std::uint16_t address) = 0;
    virtual void writeXdata(std::uint16_t address, std::uint8_t value) = 0;
};

// Address spaces of data accesses, for access watches (hardware breakpoints).
enum class Space : std::uint8_t { Code, Idata, Xdata };

enum class Stop : std::uint8_t {
    Cycles,    // ran the cycles it was given
    Halted,    // opcode 0xA5 or a watched opcode fetch: PC stays on it (breakpoint)
    Watch,     // an access watch asked to stop (the access completed)
    Requested, // the stop flag was set
};

class Cpu {
public:
    explicit Cpu(Bus& bus);
    ~Cpu();

    // Power-on reset: PC 0, SP 7, ports 0xFF, other SFRs 0; internal RAM keeps its contents.
    void reset();

    // Executes one instruction (or takes a pending interrupt); returns the machine cycles used.
    // At opcode 0xA5 it does not advance: halted() becomes true and 0 is returned.
    unsigned step();

    // Runs until `cycles` machine cycles have passed, the core halts, a watch fires or `stop`
    // becomes true (checked at least every 1000 instructions).
    Stop run(std::uint64_t cycles, const std::atomic<bool>* stop = nullptr);

    bool halted() const;
    // Clears the halt so the next step executes the instruction at PC (the debugger replaced the
    // 0xA5 by the original opcode first).
    void resume();

    std::uint16_t pc() const;
    void setPc(std::uint16_t pc);
    std::uint64_t cycles() const;       // machine cycles since reset
    std::uint64_t instructions() const; // instructions executed since reset

    // Internal RAM 0x00..0xFF (indirect space) and SFRs 0x80..0xFF, as the debugger sees them:
    // reading an SFR has no side effect (SBUF reads the last received byte).
    std::uint8_t iram(std::uint8_t address) const;
    void setIram(std::uint8_t address, std::uint8_t value);
    std::uint8_t sfr(std::uint8_t address) const;
    void setSfr(std::uint8_t address, std::uint8_t value);

    // Bytes the program wrote to SBUF, in order; taking them empties the list.
    std::vector<std::uint8_t> takeSerialOutput();
    // Queues a byte for the serial receiver (RI is set when it has arrived).
    void receiveSerial(std::uint8_t byte);

    // Called for every data access in the given space when set; return true to stop the run
    // after the instruction (Stop::Watch). Code accesses are instruction fetches at PC and MOVC;
    // a stop asked at an opcode fetch halts before the instruction instead (Stop::Halted, PC on
    // it, as at 0xA5): that is how an execution breakpoint in a comparator behaves. The first
    // fetch after resume() does not halt, so the target goes on from such a breakpoint.
    using Watch = std::function<bool(Space space, std::uint16_t address, std::uint8_t value, bool write)>;
    void setWatch(Watch watch);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace kfp::i8051
