#include "tests/driver/driver_fixture.h"

#include <algorithm>

namespace kfp::test {

Bytes frame(std::initializer_list<int> bytes)
{
    Bytes result;
    for (const int byte : bytes)
        result.push_back(static_cast<std::uint8_t>(byte));
    return result;
}

ScriptedTarget::ScriptedTarget()
{
    device->setResponder([this](const Bytes& request) { return answer(request); });
}

std::vector<Bytes> ScriptedTarget::frames() const
{
    std::vector<Bytes> result;
    for (const Bytes& f : device->frames())
        if (f[0] != 0x42)
            result.push_back(f);
    return result;
}

std::size_t ScriptedTarget::codeIndex(std::uint16_t address) const
{
    const std::uint8_t bank = sfr[0x94];
    if (address >= 0x8000 && bank >= 1)
        return (0x8000u + (bank - 1u) * 0x8000u + (address - 0x8000u)) % code.size();
    return address;
}

std::optional<Bytes> ScriptedTarget::answer(const Bytes& request)
{
    const std::uint8_t command = request[0];
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(request[at] << 8 | request[at + 1]);
    };
    Bytes reply{command, 0, 0};
    switch (command) {
    case 0x80:
        reply.push_back(modeByte);
        return reply;
    case 0x32:
    case 0x34: {
        const std::size_t count = request[4] ? request[4] : 256;
        for (std::size_t i = 0; i < count; ++i) {
            const auto at = static_cast<std::uint8_t>(request[3] + i);
            reply.push_back(command == 0x34 || at < 0x80 ? ram[at] : sfr[at]);
        }
        return reply;
    }
    case 0x33:
    case 0x35:
        for (std::size_t i = 4; i < request.size(); ++i) {
            const auto at = static_cast<std::uint8_t>(request[3] + i - 4);
            (command == 0x35 || at < 0x80 ? ram[at] : sfr[at]) = request[i];
        }
        return reply;
    case 0x42:
        reply.push_back(0x08);
        return reply;
    case 0x60:
        reply.push_back(static_cast<std::uint8_t>(pc >> 8));
        reply.push_back(static_cast<std::uint8_t>(pc));
        return reply;
    case 0x61:
        pc = word(3);
        return reply;
    case 0x66:
    case 0x68: {
        const std::uint16_t count = word(5);
        reply[1] = static_cast<std::uint8_t>(count >> 8);
        reply[2] = static_cast<std::uint8_t>(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            const auto at = static_cast<std::uint16_t>(word(3) + i);
            reply.push_back(command == 0x68 ? code[codeIndex(at)] : xdata[at]);
        }
        return reply;
    }
    case 0x67:
    case 0x69:
        for (std::size_t i = 5; i < request.size() && !(command == 0x69 && dropCodeWrites); ++i) {
            const auto at = static_cast<std::uint16_t>(word(3) + i - 5);
            (command == 0x69 ? code[codeIndex(at)] : xdata[at]) = request[i];
        }
        reply.push_back(0);
        reply.push_back(0);
        return reply;
    case 0x93:
        reply.push_back(0x01);
        reply.push_back(0x23);
        return reply;
    default:
        return reply;
    }
}

void DriverTest::SetUp()
{
    ASSERT_TRUE(host.load(DRIVER_PATH)) << host.error();
    // The driver is loaded once per process and keeps its state between connections, as in the
    // IDE. Every option number goes back to its default and every hook to this test's host; a
    // start with no programmer on the bus leaves the driver as before its first connection (not
    // connected, not shutting down, nothing known of a chip).
    host.configure("-A0 -P0 -C0 -S0 -B0 -O7");
    ASSERT_EQ(KfpHid_SelectBackend("virtual:state=none"), HID_DEVICE_SUCCESS);
    hid::VirtualBus::instance().clear();
    ASSERT_EQ(host.start(), 1u);
    host.forget();
}

void DriverTest::TearDown()
{
    // Ends whatever connection the test left open (a second end does nothing): the link is
    // closed, the shadow freed and the modeless dialog closed.
    host.end();
    hid::VirtualBus::instance().clear();
}

void DriverTest::useVirtual(const std::string& options)
{
    const std::string backend = "virtual:" + options + (options.empty() ? "" : ",") + "state=none";
    ASSERT_EQ(KfpHid_SelectBackend(backend.c_str()), HID_DEVICE_SUCCESS) << KfpHid_BackendError();
}

ScriptedTarget& DriverTest::useScripted()
{
    EXPECT_EQ(KfpHid_SelectBackend("virtual:state=none"), HID_DEVICE_SUCCESS);
    hid::VirtualBus::instance().clear();
    scripted = std::make_unique<ScriptedTarget>();
    hid::VirtualBus::instance().plug(scripted->device);
    return *scripted;
}

void DriverTest::startSession(const std::string& options)
{
    host.configure(options);
    ASSERT_EQ(host.start(), 0u) << ::testing::PrintToString(host.messageBoxes().size());
}

} // namespace kfp::test
