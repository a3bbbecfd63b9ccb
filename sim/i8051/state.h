// The core's state in flat arrays and the memory accessors the interpreter is built from. Only the
// core's own files include this.
#pragma once

#include "sim/i8051/cpu.h"
#include "sim/i8051/sfr.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace kfp::i8051 {

// Even parity of every byte value: PSW.P is 1 when the accumulator holds an odd number of ones.
inline constexpr std::array<std::uint8_t, 256> kParity = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned ones = 0;
        for (unsigned bit = v; bit != 0; bit >>= 1)
            ones += bit & 1u;
        table[v] = static_cast<std::uint8_t>(ones & 1u);
    }
    return table;
}();

// Cpu::State derives from this, so the interpreter's free functions can name it.
struct Core {
    explicit Core(Bus& attached) : bus(attached) {}

    Bus& bus;
    std::array<std::uint8_t, 256> iram{};
    std::array<std::uint8_t, 128> sfrs{}; // 0x80..0xFF; PSW.P is kept up to date only on reads
    std::uint16_t pc = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    bool halted = false;

    // Program memory as the current bank shows it, filled a 256-byte page at a time through the
    // bus. Every public entry point drops the cache, so the debugger's writes to program memory
    // between steps and runs (breakpoint opcodes) are always seen.
    std::array<std::uint8_t, 65536> code{};
    std::array<bool, 256> pageValid{};

    // Interrupts: levels in service (bit 0 low, bit 1 high); one more instruction runs after RETI
    // or a write to IE/IP before the next interrupt is taken.
    std::uint8_t inService = 0;
    bool interruptBlocked = false;

    // Serial port: transmit time left (oscillator periods, or timer 1 overflows in modes 1 and 3).
    std::vector<std::uint8_t> serialOutput;
    std::deque<std::uint8_t> serialInput;
    bool transmitting = false;
    unsigned transmitLeft = 0;

    Cpu::Watch watch;
    bool watchFired = false;
    // Set by resume(): the first opcode fetch after it does not halt on a watch, so a target
    // halted at a breakpoint in a comparator can go on from there.
    bool resumedAtWatch = false;

    std::uint8_t& sfrRef(std::uint8_t address) { return sfrs[address - 0x80u]; }
    std::uint8_t sfrValue(std::uint8_t address) const { return sfrs[address - 0x80u]; }

    std::uint8_t acc() const { return sfrValue(sfr::kAcc); }
    void setAcc(std::uint8_t value) { sfrRef(sfr::kAcc) = value; }
    std::uint8_t psw() const
    {
        return static_cast<std::uint8_t>((sfrValue(sfr::kPsw) & 0xFEu) | kParity[acc()]);
    }
    bool carry() const { return (sfrValue(sfr::kPsw) & psw::kCy) != 0; }
    void setFlag(std::uint8_t flag, bool on)
    {
        std::uint8_t& p = sfrRef(sfr::kPsw);
        p = static_cast<std::uint8_t>(on ? (p | flag) : (p & ~flag));
    }
    std::uint8_t bankBase() const { return sfrValue(sfr::kPsw) & 0x18u; }
    std::uint16_t dptr() const
    {
        return static_cast<std::uint16_t>(sfrValue(sfr::kDph) << 8 | sfrValue(sfr::kDpl));
    }
    void setDptr(std::uint16_t value)
    {
        sfrRef(sfr::kDph) = static_cast<std::uint8_t>(value >> 8);
        sfrRef(sfr::kDpl) = static_cast<std::uint8_t>(value);
    }

    void invalidateCode() { pageValid.fill(false); }
    void fillPage(unsigned page);
    std::uint8_t codeAt(std::uint16_t address)
    {
        if (!pageValid[address >> 8]) [[unlikely]]
            fillPage(address >> 8u);
        return code[address];
    }

    void notify(Space space, std::uint16_t address, std::uint8_t value, bool write)
    {
        if (watch && watch(space, address, value, write))
            watchFired = true;
    }

    // What the program sees when it reads an SFR directly (the debugger's view is the same).
    std::uint8_t readSfr(std::uint8_t address) const
    {
        return address == sfr::kPsw ? psw() : sfrValue(address);
    }
    // A program's write to an SFR, with the side effects of the registers that have them.
    void writeSfr(std::uint8_t address, std::uint8_t value);

