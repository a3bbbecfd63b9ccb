// The debugging commands: the exact frames, the replies they wait for, chunking of program memory,
// error values and status texts.
#include "link_fixture.h"

#include "link/src/transport.h"

#include <functional>

namespace kfp::test {
namespace {

using Call = std::function<int(char* status)>;

// The read commands in the table write into this shared buffer. It holds 4096 bytes, which is
// enough for the largest read in the table (256) and for every read in the other tests.
unsigned char g_buffer[4096];
unsigned char g_byte;
// The data starts at 0x40, which is why the write frames in the table carry 0x40, 0x41, 0x42 after
// their headers.
const Bytes g_data = ascending(4096, 0x40);

struct IcdCase {
    const char* name;
    // Runs one command on programmer 0 and returns its result: 1 on success, 0 on failure.
    Call call;
    // The single frame the command must send, compared byte for byte with what the device
    // recorded.
    Bytes frame;
    std::size_t expected; // reply length read
    // The status text the command must leave after the reply built in
    // SendsExactFramesAndJudgesTheReplies.
    const char* okText;
    const char* failedText; // when the programmer does not answer
};

const std::vector<IcdCase>& icdCases()
{
    // Read frames carry the address and then the count. With ReadSFR of 128 at 0x80, the frame
    // ends 0x80 0x80 and the reply read is 3 + 128 = 131 bytes. A count of 256 goes out as 0x00
    // and reads 259. ReadDEE sends its 16-bit address and count high byte first, so 0x1234 and
    // 0x0100 become 12 34 01 00. The DEE and PEE writes read 5 bytes: the 3 header bytes plus the
    // two-byte error value.
    static const std::vector<IcdCase> cases = {
        {"ReadSFR",
         [](char* s) { return ICD_ReadSFR(0, 0x80, g_buffer, 128, s); },
         {0x32, 0x00, 0x02, 0x80, 0x80},
         131,
         "ok",
         "error.ICD_ReadSFR_error"},
        {"ReadSFR 256",
         [](char* s) { return ICD_ReadSFR(0, 0x00, g_buffer, 256, s); },
         {0x32, 0x00, 0x02, 0x00, 0x00},
         259,
         "ok",
         "error.ICD_ReadSFR_error"},
        {"WriteSFR",
         [](char* s) { return ICD_WriteSFR(0, 0xE0, g_data.data(), 2, s); },
         {0x33, 0x00, 0x03, 0xE0, 0x40, 0x41},
         3,
         "ok",
         "error.ICD_WriteSFR_Error"},
        {"ReadRAM",
         [](char* s) { return ICD_ReadRAM(0, 0x10, g_buffer, 8, s); },
         {0x34, 0x00, 0x02, 0x10, 0x08},
         11,
         "ok",
         "error.ICD_ReadRAM_error"},
        {"WriteRAM",
         [](char* s) { return ICD_WriteRAM(0, 0x30, g_data.data(), 3, s); },
         {0x35, 0x00, 0x04, 0x30, 0x40, 0x41, 0x42},
         3,
         "ok",
         "error.ICD_WriteRAM_Error"},
        {"Reset_Emulator",
         [](char* s) { return ICD_Reset_Emulator(0, s); },
         {0x3A, 0x00, 0x00},
         3,
         "ok",
         "error.ICD_Reset_Emulator!"},
        {"Init_Emulator",
         [](char* s) { return ICD_Init_Emulator(0, s); },
         {0x3B, 0x00, 0x00},
         3,
         "ok",
         "error.ICD_Init_Emulator!"},
        {"Stop_Emulator",
         [](char* s) { return ICD_Stop_Emulator(0, s); },
         {0x3C, 0x00, 0x00},
         3,
         "ok",
         "error.ICD_Stop_Emulator!"},
        {"Step_Emulator",
         [](char* s) { return ICD_Step_Emulator(0, s); },
         {0x3F, 0x00, 0x00},
         3,
         "ok",
         "error.ICD_Step_Emulator!"},
        {"Run_Emulator",
         [](char* s) { return ICD_Run_Emulator(0, s); },
         {0x40, 0x00, 0x00},
         3,
         "ok",
         "error.ICD_Run_Emulator!"},
        {"Get_Emulator_Status",
         [](char* s) { return ICD_Get_Emulator_Status(0, &g_byte, s); },
         {0x42, 0x00, 0x00},
         4,
         "ok",
         "error.ICD_Stop_Emulator!"},
        {"ReadPC",
         [](char* s) { return ICD_ReadPC(0, g_buffer, s); },
         {0x60, 0x00, 0x00},
         5,
         "ok",
         "error.ICD_ReadPC_error"},
        {"ReadDEE",
         [](char* s) { return ICD_ReadDEE(0, 0x1234, g_buffer, 0x0100, s); },
         {0x66, 0x00, 0x04, 0x12, 0x34, 0x01, 0x00},
         259,
         "ok",
         "error.ICD_ReadDEE_error"},
        {"WriteDEE",
         [](char* s) { return ICD_WriteDEE(0, 0x0010, g_data.data(), 2, s); },
         {0x67, 0x00, 0x04, 0x00, 0x10, 0x40, 0x41},
         5,
         "ok",
         "error.ICD_WriteDEE_Error_value=0"},
        {"ReadPEE",
         [](char* s) { return ICD_ReadPEE(0, 0x0100, g_buffer, 16, s); },
         {0x68, 0x00, 0x04, 0x01, 0x00, 0x00, 0x10},
         19,
         "ok",
         "error.ICD_ReadPEE_Error"},
        {"WritePEE",
         [](char* s) { return ICD_WritePEE(0, 0x0200, g_data.data(), 3, s); },
         {0x69, 0x00, 0x05, 0x02, 0x00, 0x40, 0x41, 0x42},
         5,
         "ok",
         "error.ICD_WritePEE_Error"},
        {"SetClrHWBp",
         [](char* s) { return ICD_SetClrHWBp(0, 0x1234, 0x1236, 0x55, 0xFF, 0x11, s); },
         {0x6E, 0x00, 0x07, 0x12, 0x34, 0x12, 0x36, 0x55, 0xFF, 0x11},
         3,
         "ok",
         "error.ICD_SetClrHWBp_Error"},
        {"Run_instr",
         [](char* s) {
             // The three instruction bytes go into the frame right after the header, followed by
             // the two further arguments 0x01 and 0x02.
             const unsigned char instruction[3] = {0x74, 0x5A, 0x00};
             return ICD_Run_instr(0, instruction, 0x01, 0x02, s);
         },
         {0x70, 0x00, 0x05, 0x74, 0x5A, 0x00, 0x01, 0x02},
         3,
         "ok Run_Instr_Success",
         "error.ICD_Run_Instr_Error"},
        {"Polling_nr",
         [](char* s) { return ICD_Polling_nr(0, 0xAB, 0xCD, s); },
         {0x71, 0x00, 0x02, 0xAB, 0xCD},
         3,
         "ok Polling_Nr_Success",
         "error.ICD_Polling_Nr_Error"},
        {"Check_OS",
         [](char* s) { return ICD_Check_OS(0, s); },
         {0x80, 0x00, 0x00},
         4,
         "ok NORMAL_OS",
         "error.ICD_Check_OS!"},
    };
    // The table is built once; because its lambdas use only globals, it can outlive any single
    // test.
    return cases;
}

using IcdCommandsTest = LinkTest;

TEST_F(IcdCommandsTest, SendsExactFramesAndJudgesTheReplies)
{
    connect();
    for (const IcdCase& c : icdCases()) {
        // Clears what the device recorded, so the frame check below sees only this command's
        // frame.
        device().forget();
        // The reply has the full expected length, filled with 0x01, and its first byte echoes the
        // command byte, which the RAM commands require (see ReadsCopyTheirDataAndReportValues).
        Bytes reply(c.expected, 0x01);
        reply[0] = c.frame[0];
        // For WriteDEE (0x67) and WritePEE (0x69), bytes 3 and 4 are the error value. The 0x01
        // fill would read as 0x0101, which those commands treat as a refused write.
        if (c.expected >= 5 && (c.frame[0] == 0x67 || c.frame[0] == 0x69))
            reply[3] = reply[4] = 0; // error value 0: written
        device().answer(reply);
        ASSERT_EQ(c.call(status), 1) << c.name << ": " << status;
        EXPECT_STREQ(status, c.okText) << c.name;
        EXPECT_EQ(device().frames(), std::vector<Bytes>{c.frame}) << c.name;
        std::uint32_t input = 0;
        // Every ICD command must leave the handle's input timeout at 2000.
        HidDevice_GetTimeouts(link::slotHandle(0), &input, nullptr);
        EXPECT_EQ(input, 2000u) << c.name;

        // Without an answer every command reports its own text (or keeps the exchange's).
        device().answerNothing();
        // Nothing is queued, so the exchange fails and the command must put its own failure text
        // into status.
        EXPECT_EQ(c.call(status), 0) << c.name;
        EXPECT_STREQ(status, c.failedText) << c.name;
    }
}

TEST_F(IcdCommandsTest, ReadsCopyTheirDataAndReportValues)
{
    connect();
    std::fill(std::begin(g_buffer), std::end(g_buffer), 0xEE);

    // The reply header echoes 0x32 and gives 0x80 = 128 data bytes, which are copied to the start
    // of the buffer.
    device().answer(joined({0x32, 0x00, 0x80}, ascending(128)));
    ASSERT_EQ(ICD_ReadSFR(0, 0x80, g_buffer, 128, status), 1) << status;
    EXPECT_EQ(Bytes(g_buffer, g_buffer + 128), ascending(128));
    EXPECT_EQ(g_buffer[128], 0xEE) << "nothing beyond the count";

    // The program counter: reply bytes 3 and 4, high byte first.
    device().answer({0x60, 0x00, 0x02, 0x80, 0x10});
    // Two zeroed bytes, which the reply's 0x80 and 0x10 must then fill in that order.
    unsigned char pc[2] = {};
    ASSERT_EQ(ICD_ReadPC(0, pc, status), 1);
    EXPECT_EQ(pc[0], 0x80);
    EXPECT_EQ(pc[1], 0x10);

    // The emulator status is reply byte 3.
    device().answer({0x42, 0x00, 0x01, 0x08});
    unsigned char emulator = 0;
    ASSERT_EQ(ICD_Get_Emulator_Status(0, &emulator, status), 1);
    EXPECT_EQ(emulator, 0x08);

    // ICD_ReadSFR and ICD_ReadDEE do not look at the echo; the RAM commands do.
    device().answer({0x00, 0x00, 0x00, 0x5A});
    ASSERT_EQ(ICD_ReadSFR(0, 0xE0, g_buffer, 1, status), 1);
    EXPECT_EQ(g_buffer[0], 0x5A);
    g_buffer[0] = 0xEE;
    // ReadRAM sends 0x34, so a reply starting 0x32 is refused.
    device().answer({0x32, 0x00, 0x01, 0x5A});
    EXPECT_EQ(ICD_ReadRAM(0, 0x00, g_buffer, 1, status), 0);
    EXPECT_STREQ(status, "error.ICD_ReadRAM_error");
    EXPECT_EQ(g_buffer[0], 0xEE) << "a refused read leaves the buffer alone";
    // WriteRAM sends 0x35, so a reply echoing 0x33 is refused.
    device().answer({0x33, 0x00, 0x00});
    EXPECT_EQ(ICD_WriteRAM(0, 0x00, g_data.data(), 1, status), 0);
    EXPECT_STREQ(status, "error.ICD_WriteRAM_Error");

    // Reply byte 3 is 0x02 here, where the table's reply had 0x01 and got "ok NORMAL_OS"; the
    // command still returns 1 but gives plain "ok".
    device().answer({0x80, 0x00, 0x01, 0x02});
    EXPECT_EQ(ICD_Check_OS(0, status), 1);
    EXPECT_STREQ(status, "ok") << "stand-alone firmware";
}

TEST_F(IcdCommandsTest, ProgramMemoryMovesInChunksOf1024)
{
    connect();
    // 1500 bytes from 0x0100: 1024 at 0x0100, then 476 at 0x0500.
    const Bytes image = ascending(1500, 7);
    // The reply header's length field 0x0400 = 1024 matches the first chunk.
    device().answer(joined({0x68, 0x04, 0x00}, Bytes(image.begin(), image.begin() + 1024)));
    // 0x01DC = 476, the remainder after the first chunk: 1500 - 1024.
    device().answer(joined({0x68, 0x01, 0xDC}, Bytes(image.begin() + 1024, image.end())));
    std::vector<unsigned char> buffer(1600, 0xEE);
    ASSERT_EQ(ICD_ReadPEE(0, 0x0100, buffer.data(), 1500, status), 1) << status;
    EXPECT_STREQ(status, "ok");
    const std::vector<Bytes> reads = {{0x68, 0x00, 0x04, 0x01, 0x00, 0x04, 0x00},
                                      {0x68, 0x00, 0x04, 0x05, 0x00, 0x01, 0xDC}};
    EXPECT_EQ(device().frames(), reads);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1500), image);
    // The sentinel at index 1500 shows that both chunks together wrote no more than 1500 bytes.
    EXPECT_EQ(buffer[1500], 0xEE);

