// Timers 0 and 1, the serial port, the interrupt controller and the SFR writes that have side
// effects. Entered from the interpreter only while a timer runs or the serial port is busy.
#include "sim/i8051/state.h"

namespace kfp::i8051 {

namespace {

using u8 = std::uint8_t;

constexpr u8 kTf1 = 0x80, kTr1 = 0x40, kTf0 = 0x20, kTr0 = 0x10;
constexpr u8 kIe1 = 0x08, kIt1 = 0x04, kIe0 = 0x02, kIt0 = 0x01;
constexpr u8 kRen = 0x10, kTi = 0x02, kRi = 0x01;
constexpr u8 kSmod = 0x80;

// Interrupt sources in their polling order within a level: request flag, enable/priority bit and
// vector.
struct Source {
    u8 sfrAddress;
    u8 flags;
    u8 enableBit;
    std::uint16_t vector;
};
constexpr Source kSources[] = {
    {sfr::kTcon, kIe0, 0x01, 0x0003},     {sfr::kTcon, kTf0, 0x02, 0x000B},
    {sfr::kTcon, kIe1, 0x04, 0x0013},     {sfr::kTcon, kTf1, 0x08, 0x001B},
    {sfr::kScon, kRi | kTi, 0x10, 0x0023},
};

// Adds one count to an 8-bit register; true on overflow.
bool count8(u8& reg)
{
    reg = static_cast<u8>(reg + 1);
    return reg == 0;
}

// One count of a timer in mode 0 (13 bits: TL's low 5 bits below TH), 1 (16 bits) or 2 (TL
// reloaded from TH); true on overflow.
bool countTimer(u8& tl, u8& th, unsigned mode)
{
    if (mode == 0) {
        tl = static_cast<u8>((tl & 0xE0) | ((tl + 1) & 0x1F));
        return (tl & 0x1F) == 0 && count8(th);
    }
    if (mode == 1)
        return count8(tl) && count8(th);
    if (!count8(tl))
        return false;
    tl = th;
    return true;
}

} // namespace

void Core::fillPage(unsigned page)
{
    const u8 bankRegister = sfrValue(sfr::kBank);
    const std::uint32_t bank = bankRegister == 0 ? 0u : bankRegister - 1u;
    const unsigned base = page << 8;
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned address = base + i;
        const std::uint32_t physical =
            address < 0x8000 ? address : 0x8000u + bank * 0x8000u + (address - 0x8000u);
        code[address] = bus.readCode(physical);
    }
    pageValid[page] = true;
}

void Core::writeSfr(u8 address, u8 value)
{
    switch (address) {
    case sfr::kSbuf: {
        // The written byte leaves at once into the capture; TI follows after the frame's time.
        serialOutput.push_back(value);
        const unsigned mode = sfrValue(sfr::kScon) >> 6;
        const bool smod = (sfrValue(sfr::kPcon) & kSmod) != 0;
        transmitting = true;
        if (mode == 0)
            transmitLeft = 8; // machine cycles
        else if (mode == 2)
            transmitLeft = 11 * (smod ? 32 : 64); // oscillator periods
        else
            transmitLeft = (mode == 1 ? 10 : 11) * (smod ? 16 : 32); // timer 1 overflows
        return;
    }
    case sfr::kIe:
    case sfr::kIp:
        interruptBlocked = true;
        break;
    case sfr::kBank:
        if (value != sfrValue(sfr::kBank))
            for (unsigned page = 0x80; page < 0x100; ++page)
                pageValid[page] = false;
        break;
    default:
        break;
    }
    sfrRef(address) = value;
}

