/*
 * Cpu is a thin front over a hidden State derived from Core, built around the bus and reset at
 * construction; every accessor forwards to it. step and run first mark the cached code stale, then
 * choose the watched or the unwatched interpreter instance by whether a watch is set, add each
 * instruction's cycles and tick the peripherals only while they are active. resume clears the halt
 * and lets the next opcode fetch pass its watch once.
 */
#include "sim/i8051/cpu.h"

#include "sim/i8051/state.h"

#include <limits>

namespace kfp::i8051 {

struct Cpu::State : Core {
    using Core::Core;
};

Cpu::Cpu(Bus& bus) : m_state(std::make_unique<State>(bus))
{
    m_state->reset();
}

Cpu::~Cpu() = default;

void Cpu::reset()
{
    m_state->reset();
}

unsigned Cpu::step()
{
    State& s = *m_state;
    // Program memory may have changed since the last call (breakpoints set or removed).
    s.invalidateCode();
    if (s.halted)
        return 0;
    const unsigned used = s.watch ? executeOne<true>(s) : executeOne<false>(s);
    // step has no stop reason to report, so a watch that fired is cleared here; left set, it would
    // halt the next opcode fetch in the watched interpreter.
    s.watchFired = false;
    if (used == 0)
        return 0;
    s.cycles += used;
    if (s.peripheralsActive())
        s.tickPeripherals(used);
    return used;
}

Stop Cpu::run(std::uint64_t cycles, const std::atomic<bool>* stop)
{
    State& s = *m_state;
    s.invalidateCode();
    if (s.halted)
        return Stop::Halted;
    // Saturates the end point: when s.cycles + cycles would pass 2^64-1, until becomes the
    // maximum, so the sum cannot wrap to a small bound that would end the run at once.
    const std::uint64_t until = s.cycles > std::numeric_limits<std::uint64_t>::max() - cycles
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : s.cycles + cycles;
    return s.watch ? runUntil<true>(s, until, stop) : runUntil<false>(s, until, stop);
}

bool Cpu::halted() const
{
    return m_state->halted;
}

void Cpu::resume()
{
    m_state->halted = false;
    m_state->resumedAtWatch = true;
    m_state->invalidateCode();
}

std::uint16_t Cpu::pc() const
{
    return m_state->pc;
}

void Cpu::setPc(std::uint16_t pc)
{
    m_state->pc = pc;
}

std::uint64_t Cpu::cycles() const
{
    return m_state->cycles;
}

std::uint64_t Cpu::instructions() const
{
    return m_state->instructions;
}

std::uint8_t Cpu::iram(std::uint8_t address) const
{
    return m_state->iram[address];
}

void Cpu::setIram(std::uint8_t address, std::uint8_t value)
{
    m_state->iram[address] = value;
}

std::uint8_t Cpu::sfr(std::uint8_t address) const
{
    // Below 0x80 there are no SFRs; the debugger's view there is the RAM byte.
    if (address < 0x80)
        return m_state->iram[address];
    return m_state->readSfr(address);
}

void Cpu::setSfr(std::uint8_t address, std::uint8_t value)
{
    State& s = *m_state;
    if (address < 0x80) {
        s.iram[address] = value;
        return;
    }
    // A plain store: writing SBUF from the debugger sets the receive buffer and sends nothing.
    if (address == sfr::kBank && value != s.sfrValue(address))
        s.invalidateCode();
    s.sfrRef(address) = value;
}

std::vector<std::uint8_t> Cpu::takeSerialOutput()
{
    std::vector<std::uint8_t> out;
    out.swap(m_state->serialOutput);
    return out;
}

void Cpu::receiveSerial(std::uint8_t byte)
{
    m_state->serialInput.push_back(byte);
}

void Cpu::setWatch(Watch watch)
{
    m_state->watch = std::move(watch);
    m_state->watchFired = false;
    m_state->resumedAtWatch = false;
}

} // namespace kfp::i8051