    // A full write chunk is one 1029-byte frame.
    device().forget();
    device().answer({0x69, 0x00, 0x02, 0x00, 0x00});
    ASSERT_EQ(ICD_WritePEE(0, 0x2000, g_data.data(), 1024, status), 1) << status;
    ASSERT_EQ(device().frames().size(), 1u);
    const Bytes frame = device().frames()[0];
    // 1029 = 5 header bytes + 1024 data bytes. The length field 0x0402 = 1026 is that size minus
    // 3.
    EXPECT_EQ(frame.size(), 1029u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), (Bytes{0x69, 0x04, 0x02, 0x20, 0x00}));
    EXPECT_EQ(Bytes(frame.begin() + 5, frame.end()), Bytes(g_data.begin(), g_data.begin() + 1024));
    // 1029 bytes need ceil(1029 / 59) = 18 reports: 17 full ones and one carrying 26 bytes.
    EXPECT_EQ(device().outputReports().size(), 18u);

    // Chunk addresses wrap at 16 bits.
    device().forget();
    device().answer(joined({0x68, 0x04, 0x00}, Bytes(1024, 1)));
    device().answer(joined({0x68, 0x00, 0x10}, Bytes(16, 2)));
    // 1040 bytes from 0xFC00: 1024 at 0xFC00, then 16 at 0xFC00 + 0x0400, which wraps to 0x0000.
    ASSERT_EQ(ICD_ReadPEE(0, 0xFC00, buffer.data(), 1040, status), 1) << status;
    EXPECT_EQ(device().frames()[1], (Bytes{0x68, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10}));

    // Nothing to move: nothing sent.
    device().forget();
    // With a count of 0 no chunk is formed, so nothing is sent and the call still returns 1.
    EXPECT_EQ(ICD_ReadPEE(0, 0, buffer.data(), 0, status), 1);
    EXPECT_EQ(ICD_WritePEE(0, 0, g_data.data(), 0, status), 1);
    EXPECT_STREQ(status, "ok");
    EXPECT_TRUE(device().outputReports().empty());
}

