/*
 * Runs the chip's 8051 core on a runner thread in slices of kSliceCycles and serves debugger
 * commands between slices. m_core guards the core, the chip memories and the breakpoint slots;
 * every command takes it through pause(), which makes the runner leave its slice and stand aside.
 * ChipBus maps program fetches to program memory, or to a three-byte override while runInstruction
 * injects one instruction, and external data below the data EEPROM's size to the chip, the rest to
 * a private 64 KiB RAM. Breakpoints reach the core as a watch callback.
 */
#include "sim/debug_target.h"

#include <algorithm>

namespace kfp::sim {
namespace {

// Machine cycles the core runs before it lets waiting commands in (a few milliseconds).
constexpr std::uint64_t kSliceCycles = 200'000;
// Program addresses from 0x8000 are banked, and each bank is also 0x8000 bytes long (see
// physicalCode).
constexpr std::uint32_t kBankedFrom = 0x8000;

} // namespace

bool HardwareBreakpoint::matches(i8051::Space space, std::uint16_t address, std::uint8_t data,
                                 bool write) const
{
    // kProgram wins over kInternal; a kind with neither means external data. The range is
    // inclusive at both ends.
    const i8051::Space area = (kind & kProgram)    ? i8051::Space::Code
                              : (kind & kInternal) ? i8051::Space::Idata
                                                   : i8051::Space::Xdata;
    if (space != area || address < start || address > end)
        return false;
    if (!(kind & (write ? kWrite : kRead)))
        return false;
    return (data & mask) == (value & mask);
}

// ---- The core's bus onto the chip -------------------------------------------------------------

std::uint8_t DebugTarget::ChipBus::readCode(std::uint32_t physical)
{
    // The unsigned difference wraps to a huge value for addresses below m_overrideAt, so one
    // comparison checks both ends of the three-byte window.
    if (m_overriding && physical - m_overrideAt < m_override.size())
        return m_override[physical - m_overrideAt];
    const auto pee = m_chip.memory(Memory::Pee);
    return physical < pee.size() ? pee[physical] : 0xFF;
}

std::uint8_t DebugTarget::ChipBus::readXdata(std::uint16_t address)
{
    const auto dee = m_chip.memory(Memory::Dee);
    // m_xram is 64 KiB, so every 16-bit address above the data EEPROM has a byte; the low part of
    // m_xram, below the data EEPROM's size, is never reached.
    return address < dee.size() ? dee[address] : m_xram[address];
}

void DebugTarget::ChipBus::writeXdata(std::uint16_t address, std::uint8_t value)
{
    const auto dee = m_chip.memory(Memory::Dee);
    if (address < dee.size()) {
        dee[address] = value;
        markDirty();
    } else {
        m_xram[address] = value;
    }
}

void DebugTarget::ChipBus::overrideCode(std::uint32_t physical,
                                        std::span<const std::uint8_t, 3> bytes)
{
    m_overriding = true;
    m_overrideAt = physical;
    std::copy(bytes.begin(), bytes.end(), m_override.begin());
}

// ---- Lifetime and the runner ------------------------------------------------------------------

DebugTarget::DebugTarget(Chip& chip, std::atomic<bool>& dirty) : m_bus(chip, dirty), m_cpu(m_bus) {}

DebugTarget::~DebugTarget()
{
    // The runner thread uses m_cpu and m_bus, so it is joined before those members are destroyed.
    stopRunner();
}

std::unique_lock<std::mutex> DebugTarget::pause()
{
    // Announce the wait before asking the core to leave its slice, so the runner, which clears
    // the request before it looks for waiters, cannot miss it.
    ++m_waiting;
    m_interrupt = true;
    std::unique_lock lock(m_core);
    // Decremented only once the lock is held, so a runner spinning on m_waiting cannot retake the
    // mutex ahead of this caller.
    --m_waiting;
    return lock;
}

void DebugTarget::runSlices()
{
    for (;;) {
        std::unique_lock lock(m_core);
        m_interrupt = false;
        if (m_stopRequested)
            break;
        if (m_waiting > 0) {
            lock.unlock();
            // The runner waits, without the mutex, until each waiter has acquired it; the next
            // loop then blocks on the mutex until they release it.
            while (m_waiting > 0)
                std::this_thread::yield();
            continue;
        }
        const i8051::Stop stop = m_cpu.run(kSliceCycles, &m_interrupt);
        // Halted or Watch stops end the runner, leaving m_running false so status() reports
        // halted; any other stop loops round to check for waiters and stop requests.
        if (stop == i8051::Stop::Halted || stop == i8051::Stop::Watch)
            break;
    }
    m_running = false;
}

void DebugTarget::stopRunner()
{
    if (m_runner.joinable()) {
        // The stop flag is checked each time the runner takes the lock, and m_interrupt cuts the
        // current slice short so that happens promptly.
        m_stopRequested = true;
        m_interrupt = true;
        m_runner.join();
    }
    m_stopRequested = false;
    m_running = false;
}

void DebugTarget::run()
{
    if (m_running)
        return;
    stopRunner(); // collects a runner that ended by itself
    {
        auto lock = pause();
        // The core is resumed under the lock before the thread exists, so the runner's first slice
        // starts from a resumed core.
        m_cpu.resume();
    }
    // Set before the thread starts: set afterwards, it could overwrite the false that a runner
    // ending at once had already stored.
    m_running = true;
    m_runner = std::thread([this] { runSlices(); });
}

void DebugTarget::stop()
{
    stopRunner();
}

void DebugTarget::initialise()
{
    stopRunner();
    auto lock = pause();
    // With the runner gone, the core is reset, the slots emptied, the watch removed and pending
    // serial output discarded, all under the lock.
    m_cpu.reset();
    m_breakpoints = {};
    m_cpu.setWatch({});
    m_cpu.takeSerialOutput();
}

void DebugTarget::reset()
{
    stopRunner();
    auto lock = pause();
    m_cpu.reset();
}

void DebugTarget::step()
{
    if (m_running)
        return;
    auto lock = pause();
    m_cpu.resume();
    m_cpu.step();
}

std::uint16_t DebugTarget::pc()
{
    auto lock = pause();
    return m_cpu.pc();
}

void DebugTarget::setPc(std::uint16_t pc)
{
    auto lock = pause();
    m_cpu.setPc(pc);
}

void DebugTarget::runInstruction(std::span<const std::uint8_t, 3> instruction)
{
    if (m_running)
        return;
    auto lock = pause();
    // PC is saved so the injected instruction's own change to it, a fall-through or a jump, is
    // undone; its effects on registers and memory stay.
    const std::uint16_t pc = m_cpu.pc();
    m_bus.overrideCode(physicalCode(pc), instruction);
    m_cpu.resume();
    m_cpu.step();
    m_bus.clearOverride();
    m_cpu.setPc(pc);
}

std::vector<std::uint8_t> DebugTarget::takeSerialOutput()
{
    auto lock = pause();
    return m_cpu.takeSerialOutput();
}

// ---- Memories ---------------------------------------------------------------------------------

std::uint32_t DebugTarget::physicalCode(std::uint16_t address) const
{
    if (address < kBankedFrom)
        return address;
    const std::uint8_t select = m_cpu.sfr(kBankSfr);
    // Selector values 0 and 1 both give bank 0. Example: address 0x9000 with SFR 0x94 = 3 is bank
    // 2, physical 0x8000 + 2 * 0x8000 + 0x1000 = 0x19000.
    const std::uint32_t bank = select == 0 ? 0 : select - 1u;
    return kBankedFrom + bank * kBankedFrom + (address - kBankedFrom);
}

std::vector<std::uint8_t> DebugTarget::readSfrs(std::uint8_t address, std::size_t count)
{
    auto lock = pause();
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The 8-bit cast wraps the address: from 0xFE, four bytes read 0xFE, 0xFF (SFRs) then
        // 0x00, 0x01 (internal RAM).
        const auto at = static_cast<std::uint8_t>(address + i);
        data[i] = at >= 0x80 ? m_cpu.sfr(at) : m_cpu.iram(at);
    }
    return data;
}

