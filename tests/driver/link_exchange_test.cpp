// The driver's own copy of the report exchange: one exchange at a time, and a reply that came
// too late for its request never taken for the next one's.
#include "driver/link.h"
#include "hid/hid_device.h"
#include "hid/testing/scripted_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kfp::test {
namespace {

using hid::testing::ScriptedDevice;

class DriverLinkTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ztq::Link::instance().close();
        hid::VirtualBus::instance().clear();
    }
};

// Several threads on the driver's link (a stop request while a go runs, the IDE's own threads):
// each gets the reply to its own frame, also while the link is opened again.
TEST_F(DriverLinkTest, OneExchangeAtATime)
{
    ASSERT_EQ(KfpHid_SelectBackend("virtual"), HID_DEVICE_SUCCESS);
    hid::VirtualBus::instance().clear();
    auto device = std::make_shared<ScriptedDevice>();
    device->setReadTimeoutCap(50);
    // Echoes the first body byte, so every caller can tell its own reply.
    device->setResponder([](const ztq::Bytes& frame) -> std::optional<ztq::Bytes> {
        return ztq::Bytes{frame[0], 0x00, 0x00, frame.size() > 3 ? frame[3] : std::uint8_t{1}};
    });
    hid::VirtualBus::instance().plug(device);
    auto& link = ztq::Link::instance();
    ASSERT_TRUE(link.open()) << link.status();

    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &link, &wrong, &failed] {
            for (int round = 0; round < 150; ++round) {
                const auto tag = static_cast<std::uint8_t>(t * 100 + round % 100);
                const std::uint8_t frame[] = {0x34, 0x00, 0x01, tag};
                ztq::Bytes reply;
                if (!link.exchange(frame, reply, 4))
                    ++failed;
                else if (reply.size() < 4 || reply[0] != 0x34 || reply[3] != tag)
                    ++wrong;
            }
        });
    }
    std::thread reopener([&] {
        while (running) {
            if (!link.open())
                ++failed;
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads)
        thread.join();
    running = false;
    reopener.join();
    EXPECT_EQ(wrong.load(), 0) << "a caller took another's reply";
    EXPECT_EQ(failed.load(), 0) << "an exchange ran into another";
}

// The virtual programmer holds a reply back past the time-out: the next exchange drops it
// before sending and reads its own.
TEST_F(DriverLinkTest, LateReplyIsNotTakenByTheNextExchange)
{
    ASSERT_EQ(KfpHid_SelectBackend("virtual:state=none,timeout=40,fail=80@2:late"), HID_DEVICE_SUCCESS)
        << KfpHid_BackendError();
    auto& link = ztq::Link::instance();
    ASSERT_TRUE(link.open()) << link.status(); // the first mode query, and the initialise command
    const std::uint8_t modeQuery[] = {0x80, 0x00, 0x00};
    ztq::Bytes reply;
    EXPECT_FALSE(link.exchange(modeQuery, reply, 4));
    EXPECT_EQ(link.status(), "error.read data from usb fail\xA3\xAC" "overtime!");

    const std::uint8_t initialise[] = {0x3B, 0x00, 0x00};
    ASSERT_TRUE(link.exchange(initialise, reply, 3)) << link.status();
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0], 0x3B) << "the late mode-query reply was taken for this one";
}

} // namespace
} // namespace kfp::test
