// In-circuit programming: mode changes, memory reads and writes, fills and checks.
#include "link/hidlink.h"

#include "command.h"
#include "status_texts.h"

using namespace kfp::link;

namespace {

// Bit 15 of a caller's length is not part of the count. Reads move it into the frame's flag byte,
// and countOf strips it. For example, length 0x8010 gives flag 0x80 and a count of 0x0010, which
// is 16 bytes.
constexpr std::uint16_t kLengthFlag = 0x8000;

// Byte 1 of a read frame carries bit 15 of the caller's length as a flag for the programmer.
std::uint8_t lengthFlag(unsigned short length)
{
    return (length & kLengthFlag) ? std::uint8_t{0x80} : std::uint8_t{0x00};
}

std::uint16_t countOf(unsigned short length)
{
    // Leaves counts from 0 to 0x7FFF, and a length whose flag bit is clear passes through
    // unchanged.
    return static_cast<std::uint16_t>(length & ~kLengthFlag);
}

// Read frame: code, flag, body length, address bytes, count (high byte first).
Frame readFrame(std::uint8_t code, std::uint8_t flag, std::initializer_list<std::uint8_t> address,
                std::uint16_t count)
{
    Frame frame(code);
    // The body length counts the address bytes plus the two count bytes: a one-byte address gives
    // 3, and a two-byte block number gives 4.
    frame.byte(flag).byte(static_cast<std::uint8_t>(address.size() + 2));
    for (std::uint8_t a : address)
        frame.byte(a);
    frame.word(count);
    return frame;
}

// Write command: code, (length + address size) as the 16-bit length field, address bytes, and
// `count` data bytes. Refused without sending when the data would not fit the programmer's frame.
int writeCommand(int index, std::uint8_t code, unsigned short length, std::size_t count,
                 std::initializer_list<std::uint8_t> address, const unsigned char* data,
                 const CommandTexts& texts, char* status)
{
    // The check uses the count without the flag bit, so length 0x8400 (a count of 1024) is
    // accepted, while 1025 data bytes are refused before anything is sent.
    if (count > kMaxWriteData || (!data && count > 0)) {
        setStatus(status, texts.exchangeFailed);
        return 0;
    }
    Frame frame(code);
    // Unlike reads, the length field keeps the caller's flag bit. With length 0x8010 and a
    // two-byte block, the field is 0x8012 while only 16 data bytes follow.
    frame.word(static_cast<std::uint16_t>(length + address.size()));
    for (std::uint8_t a : address)
        frame.byte(a);
    frame.bytes(data, count);
    // Success needs a 4-byte reply with 1 in byte 3, and the default input timeout applies.
    return acknowledgedCommand(index, frame, texts, status);
}

// Splits a block number or address into the high-first byte pair that frames expect; for example,
// 0x1234 gives 0x12 and then 0x34.
std::uint8_t high(unsigned short value) { return static_cast<std::uint8_t>(value >> 8); }
std::uint8_t low(unsigned short value) { return static_cast<std::uint8_t>(value); }

// Fill and check frames carry the flag byte G: 0x80 only when the caller's flag is exactly 1.
std::uint8_t fillFlag(int flag)
{
    // Any value other than 1, such as 2 or -1, leaves the flag clear.
    return flag == 1 ? std::uint8_t{0x80} : std::uint8_t{0x00};
}

// Passed to acknowledgedCommand for the diagonal fill in place of the default input timeout.
constexpr std::uint32_t kDiagonalTimeoutMs = 4000;

} // namespace