TEST_F(IcdCommandsTest, RefusedWritesReportTheErrorValue)
{
    connect();
    // The second of three chunks is refused at 0x0BFF (value 0x0C00): the third is not sent.
    device().answer({0x69, 0x00, 0x02, 0x00, 0x00});
    device().answer({0x69, 0x00, 0x02, 0x0C, 0x00});
    // 2500 bytes would be chunks of 1024, 1024 and 452. The error value 0x0C00 = 3072 appears in
    // decimal in the text.
    EXPECT_EQ(ICD_WritePEE(0, 0x0000, g_data.data(), 2500, status), 0);
    EXPECT_STREQ(status, "error.ICD_WritePEE_Error_value=3072");
    const auto frames = device().frames();
    ASSERT_EQ(frames.size(), 2u);
    // The second chunk's address is 0x0000 + 1024 = 0x0400, and its length field 0x0402 again
    // means 1024 data bytes.
    EXPECT_EQ(Bytes(frames[1].begin(), frames[1].begin() + 5),
              (Bytes{0x69, 0x04, 0x02, 0x04, 0x00}));
    EXPECT_EQ(frames[1][5], g_data[1024]) << "the second chunk carries the data from offset 1024";

    device().answer({0x67, 0x00, 0x02, 0x00, 0x05});
    EXPECT_EQ(ICD_WriteDEE(0, 0x0004, g_data.data(), 4, status), 0);
    EXPECT_STREQ(status, "error.ICD_WriteDEE_Error_value=5");

    // A reply without the error value cannot confirm the write.
    device().answer({0x69, 0x00, 0x00});
    EXPECT_EQ(ICD_WritePEE(0, 0, g_data.data(), 4, status), 0);
    EXPECT_STREQ(status, "error.ICD_WritePEE_Error");
    device().answer({0x67, 0x00, 0x00});
    EXPECT_EQ(ICD_WriteDEE(0, 0, g_data.data(), 4, status), 0);
    // WriteDEE keeps the "value=0" form even when the reply has no error value.
    EXPECT_STREQ(status, "error.ICD_WriteDEE_Error_value=0");
}