void Core::tickPeripherals(unsigned elapsed)
{
    u8& tcon = sfrRef(sfr::kTcon);
    const u8 tmod = sfrValue(sfr::kTmod);
    const u8 p3 = sfrValue(sfr::kP3);
    // A timer counts machine cycles when started (and, with GATE, while its INTx pin is high);
    // as a counter it would count pin edges, and the pins never move here.
    auto runs = [&](unsigned shift, u8 runBit, u8 intPin) {
        const unsigned control = tmod >> shift;
        if ((control & 0x04) != 0 || (tcon & runBit) == 0)
            return false;
        return (control & 0x08) == 0 || (p3 & intPin) != 0;
    };
    const unsigned mode0 = tmod & 3u;
    const unsigned mode1 = (tmod >> 4) & 3u;
    const unsigned serialMode = sfrValue(sfr::kScon) >> 6;

    for (unsigned cycle = 0; cycle < elapsed; ++cycle) {
        const bool run0 = runs(0, kTr0, 0x04);
        // Timer 0 in mode 3 lends TR1 and TF1 to TH0; timer 1 then runs on its own without a flag.
        const bool run1 = mode0 == 3 ? (tmod & 0x40) == 0 : runs(4, kTr1, 0x08);
        u8& tl0 = sfrRef(sfr::kTl0);
        u8& th0 = sfrRef(sfr::kTh0);
        if (mode0 == 3) {
            if (run0 && count8(tl0))
                tcon |= kTf0;
            if ((tcon & kTr1) != 0 && count8(th0))
                tcon |= kTf1;
        } else if (run0 && countTimer(tl0, th0, mode0)) {
            tcon |= kTf0;
        }

        bool overflow1 = false;
        if (run1 && mode1 != 3) {
            overflow1 = countTimer(sfrRef(sfr::kTl1), sfrRef(sfr::kTh1), mode1);
            if (overflow1 && mode0 != 3)
                tcon |= kTf1;
        }

        if (transmitting) {
            if (serialMode == 0 || serialMode == 2) {
                const unsigned step = serialMode == 0 ? 1u : 12u;
                transmitLeft = transmitLeft > step ? transmitLeft - step : 0;
            } else if (overflow1 && transmitLeft > 0) {
                --transmitLeft;
            }
            if (transmitLeft == 0) {
                transmitting = false;
                sfrRef(sfr::kScon) |= kTi;
            }
        }
    }

    // Reception is not timed: a queued byte arrives as soon as the receiver is enabled and RI
    // is clear.
    u8& scon = sfrRef(sfr::kScon);
    if (!serialInput.empty() && (scon & kRen) != 0 && (scon & kRi) == 0) {
        sfrRef(sfr::kSbuf) = serialInput.front();
        serialInput.pop_front();
        scon |= kRi;
    }
}

std::uint16_t Core::pendingInterrupt()
{
    if (interruptBlocked || (inService & 2u) != 0)
        return 0;
    const u8 ie = sfrValue(sfr::kIe);
    const u8 ip = sfrValue(sfr::kIp);
    std::uint16_t lowVector = 0;
    for (const Source& source : kSources) {
        if ((ie & source.enableBit) == 0 || (sfrValue(source.sfrAddress) & source.flags) == 0)
            continue;
        if ((ip & source.enableBit) != 0)
            return source.vector;
        if (lowVector == 0)
            lowVector = source.vector;
    }
    return inService == 0 ? lowVector : 0;
}

unsigned Core::takeInterrupt(std::uint16_t vector)
{
    const Source* source = nullptr;
    for (const Source& candidate : kSources)
        if (candidate.vector == vector)
            source = &candidate;
    const bool high = (sfrValue(sfr::kIp) & source->enableBit) != 0;
    inService = static_cast<u8>(inService | (high ? 2u : 1u));

    // Timer flags are cleared by the hardware on the way in, edge-triggered external requests
    // too; the serial flags stay for the routine to clear.
    u8& tcon = sfrRef(sfr::kTcon);
    if (vector == 0x000B)
        tcon = static_cast<u8>(tcon & ~kTf0);
    else if (vector == 0x001B)
        tcon = static_cast<u8>(tcon & ~kTf1);
    else if (vector == 0x0003 && (tcon & kIt0) != 0)
        tcon = static_cast<u8>(tcon & ~kIe0);
    else if (vector == 0x0013 && (tcon & kIt1) != 0)
        tcon = static_cast<u8>(tcon & ~kIe1);

    push<false>(static_cast<u8>(pc));
    push<false>(static_cast<u8>(pc >> 8));
    pc = vector;
    // Entering counts one machine cycle, as s51 counts it; the real chip's two-cycle call plus
    // its polling latency is not modelled.
    return 1;
}

void Core::returnFromInterrupt()
{
    if ((inService & 2u) != 0)
        inService = static_cast<u8>(inService & ~2u);
    else
        inService = 0;
    interruptBlocked = true;
}

void Core::reset()
{
    sfrs.fill(0);
    for (u8 port : {sfr::kP0, sfr::kP1, sfr::kP2, sfr::kP3})
        sfrRef(port) = 0xFF;
    sfrRef(sfr::kSp) = 0x07;
    pc = 0;
    cycles = 0;
    instructions = 0;
    halted = false;
    inService = 0;
    interruptBlocked = false;
    transmitting = false;
    transmitLeft = 0;
    watchFired = false;
    invalidateCode();
}

} // namespace kfp::i8051
