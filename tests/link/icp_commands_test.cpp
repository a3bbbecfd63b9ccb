// The in-circuit programming commands: the exact frame each sends, the reply it waits for and
// how it judges the reply.
#include "link_fixture.h"

#include "link/src/transport.h"

#include <functional>
#include <map>
#include <numeric>

namespace kfp::test {
namespace {

using Call = std::function<int(char* status)>;

// Counts up from 0x30, so the first bytes are 0x30, 0x31 and so on. The table relies on this:
// WriteNVR of one byte ends in 0x30, and WriteEEoption of two ends in 0x30 0x31.
Bytes data(std::size_t size)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), 0x30);
    return bytes;
}

// Takes head by value and appends tail, so the header literals in the table can be joined to
// payloads without changing the caller's bytes.
Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Destination of every read case. 1024 bytes covers the largest read in the table, ReadXRAM's 512.
unsigned char g_buffer[1024];
// Source of every write case. 1024 bytes is also the largest WriteCode length the tests accept,
// and WriteCode 1024 sends it all.
const Bytes g_data = data(1024);

// One command as the programmer sees it. The name is also the key FailureTexts uses to find the
// call and its frame again.
struct FrameCase {
    const char* name;
    Call call;
    // Every byte the call must send, as one frame: the code, two bytes holding the body length
    // (with the top bit set by a flag), then the body.
    Bytes frame;
    std::size_t expected;    // reply length read; 0 for send-only
    std::uint32_t timeoutMs; // input timeout used
};

