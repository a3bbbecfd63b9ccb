// Programmers on the virtual bus that answer exactly what a test scripts, opened through hidlink.
#pragma once

#include "hid/testing/scripted_device.h"
#include "link/hidlink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kfp::test {

using hid::testing::Bytes;
using hid::testing::ScriptedDevice;

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KfpHid_SelectBackend("virtual"), HID_DEVICE_SUCCESS);
        hid::VirtualBus::instance().clear();
    }
    // The device table is process-wide: what a test opened is closed, so the next test finds
    // every slot closed, whatever order the tests run in.
    void TearDown() override
    {
        for (int i = 0; i < 127; ++i)
            USB_CloseOneDevice(i, status);
        hid::VirtualBus::instance().clear();
    }

    // Plugs `count` programmers, counts them and opens each (their mode query answered), then
    // forgets what the opening sent so a test sees only its own frames.
    void connect(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            devices.push_back(std::make_shared<ScriptedDevice>());
            // Silence costs a read its whole time-out; 50 ms keeps the tests of silence quick.
            devices.back()->setReadTimeoutCap(50);
            hid::VirtualBus::instance().plug(devices.back());
        }
        unsigned char found = 0;
        ASSERT_EQ(USB_EmuAllDevice(&found, status), 1) << status;
        ASSERT_EQ(found, count);
        for (int i = 0; i < count; ++i) {
            devices[i]->answer({0x80, 0x00, 0x00, 0x01});
            ASSERT_EQ(USB_InitOneDevice(i, status), 1) << status;
            devices[i]->forget();
        }
    }

    ScriptedDevice& device(int i = 0) { return *devices.at(i); }
    std::string statusText() const { return status; }

    std::vector<std::shared_ptr<ScriptedDevice>> devices;
    char status[256] = {};
};

// A reply frame: code, two bytes the link ignores, then `rest`.
inline Bytes replyFrame(std::uint8_t code, const Bytes& rest)
{
    Bytes reply{code, 0x00, 0x00};
    reply.insert(reply.end(), rest.begin(), rest.end());
    return reply;
}

// `size` bytes counting up from `from`.
inline Bytes ascending(std::size_t size, std::uint8_t from = 0)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

inline Bytes joined(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace kfp::test
