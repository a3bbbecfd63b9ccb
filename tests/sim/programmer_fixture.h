// Virtual programmers on the bus, opened through hidlink as an application opens them.
#pragma once

#include "hid/hid_virtual.h"
#include "link/hidlink.h"
#include "sim/virtual_programmer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kfp::test {

using sim::Bytes;

class ProgrammerTest : public ::testing::Test {
protected:
    void TearDown() override { hid::VirtualBus::instance().clear(); }

    // Selects "virtual:<options>" and opens every programmer; with `enterIcp` each is put into
    // programming mode. Unless the options say otherwise nothing is persisted (state=none) and
    // the chip needs no time to settle after enter-ICP (settle=0), so memory commands may follow
    // at once; the settle time has its own test.
    void start(const std::string& options, bool enterIcp = true)
    {
        std::string spec = "virtual:" + options;
        for (const char* fallback : {"state=none", "settle=0"}) {
            const std::string key(fallback, std::strchr(fallback, '=') + 1);
            if (options.find(key) == std::string::npos)
                spec += (spec.back() == ':' ? "" : ",") + std::string(fallback);
        }
        ASSERT_EQ(KfpHid_SelectBackend(spec.c_str()), HID_DEVICE_SUCCESS) << KfpHid_BackendError();
        unsigned char count = 0;
        ASSERT_EQ(USB_EmuAllDevice(&count, status), 1) << status;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(USB_InitOneDevice(i, status), 1) << status;
            if (enterIcp) {
                ASSERT_EQ(USB_EnterICP(i, status), 1) << status;
            }
        }
    }

    std::shared_ptr<sim::VirtualProgrammer> programmer(std::size_t i = 0)
    {
        const auto devices = hid::VirtualBus::instance().devices();
        return i < devices.size() ? std::dynamic_pointer_cast<sim::VirtualProgrammer>(devices[i]) : nullptr;
    }

    Bytes readNvr(int index, unsigned char address, unsigned short length)
    {
        Bytes bytes(length);
        EXPECT_EQ(USB_ReadNVR(index, address, bytes.data(), length, status), 1) << status;
        return bytes;
    }

    static std::filesystem::path temporaryFile(const std::string& name)
    {
        const auto path = std::filesystem::path(::testing::TempDir()) /
                          (std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove(path);
        return path;
    }

    char status[256] = {};
};

inline Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

} // namespace kfp::test