TEST_F(IcdCommandsTest, BadArgumentsAreRefusedUnsent)
{
    connect();
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* text;
    };
    // The limits these cases probe: DEE transfers above 1024 bytes, SFR reads above 256, a
    // 300-byte RAM read, a 2048-byte SFR write, and null buffers or instruction pointers.
    const std::vector<Case> cases = {
        {"ReadDEE of 1025", [&] { return ICD_ReadDEE(0, 0, g_buffer, 1025, status); },
         "error.ICD_ReadDEE_error"},
        {"WriteDEE of 1025", [&] { return ICD_WriteDEE(0, 0, g_data.data(), 1025, status); },
         "error.ICD_WriteDEE_Error_value=0"},
        {"WriteSFR of 2048", [&] { return ICD_WriteSFR(0, 0x80, g_data.data(), 2048, status); },
         "error.ICD_WriteSFR_Error"},
        {"ReadPEE into null", [&] { return ICD_ReadPEE(0, 0, nullptr, 16, status); },
         "error.ICD_ReadPEE_Error"},
        {"WritePEE from null", [&] { return ICD_WritePEE(0, 0, nullptr, 16, status); },
         "error.ICD_WritePEE_Error"},
        {"ReadRAM into null", [&] { return ICD_ReadRAM(0, 0, nullptr, 16, status); },
         "error.ICD_ReadRAM_error"},
        {"ReadSFR of 257", [&] { return ICD_ReadSFR(0, 0x80, g_buffer, 257, status); },
         "error.ICD_ReadSFR_error"},
        {"ReadRAM of 300", [&] { return ICD_ReadRAM(0, 0x00, g_buffer, 300, status); },
         "error.ICD_ReadRAM_error"},
        {"Run_instr without instruction", [&] { return ICD_Run_instr(0, nullptr, 0, 0, status); },
         "error.ICD_Run_Instr_Error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_STREQ(status, c.text) << c.name;
    }
    // A zero-byte read of an 8-bit space would be taken as a whole page by the programmer.
    EXPECT_EQ(ICD_ReadRAM(0, 0, g_buffer, 0, status), 1);
    EXPECT_EQ(ICD_ReadSFR(0, 0x80, g_buffer, 0, status), 1);
    EXPECT_TRUE(device().outputReports().empty());
}