void DebugTarget::writeSfrs(std::uint8_t address, std::span<const std::uint8_t> data)
{
    auto lock = pause();
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto at = static_cast<std::uint8_t>(address + i);
        if (at >= 0x80)
            m_cpu.setSfr(at, data[i]);
        else
            m_cpu.setIram(at, data[i]);
    }
}

std::vector<std::uint8_t> DebugTarget::readRam(std::uint8_t address, std::size_t count)
{
    auto lock = pause();
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = m_cpu.iram(static_cast<std::uint8_t>(address + i));
    return data;
}

void DebugTarget::writeRam(std::uint8_t address, std::span<const std::uint8_t> data)
{
    auto lock = pause();
    for (std::size_t i = 0; i < data.size(); ++i)
        m_cpu.setIram(static_cast<std::uint8_t>(address + i), data[i]);
}

std::vector<std::uint8_t> DebugTarget::readXdata(std::uint16_t address, std::size_t count)
{
    auto lock = pause();
    const bool hidden = m_bus.chip().eepromLocked();
    const std::size_t deeSize = m_bus.chip().memory(Memory::Dee).size();
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::uint16_t>(address + i);
        // A locked data EEPROM keeps its contents from the debugger as from the programmer.
        data[i] = hidden && at < deeSize ? 0xFF : m_bus.readXdata(at);
    }
    return data;
}

