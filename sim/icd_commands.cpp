// Debugging commands (ICD mode): registers and memories of the chip, run control, hardware
// breakpoints, and the firmware version in packed decimal. Replies echo the command code; the
// block reads carry their data count in reply bytes 1..2.
#include "sim/virtual_programmer.h"

#include "sim/replies.h"

#include <algorithm>

namespace kfp::sim {
namespace {

// The most data one block reply carries; a longer read is answered with this much, and the
// count in reply bytes 1..2 tells the debugger where to continue.
constexpr std::size_t kMaxBlock = 1024;

Bytes emptyReply(std::uint8_t code)
{
    return replyWith(code, {});
}

Bytes wordReply(std::uint8_t code, unsigned value)
{
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value)};
    return replyWith(code, bytes);
}

// The body of a frame, or nothing when it is shorter than `needed`.
std::optional<std::span<const std::uint8_t>> bodyOf(const Bytes& frame, std::size_t needed)
{
    if (frame.size() < 3 + needed)
        return std::nullopt;
    return std::span<const std::uint8_t>(frame).subspan(3);
}

// The 8-bit count of the SFR and internal-RAM reads: 0 stands for the whole 256-byte space.
std::size_t byteSpaceCount(std::uint8_t count)
{
    return count == 0 ? 256 : count;
}

std::uint8_t packedDecimal(unsigned tens, unsigned units)
{
    return static_cast<std::uint8_t>((tens % 10) << 4 | (units % 10));
}

} // namespace

std::optional<Bytes> VirtualProgrammer::initialiseEmulator(const Bytes&, Context&)
{
    // The debugger opens its session with this command: it enters ICD mode as USB_EnterICD does.
    m_debug.initialise();
    m_icpActive = false;
    m_icdActive = true;
    return emptyReply(0x3B);
}

std::optional<Bytes> VirtualProgrammer::firmwareVersionBcd(const Bytes&, Context&)
{
    // Major number in byte 3, two minor digits in byte 4: version a.b.c.d reads "a.bc".
    const std::uint8_t bytes[2] = {packedDecimal(m_firmware[0] / 10u, m_firmware[0]),
                                   packedDecimal(m_firmware[1], m_firmware[2])};
    return replyWith(0x93, bytes);
}

std::optional<Bytes> VirtualProgrammer::debugCommand(const Bytes& frame, Context& context)
{
    // Outside ICD mode the debug commands go unanswered, as unknown ones do.
    if (!m_icdActive)
        return std::nullopt;
    const std::uint8_t code = frame[0];
    DebugTarget& target = m_debug;
    switch (code) {
    case 0x32: // read SFRs: address, count
    case 0x34: // read internal RAM: address, count
    {
        const auto body = bodyOf(frame, 2);
        if (!body)
            return std::nullopt;
        const std::size_t count = byteSpaceCount((*body)[1]);
        return replyWith(code, code == 0x32 ? target.readSfrs((*body)[0], count)
                                            : target.readRam((*body)[0], count));
    }
    case 0x33: // write SFRs: address, data
    case 0x35: // write internal RAM: address, data
    {
        const auto body = bodyOf(frame, 1);
        if (!body)
            return std::nullopt;
        if (code == 0x33)
            target.writeSfrs((*body)[0], body->subspan(1));
        else
            target.writeRam((*body)[0], body->subspan(1));
        return emptyReply(code);
    }
    case 0x3A:
        target.reset();
        return emptyReply(code);
    case 0x3C:
        target.stop();
        return emptyReply(code);
    case 0x3F:
        target.step();
        return emptyReply(code);
    case 0x40:
        target.run();
        return emptyReply(code);
    case 0x42: {
        const std::uint8_t status = target.status();
        return replyWith(code, {&status, 1});
    }
    case 0x60:
        return wordReply(code, target.pc());
    case 0x61: { // write PC: high, low
        const auto body = bodyOf(frame, 2);
        if (!body)
            return std::nullopt;
        target.setPc(wordAt(frame, 3));
        return emptyReply(code);
    }
    case 0x66: // read external data: address, count
    case 0x68: // read program memory: address, count
    {
        if (!bodyOf(frame, 4))
            return std::nullopt;
        const std::uint16_t address = wordAt(frame, 3);
        const std::size_t count = std::min<std::size_t>(wordAt(frame, 5), kMaxBlock);
        return replyWith(code, code == 0x66 ? target.readXdata(address, count)
                                            : target.readCode(address, count));
    }
    case 0x67: // write external data: address, data
    case 0x69: // write program memory: address, data
    {
        const auto body = bodyOf(frame, 2);
        if (!body)
            return std::nullopt;
        const std::uint16_t address = wordAt(frame, 3);
        const auto data = body->subspan(2);
        // An injected no-ack refuses the chunk at its first address.
        const unsigned error = context.noAck  ? address + 1u
                               : code == 0x67 ? target.writeXdata(address, data)
                                              : target.writeCode(address, data);
        return wordReply(code, std::min(error, 0xFFFFu));
    }
    case 0x6E: { // start, end, value, mask, kind
        if (!bodyOf(frame, 7))
            return std::nullopt;
        HardwareBreakpoint breakpoint;
        breakpoint.start = wordAt(frame, 3);
        breakpoint.end = wordAt(frame, 5);
        breakpoint.value = frame[7];
        breakpoint.mask = frame[8];
        breakpoint.kind = frame[9];
        target.setBreakpoint(breakpoint);
        return emptyReply(code);
    }
    case 0x70: { // three instruction bytes, two further bytes
        const auto body = bodyOf(frame, 5);
        if (!body)
            return std::nullopt;
        target.runInstruction(body->first<3>());
        return emptyReply(code);
    }
    case 0x71: // polling: two bytes, nothing to do
        if (!bodyOf(frame, 2))
            return std::nullopt;
        return emptyReply(code);
    case 0x72: // program EEPROM: what the debugger wrote is kept, as after leaving ICP
        if (m_dirty)
            saveLocked();
        return emptyReply(code);
    default:
        return std::nullopt;
    }
}

} // namespace kfp::sim
