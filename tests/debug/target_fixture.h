// A debug session on a virtual programmer holding a small hand-assembled program, and a source
// map for it, for the session and run-control tests.
#pragma once

#include "app/debug/run_control.h"
#include "app/debug/session.h"
#include "tests/debug/test_program.h"
#include "hid/hid_virtual.h"
#include "link/hidlink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kfp::test {

using debug::Space;

class TargetTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        session.close();
        hid::VirtualBus::instance().clear();
    }

    // A virtual programmer with the given extra options, connected, holding the test program.
    void start(const std::string& options = "", std::uint8_t loops = 1)
    {
        std::string spec = "virtual:state=none,settle=0";
        if (!options.empty())
            spec += "," + options;
        ASSERT_EQ(KfpHid_SelectBackend(spec.c_str()), HID_DEVICE_SUCCESS) << KfpHid_BackendError();
        const auto connected = session.connect(0);
        ASSERT_TRUE(connected.ok) << connected.error;
        image.bytes.assign(0x10000, 0xFF);
        const auto program = testProgram(loops);
        std::copy(program.begin(), program.end(), image.bytes.begin());
        image.used = program.size();
        const auto loaded = session.download(image);
        ASSERT_TRUE(loaded.ok) << loaded.error;
    }

    // The program memory as a link of its own reads it, past every cache.
    std::vector<std::uint8_t> flash(std::size_t count = 0x40)
    {
        std::vector<std::uint8_t> bytes(count);
        char status[256] = {};
        EXPECT_EQ(ICD_ReadPEE(0, 0, bytes.data(), static_cast<unsigned short>(count), status), 1)
            << status;
        return bytes;
    }

    std::vector<std::uint8_t> program() const
    {
        return {image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(image.used)};
    }

    std::uint8_t ram(std::uint8_t address)
    {
        std::uint8_t value = 0;
        const auto read = session.read(Space::Data, address, {&value, 1});
        EXPECT_TRUE(read.ok) << read.error;
        return value;
    }

    debug::Session session;
    debug::ProgramImage image;
};

} // namespace kfp::test
