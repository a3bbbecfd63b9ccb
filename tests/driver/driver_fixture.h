// The debug driver loaded by the IDE stand-in, against the virtual programmer (a real 8051 core)
// or against a scripted target that records the exact frames the driver sends.
#pragma once

#include "hid/hid_virtual.h"
#include "hid/testing/scripted_device.h"
#include "tools/keil_host/keil_host.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace kfp::test {

using keilhost::Block;
using keilhost::Breakpoint;
using keilhost::Bytes;
using keilhost::KeilHost;

constexpr std::uint32_t code(std::uint32_t offset, std::uint8_t bank = 0)
{
    return AG_MAKE_ADDRESS(AG_AREA_CODE, bank, offset);
}
constexpr std::uint32_t data(std::uint32_t offset)
{
    return AG_MAKE_ADDRESS(AG_AREA_DATA, 0, offset);
}
constexpr std::uint32_t idata(std::uint32_t offset)
{
    return AG_MAKE_ADDRESS(AG_AREA_IDATA, 0, offset);
}
constexpr std::uint32_t xdata(std::uint32_t offset)
{
    return AG_MAKE_ADDRESS(AG_AREA_XDATA, 0, offset);
}

// A target behind a scripted device: memories, PC and halted status, answering every debug
// frame the driver sends, so a test can assert the frames themselves.
class ScriptedTarget {
public:
    ScriptedTarget();
    std::shared_ptr<hid::testing::ScriptedDevice> device =
        std::make_shared<hid::testing::ScriptedDevice>();
    std::array<std::uint8_t, 0x30000> code{};
    std::array<std::uint8_t, 0x10000> xdata{};
    std::array<std::uint8_t, 256> ram{};
    std::array<std::uint8_t, 256> sfr{};
    std::uint16_t pc = 0;
    std::uint8_t modeByte = 1;
    bool dropCodeWrites = false; // program-memory writes are acknowledged but not kept
    // Frames sent since the last forget(), without the debugger's status polls.
    std::vector<Bytes> frames() const;
    void forget() { device->forget(); }

private:
    std::size_t codeIndex(std::uint16_t address) const;
    std::optional<Bytes> answer(const Bytes& frame);
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The virtual programmer (options as for "virtual:"), or a scripted target.
    void useVirtual(const std::string& options = "");
    ScriptedTarget& useScripted();

    // Configures with the option text and starts the connection; fails the test otherwise.
    void startSession(const std::string& options = "-O1792");

    KeilHost host;
    std::unique_ptr<ScriptedTarget> scripted;
};

Bytes frame(std::initializer_list<int> bytes);

} // namespace kfp::test
