// Target test runs, target settings, the test station and SPI access: frames, the acknowledge
// byte, the programmer's texts appended to the status, result areas and receive-only commands.
#include "link_fixture.h"

#include "link/src/transport.h"

#include <cstring>
#include <functional>
#include <numeric>

namespace kfp::test {
namespace {

using Call = std::function<int(char* status)>;

// The 16-byte block the HiTest commands send, 0xB0 to 0xBF. It appears verbatim after the sub-code
// in their frames.
const Bytes g_block = ascending(16, 0xB0);
// Result area for commands that copy reply data. It is refilled with 0xEE before each phase so
// untouched bytes show.
unsigned char g_result[256];
// What every command here except the SPI ones reports when the programmer does not answer.
const char* const kTimeout = "error.read data from usb fail\xA3\xAC"
                             "overtime!";

// A reply of `length` bytes: code, two ignored bytes, acknowledge, then "PASS" and zeros, or
// for result areas a counting pattern from 0x20.
Bytes stationReply(std::uint8_t code, std::size_t length, std::uint8_t ack, bool text)
{
    // Zeros throughout, so a PASS text ends at byte 8. For MCU_Power's 4-byte reply the counting
    // range is empty.
    Bytes reply(length, 0);
    reply[0] = code;
    reply[3] = ack;
    if (text)
        std::memcpy(reply.data() + 4, "PASS", 4);
    else
        std::iota(reply.begin() + 4, reply.end(), std::uint8_t{0x20});
    return reply;
}

// One command with its whole contract: the frame, reply length, time-out, the three status texts
// and the size of its result area.
struct StationCase {
    const char* name;
    Call call;
    Bytes frame;
    // Reply length scripted for the command. Where there is a result it is the copied bytes plus 4
    // header bytes, for example 20 for HiTest_Scan's 16.
    std::size_t expected;
    std::uint32_t timeoutMs;
    bool text;               // the reply carries a text that the status passes on
    const char* okText;      // status on acknowledge 1
    const char* refusedText; // status on acknowledge 0
    std::size_t copied;      // result bytes copied from reply byte 4
    const char* failedText;  // when the programmer does not answer
};

const std::vector<StationCase>& stationCases()
{
    // Bytes 1 and 2 give the body length. HiTest_Cycling's 0x15 = 21 counts sub-code 0x09, the 16
    // block bytes and the 4 bytes of 0x01020304. HiTest_Retation turns flag 7 into sub-code 0x04
    // and flag 0 into 0x03. DownProg's last byte, 0x12, is the sum 6 + 7 + 0 + 2 + 1 + 2 of b, c,
    // the length and the data. HiTest_Start and HiTest_Start2 send the same frame and differ only
    // in reply and result size.
    static const std::vector<StationCase> cases = {
        {"MCU_Prepare",
         [](char* s) { return MCU_Prepare(0, 1, 2, 3, s); },
         {0x10, 0x00, 0x03, 0x01, 0x02, 0x03},
         14,
         2000,
         true,
         "ok PASS",
         "error PASS",
         0,
         kTimeout},
        {"MCU_Start_Test",
         [](char* s) { return MCU_Start_Test(0, s); },
         {0x11, 0x00, 0x00},
         14,
         2000,
         true,
         "ok.PASS",
         "error.PASS",
         0,
         kTimeout},
        {"MCU_Power",
         [](char* s) { return MCU_Power(0, 0x33, s); },
         {0xC4, 0x00, 0x01, 0x33},
         4,
         2000,
         false,
         "ok",
         "error.power_error",
         0,
         kTimeout},
        {"MCU_PortCfg",
         [](char* s) { return MCU_PortCfg(0, 0x05, s); },
         {0xC5, 0x00, 0x01, 0x05},
         4,
         2000,
         false,
         "ok",
         "error.port_config_error",
         0,
         kTimeout},
        {"HiTest_Scan",
         [](char* s) { return HiTest_Scan(0, g_result, s); },
         {0xD0, 0x00, 0x01, 0x01},
         20,
         2000,
         false,
         "ok ",
         "error ",
         16,
         kTimeout},
        {"HiTest_Cycling",
         [](char* s) { return HiTest_Cycling(0, g_block.data(), 0x09, 0x01020304, s); },
         joined(joined({0xD0, 0x00, 0x15, 0x09}, g_block), {0x01, 0x02, 0x03, 0x04}), 14, 2000,
         true, "ok PASS", "error PASS", 0, kTimeout},
        {"HiTest_Retation flag 7",
         [](char* s) { return HiTest_Retation(0, g_block.data(), 7, 0x1234, s); },
         joined(joined({0xD0, 0x00, 0x13, 0x04}, g_block), {0x12, 0x34}), 14, 2000, true, "ok PASS",
         "error PASS", 0, kTimeout},
        {"HiTest_Retation flag 0",
         [](char* s) { return HiTest_Retation(0, g_block.data(), 0, 0x0001, s); },
         joined(joined({0xD0, 0x00, 0x13, 0x03}, g_block), {0x00, 0x01}), 14, 2000, true, "ok PASS",
         "error PASS", 0, kTimeout},
        {"HiTest_ProgPrepare",
         [](char* s) { return HiTest_ProgPrepare(0, g_block.data(), 0x0A, s); },
         joined({0xD0, 0x00, 0x11, 0x0A}, g_block), 14, 2000, true, "ok PASS", "error PASS", 0,
         kTimeout},
        {"HiTest_DownProg",
         [](char* s) {
             // Two program bytes, so the length bytes are 0x00 0x02 and the checksum covers the
             // program bytes too.
             const unsigned char program[2] = {0x01, 0x02};
             return HiTest_DownProg(0, 0x05, 0x06, 0x07, 2, program, g_result, s);
         },
         {0xD0, 0x00, 0x08, 0x05, 0x06, 0x07, 0x00, 0x02, 0x01, 0x02, 0x12},
         68,
         10000,
         false,
         "ok.",
         "error.test fail",
         64,
         kTimeout},
        {"HiTest_SelMCU",
         [](char* s) { return HiTest_SelMCU(0, 0x0C, 0x0D, g_block.data(), g_result, s); },
         joined({0xD0, 0x00, 0x12, 0x0C, 0x0D}, g_block), 68, 5000, false, "ok.", "error.test fail",
         64, kTimeout},
        {"HiTest_Start",
         [](char* s) { return HiTest_Start(0, 0x42, g_result, s); },
         {0xD0, 0x00, 0x01, 0x42},
         68,
         40000,
         false,
         "ok.",
         "error.test fail",
         64,
         kTimeout},
        {"HiTest_Start2",
         [](char* s) { return HiTest_Start2(0, 0x42, g_result, s); },
         {0xD0, 0x00, 0x01, 0x42},
         132,
         40000,
         false,
         "ok.",
         "error.test fail",
         128,
         kTimeout},
        {"HiTest_SetSwitch",
         [](char* s) { return HiTest_SetSwitch(0, 0x01, 0x00, s); },
         {0xD0, 0x00, 0x02, 0x01, 0x00},
         14,
         2000,
         true,
         "ok PASS",
         "error PASS",
         0,
         kTimeout},
        {"HiTest_Config",
         [](char* s) {
             // Three parameters, sent after sub-code 0x0B.
             const unsigned char parameters[3] = {0x11, 0x22, 0x33};
             return HiTest_Config(0, parameters, g_result, s);
         },
         {0xD0, 0x00, 0x04, 0x0B, 0x11, 0x22, 0x33},
         20,
         2000,
         false,
         "ok.",
         "error.",
         16,
         kTimeout},
        {"TDC_Write",
         [](char* s) {
             const unsigned char data[3] = {0x10, 0xAA, 0xBB};
             return TDC_Write(0, data, 3, s);
         },
         {0x20, 0x00, 0x03, 0x10, 0xAA, 0xBB},
         4,
         2000,
         false,
         "ok",
         "error.spi_write_error",
         0,
         "error.usb_commumication_error"},
        {"TDC_Write empty",
         [](char* s) { return TDC_Write(0, nullptr, 0, s); },
         {0x20, 0x00, 0x00},
         4,
         2000,
         false,
         "ok",
         "error.spi_write_error",
         0,
         "error.usb_commumication_error"},
        {"TDC_Read",
         [](char* s) { return TDC_Read(0, 0x10, 5, g_result, s); },
         {0x21, 0x00, 0x02, 0x10, 0x05},
         9,
         2000,
         false,
         "ok",
         "error.spi_read_error",
         5,
         "error.usb_commumication_error"},
    };
    return cases;
}

using StationCommandsTest = LinkTest;

TEST_F(StationCommandsTest, FramesRepliesAndTexts)
{
    connect();
    // Each case runs three phases on one connection: acknowledged, refused and unanswered.
    for (const StationCase& c : stationCases()) {
        device().forget();
        std::fill(std::begin(g_result), std::end(g_result), 0xEE);

        // Acknowledged: the success text, the result copied.
        const Bytes accepted = stationReply(c.frame[0], c.expected, 1, c.text);
        device().answer(accepted);
        ASSERT_EQ(c.call(status), 1) << c.name << ": " << status;
        EXPECT_STREQ(status, c.okText) << c.name;
        EXPECT_EQ(device().frames(), std::vector<Bytes>{c.frame}) << c.name;
        std::uint32_t input = 0;
        // Read after the call: the input time-out the command set for its reply.
        HidDevice_GetTimeouts(link::slotHandle(0), &input, nullptr);
        EXPECT_EQ(input, c.timeoutMs) << c.name;
        // The result comes from reply byte 4 on, which is the counting pattern from 0x20, and
        // exactly `copied` bytes of it.
        EXPECT_EQ(Bytes(g_result, g_result + c.copied),
                  Bytes(accepted.begin() + 4, accepted.begin() + 4 + static_cast<long>(c.copied)))
            << c.name;
        EXPECT_EQ(g_result[c.copied], 0xEE) << c.name << ": nothing beyond the result area";

        // Refused (any value but 1): the refusal text, the caller's area untouched.
        std::fill(std::begin(g_result), std::end(g_result), 0xEE);
        for (const std::uint8_t ack : {std::uint8_t{0}, std::uint8_t{2}}) {
            device().answer(stationReply(c.frame[0], c.expected, ack, c.text));
            EXPECT_EQ(c.call(status), 0) << c.name;
            EXPECT_STREQ(status, c.refusedText) << c.name;
        }
        // Checked once after both refusals, so neither refusal wrote to the area.
        EXPECT_EQ(g_result[0], 0xEE) << c.name;

        // No answer: the exchange's text, or the SPI commands' own.
        device().answerNothing();
        EXPECT_EQ(c.call(status), 0) << c.name;
        EXPECT_STREQ(status, c.failedText) << c.name;
    }
}

TEST_F(StationCommandsTest, ReplyTextThatFillsItsReportIsCutAtTheReport)
{
    connect();
    // 59 reply bytes fill a report and leave no terminator. The status takes the 55 text bytes
    // after the 4-byte header and stops there.
    Bytes reply(59, 'x');
    reply[0] = 0x10;
    reply[3] = 1;
    device().answer(reply);
    ASSERT_EQ(MCU_Prepare(0, 0, 0, 0, status), 1);
    EXPECT_EQ(std::string(status), "ok " + std::string(55, 'x'));
}

TEST_F(StationCommandsTest, DownProgCarriesAtMost191Bytes)
{
    connect();
    const Bytes program = ascending(192, 1);
    unsigned char result[64];
    device().answer(stationReply(0xD0, 68, 1, false));
    ASSERT_EQ(HiTest_DownProg(0, 0xA0, 0xB0, 0xC0, 191, program.data(), result, status), 1)
        << status;
    const auto frames = device().frames();
    ASSERT_EQ(frames.size(), 1u);
    // 3 header bytes plus a body of 0xC5 = 197: a, b, c, two length bytes, 191 data bytes and the
    // checksum.
    ASSERT_EQ(frames[0].size(), 200u);
    EXPECT_EQ(Bytes(frames[0].begin(), frames[0].begin() + 8),
              (Bytes{0xD0, 0x00, 0xC5, 0xA0, 0xB0, 0xC0, 0x00, 0xBF}));
    // The sum covers b, c, both length bytes and the data, not the code, the body length or a.
    const unsigned sum =
        std::accumulate(program.begin(), program.begin() + 191, 0xB0u + 0xC0u + 0xBFu);
    // Only the low byte of the sum is sent.
    EXPECT_EQ(frames[0].back(), static_cast<std::uint8_t>(sum));

    device().forget();
    // 192 is refused with the refusal text, and 0xFFFF is refused too. Neither sends a report.
    EXPECT_EQ(HiTest_DownProg(0, 0, 0, 0, 192, program.data(), result, status), 0);
    EXPECT_STREQ(status, "error.test fail");
    EXPECT_EQ(HiTest_DownProg(0, 0, 0, 0, 0xFFFF, program.data(), result, status), 0);
    EXPECT_TRUE(device().outputReports().empty());
}

TEST_F(StationCommandsTest, ReceiveOnlyCommandsSendNothing)
{
    connect();
    // No report within the caller's timeout: the exchange's time-out text.
    EXPECT_EQ(MCU_Get_Test_Result(0, 50, status), 0);
    EXPECT_STREQ(status, kTimeout);
    std::uint32_t input = 0;
    HidDevice_GetTimeouts(link::slotHandle(0), &input, nullptr);
    // The caller's 50 becomes the input time-out.
    EXPECT_EQ(input, 50u);

    // push queues an input report that nothing requested: code 0x12, acknowledge 1 and PASS.
    device().push(hid::testing::inputReport(stationReply(0x12, 14, 1, true)));
    ASSERT_EQ(MCU_Get_Test_Result(0, 1000, status), 1) << status;
    EXPECT_STREQ(status, "ok PASS");

    device().push(hid::testing::inputReport(stationReply(0xD0, 14, 0, true)));
    // Acknowledge 0 gives the refusal text. The argument 12345 does not become the time-out, which
    // reads back as 0xFFFFFFFF.
    EXPECT_EQ(HiTest_GetResult(0, 12345, status), 0);
    EXPECT_STREQ(status, "error PASS");
    HidDevice_GetTimeouts(link::slotHandle(0), &input, nullptr);
    EXPECT_EQ(input, 0xFFFFFFFFu);

    EXPECT_TRUE(device().outputReports().empty());
}

} // namespace
} // namespace kfp::test
