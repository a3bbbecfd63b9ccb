// The virtual programmer is no more forgiving than the real one: unanswered frames cost their
// time-out, the chip needs time after enter-ICP, reads are limited to what one reply carries,
// and a late reply does not land on the next command.
#include "programmer_fixture.h"

#include "link/src/transport.h"

#include <chrono>
#include <thread>

namespace kfp::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kTimeoutText = "error.read data from usb fail\xA3\xAC" "overtime!";
const char* const kNoAckText = "error.Target_Board_No_Ack!";

// Nothing comes back: the read waits the whole time-out the caller gave, unless the option caps it.
TEST_F(ProgrammerTest, UnansweredFramesCostTheirTimeout)
{
    start("", false);
    auto begin = Clock::now();
    EXPECT_EQ(MCU_Get_Test_Result(0, 300, status), 0);
    EXPECT_STREQ(status, kTimeoutText);
    EXPECT_GE(Clock::now() - begin, 300ms);

    hid::VirtualBus::instance().clear();
    start("timeout=40,fail=A7@1:timeout");
    begin = Clock::now();
    EXPECT_EQ(USB_WriteEvenPmem(0, 0, 0, status), 0);
    EXPECT_STREQ(status, kTimeoutText);
    const auto waited = Clock::now() - begin;
    EXPECT_GE(waited, 40ms);
    EXPECT_LT(waited, 1900ms) << "the cap shortens the 2000 ms wait";
}

// Memory commands right after enter-ICP find the chip not ready; the mode query does not care.
TEST_F(ProgrammerTest, ChipNeedsTimeToSettleAfterEnteringProgrammingMode)
{
    start("settle=1000", false);
    ASSERT_EQ(USB_EnterICP(0, status), 1);
    const auto entered = Clock::now();
    unsigned char bytes[64] = {};
    const Bytes code = pattern(64, 3);
    EXPECT_EQ(USB_ReadNVR(0, 8, bytes, 1, status), 0);
    EXPECT_STREQ(status, "error.Read_NVR_Error:Target_Board_No_Ack");
    EXPECT_EQ(USB_WriteCode(0, 0, code.data(), 64, status), 0);
    EXPECT_EQ(USB_CheckSRAM(0, 4, status), 0);
    int mode = 0;
    EXPECT_EQ(Check_OS(0, &mode, status), 1) << status;
    ASSERT_LT(Clock::now() - entered, 1000ms) << "too slow a machine to see the settle time";

    std::this_thread::sleep_until(entered + 1000ms);
    EXPECT_EQ(USB_ReadNVR(0, 8, bytes, 1, status), 1) << status;
    EXPECT_EQ(bytes[0], 0x78);
    EXPECT_EQ(USB_WriteCode(0, 0, code.data(), 64, status), 1) << status;
    EXPECT_EQ(USB_CheckSRAM(0, 4, status), 1) << status;

    // Every entry starts the settle time again.
    ASSERT_EQ(USB_EnterICP(0, status), 1);
    EXPECT_EQ(USB_ReadCode(0, 0, bytes, 64, status), 0);
}

// One read returns at most 587 data bytes; a read asking for more gets its no-ack (here on the
// chip with the largest memories, so every length asked for is within them).
TEST_F(ProgrammerTest, ReadsLongerThanOneReplyGetTheirNoAck)
{
    struct Case {
        const char* options;
        unsigned short length;
        bool answered;
    };
    const Case cases[] = {
        {"chip=KR80HQ09S", 587, true},
        {"chip=KR80HQ09S", 588, false},
        {"chip=KR80HQ09S,readlimit=off", 588, true},
        {"chip=KR80HQ09S,readlimit=64", 64, true},
        {"chip=KR80HQ09S,readlimit=64", 65, false},
    };
    for (const Case& c : cases) {
        hid::VirtualBus::instance().clear();
        start(c.options);
        std::vector<unsigned char> buffer(c.length, 0xEE);
        EXPECT_EQ(USB_ReadCode(0, 0, buffer.data(), c.length, status), c.answered ? 1 : 0)
            << c.options << " " << c.length << ": " << status;
        if (!c.answered) {
            EXPECT_STREQ(status, kNoAckText) << c.options << " " << c.length;
        }
        EXPECT_EQ(USB_ReadXRAM(0, 0, buffer.data(), c.length, status), c.answered ? 1 : 0)
            << c.options << " " << c.length << ": " << status;
    }
}

