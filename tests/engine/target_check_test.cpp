// The chip in the socket gates every write: a chip of another model than the selected one is
// refused before anything reaches it, whichever way the write was asked for; a chip that fails
// its check can be brought back on purpose.
#include "tests/engine/engine_fixture.h"

#include "app/chips/catalogue.h"
#include "app/chips/nvr_access.h"

#include <algorithm>
#include <array>
#include <string>

namespace kfp::test {
namespace {

using engine::Command;

struct ChipSnapshot {
    std::vector<std::uint8_t> pee, dee, nvr;
    bool operator==(const ChipSnapshot&) const = default;
};

class TargetCheckTest : public EngineTest {
protected:
    ChipSnapshot snapshot()
    {
        return {chipMemory(sim::Memory::Pee), chipMemory(sim::Memory::Dee),
                chipMemory(sim::Memory::Nvr)};
    }

    bool logged(std::string_view part) const
    {
        const auto logs = host.logs();
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    // ICP entered as the chip's own model, then `selected` picked: for another family the
    // engine leaves ICP; the chip is put back in ICP and the flag set here, as a stale state
    // would leave them, so the check before the write is what must refuse.
    void startWithSelected(int chipModel, int selected)
    {
        start("chip=" + std::string(chips::kCatalogue[static_cast<std::size_t>(chipModel)].name),
              chipModel);
        ASSERT_TRUE(engine->icpActive());
        engine->selectModel(selected);
        if (!engine->icpActive()) {
            std::array<char, 256> status{};
            ASSERT_NE(USB_EnterICP(0, status.data()), 0);
            engine->setIcpState(true);
        }
        std::fill(engine->images().pee().active().begin(), engine->images().pee().active().end(),
                  0x5A);
        std::fill(engine->images().dee().active().begin(), engine->images().dee().active().end(),
                  0x3C);
        host.clear();
    }
};

// Every write path, for every pair of selected model and chip model.
TEST_F(TargetCheckTest, EveryWriteReachesOnlyAChipOfTheSelectedModel)
{
    const std::array<Command, 7> paths{Command::WritePee,  Command::WriteDee,
                                       Command::WriteBoth, Command::ErasePee,
                                       Command::EraseDee,  Command::WriteConfiguration,
                                       Command::OneKey};
    for (int chipModel = 0; chipModel < chips::kModelCount; ++chipModel) {
        for (int selected = 0; selected < chips::kModelCount; ++selected) {
            for (Command path : paths) {
                SCOPED_TRACE("chip " + std::to_string(chipModel) + ", selected " +
                             std::to_string(selected) + ", command " +
                             std::to_string(static_cast<int>(path)));
                startWithSelected(chipModel, selected);
                const ChipSnapshot before = snapshot();
                run(path);
                if (chipModel == selected) {
                    EXPECT_FALSE(engine->failed()) << ::testing::PrintToString(host.logs());
                    if (path != Command::EraseDee && path != Command::ErasePee &&
                        path != Command::WriteConfiguration) {
                        EXPECT_NE(snapshot(), before);
                    }
                } else {
                    EXPECT_EQ(snapshot(), before);
                    EXPECT_TRUE(engine->failed());
                    const std::string chipName(
                        chips::kCatalogue[static_cast<std::size_t>(chipModel)].name);
                    const std::string selectedName(
                        chips::kCatalogue[static_cast<std::size_t>(selected)].name);
                    const std::string refusal =
                        "The chip in the socket is a " + chipName + "; " + selectedName;
                    EXPECT_TRUE(logged(refusal)) << ::testing::PrintToString(host.logs());
                    EXPECT_TRUE(host.hasPrefix("box " + refusal));
                }
                TearDown();
            }
        }
    }
}

TEST_F(TargetCheckTest, EraseAllLeavesAChipOfAnotherModelAlone)
{
    for (const auto& [chipModel, selected] :
         {std::pair{chips::kModelKr80b10s, chips::kModelKr80m21k},
          std::pair{chips::kModelKr80b10s, chips::kModelKr80r20s},
          std::pair{chips::kModelKr80m21k, chips::kModelKr80hq09s},
          std::pair{chips::kModelKr80hq09s, chips::kModelKr80b10s}}) {
        SCOPED_TRACE(std::to_string(chipModel) + " as " + std::to_string(selected));
        startWithSelected(chipModel, selected);
        const ChipSnapshot before = snapshot();
        engine->eraseAll();
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(engine->failed());
        TearDown();
    }
}

TEST_F(TargetCheckTest, ModelOfAnotherFamilyLeavesIcpAndSaysSo)
{
    start("chip=KR80B10S", chips::kModelKr80b10s);
    ASSERT_TRUE(engine->icpActive());
    // Same family: ICP stays, the check before writing tells the two apart.
    engine->selectModel(chips::kModelKr80r20s);
    EXPECT_TRUE(engine->icpActive());
    EXPECT_TRUE(host.has(host.line("model_selected", {"KR80R20S"})));
    host.clear();
    engine->selectModel(chips::kModelKr80m21k);
    EXPECT_FALSE(engine->icpActive());
    EXPECT_TRUE(host.has(host.line("model_selected", {"KR80M21K"})));
    EXPECT_TRUE(host.has(host.line("icp_left_model", {"KR80M21K"}, false)));
    // Entering again checks the chip as the model now selected: it does not answer as one.
    engine->toggleIcp();
    EXPECT_FALSE(engine->icpActive());
}

// The configuration of another model written over a KR80B10S (what a model picked by mistake
// once did): its trim reference and sub-version bytes are overwritten.
void brickAsKr80m21kConfiguration(sim::VirtualProgrammer& programmer)
{
    programmer.withChip([](sim::Chip& chip) {
        auto nvr = chip.memory(sim::Memory::Nvr);
        const std::array<std::uint8_t, 16> configuration{0x00, 0xAA, 0x55, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                                                         0xFF, 0x82, 0x00, 0xFD};
        std::copy(configuration.begin(), configuration.end(), nvr.begin() + 48);
        std::fill(nvr.begin() + 32, nvr.begin() + 48, 0x00);
    });
}

TEST_F(TargetCheckTest, ChipFailingItsCheckIsOfferedRecoveryAndComesBack)
{
    start("chip=KR80B10S", chips::kModelKr80b10s, false);
    brickAsKr80m21kConfiguration(*programmer());
    const std::uint8_t factoryTrim = chipMemory(sim::Memory::Nvr)[116];

    // Declined: ICP is left, nothing is erased.
    host.destructiveAnswer = engine::BoxAnswer::Cancel;
    const ChipSnapshot bricked = snapshot();
    engine->connect();
    EXPECT_FALSE(engine->icpActive());
    EXPECT_TRUE(engine->chipCheckFailed());
    EXPECT_TRUE(host.hasPrefix("box " + host.text("recovery_question").substr(0, 20)));
    EXPECT_EQ(snapshot(), bricked);

    // Accepted: the whole chip is erased, the trim pair (which still agrees) is kept and the
    // reference made to fit it; the chip then passes its check at every entry.
    host.clear();
    host.destructiveAnswer = engine::BoxAnswer::Ok;
    engine->toggleIcp();
    EXPECT_FALSE(engine->failed()) << ::testing::PrintToString(host.logs());
    EXPECT_TRUE(engine->icpActive());
    EXPECT_FALSE(engine->chipCheckFailed());
    const auto nvr = chipMemory(sim::Memory::Nvr);
    EXPECT_EQ(nvr[116], factoryTrim);
    EXPECT_EQ(nvr[111], factoryTrim);
    EXPECT_EQ(nvr[63], factoryTrim);
    EXPECT_TRUE(logged(host.text("recovery_done").substr(0, 20)));

    engine->toggleIcp();
    engine->toggleIcp();
    EXPECT_TRUE(engine->icpActive());
    host.clear();
    run(Command::OneKey);
    EXPECT_FALSE(engine->failed()) << ::testing::PrintToString(host.logs());
    EXPECT_TRUE(host.has(host.line("func_wall_ok")));
}

TEST_F(TargetCheckTest, RecoveryTakesTheBestTrimTheChipStillHolds)
{
    struct Case {
        std::uint8_t trim, backup, reference;
        std::uint8_t expected;
    };
    for (const Case& c : {Case{0x84, 0x84, 0xFD, 0x84}, Case{0xFF, 0xFF, 0x7C, 0x7C},
                          Case{0x90, 0x11, 0x7C, 0x7C}, Case{0xFF, 0xFF, 0xFF, 0x80}}) {
        SCOPED_TRACE(std::to_string(c.trim) + "/" + std::to_string(c.backup) + "/" +
                     std::to_string(c.reference));
        start("chip=KR80B10S", chips::kModelKr80b10s, false);
        programmer()->withChip([&](sim::Chip& chip) {
            auto nvr = chip.memory(sim::Memory::Nvr);
            nvr[116] = c.trim;
            nvr[111] = c.backup;
            nvr[63] = c.reference;
        });
        engine->connect();
        ASSERT_TRUE(engine->chipCheckFailed());
        engine->eraseAll(true);
        EXPECT_FALSE(engine->failed()) << ::testing::PrintToString(host.logs());
        const auto nvr = chipMemory(sim::Memory::Nvr);
        EXPECT_EQ(nvr[116], c.expected);
        EXPECT_EQ(nvr[111], c.expected);
        EXPECT_LT(std::abs(int{nvr[63]} - int{c.expected}), 32);
        TearDown();
    }
}

// One altered reply anywhere in the recovery's reads: either it fails and the chip is left as it
// was, or the chip keeps its own trim. A whole trim is never replaced on a reply altered on the
// way.
TEST_F(TargetCheckTest, OneCorruptedReadNeverCostsTheChipItsTrim)
{
    for (unsigned read = 12; read <= 40; ++read) {
        SCOPED_TRACE(read);
        start("chip=KR80B10S", chips::kModelKr80b10s, false);
        brickAsKr80m21kConfiguration(*programmer());
        const ChipSnapshot bricked = snapshot();
        programmer()->addFault({0xAD, read, sim::FaultKind::Corrupt});
        engine->connect();
        engine->eraseAll(true);
        if (engine->failed()) {
            const auto nvr = chipMemory(sim::Memory::Nvr);
            EXPECT_TRUE(snapshot() == bricked || (nvr[116] == 0x84 && nvr[111] == 0x84))
                << ::testing::PrintToString(host.logs());
        } else {
            const auto nvr = chipMemory(sim::Memory::Nvr);
            EXPECT_EQ(nvr[116], 0x84);
            EXPECT_EQ(nvr[111], 0x84);
        }
        TearDown();
    }
}

TEST_F(TargetCheckTest, RecoveryErasesNothingWhenTheTrimCannotBeRead)
{
    // Every NVR read goes unanswered: the chip answers its RAM check, but nothing of its trim
    // can be read, which is a link fault and no reason to erase it.
    std::string faults;
    for (int n = 1; n <= 64; ++n)
        faults += (faults.empty() ? "" : "+") + std::string("AD@") + std::to_string(n) + ":noack";
    start("chip=KR80B10S,fail=" + faults, chips::kModelKr80b10s);
    ASSERT_TRUE(engine->icpActive());
    const ChipSnapshot before = snapshot();
    engine->eraseAll(true);
    EXPECT_TRUE(engine->failed());
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(logged("Erase All stopped, nothing erased"));
}

} // namespace
} // namespace kfp::test