unsigned DebugTarget::writeXdata(std::uint16_t address, std::span<const std::uint8_t> data)
{
    auto lock = pause();
    const std::size_t deeSize = m_bus.chip().memory(Memory::Dee).size();
    // A first pass finds the lowest refused address before anything is written, so a refused write
    // changes nothing. Example: locked, data EEPROM of 128 bytes, a write at 0x7E returns 0x7F; a
    // write starting at 0x80 goes through, since only the data EEPROM is refused.
    if (m_bus.chip().eepromLocked()) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto at = static_cast<std::uint16_t>(address + i);
            if (at < deeSize)
                return at + 1u;
        }
    }
    for (std::size_t i = 0; i < data.size(); ++i)
        m_bus.writeXdata(static_cast<std::uint16_t>(address + i), data[i]);
    return 0;
}

std::vector<std::uint8_t> DebugTarget::readCode(std::uint16_t address, std::size_t count)
{
    auto lock = pause();
    const bool hidden = m_bus.chip().flashLocked();
    std::vector<std::uint8_t> data(count, 0xFF);
    // A locked program memory reads as count bytes of 0xFF, in every bank.
    if (hidden)
        return data;
    for (std::size_t i = 0; i < count; ++i)
        data[i] = m_bus.readCode(physicalCode(static_cast<std::uint16_t>(address + i)));
    return data;
}

unsigned DebugTarget::writeCode(std::uint16_t address, std::span<const std::uint8_t> data)
{
    auto lock = pause();
    const auto pee = m_bus.chip().memory(Memory::Pee);
    const bool locked = m_bus.chip().flashLocked();
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto at = static_cast<std::uint16_t>(address + i);
        // Example: 4096 bytes of program memory, four bytes at 0x0FFE: the third, 0x1000, is
        // beyond it, so 0x1001 comes back and nothing is written.
        if (locked || physicalCode(at) >= pee.size()) {
            // The failing address + 1 in 16 bits; at 0xFFFF that would read as "written", so the
            // largest value stands in for it.
            return std::min(at + 1u, 0xFFFFu);
        }
    }
    for (std::size_t i = 0; i < data.size(); ++i)
        pee[physicalCode(static_cast<std::uint16_t>(address + i))] = data[i];
    if (!data.empty())
        m_bus.markDirty();
    return 0;
}

// ---- Hardware breakpoints ---------------------------------------------------------------------

void DebugTarget::setBreakpoint(const HardwareBreakpoint& breakpoint)
{
    auto lock = pause();
    // Slots are matched by range alone; kind, value and mask are replaced wholesale. A slot with
    // kind 0 is free.
    const auto sameRange = [&](const HardwareBreakpoint& slot) {
        return slot.kind != 0 && slot.start == breakpoint.start && slot.end == breakpoint.end;
    };
    auto slot = std::find_if(m_breakpoints.begin(), m_breakpoints.end(), sameRange);
    if (breakpoint.kind == 0) {
        if (slot != m_breakpoints.end())
            *slot = {};
    } else {
        if (slot == m_breakpoints.end())
            slot = std::find_if(m_breakpoints.begin(), m_breakpoints.end(),
                                [](const HardwareBreakpoint& b) { return b.kind == 0; });
        if (slot != m_breakpoints.end())
            *slot = breakpoint;
    }
    // The watch is rebuilt after every change so the core's callback, or its unwatched fast path,
    // follows the slots.
    installWatch();
}

std::vector<HardwareBreakpoint> DebugTarget::breakpoints()
{
    auto lock = pause();
    std::vector<HardwareBreakpoint> set;
    for (const HardwareBreakpoint& b : m_breakpoints) {
        if (b.kind != 0)
            set.push_back(b);
    }
    return set;
}

void DebugTarget::installWatch()
{
    // Without breakpoints the core runs without a watch and its unwatched fast path.
    const bool any = std::any_of(m_breakpoints.begin(), m_breakpoints.end(),
                                 [](const HardwareBreakpoint& b) { return b.kind != 0; });
    if (!any) {
        m_cpu.setWatch({});
        return;
    }
    // Called on the runner while it holds the core, as are all changes to the breakpoints.
    m_cpu.setWatch(
        [this](i8051::Space space, std::uint16_t address, std::uint8_t value, bool write) {
            return std::any_of(m_breakpoints.begin(), m_breakpoints.end(),
                               [&](const HardwareBreakpoint& b) {
                                   return b.kind != 0 && b.matches(space, address, value, write);
                               });
        });
}

} // namespace kfp::sim