extern "C" {

// ---- Modes ------------------------------------------------------------------------------------

int USB_EnterICP(int index, char* status)
{
    // Mode changes send a three-byte frame, the code plus a zero length word, and wait for no
    // answer. Only a failed send changes the status to the given text.
    return sendOnlyCommand(index, Frame(0xA0).word(0), text::kEnterIcp, status);
}

int USB_ExitICP(int index, char* status)
{
    return sendOnlyCommand(index, Frame(0xA3).word(0), "error.Exit_ICP_Error!", status);
}

int USB_EnterICD(int index, char* status)
{
    // A failed send here reports the same text as entering ICP.
    return sendOnlyCommand(index, Frame(0xAF).word(0), text::kEnterIcp, status);
}

int Check_OS(int index, int* mode, char* status)
{
    // The area starts zeroed, so an accepted reply that ends before byte 3 reports mode 0.
    std::uint8_t reply[replyAreaFor(4)] = {};
    const Frame frame = Frame(0x80).word(0);
    if (!hidExchange(index, frame.span(), reply, 4, ExchangeMode::SendAndReceive, status,
                     kDefaultInputTimeoutMs)
             .ok) {
        // A failed exchange replaces the exchange's own status text with this one.
        setStatus(status, "error.ICD_Check_OS!");
        return 0;
    }
    if (mode)
        *mode = reply[3];
    // Byte 3 is the mode: 1 gives the normal-OS ok text and any other value gives the plain ok,
    // and both return success.
    setStatus(status, reply[3] == 1 ? text::kOkNormalOs : text::kOk);
    return 1;
}

// ---- Reads ------------------------------------------------------------------------------------

int USB_ReadCode(int index, unsigned short block, unsigned char* buffer, unsigned short length,
                 char* status)
{
    // The frame is 0xA2, flag, body length 4, block high byte, block low byte, then the count. A
    // reply whose byte 0 is 0xB2 means the target did not acknowledge. Length 0x8100 asks for and
    // copies 256 bytes with the flag set.
    return readCommand(index, readFrame(0xA2, lengthFlag(length), {high(block), low(block)}, countOf(length)),
                       0xB2, buffer, countOf(length), {"error.Read_Code_Error", text::kTargetNoAck},
                       status);
}

// Each read's no-ack code is its command code plus 0x10 (0xA5 gives 0xB5, 0xB9 gives 0xC9), except
// the NVR read.
int USB_ReadXRAM(int index, unsigned char address, unsigned char* buffer, unsigned short length,
                 char* status)
{
    return readCommand(index, readFrame(0xA5, lengthFlag(length), {address}, countOf(length)), 0xB5,
                       buffer, countOf(length),
                       {"error.Read_XRAM_Error", "error.Target_Board_No_Ack"}, status);
}

int USB_ReadNVR(int index, unsigned char address, unsigned char* buffer, unsigned short length,
                char* status)
{
    // The programmer answers a refused NVR read with the XRAM read's no-ack code 0xB5.
    return readCommand(index, readFrame(0xAD, lengthFlag(length), {address}, countOf(length)), 0xB5,
                       buffer, countOf(length),
                       {"error.Read_NVR_Error", "error.Read_NVR_Error:Target_Board_No_Ack"}, status);
}

int USB_ReadEEoption(int index, unsigned char address, unsigned char* buffer,
                     unsigned short length, char* status)
{
    // Unlike the other reads, the flag byte is always 0 and the count is the caller's length as
    // given, bit 15 included.
    return readCommand(index, readFrame(0xB1, 0x00, {address}, length), 0xC1, buffer, length,
                       {"error.Read_EEoption_error", text::kTargetNoAck}, status);
}

int USB_PageReadNVR(int index, unsigned char address, unsigned char* buffer,
                    unsigned short length, char* status)
{
    return readCommand(index, readFrame(0xB9, lengthFlag(length), {address}, countOf(length)), 0xC9,
                       buffer, countOf(length),
                       {"error.PageReadNVR_Error", "error.PageReadNVR_Error:Target_Board_No_Ack"},
                       status);
}

int USB_PageReadDEE(int index, unsigned char page, unsigned char* buffer, unsigned short length,
                    char* status)
{
    return readCommand(index, readFrame(0xB8, lengthFlag(length), {page}, countOf(length)), 0xC8,
                       buffer, countOf(length),
                       {"error.Page_Read_DEE_Error", "error.Page_Read_DEE_Error:Target_Board_No_Ack"},
                       status);
}

int USB_ByteReadPEE(int index, unsigned char address, unsigned char* buffer,
                    unsigned short length, char* status)
{
    return readCommand(index, readFrame(0xB7, lengthFlag(length), {address}, countOf(length)), 0xC7,
                       buffer, countOf(length), {"error.ByteReadPEE_error", text::kTargetNoAck},
                       status);
}

// ---- Writes -----------------------------------------------------------------------------------

int USB_WriteCode(int index, unsigned short block, const unsigned char* data,
                  unsigned short length, char* status)
{
    // Sends 0xA1, the length field with the block's two bytes added, the block high and low bytes,
    // then the data. A reply whose byte 3 is not 1 reports the no-ack text.
    return writeCommand(index, 0xA1, length, countOf(length), {high(block), low(block)}, data,
                        {"error.Write_PEE_Error!", "error.Write_PEE_Error,Target_Board_No_Ack!"},
                        status);
}

int USB_WriteXRAM(int index, unsigned char address, const unsigned char* data,
                  unsigned short length, char* status)
{
    return writeCommand(index, 0xA4, length, countOf(length), {address}, data,
                        {"error.Write_DEE_Error", "error.Write_DEE_Error,Target_Board_No_Ack!"},
                        status);
}

int USB_WriteNVR(int index, unsigned char address, const unsigned char* data,
                 unsigned short length, char* status)
{
    return writeCommand(index, 0xAC, length, countOf(length), {address}, data,
                        {"error.Write_NVR_Error", "error.Write_NVR_Error,Target_Board_No_Ack!"},
                        status);
}

// Because the count is the length itself, any length above 1024, with or without bit 15, is
// refused without sending.
int USB_WriteEEoption(int index, unsigned short address, const unsigned char* data,
                      unsigned short length, char* status)
{
    // The option area's length is a plain 16-bit count without the flag bit.
    return writeCommand(index, 0xB0, length, length, {high(address), low(address)}, data,
                        {"error.Write_EEoption_Error", "error.Write_EEoption_Error:Target_Board_No_Ack"},
                        status);
}

int USB_PageWriteNVR(int index, unsigned char address, const unsigned char* data,
                     unsigned short length, char* status)
{
    return writeCommand(index, 0xBA, length, countOf(length), {address}, data,
                        {"error.PageWriteNVR_Error", "error.PageWriteNVR_Error:Target_Board_No_Ack"},
                        status);
}

int USB_PageWriteDEE(int index, unsigned char page, const unsigned char* data,
                     unsigned short length, char* status)
{
    return writeCommand(index, 0xB5, length, countOf(length), {page}, data,
                        {"error.Write_DEE_Error!", "error.Write_DEE_Error:Target_Board_No_Ack"},
                        status);
}

int USB_ByteWritePEE(int index, unsigned char address, const unsigned char* data,
                     unsigned short length, char* status)
{
    return writeCommand(index, 0xB6, length, countOf(length), {address}, data,
                        {"error.ByteWritePEE_Error", "error.ByteWritePEE_Error:Target_Board_No_Ack"},
                        status);
}

// ---- Fills and checks -------------------------------------------------------------------------

int USB_WriteAllPmem(int index, unsigned char value, int flag, char* status)
{
    // Fill frames are the code, the flag byte G, a body length of 1 and the fill value. Only this
    // fill replaces a failed exchange's text; the even, odd, RAM and diagonal fills pass null and
    // keep the exchange's own.
    return acknowledgedCommand(index, Frame(0xA6).byte(fillFlag(flag)).byte(0x01).byte(value),
                               {"error.Write_All_Pmem_Error", text::kTargetNoAck}, status);
}

int USB_WriteEvenPmem(int index, unsigned char value, int flag, char* status)
{
    return acknowledgedCommand(index, Frame(0xA7).byte(fillFlag(flag)).byte(0x01).byte(value),
                               {nullptr, text::kTargetNoAck}, status);
}

int USB_WriteOddPmem(int index, unsigned char value, int flag, char* status)
{
    return acknowledgedCommand(index, Frame(0xA8).byte(fillFlag(flag)).byte(0x01).byte(value),
                               {nullptr, text::kTargetNoAck}, status);
}

int USB_WriteAllRam(int index, unsigned char value, char* status)
{
    // The RAM fill has no flag byte: 0x0001 goes out as 0x00 0x01, the same shape as a fill with
    // its flag clear.
    return acknowledgedCommand(index, Frame(0xA9).word(0x0001).byte(value),
                               {nullptr, text::kTargetNoAck}, status);
}

int USB_WriteDiagonalPmem(int index, unsigned char variant, int flag, char* status)
{
    // Variant 0 picks 0xAA and any other value picks 0xAB. The frame ends with a zero length and
    // no value, and the reply gets the longer 4000 ms timeout.
    return acknowledgedCommand(index, Frame(variant == 0 ? 0xAA : 0xAB).byte(fillFlag(flag)).byte(0x00),
                               {nullptr, text::kTargetNoAck}, status, kDiagonalTimeoutMs);
}

int USB_CheckSRAM(int index, unsigned char value, char* status)
{
    // Sends the value the SRAM is checked against. As with the fills, success is a 4-byte reply
    // with 1 in byte 3.
    return acknowledgedCommand(index, Frame(0xAE).word(0x0001).byte(value),
                               {"error.Check_SRAM_Error", "error.Check_SRAM_Error:Target_Board_No_Ack"},
                               status);
}

} // extern "C"
