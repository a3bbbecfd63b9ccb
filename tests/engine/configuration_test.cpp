// The configuration buttons of the KR80B10S pane against a virtual chip: what a read then a
// write leaves in the chip, and where the trim byte written back comes from.
#include "tests/engine/engine_fixture.h"

#include "app/chips/config_messages.h"

#include <algorithm>

namespace kfp::test {
namespace {

using sim::Memory;

std::vector<std::uint8_t> nvrRange(const std::vector<std::uint8_t>& nvr, std::size_t from,
                                   std::size_t count)
{
    return {nvr.begin() + static_cast<std::ptrdiff_t>(from),
            nvr.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST_F(EngineTest, NormalModeReadThenWriteKeepsValuesTheFormCannotShow)
{
    start("chip=KR80B10S");
    // CODE0 0xC3: HIRC at 16 MHz (only the advanced list has it); CODE1 without the divider;
    // CODE10 0x08: every port drive "Strong" (no entry in the normal list).
    programmer()->withChip([](sim::Chip& chip) {
        chip.memory(Memory::Nvr)[127] = 0xC3;
        chip.memory(Memory::Nvr)[126] = 0x00;
        chip.memory(Memory::Nvr)[117] = 0x08;
    });
    const auto before = nvrRange(chipMemory(Memory::Nvr), 115, 13);
    chips::PaneConfiguration& pane = engine->pane(chips::kModelKr80b10s);
    ASSERT_FALSE(pane.form().advanced());

    pane.readConfiguration(*engine);
    pane.writeConfiguration(*engine);
    const auto logs = host.logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[1].starts_with("log+ ")) << logs[1];
    EXPECT_EQ(nvrRange(chipMemory(Memory::Nvr), 115, 13), before);
}

TEST_F(EngineTest, ConfigurationWriteTakesTheTrimFromTheChipItWrites)
{
    start("chip=KR80B10S");
    // A record that never saw this chip (a project opened, another chip checked before).
    engine->chip().trimByte = 0x00;
    engine->chip().trimBackupByte = 0x00;
    engine->pane(chips::kModelKr80b10s).writeConfiguration(*engine);
    EXPECT_TRUE(host.logs().back().starts_with("log+ ")) << host.logs().back();
    EXPECT_EQ(chipMemory(Memory::Nvr)[116], 0x84);
}

TEST_F(EngineTest, ConfigurationWriteWithUnreadableTrimWritesNothing)
{
    // Connecting reads the NVR twelve times; the write's chip-ID check reads NVR 116 sixth.
    start("chip=KR80B10S,fail=AD@18:noack");
    programmer()->withChip([](sim::Chip& chip) { chip.memory(Memory::Nvr)[120] = 0x5A; });
    const auto before = chipMemory(Memory::Nvr);
    engine->pane(chips::kModelKr80b10s).writeConfiguration(*engine);
    EXPECT_EQ(chipMemory(Memory::Nvr), before);
    const auto logs = host.logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().find(host.text("cfg_trim_unchecked")), std::string::npos)
        << logs.back();
    EXPECT_TRUE(host.hasPrefix("box " + std::string(host.text("cfg_trim_unchecked"))));
}

TEST_F(EngineTest, WrittenConfigurationIsReadBackByteForByte)
{
    struct Case {
        const char* chip;
        int model;
        std::size_t address; // a byte the write sequence wrote
    };
    const Case cases[] = {
        {"KR80B10S", chips::kModelKr80b10s, 119}, // CODE8
        {"KR80B10S", chips::kModelKr80b10s, 70},  // UID
        {"KR80B10S", chips::kModelKr80b10s, 79},  // checksum word
        {"KR80M21K", chips::kModelKr80m21k, 62},  // CODE1
        {"KR80M21K", chips::kModelKr80m21k, 49},  // NVR marker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        start(std::string("chip=") + c.chip, c.model);
        chips::PaneConfiguration& pane = engine->pane(c.model);
        pane.setUidFields({"12345678", "9ABCDEF0123456789ABC"});
        ASSERT_TRUE(pane.writeSequence(*engine).ok);
        EXPECT_TRUE(pane.checkWritten(*engine).ok);

        // A frame altered on the way leaves another byte than the one sent.
        std::uint8_t sent = 0;
        programmer()->withChip([&](sim::Chip& chip) {
            sent = chip.memory(Memory::Nvr)[c.address];
            chip.memory(Memory::Nvr)[c.address] ^= 0x40;
        });
        const shell::Result checked = pane.checkWritten(*engine);
        EXPECT_FALSE(checked.ok);
        EXPECT_EQ(checked.error,
                  shell::formatMessage(chips::config_text::kNvrMismatch,
                                       {static_cast<int>(c.address), sent ^ 0x40, int{sent}}));
        TearDown();
    }
}

} // namespace
} // namespace kfp::test
