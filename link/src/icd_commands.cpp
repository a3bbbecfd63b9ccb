// In-circuit debugging: registers and memories of the running chip, run control, hardware
// breakpoints. Every command is one send-and-receive exchange whose reply echoes the command code
// in byte 0 and carries its result from byte 3.
#include "link/hidlink.h"

#include "command.h"
#include "status_texts.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace kfp::link;

namespace {

// Program memory and data EEPROM move in chunks of at most this many data bytes.
constexpr std::size_t kChunk = kMaxWriteData;

std::uint8_t low(unsigned value)
{
    return static_cast<std::uint8_t>(value);
}

// A zeroed reply area that holds every report an answer of `expected` bytes arrives in.
class Reply {
public:
    explicit Reply(std::size_t expected) : m_expected(expected), m_bytes(replyAreaFor(expected)) {}

    // Runs the exchange. On failure, and when fewer than `expected` bytes came back (the result
    // bytes would be the zeroed area, not the programmer's answer), writes `failedText` (null
    // keeps the exchange's own) and returns false.
    bool exchange(int index, const Frame& frame, const char* failedText, char* status)
    {
        const ExchangeResult result =
            hidExchange(index, frame.span(), m_bytes, m_expected, ExchangeMode::SendAndReceive,
                        status, kDefaultInputTimeoutMs);
        if (result.ok && result.replyLength >= m_expected)
            return true;
        if (result.ok || failedText)
            setStatus(status, failedText ? failedText : text::kReadWrongData);
        return false;
    }

    std::uint8_t operator[](std::size_t at) const { return m_bytes[at]; }
    const std::uint8_t* data(std::size_t at) const { return m_bytes.data() + at; }
    std::uint16_t word(std::size_t at) const
    {
        return static_cast<std::uint16_t>(m_bytes[at] << 8 | m_bytes[at + 1]);
    }

private:
    std::size_t m_expected;
    std::vector<std::uint8_t> m_bytes;
};

// A command whose 3-byte reply carries nothing to check: a completed exchange is success.
int controlCommand(int index, std::uint8_t code, const char* failedText, char* status)
{
    Reply reply(3);
    if (!reply.exchange(index, Frame(code).word(0), failedText, status))
        return 0;
    setStatus(status, text::kOk);
    return 1;
}

// Reads of the 8-bit spaces (SFRs 0x32, internal RAM 0x34): the frame carries the count's low
// byte. With `echo` the reply must repeat the command code.
int readByteSpace(int index, std::uint8_t code, unsigned char address, unsigned char* buffer,
                  unsigned short count, bool echo, const char* failedText, char* status)
{
    // The programmer reads an 8-bit count of 0 as a whole 256-byte page; a zero-byte read would
    // leave that answer queued for the next command, so nothing is sent.
    if (count == 0) {
        setStatus(status, text::kOk);
        return 1;
    }
    // Only the count's low byte travels: 257 and more would be asked as 1 and more and the reply
    // waited for would never come whole.
    if (!buffer || count > 256) {
        setStatus(status, failedText);
        return 0;
    }
    Reply reply(std::size_t{count} + 3);
    if (!reply.exchange(index, Frame(code).word(2).byte(address).byte(low(count)), failedText,
                        status))
        return 0;
    if (echo && reply[0] != code) {
        setStatus(status, failedText);
        return 0;
    }
    std::copy_n(reply.data(3), count, buffer);
    setStatus(status, text::kOk);
    return 1;
}

// Writes of the 8-bit spaces: code, (n + 1), address, n data bytes; a 3-byte reply.
int writeByteSpace(int index, std::uint8_t code, unsigned char address, const unsigned char* data,
                   unsigned short count, bool echo, const char* failedText, char* status)
{
    if (count > kMaxWriteData || (!data && count > 0)) {
        setStatus(status, failedText);
        return 0;
    }
    Frame frame(code);
    frame.word(static_cast<std::uint16_t>(count + 1)).byte(address).bytes(data, count);
    Reply reply(3);
    if (!reply.exchange(index, frame, failedText, status))
        return 0;
    if (echo && reply[0] != code) {
        setStatus(status, failedText);
        return 0;
    }
    setStatus(status, text::kOk);
    return 1;
}

Frame blockReadFrame(std::uint8_t code, std::size_t address, std::size_t count)
{
    return std::move(Frame(code)
                         .word(4)
                         .word(static_cast<std::uint16_t>(address))
                         .word(static_cast<std::uint16_t>(count)));
}

// A 16-bit-addressed block write (0x67, 0x69): the reply's bytes 3..4 are the error value, 0
// when written, else the failing address + 1. Returns the value, or nullopt when the exchange
// failed (the status then holds `failedText`).
std::optional<unsigned> writeBlock(int index, std::uint8_t code, std::size_t address,
                                   const unsigned char* data, std::size_t count,
                                   const char* failedText, char* status)
{
    Frame frame(code);
    frame.word(static_cast<std::uint16_t>(count + 2))
        .word(static_cast<std::uint16_t>(address))
        .bytes(data, count);
    Reply reply(5);
    if (!reply.exchange(index, frame, failedText, status))
        return std::nullopt;
    return reply.word(3);
}

// "<prefix><value>": the error value in decimal.
void setErrorValue(char* status, const char* prefix, unsigned value)
{
    if (status)
        std::sprintf(status, "%s%u", prefix, value);
}

constexpr char kWriteDeeValue[] = "error.ICD_WriteDEE_Error_value=";
constexpr char kWritePeeValue[] = "error.ICD_WritePEE_Error_value=";

} // namespace

