// A virtual programmer in ICD mode, driven through hidlink's debugging exports.
#pragma once

#include "programmer_fixture.h"

#include <chrono>
#include <thread>

namespace kfp::test {

class IcdTest : public ProgrammerTest {
protected:
    // Opens the programmer and enters ICD mode.
    void startIcd(const std::string& options = "")
    {
        start(options, false);
        ASSERT_EQ(USB_EnterICD(0, status), 1) << status;
    }

    // Writes `program` at address 0, resets the core and runs it.
    void load(const Bytes& program)
    {
        ASSERT_EQ(
            ICD_WritePEE(0, 0, program.data(), static_cast<unsigned short>(program.size()), status),
            1)
            << status;
        ASSERT_EQ(ICD_Reset_Emulator(0, status), 1) << status;
    }

    std::uint8_t emulatorStatus()
    {
        unsigned char value = 0xEE;
        EXPECT_EQ(ICD_Get_Emulator_Status(0, &value, status), 1) << status;
        return value;
    }

    // Polls the status, as the debugger does, until the target halts or `limit` passes.
    bool waitForHalt(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (emulatorStatus() & 0x08)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    unsigned pc()
    {
        unsigned char bytes[2] = {};
        EXPECT_EQ(ICD_ReadPC(0, bytes, status), 1) << status;
        return unsigned{bytes[0]} << 8 | bytes[1];
    }

    std::uint8_t sfr(unsigned char address)
    {
        unsigned char value = 0;
        EXPECT_EQ(ICD_ReadSFR(0, address, &value, 1, status), 1) << status;
        return value;
    }

    std::uint8_t ram(unsigned char address)
    {
        unsigned char value = 0;
        EXPECT_EQ(ICD_ReadRAM(0, address, &value, 1, status), 1) << status;
        return value;
    }
};

} // namespace kfp::test