    template <bool kWatch> std::uint8_t readDirect(std::uint8_t address)
    {
        const std::uint8_t value = address < 0x80 ? iram[address] : readSfr(address);
        if constexpr (kWatch)
            notify(Space::Idata, address, value, false);
        return value;
    }
    template <bool kWatch> void writeDirect(std::uint8_t address, std::uint8_t value)
    {
        if (address < 0x80)
            iram[address] = value;
        else
            writeSfr(address, value);
        if constexpr (kWatch)
            notify(Space::Idata, address, value, true);
    }
    template <bool kWatch> std::uint8_t readIndirect(std::uint8_t address)
    {
        if constexpr (kWatch)
            notify(Space::Idata, address, iram[address], false);
        return iram[address];
    }
    template <bool kWatch> void writeIndirect(std::uint8_t address, std::uint8_t value)
    {
        iram[address] = value;
        if constexpr (kWatch)
            notify(Space::Idata, address, value, true);
    }
    template <bool kWatch> std::uint8_t readReg(unsigned n)
    {
        return readIndirect<kWatch>(static_cast<std::uint8_t>(bankBase() + n));
    }
    template <bool kWatch> void writeReg(unsigned n, std::uint8_t value)
    {
        writeIndirect<kWatch>(static_cast<std::uint8_t>(bankBase() + n), value);
    }

    // Bit addresses 0x00..0x7F lie in RAM bytes 0x20..0x2F, 0x80..0xFF in the SFRs at multiples
    // of 8.
    static std::uint8_t bitByte(std::uint8_t bit)
    {
        return bit < 0x80 ? static_cast<std::uint8_t>(0x20 + (bit >> 3)) : bit & 0xF8u;
    }
    template <bool kWatch> bool readBit(std::uint8_t bit)
    {
        return (readDirect<kWatch>(bitByte(bit)) >> (bit & 7u)) & 1u;
    }
    template <bool kWatch> void writeBit(std::uint8_t bit, bool on)
    {
        const std::uint8_t address = bitByte(bit);
        const std::uint8_t old = address < 0x80 ? iram[address] : readSfr(address);
        const auto mask = static_cast<std::uint8_t>(1u << (bit & 7u));
        writeDirect<kWatch>(address, static_cast<std::uint8_t>(on ? (old | mask) : (old & ~mask)));
    }

    template <bool kWatch> void push(std::uint8_t value)
    {
        const auto sp = static_cast<std::uint8_t>(sfrValue(sfr::kSp) + 1);
        sfrRef(sfr::kSp) = sp;
        writeIndirect<kWatch>(sp, value);
    }
    template <bool kWatch> std::uint8_t pop()
    {
        const std::uint8_t sp = sfrValue(sfr::kSp);
        sfrRef(sfr::kSp) = static_cast<std::uint8_t>(sp - 1);
        return readIndirect<kWatch>(sp);
    }

    template <bool kWatch> std::uint8_t readXdata(std::uint16_t address)
    {
        const std::uint8_t value = bus.readXdata(address);
        if constexpr (kWatch)
            notify(Space::Xdata, address, value, false);
        return value;
    }
    template <bool kWatch> void writeXdata(std::uint16_t address, std::uint8_t value)
    {
        bus.writeXdata(address, value);
        if constexpr (kWatch)
            notify(Space::Xdata, address, value, true);
    }
    template <bool kWatch> std::uint8_t readCodeData(std::uint16_t address)
    {
        const std::uint8_t value = codeAt(address);
        if constexpr (kWatch)
            notify(Space::Code, address, value, false);
        return value;
    }

    // Peripherals after an instruction of `cycles` machine cycles. The check is inline so that a
    // program with timers and serial port idle pays one test per instruction.
    bool peripheralsActive() const
    {
        return (sfrValue(sfr::kTcon) & 0x50u) != 0 || (sfrValue(sfr::kTmod) & 0x03u) == 0x03u ||
               transmitting || !serialInput.empty();
    }
    void tickPeripherals(unsigned elapsed);
    // The vector of the interrupt to take now, or 0.
    std::uint16_t pendingInterrupt();
    bool interruptsEnabled() const { return (sfrValue(sfr::kIe) & 0x80u) != 0; }
    unsigned takeInterrupt(std::uint16_t vector);
    void returnFromInterrupt();

    void reset();
};

// One instruction (or interrupt entry) on the state; machine cycles used, 0 when halted at 0xA5.
template <bool kWatch> unsigned executeOne(Core& s);
// Runs until the cycle count reaches `until` or something stops the run.
template <bool kWatch>
Stop runUntil(Core& s, std::uint64_t until, const std::atomic<bool>* stop);

} // namespace kfp::i8051