extern "C" {

// ---- Registers and internal memory ------------------------------------------------------------

int ICD_ReadSFR(int index, unsigned char address, unsigned char* buffer, unsigned short count,
                char* status)
{
    return readByteSpace(index, 0x32, address, buffer, count, false, "error.ICD_ReadSFR_error",
                         status);
}

int ICD_WriteSFR(int index, unsigned char address, const unsigned char* data, unsigned short count,
                 char* status)
{
    return writeByteSpace(index, 0x33, address, data, count, false, "error.ICD_WriteSFR_Error",
                          status);
}

int ICD_ReadRAM(int index, unsigned char address, unsigned char* buffer, unsigned short count,
                char* status)
{
    return readByteSpace(index, 0x34, address, buffer, count, true, "error.ICD_ReadRAM_error",
                         status);
}

int ICD_WriteRAM(int index, unsigned char address, const unsigned char* data, unsigned short count,
                 char* status)
{
    return writeByteSpace(index, 0x35, address, data, count, true, "error.ICD_WriteRAM_Error",
                          status);
}

// ---- Run control ------------------------------------------------------------------------------

int ICD_Reset_Emulator(int index, char* status)
{
    return controlCommand(index, 0x3A, "error.ICD_Reset_Emulator!", status);
}

int ICD_Init_Emulator(int index, char* status)
{
    return controlCommand(index, 0x3B, "error.ICD_Init_Emulator!", status);
}

int ICD_Stop_Emulator(int index, char* status)
{
    return controlCommand(index, 0x3C, "error.ICD_Stop_Emulator!", status);
}

int ICD_Step_Emulator(int index, char* status)
{
    return controlCommand(index, 0x3F, "error.ICD_Step_Emulator!", status);
}

int ICD_Run_Emulator(int index, char* status)
{
    return controlCommand(index, 0x40, "error.ICD_Run_Emulator!", status);
}

int ICD_Get_Emulator_Status(int index, unsigned char* emulatorStatus, char* status)
{
    // A failed query reports with the stop command's text, as callers of this library expect.
    Reply reply(4);
    if (!reply.exchange(index, Frame(0x42).word(0), "error.ICD_Stop_Emulator!", status))
        return 0;
    if (emulatorStatus)
        *emulatorStatus = reply[3];
    setStatus(status, text::kOk);
    return 1;
}

int ICD_ReadPC(int index, unsigned char* pc, char* status)
{
    Reply reply(5);
    if (!reply.exchange(index, Frame(0x60).word(0), "error.ICD_ReadPC_error", status))
        return 0;
    if (pc) {
        pc[0] = reply[3];
        pc[1] = reply[4];
    }
    setStatus(status, text::kOk);
    return 1;
}

// ---- Data EEPROM / XRAM -----------------------------------------------------------------------

int ICD_ReadDEE(int index, unsigned short address, unsigned char* buffer, unsigned short count,
                char* status)
{
    static constexpr char kFailed[] = "error.ICD_ReadDEE_error";
    if (count > kChunk || (!buffer && count > 0)) {
        setStatus(status, kFailed);
        return 0;
    }
    Reply reply(std::size_t{count} + 3);
    if (!reply.exchange(index, blockReadFrame(0x66, address, count), kFailed, status))
        return 0;
    std::copy_n(reply.data(3), count, buffer);
    setStatus(status, text::kOk);
    return 1;
}

int ICD_WriteDEE(int index, unsigned short address, const unsigned char* data, unsigned short count,
                 char* status)
{
    if (count > kChunk || (!data && count > 0)) {
        setErrorValue(status, kWriteDeeValue, 0);
        return 0;
    }
    const auto value = writeBlock(index, 0x67, address, data, count, nullptr, status);
    if (!value || *value != 0) {
        setErrorValue(status, kWriteDeeValue, value.value_or(0));
        return 0;
    }
    setStatus(status, text::kOk);
    return 1;
}

// ---- Program memory ---------------------------------------------------------------------------

int ICD_ReadPEE(int index, unsigned short address, unsigned char* buffer, unsigned short count,
                char* status)
{
    static constexpr char kFailed[] = "error.ICD_ReadPEE_Error";
    if (!buffer && count > 0) {
        setStatus(status, kFailed);
        return 0;
    }
    setStatus(status, text::kOk);
    for (std::size_t offset = 0; offset < count; offset += kChunk) {
        const std::size_t chunk = std::min<std::size_t>(kChunk, count - offset);
        Reply reply(chunk + 3);
        if (!reply.exchange(index, blockReadFrame(0x68, std::size_t{address} + offset, chunk),
                            kFailed, status))
            return 0;
        std::copy_n(reply.data(3), chunk, buffer + offset);
    }
    return 1;
}

int ICD_WritePEE(int index, unsigned short address, const unsigned char* data, unsigned short count,
                 char* status)
{
    static constexpr char kFailed[] = "error.ICD_WritePEE_Error";
    if (!data && count > 0) {
        setStatus(status, kFailed);
        return 0;
    }
    for (std::size_t offset = 0; offset < count; offset += kChunk) {
        const std::size_t chunk = std::min<std::size_t>(kChunk, count - offset);
        const auto value = writeBlock(index, 0x69, std::size_t{address} + offset, data + offset,
                                      chunk, kFailed, status);
        if (!value)
            return 0;
        if (*value != 0) {
            setErrorValue(status, kWritePeeValue, *value);
            return 0;
        }
    }
    setStatus(status, text::kOk);
    return 1;
}

// ---- Breakpoints and the rest -----------------------------------------------------------------

int ICD_SetClrHWBp(int index, unsigned short start, unsigned short end, unsigned char value,
                   unsigned char mask, unsigned char kind, char* status)
{
    Frame frame(0x6E);
    frame.word(7).word(start).word(end).byte(value).byte(mask).byte(kind);
    Reply reply(3);
    if (!reply.exchange(index, frame, "error.ICD_SetClrHWBp_Error", status))
        return 0;
    setStatus(status, text::kOk);
    return 1;
}

int ICD_Run_instr(int index, const unsigned char* instruction, unsigned char a, unsigned char b,
                  char* status)
{
    static constexpr char kFailed[] = "error.ICD_Run_Instr_Error";
    if (!instruction) {
        setStatus(status, kFailed);
        return 0;
    }
    Frame frame(0x70);
    frame.word(5).bytes(instruction, 3).byte(a).byte(b);
    Reply reply(3);
    if (!reply.exchange(index, frame, kFailed, status))
        return 0;
    setStatus(status, "ok Run_Instr_Success");
    return 1;
}

int ICD_Polling_nr(int index, unsigned char a, unsigned char b, char* status)
{
    Reply reply(3);
    if (!reply.exchange(index, Frame(0x71).word(2).byte(a).byte(b), "error.ICD_Polling_Nr_Error",
                        status))
        return 0;
    setStatus(status, "ok Polling_Nr_Success");
    return 1;
}

int ICD_Program_eep(int index, char* status)
{
    // The length field says 3 but no body follows: the programmer takes the three header bytes
    // as the whole command.
    Reply reply(3);
    if (!reply.exchange(index, Frame(0x72).word(3), "error.ICD_Program_eep_Error", status))
        return 0;
    setStatus(status, "ok Program_eep_Success");
    return 1;
}

int ICD_Check_OS(int index, char* status)
{
    Reply reply(4);
    if (!reply.exchange(index, Frame(0x80).word(0), "error.ICD_Check_OS!", status))
        return 0;
    setStatus(status, reply[3] == 1 ? text::kOkNormalOs : text::kOk);
    return 1;
}

} // extern "C"