// A reply held back past the time-out arrives after the failed command gave up...
TEST_F(ProgrammerTest, LateReplyArrivesAfterTheTimeout)
{
    start("chip=KR80B10S,timeout=40,fail=AD@1:late");
    unsigned char byte = 0;
    EXPECT_EQ(USB_ReadNVR(0, 45, &byte, 1, status), 0);
    EXPECT_STREQ(status, "error.Read_NVR_Error") << "the read's text for a failed exchange";
    // ...and waits for whoever reads next.
    std::uint8_t reply[link::replyAreaFor(4)] = {};
    ASSERT_TRUE(link::hidExchange(0, {}, reply, 4, link::ExchangeMode::ReceiveOnly, status, 500).ok) << status;
    EXPECT_EQ(reply[0], 0xAD);
    EXPECT_EQ(reply[3], 0x02) << "NVR 45 of a KR80B10S";
}

// ...and the next command does not take it for its own: the link drops it before sending.
TEST_F(ProgrammerTest, NextCommandGetsItsOwnReplyAfterALateOne)
{
    start("chip=KR80B10S,timeout=40,fail=AD@2:late+A2@1:late");
    unsigned char byte = 0;
    ASSERT_EQ(USB_ReadNVR(0, 8, &byte, 1, status), 1) << status;
    EXPECT_EQ(USB_ReadNVR(0, 45, &byte, 1, status), 0);
    EXPECT_STREQ(status, "error.Read_NVR_Error") << "the read's text for a failed exchange";
    EXPECT_EQ(USB_ReadNVR(0, 8, &byte, 1, status), 1) << status;
    EXPECT_EQ(byte, 0x78) << "NVR 8, not the late NVR 45";

    unsigned char block[64];
    EXPECT_EQ(USB_ReadCode(0, 0, block, 64, status), 0);
    const Bytes code = pattern(64, 9);
    ASSERT_EQ(USB_WriteCode(0, 1, code.data(), 64, status), 1)
        << status << ": the write took the late read reply for its acknowledgement";
    ASSERT_EQ(USB_ReadCode(0, 1, block, 64, status), 1) << status;
    EXPECT_EQ(Bytes(block, block + 64), code);
}

// A late fault on a send-only frame: carried out, nothing to hold back.
TEST_F(ProgrammerTest, LateFaultOnASendOnlyFrame)
{
    start("timeout=40,fail=A3@1:late");
    ASSERT_EQ(USB_ExitICP(0, status), 1);
    EXPECT_FALSE(programmer()->icpActive());
    int mode = 0;
    EXPECT_EQ(Check_OS(0, &mode, status), 1) << status;
}

// The longest reply the programmer sends (a 1024-byte debug read, 18 reports) waits in the
// host's queue for a reader that comes late.
TEST_F(ProgrammerTest, LongReplySurvivesAReaderThatStartsLate)
{
    start("chip=KR80B10S", false);
    ASSERT_EQ(USB_EnterICD(0, status), 1) << status;
    const HID_DEVICE handle = link::slotHandle(0);
    const std::uint8_t frame[] = {0x68, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00};
    std::uint8_t report[61] = {0x02, sizeof frame};
    std::copy(std::begin(frame), std::end(frame), report + 2);
    ASSERT_EQ(HidDevice_SetOutputReport_Interrupt(handle, report, 61), HID_DEVICE_SUCCESS);
    std::this_thread::sleep_for(100ms);
    std::vector<std::uint8_t> area(18 * 61);
    std::uint32_t returned = 0;
    HidDevice_SetTimeouts(handle, 2000, 1000);
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(handle, area.data(), static_cast<std::uint32_t>(area.size()),
                                                 18, &returned),
              HID_DEVICE_SUCCESS);
    std::size_t joined = 0;
    for (std::size_t at = 0; at < returned; at += 61)
        joined += area[at + 1];
    EXPECT_EQ(joined, 1027u);
    EXPECT_EQ(area[2], 0x68);
}

} // namespace
} // namespace kfp::test
