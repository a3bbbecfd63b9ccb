// Counting, opening and closing programmers through the device table.
#include "link_fixture.h"

#include "link/src/transport.h"

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace kfp::test {
namespace {

using DevicesTest = LinkTest;

// Tests the link library's device table through a virtual HID bus: enumeration counts only
// matching programmers, modulo 256, and bounds which indices may be opened. Opening sends the mode
// query 80 00 00, closes an already open slot first and keeps the handle, while closing leaves the
// handle in its slot so later commands find it closed and send nothing. The fixture's connect
// plugs and enumerates devices, and each test queues answers before the call that needs them. A
// close or reopen from another thread ends a pending wait at once, and a command queued behind
// that wait never reaches the bus during it.
TEST_F(DevicesTest, NoProgrammerAttached)
{
    // Starts at 77 so the test sees the call reset it to 0.
    unsigned char count = 77;
    EXPECT_EQ(USB_EmuAllDevice(&count, status), 0);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(status, "error.No_Device_Connected");
    EXPECT_EQ(USB_InitOneDevice(0, status), 0);
    EXPECT_STREQ(status, "error.deviceIndex_exceed_total_deviceNum");
}

TEST_F(DevicesTest, OpensEachEnumeratedProgrammerAndNoMore)
{
    connect(2);
    for (int index : {0, 1}) {
        // Queues the reply to the mode query that opening sends; without it the open would fail.
        devices[index]->answer({0x80, 0, 0, 2});
        EXPECT_EQ(USB_InitOneDevice(index, status), 1) << status;
        EXPECT_STREQ(status, "ok");
    }
    // Rejected alike at the first index past the two enumerated, at far larger values and at a
    // negative one.
    for (int index : {2, 126, 127, 300, -1}) {
        EXPECT_EQ(USB_InitOneDevice(index, status), 0);
        EXPECT_STREQ(status, "error.deviceIndex_exceed_total_deviceNum") << index;
    }
}

TEST_F(DevicesTest, OpeningSendsTheModeQueryAndFailsWhenItGoesUnanswered)
{
    connect();
    device().answer({0x80, 0, 0, 1});
    ASSERT_EQ(USB_InitOneDevice(0, status), 1);
    EXPECT_EQ(device().frames(), std::vector<Bytes>{(Bytes{0x80, 0x00, 0x00})});

    // With no reply queued the mode query goes unanswered and open fails, yet the slot's handle
    // stays opened.
    device().answerNothing();
    EXPECT_EQ(USB_InitOneDevice(0, status), 0);
    EXPECT_STREQ(status, "error.Error_Checking_MCU_OS");
    // The device stays open in its slot.
    EXPECT_EQ(HidDevice_IsOpened(link::slotHandle(0)), 1);
}

TEST_F(DevicesTest, ReopeningAnOpenProgrammerClosesItFirst)
{
    connect();
    const HID_DEVICE before = link::slotHandle(0);
    device().answer({0x80, 0, 0, 1});
    ASSERT_EQ(USB_InitOneDevice(0, status), 1);
    // Two opens after one InitOneDevice: connect's earlier open plus the reopening after the
    // close.
    EXPECT_EQ(device().openCount(), 2u);
    EXPECT_EQ(link::slotHandle(0), before) << "the closed handle is reused";
    EXPECT_EQ(HidDevice_IsOpened(before), 1);
}

TEST_F(DevicesTest, OpenFailureWhenTheProgrammerWentAway)
{
    connect(2);
    // Unplugging after enumeration keeps index 1 within the count, so it passes the bound check
    // and fails at opening.
    hid::VirtualBus::instance().unplug(devices[1]);
    EXPECT_EQ(USB_InitOneDevice(1, status), 0);
    EXPECT_STREQ(status, "error.cannot_opening_usb_device,it's maybe occupied by other app!");
}

TEST_F(DevicesTest, ClosingKeepsTheHandleAndLaterCommandsFindItClosed)
{
    // Closing a slot that was never opened still returns 1 with "ok".
    EXPECT_EQ(USB_CloseOneDevice(3, status), 1) << "never opened";
    EXPECT_STREQ(status, "ok");

    connect();
    const HID_DEVICE handle = link::slotHandle(0);
    EXPECT_EQ(USB_CloseOneDevice(0, status), 1);
    EXPECT_STREQ(status, "ok");
    EXPECT_EQ(link::slotHandle(0), handle);
    EXPECT_EQ(HidDevice_IsOpened(handle), 0);
    EXPECT_EQ(USB_CloseOneDevice(0, status), 1) << "closing twice";

    // Sentinel -7 shows that a failed Check_OS leaves mode untouched; the empty output reports
    // show nothing was sent.
    int mode = -7;
    EXPECT_EQ(Check_OS(0, &mode, status), 0);
    EXPECT_STREQ(status, "error.ICD_Check_OS!");
    EXPECT_EQ(mode, -7);
    EXPECT_TRUE(device().outputReports().empty());
}

// A station program gives up on a wait by closing or reopening the programmer from another
// thread: the wait ends at once and fails as not connected, and the close or reopening returns.
// A second command queued behind the wait never reaches the bus while it runs.
TEST_F(DevicesTest, ClosingOrReopeningEndsAWaitOnAnotherThread)
{
    // Captureless lambdas convert to these plain function pointers, so each case is a name plus a
    // call.
    struct Wait {
        const char* name;
        int (*call)(char* status);
    };
    const Wait waits[] = {
        {"HiTest_GetResult", [](char* text) { return HiTest_GetResult(0, 0, text); }},
        {"MCU_Get_Test_Result", [](char* text) { return MCU_Get_Test_Result(0, 1500, text); }},
    };
    struct Ender {
        const char* name;
        int (*call)(char* status);
        bool reopens;
    };
    const Ender enders[] = {
        {"close", [](char* text) { return USB_CloseOneDevice(0, text); }, false},
        {"reopen", [](char* text) { return USB_InitOneDevice(0, text); }, true},
    };
    using Outcome = std::pair<int, std::string>;
    const Outcome notConnected{0, "error.device maybe not connnected!"};
    const Bytes modeQuery{0x80, 0x00, 0x00};
    const Bytes powerFrame{0xC4, 0x00, 0x01, 0x01};
    for (const Wait& wait : waits) {
        for (const Ender& ender : enders) {
            SCOPED_TRACE(std::string(wait.name) + " ended by " + ender.name);
            devices.clear();
            hid::VirtualBus::instance().clear();
            connect();
            // Without removing the cap, the read time-out could end the wait before the ender
            // acts, and the test would no longer show that the close ended it.
            device().setReadTimeoutCap(std::nullopt); // the wait lasts as long as it says
            const std::size_t readsBefore = device().readsStarted();

            auto waiting = std::async(std::launch::async, [&wait] {
                char text[200] = {};
                const int result = wait.call(text);
                return Outcome(result, text);
            });
            // Polls for up to 10000 × 1 ms, about 10 s, until a read starts, which shows the wait
            // is in progress.
            for (int i = 0; i < 10000 && device().readsStarted() == readsBefore; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GT(device().readsStarted(), readsBefore) << "the wait never started";
            auto queued = std::async(std::launch::async, [] {
                char text[200] = {};
                const int result = MCU_Power(0, 1, text);
                return Outcome(result, text);
            });
            // Gives the queued MCU_Power 20 ms to block behind the wait before the ender runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

            // Answers for the reopening's mode query and, after it, the queued command.
            device().answer({0x80, 0x00, 0x00, 0x01});
            // Answers are consumed in order: first the reopening's mode query, then the C4 power
            // frame of the queued command.
            device().answer({0xC4, 0x00, 0x00, 0x01});
            auto ended = std::async(std::launch::async, [&ender] {
                char text[200] = {};
                const int result = ender.call(text);
                return Outcome(result, text);
            });
            constexpr auto kGenerous = std::chrono::seconds(10);
            const bool returned = ended.wait_for(kGenerous) == std::future_status::ready &&
                                  waiting.wait_for(kGenerous) == std::future_status::ready &&
                                  queued.wait_for(kGenerous) == std::future_status::ready;
            // A std::async future blocks in its destructor, so a hung call would hang the test;
            // clearing the bus ends every wait and lets the assertion fail instead.
            if (!returned)
                hid::VirtualBus::instance().clear(); // ends every wait: fail, do not hang
            ASSERT_TRUE(returned);

            EXPECT_EQ(ended.get(), Outcome(1, "ok"));
            EXPECT_EQ(waiting.get(), notConnected);
            const Outcome power = queued.get();
            const auto frames = device().frames();
            // After a close the queued command must fail; after a reopen it either failed before
            // the reopening or ran after it, and the recorded frames must match whichever
            // happened.
            if (!ender.reopens) {
                EXPECT_EQ(power, notConnected);
                EXPECT_TRUE(frames.empty()) << "nothing is sent during the wait or after closing";
            } else if (power == notConnected) {
                // The queued command came between the closing and the reopening.
                EXPECT_EQ(frames, std::vector<Bytes>{modeQuery});
            } else {
                // It came after the reopening had its answer, never during the wait.
                EXPECT_EQ(power, Outcome(1, "ok"));
                EXPECT_EQ(frames, (std::vector<Bytes>{modeQuery, powerFrame}));
            }
        }
    }
}

TEST_F(DevicesTest, DeviceCountIsTakenModulo256)
{
    // With 257 programmers the count wraps: 257 mod 256 = 1, reported both by the call and by the
    // table.
    for (int i = 0; i < 257; ++i)
        hid::VirtualBus::instance().plug(std::make_shared<ScriptedDevice>());
    unsigned char count = 0;
    EXPECT_EQ(USB_EmuAllDevice(&count, status), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(link::deviceCount(), 1u);
}

TEST_F(DevicesTest, OnlyTheProgrammersVendorAndProductCount)
{
    // Differs from a programmer only in its product id, so the enumeration filter is what leaves
    // it out.
    struct OtherDevice : ScriptedDevice {
        std::uint16_t productId() const override { return 0x1234; }
    };
    hid::VirtualBus::instance().plug(std::make_shared<OtherDevice>());
    unsigned char count = 9;
    EXPECT_EQ(USB_EmuAllDevice(&count, status), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(DevicesTest, HidInterfaceClassIdentifier)
{
    unsigned char guid[16] = {};
    USB_GETHIDGUID(guid);
    // Compares all 16 bytes of the identifier.
    const unsigned char expected[16] = {0xB2, 0x55, 0x1E, 0x4D, 0x6F, 0xF1, 0xCF, 0x11,
                                        0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};
    EXPECT_EQ(std::memcmp(guid, expected, 16), 0);
}

// Two programmers driven from two threads at once each get their own replies.
TEST_F(DevicesTest, ProgrammersWorkIndependentlyFromSeveralThreads)
{
    connect(2);
    for (int i = 0; i < 2; ++i) {
        // Each reply echoes the command code and fills 64 data bytes with 0x10 for device 0 and
        // 0x20 for device 1, so a reply routed to the other programmer shows up in block[63].
        devices[i]->setResponder([i](const Bytes& frame) -> std::optional<Bytes> {
            Bytes reply(3 + 64, static_cast<std::uint8_t>(0x10 * (i + 1)));
            reply[0] = frame[0];
            return reply;
        });
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(2, 0);
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([i, &failures] {
            char text[200];
            unsigned char block[64];
            // 200 reads per thread, each using the round as the block number; any failed call or
            // foreign byte counts as a failure.
            for (int round = 0; round < 200; ++round) {
                if (!USB_ReadCode(i, static_cast<unsigned short>(round), block, 64, text) ||
                    block[63] != 0x10 * (i + 1))
                    ++failures[i];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Each thread writes only its own element, so both counters can be compared after the joins.
    EXPECT_EQ(failures, (std::vector<int>{0, 0}));
}

} // namespace
} // namespace kfp::test
