// An engine on a virtual programmer, with a recording host, settings in a fresh folder and the
// fixed waits shrunk to nothing.
#pragma once

#include "app/engine/engine.h"
#include "hid/hid_virtual.h"
#include "link/hidlink.h"
#include "sim/chip.h"
#include "sim/virtual_programmer.h"
#include "tests/engine/recording_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace kfp::test {

inline shell::Settings freshSettings(const std::string& name)
{
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("engine-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    shell::SettingsLocations locations;
    locations.programDir = folder;
    locations.configDir = folder;
    locations.dataDir = folder;
    locations.shippedDataDirs = {KFP_ENGINE_SHIPPED_DIR};
    return shell::Settings(locations);
}

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

class EngineTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (engine)
            engine->waitForOperation();
        engine.reset();
        hid::VirtualBus::instance().clear();
    }

    // Selects "virtual:<options>,state=none,settle=0", makes the engine (model `model`
    // selected) and, with `connect`, runs the connect sequence; the recorder starts empty
    // afterwards. The engine's fixed waits are shrunk to nothing, so the chip's settle time
    // after enter-ICP is too (options naming settle= keep theirs).
    void start(const std::string& options, int model = chips::kModelKr80b10s, bool connect = true)
    {
        const std::string backend = "virtual:" + options + (options.empty() ? "" : ",") +
                                    "state=none" +
                                    (options.find("settle=") == std::string::npos ? ",settle=0" : "");
        ASSERT_EQ(KfpHid_SelectBackend(backend.c_str()), HID_DEVICE_SUCCESS)
            << KfpHid_BackendError();
        engine = std::make_unique<engine::Engine>(
            host, freshSettings(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        engine::EngineDelays none;
        none.icpSettle = none.readSettle = none.commandGate = none.icpRetry = none.pulseStep =
            none.pulseShort = none.pulseLong = engine::milliseconds(0);
        engine->setDelays(none);
        engine->selectModel(model);
        if (connect)
            engine->connect();
        host.clear();
    }

    std::shared_ptr<sim::VirtualProgrammer> programmer(std::size_t i = 0)
    {
        const auto devices = hid::VirtualBus::instance().devices();
        return i < devices.size() ? std::dynamic_pointer_cast<sim::VirtualProgrammer>(devices[i])
                                  : nullptr;
    }

    std::vector<std::uint8_t> chipMemory(sim::Memory which, std::size_t i = 0)
    {
        std::vector<std::uint8_t> bytes;
        programmer(i)->withChip([&](sim::Chip& chip) {
            const auto memory = chip.memory(which);
            bytes.assign(memory.begin(), memory.end());
        });
        return bytes;
    }

    void setChipMemory(sim::Memory which, const std::vector<std::uint8_t>& bytes)
    {
        programmer()->withChip([&](sim::Chip& chip) {
            auto memory = chip.memory(which);
            std::copy_n(bytes.begin(), std::min(bytes.size(), memory.size()), memory.begin());
        });
    }

    // Runs a command and waits for its thread.
    void run(engine::Command command)
    {
        engine->command(command);
        engine->waitForOperation();
    }

    RecordingHost host;
    std::unique_ptr<engine::Engine> engine;
};

} // namespace kfp::test