const std::vector<FrameCase>& frameCases()
{
    // Length fields are big-endian. Bit 15 of a 16-bit length argument moves into byte 1: ReadCode
    // with 0x8040 sends 0x80 there and asks for 0x40 = 64 bytes, so the reply is 3 + 64 = 67.
    // WriteCode of 1024 puts its body length 2 + 1024 = 0x0402 in bytes 1 and 2. WriteAllPmem sets
    // the bit only for flag 1. WriteDiagonalPmem's second argument picks code 0xAA for 0 and 0xAB
    // for 7.
    static const std::vector<FrameCase> cases = {
        {"EnterICP", [](char* s) { return USB_EnterICP(0, s); }, {0xA0, 0x00, 0x00}, 0, 2000},
        {"ExitICP", [](char* s) { return USB_ExitICP(0, s); }, {0xA3, 0x00, 0x00}, 0, 2000},
        {"EnterICD", [](char* s) { return USB_EnterICD(0, s); }, {0xAF, 0x00, 0x00}, 0, 2000},
        {"Check_OS", [](char* s) { int m; return Check_OS(0, &m, s); }, {0x80, 0x00, 0x00}, 4, 2000},
        {"ReadCode", [](char* s) { return USB_ReadCode(0, 0x0102, g_buffer, 64, s); },
         {0xA2, 0x00, 0x04, 0x01, 0x02, 0x00, 0x40}, 67, 2000},
        {"ReadCode flag", [](char* s) { return USB_ReadCode(0, 0x0102, g_buffer, 0x8040, s); },
         {0xA2, 0x80, 0x04, 0x01, 0x02, 0x00, 0x40}, 67, 2000},
        {"ReadXRAM", [](char* s) { return USB_ReadXRAM(0, 0x00, g_buffer, 512, s); },
         {0xA5, 0x00, 0x03, 0x00, 0x02, 0x00}, 515, 2000},
        {"ReadNVR", [](char* s) { return USB_ReadNVR(0, 0x08, g_buffer, 7, s); },
         {0xAD, 0x00, 0x03, 0x08, 0x00, 0x07}, 10, 2000},
        {"ReadNVR flag", [](char* s) { return USB_ReadNVR(0, 0x08, g_buffer, 0x8007, s); },
         {0xAD, 0x80, 0x03, 0x08, 0x00, 0x07}, 10, 2000},
        {"ReadEEoption", [](char* s) { return USB_ReadEEoption(0, 0x10, g_buffer, 0x20, s); },
         {0xB1, 0x00, 0x03, 0x10, 0x00, 0x20}, 35, 2000},
        {"PageReadNVR", [](char* s) { return USB_PageReadNVR(0, 0x40, g_buffer, 32, s); },
         {0xB9, 0x00, 0x03, 0x40, 0x00, 0x20}, 35, 2000},
        {"PageReadDEE", [](char* s) { return USB_PageReadDEE(0, 0x05, g_buffer, 0x8020, s); },
         {0xB8, 0x80, 0x03, 0x05, 0x00, 0x20}, 35, 2000},
        {"ByteReadPEE", [](char* s) { return USB_ByteReadPEE(0, 0x7F, g_buffer, 1, s); },
         {0xB7, 0x00, 0x03, 0x7F, 0x00, 0x01}, 4, 2000},
        {"WriteCode", [](char* s) { return USB_WriteCode(0, 3, g_data.data(), 64, s); },
         concat({0xA1, 0x00, 0x42, 0x00, 0x03}, data(64)), 4, 2000},
        {"WriteCode flag", [](char* s) { return USB_WriteCode(0, 3, g_data.data(), 0x8040, s); },
         concat({0xA1, 0x80, 0x42, 0x00, 0x03}, data(64)), 4, 2000},
        {"WriteCode 1024", [](char* s) { return USB_WriteCode(0, 0x10, g_data.data(), 1024, s); },
         concat({0xA1, 0x04, 0x02, 0x00, 0x10}, data(1024)), 4, 2000},
        {"WriteXRAM", [](char* s) { return USB_WriteXRAM(0, 0x20, g_data.data(), 3, s); },
         concat({0xA4, 0x00, 0x04, 0x20}, data(3)), 4, 2000},
        {"WriteNVR", [](char* s) { return USB_WriteNVR(0, 0x60, g_data.data(), 1, s); },
         {0xAC, 0x00, 0x02, 0x60, 0x30}, 4, 2000},
        {"WriteEEoption", [](char* s) { return USB_WriteEEoption(0, 0x1234, g_data.data(), 2, s); },
         {0xB0, 0x00, 0x04, 0x12, 0x34, 0x30, 0x31}, 4, 2000},
        {"PageWriteNVR", [](char* s) { return USB_PageWriteNVR(0, 0x80, g_data.data(), 4, s); },
         concat({0xBA, 0x00, 0x05, 0x80}, data(4)), 4, 2000},
        {"PageWriteDEE", [](char* s) { return USB_PageWriteDEE(0, 0x07, g_data.data(), 32, s); },
         concat({0xB5, 0x00, 0x21, 0x07}, data(32)), 4, 2000},
        {"ByteWritePEE", [](char* s) { return USB_ByteWritePEE(0, 0x11, g_data.data(), 2, s); },
         {0xB6, 0x00, 0x03, 0x11, 0x30, 0x31}, 4, 2000},
        {"WriteAllPmem flag 1", [](char* s) { return USB_WriteAllPmem(0, 0xFF, 1, s); },
         {0xA6, 0x80, 0x01, 0xFF}, 4, 2000},
        {"WriteAllPmem flag 2", [](char* s) { return USB_WriteAllPmem(0, 0x5A, 2, s); },
         {0xA6, 0x00, 0x01, 0x5A}, 4, 2000},
        {"WriteAllPmem flag 0", [](char* s) { return USB_WriteAllPmem(0, 0xFF, 0, s); },
         {0xA6, 0x00, 0x01, 0xFF}, 4, 2000},
        {"WriteEvenPmem", [](char* s) { return USB_WriteEvenPmem(0, 0x55, 1, s); },
         {0xA7, 0x80, 0x01, 0x55}, 4, 2000},
        {"WriteOddPmem", [](char* s) { return USB_WriteOddPmem(0, 0xAA, 0, s); },
         {0xA8, 0x00, 0x01, 0xAA}, 4, 2000},
        {"WriteAllRam", [](char* s) { return USB_WriteAllRam(0, 0x00, s); },
         {0xA9, 0x00, 0x01, 0x00}, 4, 2000},
        {"WriteDiagonalPmem 0", [](char* s) { return USB_WriteDiagonalPmem(0, 0, 1, s); },
         {0xAA, 0x80, 0x00}, 4, 4000},
        {"WriteDiagonalPmem 1", [](char* s) { return USB_WriteDiagonalPmem(0, 7, 0, s); },
         {0xAB, 0x00, 0x00}, 4, 4000},
        {"CheckSRAM", [](char* s) { return USB_CheckSRAM(0, 0x04, s); },
         {0xAE, 0x00, 0x01, 0x04}, 4, 2000},
    };
    return cases;
}

using IcpCommandsTest = LinkTest;