// A short reply would hand zeros to the caller as chip contents.
TEST_F(IcdCommandsTest, ShortRepliesFail)
{
    connect();
    std::fill(std::begin(g_buffer), std::end(g_buffer), 0xEE);
    // ReadDEE of 8 bytes waits for 3 + 8 = 11 reply bytes. Only 5 arrive, so it fails and leaves
    // the buffer untouched.
    device().answer({0x66, 0x00, 0x02, 0x12, 0x34});
    EXPECT_EQ(ICD_ReadDEE(0, 0, g_buffer, 8, status), 0);
    EXPECT_STREQ(status, "error.ICD_ReadDEE_error");
    EXPECT_EQ(g_buffer[0], 0xEE);
    // ReadPC reads the counter from bytes 3 and 4, which this 3-byte reply lacks.
    device().answer({0x60, 0x00, 0x00});
    EXPECT_EQ(ICD_ReadPC(0, g_buffer, status), 0);
    EXPECT_STREQ(status, "error.ICD_ReadPC_error");
}

// The program-EEPROM frame is its three header bytes although the length field says 3.
TEST_F(IcdCommandsTest, ProgramEepSendsOnlyItsHeader)
{
    connect();
    device().answer({0x72, 0x00, 0x00});
    ASSERT_EQ(ICD_Program_eep(0, status), 1) << status;
    EXPECT_STREQ(status, "ok Program_eep_Success");
    const auto reports = device().outputReports();
    ASSERT_EQ(reports.size(), 1u);
    // A single report carries 3 frame bytes: 0x72 and the length field 0x0003.
    EXPECT_EQ(reports[0][1], 3);
    EXPECT_EQ(Bytes(reports[0].begin() + 2, reports[0].begin() + 5), (Bytes{0x72, 0x00, 0x03}));

    // No answer is queued this time, so the command fails with its own text.
    EXPECT_EQ(ICD_Program_eep(0, status), 0);
    EXPECT_STREQ(status, "error.ICD_Program_eep_Error");
}

} // namespace
} // namespace kfp::test
