// Malformed frames and garbage reports: answered as a firmware plausibly would (no-ack or
// silence), never with a crash or an access out of bounds (the test build runs under ASan/UBSan).
#include "programmer_fixture.h"

#include "link/src/transport.h"

#include <random>
#include <thread>

namespace kfp::test {
namespace {

using link::ExchangeMode;
using link::hidExchange;

TEST_F(ProgrammerTest, MalformedFramesGetNoAckOrSilence)
{
    start("timeout=50");
    const char* const timeout = "error.read data from usb fail\xA3\xAC" "overtime!";
    struct Case {
        const char* what;
        Bytes frame;
        std::size_t expected;
        bool answered;
        std::uint8_t replyCode;
    };
    const Case cases[] = {
        {"unknown command", {0x7E, 0x00, 0x00}, 4, false, 0},
        {"read with its body cut short", {0xA2, 0x00, 0x01, 0x00}, 3, true, 0xB2},
        {"NVR read past the end", {0xAD, 0x00, 0x03, 0xF0, 0x00, 0x20}, 35, true, 0xB5},
        {"program read of 32767 bytes", {0xA2, 0x00, 0x04, 0x00, 0x00, 0x7F, 0xFF}, 32770, false, 0},
        // Beyond the 587 bytes one read may return: the no-ack, whose padding overflows the
        // host's 64-report queue when the length asked for is large.
        {"program read of 588 bytes", {0xA2, 0x00, 0x04, 0x00, 0x00, 0x02, 0x4C}, 591, true, 0xB2},
        {"program read of 12 KB in one piece", {0xA2, 0x00, 0x04, 0x00, 0x00, 0x30, 0x00}, 12291, false, 0},
        {"write without an address", {0xAC, 0x00, 0x00}, 4, true, 0xAC},
        {"fill without a value", {0xA6, 0x00, 0x00}, 4, true, 0xA6},
        {"update command without sub-command", {0x5A, 0x00, 0x01, 0x00}, 3, false, 0},
        {"read-back of a block beyond the image", {0x5A, 0x00, 0x05, 0x7F, 0xFF, 0x82, 0x00, 0x40}, 72, true, 0x5A},
        {"SPI read without its length", {0x21, 0x00, 0x01, 0x10}, 4, true, 0x21},
        {"test station without a body", {0xD0, 0x00, 0x00}, 14, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> area(link::replyAreaFor(c.expected));
        const auto result = hidExchange(0, c.frame, area, c.expected, ExchangeMode::SendAndReceive, status, 0);
        EXPECT_EQ(result.ok, c.answered) << c.what << ": " << status;
        if (c.answered) {
            EXPECT_EQ(area[0], c.replyCode) << c.what;
        } else {
            EXPECT_EQ(std::string(status), timeout) << c.what;
        }
    }
    unsigned char block[64];
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 1) << "still answers well-formed frames";
}

TEST_F(ProgrammerTest, OversizedAndTruncatedFramesDoNotSwallowLaterOnes)
{
    start("timeout=50");
    unsigned char block[64];
    // A length field announcing more than any frame holds: the bytes it announces are skipped,
    // and nothing is written.
    const Bytes huge{0xAC, 0x7F, 0xFF, 0x40, 0x01, 0x02};
    ASSERT_TRUE(hidExchange(0, huge, {}, 0, ExchangeMode::SendOnly, status, 0).ok);
    EXPECT_EQ(USB_ReadNVR(0, 64, block, 2, status), 0) << "swallowed while the rest is awaited";
    std::this_thread::sleep_for(sim::FrameAssembler::kStaleAfter + std::chrono::milliseconds(20));
    EXPECT_EQ(USB_ReadNVR(0, 64, block, 2, status), 1) << status;
    EXPECT_EQ(block[0], 0xFF);

    // A frame whose length field promises bytes that never come: abandoned once it is stale.
    const Bytes truncated{0xAC, 0x00, 0x20, 0x40, 0x01};
    ASSERT_TRUE(hidExchange(0, truncated, {}, 0, ExchangeMode::SendOnly, status, 0).ok);
    std::this_thread::sleep_for(sim::FrameAssembler::kStaleAfter + std::chrono::milliseconds(20));
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 1) << status;
    EXPECT_EQ(USB_ReadNVR(0, 64, block, 1, status), 1) << status;
    EXPECT_EQ(block[0], 0xFF) << "the truncated write did not happen";
}

TEST_F(ProgrammerTest, RandomReportsNeverBreakTheFirmware)
{
    start("timeout=50");
    const HID_DEVICE handle = link::slotHandle(0);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 3000; ++i) {
        std::uint8_t report[61];
        for (auto& b : report)
            b = static_cast<std::uint8_t>(byte(random));
        // Now and then a frame start with a plausible command code and length.
        if (i % 3 == 0) {
            static const std::uint8_t codes[] = {0xA1, 0xA2, 0xA5, 0xAC, 0xAD, 0xB0, 0xB1, 0x5A, 0xD0, 0x21};
            report[2] = codes[i % 10];
            report[3] = static_cast<std::uint8_t>(report[3] & 0x01);
        }
        HidDevice_SetOutputReport_Interrupt(handle, report, 61);
    }
    std::this_thread::sleep_for(sim::FrameAssembler::kStaleAfter + std::chrono::milliseconds(20));
    // Whatever came back is drained, then the programmer works normally.
    std::vector<std::uint8_t> drain(61 * 512);
    std::uint32_t returned = 0;
    HidDevice_SetTimeouts(handle, 1, 1000);
    HidDevice_GetInputReport_Interrupt(handle, drain.data(), static_cast<std::uint32_t>(drain.size()), 512, &returned);
    ASSERT_EQ(USB_EnterICP(0, status), 1);
    unsigned char block[64];
    EXPECT_EQ(USB_ReadNVR(0, 8, block, 1, status), 1) << status;
    EXPECT_EQ(block[0], 0x78);
}

} // namespace
} // namespace kfp::test