// All cases share one connection, so each case first forgets the frames of the case before it.
// Every failing check names its case through c.name.
TEST_F(IcpCommandsTest, SendsExactFramesAndWaitsForTheirReplies)
{
    connect();
    for (const FrameCase& c : frameCases()) {
        device().forget();
        // A successful reply of exactly the expected length: echo, ack/mode byte 1, data.
        if (c.expected > 0) {
            Bytes reply(c.expected, 0x01);
            reply[0] = c.frame[0];
            device().answer(reply);
        }
        // status is the fixture's buffer. The call must return 1 and report text beginning with
        // ok, whatever it appends after that.
        ASSERT_EQ(c.call(status), 1) << c.name << ": " << status;
        EXPECT_EQ(std::string(status).substr(0, 2), "ok") << c.name;
        // Exactly one frame, equal byte for byte, so a command that sends extra frames or splits
        // its frame fails here.
        EXPECT_EQ(device().frames(), std::vector<Bytes>{c.frame}) << c.name;
        // The frame must be spread over as many output reports as the transport's reportsFor
        // computes for its length, for example two for WriteCode's 69-byte frame.
        EXPECT_EQ(device().outputReports().size(), link::reportsFor(c.frame.size())) << c.name;
        // Send-only cases read nothing back, so their input time-out is not checked.
        // WriteDiagonalPmem must wait 4000 ms and every other case 2000.
        if (c.expected > 0) {
            std::uint32_t input = 0;
            HidDevice_GetTimeouts(link::slotHandle(0), &input, nullptr);
            EXPECT_EQ(input, c.timeoutMs) << c.name;
        }
    }
}

// The frame is 5 header bytes plus 64 data bytes, 69 in all. Byte 1 of each output report counts
// the frame bytes it carries: 59 in the first report and the remaining 10 in the second.
TEST_F(IcpCommandsTest, WriteCodeOf64BytesTakesTwoReports)
{
    connect();
    // The echoed code with acknowledge 1 in byte 3, which is the reply a write waits for.
    device().answer({0xA1, 0, 0, 1});
    ASSERT_EQ(USB_WriteCode(0, 3, g_data.data(), 64, status), 1);
    const auto reports = device().outputReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0][1], 59);
    EXPECT_EQ(reports[1][1], 10);
}

// Every command's own texts when the exchange fails (here: no answer in time) and when the
// target does not acknowledge.
TEST_F(IcpCommandsTest, FailureTexts)
{
    connect();
    // The exchange's time-out text. The Pmem, RAM and diagonal writes pass it on unchanged instead
    // of a text of their own.
    const char* const timeout = "error.read data from usb fail\xA3\xAC" "overtime!";
    // noAck is null for Check_OS, which gets no acknowledge test here.
    struct Case {
        const char* command;
        const char* exchangeFailed;
        const char* noAck;
    };
    const std::vector<Case> cases = {
        {"Check_OS", "error.ICD_Check_OS!", nullptr},
        {"ReadCode", "error.Read_Code_Error", "error.Target_Board_No_Ack!"},
        {"ReadXRAM", "error.Read_XRAM_Error", "error.Target_Board_No_Ack"},
        {"ReadNVR", "error.Read_NVR_Error", "error.Read_NVR_Error:Target_Board_No_Ack"},
        {"ReadEEoption", "error.Read_EEoption_error", "error.Target_Board_No_Ack!"},
        {"PageReadNVR", "error.PageReadNVR_Error", "error.PageReadNVR_Error:Target_Board_No_Ack"},
        {"PageReadDEE", "error.Page_Read_DEE_Error", "error.Page_Read_DEE_Error:Target_Board_No_Ack"},
        {"ByteReadPEE", "error.ByteReadPEE_error", "error.Target_Board_No_Ack!"},
        {"WriteCode", "error.Write_PEE_Error!", "error.Write_PEE_Error,Target_Board_No_Ack!"},
        {"WriteXRAM", "error.Write_DEE_Error", "error.Write_DEE_Error,Target_Board_No_Ack!"},
        {"WriteNVR", "error.Write_NVR_Error", "error.Write_NVR_Error,Target_Board_No_Ack!"},
        {"WriteEEoption", "error.Write_EEoption_Error", "error.Write_EEoption_Error:Target_Board_No_Ack"},
        {"PageWriteNVR", "error.PageWriteNVR_Error", "error.PageWriteNVR_Error:Target_Board_No_Ack"},
        {"PageWriteDEE", "error.Write_DEE_Error!", "error.Write_DEE_Error:Target_Board_No_Ack"},
        {"ByteWritePEE", "error.ByteWritePEE_Error", "error.ByteWritePEE_Error:Target_Board_No_Ack"},
        {"WriteAllPmem flag 0", "error.Write_All_Pmem_Error", "error.Target_Board_No_Ack!"},
        {"WriteEvenPmem", timeout, "error.Target_Board_No_Ack!"},
        {"WriteOddPmem", timeout, "error.Target_Board_No_Ack!"},
        {"WriteAllRam", timeout, "error.Target_Board_No_Ack!"},
        {"WriteDiagonalPmem 0", timeout, "error.Target_Board_No_Ack!"},
        {"CheckSRAM", "error.Check_SRAM_Error", "error.Check_SRAM_Error:Target_Board_No_Ack"},
    };
    for (const Case& c : cases) {
        // Calls and frames come from frameCases by name, so both tables must use the same names.
        // The assertion catches a name that is missing from frameCases.
        const auto it = std::find_if(frameCases().begin(), frameCases().end(),
                                     [&](const FrameCase& f) { return std::string(f.name) == c.command; });
        ASSERT_NE(it, frameCases().end()) << c.command;

        // With nothing answered, the read waits out the 50 ms cap the fixture sets. The call must
        // then fail with its exchange text.
        device().answerNothing();
        EXPECT_EQ(it->call(status), 0) << c.command;
        EXPECT_EQ(statusText(), c.exchangeFailed) << c.command;

        if (!c.noAck)
            continue;
        // Reads refuse with their no-ack code in byte 0; writes with acknowledge byte 0 or 2.
        const bool isRead = it->expected > 4 || std::string(c.command) == "ByteReadPEE";
        // Both values are tried to show that anything but 1 is a refusal. For reads the ack value
        // goes unused, so the same reply is sent twice.
        for (const std::uint8_t ack : {std::uint8_t{0}, std::uint8_t{2}}) {
            Bytes reply(it->expected, 0x00);
            if (isRead) {
                // Maps each read's command code to the reply code that means no acknowledge.
                // ReadXRAM and ReadNVR share 0xB5. at() throws for a code that is not listed.
                static const std::map<std::uint8_t, std::uint8_t> noAckCode = {
                    {0xA2, 0xB2}, {0xA5, 0xB5}, {0xAD, 0xB5}, {0xB1, 0xC1},
                    {0xB9, 0xC9}, {0xB8, 0xC8}, {0xB7, 0xC7}};
                reply[0] = noAckCode.at(it->frame[0]);
            } else {
                // Writes echo their code and put the acknowledge in byte 3, with zeros elsewhere.
                reply[0] = it->frame[0];
                reply[3] = ack;
            }
            device().answer(reply);
            EXPECT_EQ(it->call(status), 0) << c.command;
            EXPECT_EQ(statusText(), c.noAck) << c.command;
        }
    }
}

