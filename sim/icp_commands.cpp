// In-circuit programming commands: mode changes, reads, writes, fills and the SRAM check.
#include "sim/virtual_programmer.h"

#include "sim/replies.h"

namespace kfp::sim {
namespace {

struct ReadCommand {
    std::uint8_t code;
    std::uint8_t noAckCode;
    Memory memory;
    std::size_t addressBytes;
    bool unitAddress; // the address counts units of the transfer's own length (block, page)
    bool carriesFlag; // bit 15 of the length field is a flag, not part of the count
};

constexpr ReadCommand kReads[] = {
    {0xA2, 0xB2, Memory::Pee, 2, true, true},       // program memory by block
    {0xA5, 0xB5, Memory::Dee, 1, false, true},      // data EEPROM through the XRAM window
    {0xAD, 0xB5, Memory::Nvr, 1, false, true},      // configuration area
    {0xB1, 0xC1, Memory::EeOption, 1, false, false},
    {0xB9, 0xC9, Memory::Nvr, 1, false, true},      // configuration area, page access
    {0xB8, 0xC8, Memory::Dee, 1, true, true},       // data EEPROM by page
    {0xB7, 0xC7, Memory::Pee, 1, false, true},      // program memory bytes
};

struct WriteCommand {
    std::uint8_t code;
    Memory memory;
    std::size_t addressBytes;
    bool unitAddress;
};

constexpr WriteCommand kWrites[] = {
    {0xA1, Memory::Pee, 2, true},
    {0xA4, Memory::Dee, 1, false},
    {0xAC, Memory::Nvr, 1, false},
    {0xB0, Memory::EeOption, 2, false},
    {0xBA, Memory::Nvr, 1, false},
    {0xB5, Memory::Dee, 1, true},
    {0xB6, Memory::Pee, 1, false},
};

template <typename Command, std::size_t N>
const Command* find(const Command (&table)[N], std::uint8_t code)
{
    for (const Command& command : table) {
        if (command.code == code)
            return &command;
    }
    return nullptr;
}

std::size_t addressAt(const Bytes& frame, std::size_t bytes)
{
    return bytes == 2 ? wordAt(frame, 3) : frame[3];
}

} // namespace

void VirtualProgrammer::corruptCarriedData(Bytes& frame)
{
    const std::uint8_t code = frame[0];
    if (const WriteCommand* write = find(kWrites, code)) {
        if (frame.size() > 3 + write->addressBytes)
            frame.back() ^= 0xFF;
        return;
    }
    // The fills and the SRAM check carry their value in byte 3 (the diagonal fills carry none).
    const bool valued = code == 0xA6 || code == 0xA7 || code == 0xA8 || code == 0xA9 || code == 0xAE;
    if (valued && frame.size() > 3)
        frame[3] ^= 0xFF;
}

std::optional<Bytes> VirtualProgrammer::modeQuery(const Bytes&, Context&)
{
    // Byte 3 of the reply is the mode: 1 normal firmware, 2 stand-alone, 0 boot firmware.
    const Bytes mode{static_cast<std::uint8_t>(m_mode)};
    return replyWith(0x80, mode);
}

std::optional<Bytes> VirtualProgrammer::enterIcp(const Bytes&, Context&)
{
    m_debug.stop(); // the chip leaves debugging for programming mode
    m_icpActive = true;
    m_icdActive = false;
    m_icpEnteredAt = std::chrono::steady_clock::now();
    m_chip.latchLock(); // the chip restarts into programming mode with its option bytes loaded
    return std::nullopt;
}

std::optional<Bytes> VirtualProgrammer::exitIcp(const Bytes&, Context&)
{
    m_icpActive = false;
    if (m_dirty)
        saveLocked();
    return std::nullopt;
}

std::optional<Bytes> VirtualProgrammer::enterIcd(const Bytes&, Context&)
{
    // The chip restarts under the debugger: stopped, reset, no hardware breakpoints.
    m_debug.initialise();
    m_icpActive = false;
    m_icdActive = true;
    return std::nullopt;
}

std::optional<Bytes> VirtualProgrammer::readMemory(const Bytes& frame, Context& context)
{
    const ReadCommand& command = *find(kReads, frame[0]);
    const std::size_t bodyNeeded = command.addressBytes + 2;
    if (frame.size() < 3 + bodyNeeded)
        return noAckReply(command.noAckCode, 0);
    const std::uint16_t field = wordAt(frame, 3 + command.addressBytes);
    const std::size_t length = command.carriesFlag ? (field & 0x7FFFu) : field;
    const std::size_t address = addressAt(frame, command.addressBytes) * (command.unitAddress ? length : 1);

    // One read answers at most readLimit data bytes: the programmer's reply buffer holds no more.
    const bool tooLong = m_options.readLimit && length > *m_options.readLimit;
    Bytes data(length);
    if (!memoryReady() || context.noAck || tooLong ||
        !target().read(command.memory, address, length, data.data()))
        return noAckReply(command.noAckCode, length);
    return replyWith(frame[0], data);
}

std::optional<Bytes> VirtualProgrammer::writeMemory(const Bytes& frame, Context& context)
{
    const WriteCommand& command = *find(kWrites, frame[0]);
    if (frame.size() < 3 + command.addressBytes)
        return ackReply(frame[0], false);
    const std::span<const std::uint8_t> data(frame.data() + 3 + command.addressBytes,
                                             frame.size() - 3 - command.addressBytes);
    const std::size_t address = addressAt(frame, command.addressBytes) * (command.unitAddress ? data.size() : 1);
    const bool written = memoryReady() && !context.noAck && target().write(command.memory, address, data);
    if (written)
        markDirty();
    return ackReply(frame[0], written);
}

std::optional<Bytes> VirtualProgrammer::fillMemory(const Bytes& frame, Context& context)
{
    const std::uint8_t code = frame[0];
    const bool diagonal = code == 0xAA || code == 0xAB;
    if (!diagonal && frame.size() < 4)
        return ackReply(code, false);
    if (!memoryReady() || context.noAck)
        return ackReply(code, false);
    Chip& chip = target();
    const std::uint8_t value = diagonal ? 0 : frame[3];
    switch (code) {
    case 0xA6:
        // Filling with the blank value is the whole-chip erase: it also clears the data EEPROM,
        // the configuration and the lock.
        if (value == 0xFF)
            chip.eraseAll();
        else if (chip.flashLocked())
            return ackReply(code, false);
        else
            chip.fillPee(value);
        break;
    case 0xA7:
    case 0xA8:
        if (chip.flashLocked())
            return ackReply(code, false);
        chip.fillPeeAlternate(value, code == 0xA8);
        break;
    case 0xA9:
        std::fill(chip.ram().begin(), chip.ram().end(), value);
        break;
    default:
        if (chip.flashLocked())
            return ackReply(code, false);
        chip.fillPeeDiagonal(code == 0xAB);
        break;
    }
    markDirty();
    return ackReply(code, true);
}

std::optional<Bytes> VirtualProgrammer::checkSram(const Bytes& frame, Context& context)
{
    if (frame.size() < 4 || !memoryReady() || context.noAck)
        return ackReply(0xAE, false);
    const std::uint8_t value = frame[3];
    // Online the check passes only for the code of the chip in the socket; the stand-alone store
    // takes any chip's code.
    const bool passes = m_mode == ProgrammerMode::Offline ? (value >= 3 && value <= 5)
                                                          : value == m_chip.model().ramCheckCode;
    return ackReply(0xAE, passes);
}

} // namespace kfp::sim