TEST_F(IcpCommandsTest, ReadsCopyTheDataAndLeaveTheBufferAloneOnFailure)
{
    connect();
    // Four bytes longer than the 64-byte read and filled with 0xEE, so any byte the link writes,
    // in range or past it, shows.
    unsigned char buffer[68];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);

    // No-ack: nothing copied.
    device().answer(concat({0xB2, 0x00, 0x00}, Bytes(64, 0x11)));
    // 0xB2 is ReadCode's no-ack code, the one 0xA2 maps to in FailureTexts. The call fails and
    // buffer[0] keeps 0xEE.
    EXPECT_EQ(USB_ReadCode(0, 0, buffer, 64, status), 0);
    EXPECT_EQ(buffer[0], 0xEE);

    // Any reply code other than the no-ack one is accepted: exactly L bytes from byte 3.
    device().answer(concat({0x00, 0xFF, 0xFF}, data(64)));
    EXPECT_EQ(USB_ReadCode(0, 0, buffer, 64, status), 1);
    EXPECT_EQ(Bytes(buffer, buffer + 64), data(64));
    EXPECT_EQ(buffer[64], 0xEE) << "nothing written beyond the length";

    // The NVR read's no-ack code is 0xB5; its own "reply" code 0xBD is plain data.
    device().answer(concat({0xBD, 0x00, 0x00}, {0x78, 0x56}));
    EXPECT_EQ(USB_ReadNVR(0, 8, buffer, 2, status), 1) << status;
    EXPECT_EQ(buffer[0], 0x78);
    // 0xB5 in byte 0 is a refusal even though data bytes follow it.
    device().answer(concat({0xB5, 0x00, 0x00}, {0x00, 0x00}));
    EXPECT_EQ(USB_ReadNVR(0, 8, buffer, 2, status), 0);
    EXPECT_STREQ(status, "error.Read_NVR_Error:Target_Board_No_Ack");
}

// A reply shorter than the data asked for would otherwise deliver zeros as if read from the chip.
TEST_F(IcpCommandsTest, ShortReadReplyFailsInsteadOfDeliveringZeros)
{
    connect();
    unsigned char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    // An NVR read of 8 bytes wants a 3 + 8 = 11-byte reply. A 5-byte reply must fail with the
    // exchange text rather than the no-ack text, and copy nothing.
    device().answer({0xAD, 0x00, 0x00, 0x12, 0x34}); // two of the eight bytes asked for
    EXPECT_EQ(USB_ReadNVR(0, 0x20, buffer, 8, status), 0);
    EXPECT_STREQ(status, "error.Read_NVR_Error");
    EXPECT_EQ(buffer[0], 0xEE);
}

// A read in one piece of more than ten reports' worth gets them all (here 35 reports, within
// the 64 a handle keeps while the reply arrives before anyone reads it).
TEST_F(IcpCommandsTest, LongReadsAreNotCutShort)
{
    connect();
    const Bytes dee = data(2048);
    // The data must come back whole and in order, so a report that is lost or out of order shows
    // as a mismatch.
    device().answer(concat({0xA5, 0x00, 0x00}, dee));
    std::vector<unsigned char> buffer(2048);
    ASSERT_EQ(USB_ReadXRAM(0, 0, buffer.data(), 2048, status), 1) << status;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), dee);
}

// Lengths are checked before anything is sent. WriteCode refuses 1025, and also 0x8401, whose flag
// bit leaves 0x401 = 1025. Each refusal uses the same text as that command's exchange failure in
// FailureTexts.
TEST_F(IcpCommandsTest, WritesTooLongForAFrameAreRefusedUnsent)
{
    connect();
    const Bytes big = data(2048);
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"WriteCode 1025", [&] { return USB_WriteCode(0, 0, big.data(), 1025, status); }, "error.Write_PEE_Error!"},
        {"WriteCode 0x8401", [&] { return USB_WriteCode(0, 0, big.data(), 0x8401, status); }, "error.Write_PEE_Error!"},
        {"WriteCode 0xFFFF", [&] { return USB_WriteCode(0, 0, big.data(), 0xFFFF, status); }, "error.Write_PEE_Error!"},
        {"WriteNVR 2048", [&] { return USB_WriteNVR(0, 0, big.data(), 2048, status); }, "error.Write_NVR_Error"},
        {"WriteEEoption 0x8000", [&] { return USB_WriteEEoption(0, 0, big.data(), 0x8000, status); }, "error.Write_EEoption_Error"},
        {"PageWriteDEE 1500", [&] { return USB_PageWriteDEE(0, 0, big.data(), 1500, status); }, "error.Write_DEE_Error!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_STREQ(status, c.text) << c.name;
    }
    // Checked once after all the cases: none of the refused writes produced an output report.
    EXPECT_TRUE(device().outputReports().empty());
}

TEST_F(IcpCommandsTest, CheckOsReportsTheMode)
{
    connect();
    int mode = -1;
    // The mode is reply byte 3. Mode 2 gives plain ok, while mode 1 adds NORMAL_OS to the text.
    device().answer({0x80, 0, 0, 2});
    EXPECT_EQ(Check_OS(0, &mode, status), 1);
    EXPECT_STREQ(status, "ok");
    EXPECT_EQ(mode, 2);

    device().answer({0x80, 0, 0, 1});
    EXPECT_EQ(Check_OS(0, &mode, status), 1);
    EXPECT_STREQ(status, "ok NORMAL_OS");
    EXPECT_EQ(mode, 1);

    device().answer({0x80, 0, 0, 0xFE});
    EXPECT_EQ(Check_OS(0, &mode, status), 1);
    EXPECT_EQ(mode, 0xFE) << "the byte widened, not sign-extended";
}

TEST_F(IcpCommandsTest, SendOnlyCommandsFailOnlyWhenTheReportIsRefused)
{
    connect();
    // Each refuseOutputReport(1) refuses a single report, and a send-only command fails only then.
    // EnterICD reports its failure with EnterICP's text.
    device().refuseOutputReport(1);
    EXPECT_EQ(USB_EnterICP(0, status), 0);
    EXPECT_STREQ(status, "error.Enter_ICP_Error!");
    device().refuseOutputReport(1);
    EXPECT_EQ(USB_ExitICP(0, status), 0);
    EXPECT_STREQ(status, "error.Exit_ICP_Error!");
    device().refuseOutputReport(1);
    EXPECT_EQ(USB_EnterICD(0, status), 0);
    EXPECT_STREQ(status, "error.Enter_ICP_Error!");
    // No refusal is scripted now, so the same command goes through.
    EXPECT_EQ(USB_EnterICP(0, status), 1);
    EXPECT_STREQ(status, "ok");
}

} // namespace
} // namespace kfp::test
