// The copy of a locked chip's configuration area that a whole-chip erase keeps on disk until the
// area reads back restored, and its writing back when an erase did not finish.
#include "tests/engine/engine_fixture.h"

#include "app/engine/erase_all_copy.h"
#include "app/shell/atomic_file.h"
#include "app/shell/hex_digit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kfp::test {
namespace {

namespace fs = std::filesystem;
using engine::Command;
using engine::SavedChipCopy;
using sim::Memory;

SavedChipCopy sampleCopy(int model)
{
    SavedChipCopy copy;
    copy.model = model;
    for (std::size_t i = 0; i < engine::kCopyAreaSize; ++i) {
        copy.factoryArea[i] = static_cast<std::uint8_t>(i * 5);
        copy.userArea[i] = static_cast<std::uint8_t>(0xFF - i);
    }
    copy.savedAt = "2026-12-13 10:00:00";
    return copy;
}

TEST(SavedChipCopyFile, ReadsBackWhatWasWrittenAndRefusesADamagedFile)
{
    const SavedChipCopy copy = sampleCopy(2);
    const std::string text = engine::serializeCopy(copy);
    std::string problem;
    const auto back = engine::parseCopy(text, problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(back->model, copy.model);
    EXPECT_EQ(back->factoryArea, copy.factoryArea);
    EXPECT_EQ(back->userArea, copy.userArea);
    EXPECT_EQ(back->savedAt, copy.savedAt);

    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string damaged = text;
        const auto at = damaged.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return damaged.replace(at, from.size(), to);
    };
    const std::string userLine = "user=" + shell::hexOfBytes(copy.userArea);
    const struct {
        const char* what;
        std::string text;
    } damaged[] = {
        {"a byte of the area", replaced(userLine, "user=00" + userLine.substr(7))},
        {"the model", replaced("model=2", "model=3")},
        {"the check sum", replaced("check=", "check=0")},
        {"the check line gone", text.substr(0, text.find("check="))},
        {"cut short", text.substr(0, text.size() / 2)},
        {"not a copy", "[DEFAULT]\nMCUTYPE=2\n"},
        {"empty", ""},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(engine::parseCopy(c.text, why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(SavedChipCopyFile, OnlyIntactCopiesOfTheSameChipAreFoundNewestFirst)
{
    const fs::path folder = fs::path(::testing::TempDir()) /
                            ("saved-copies-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    SavedChipCopy older = sampleCopy(2);
    SavedChipCopy newer = sampleCopy(2);
    newer.userArea[0] = 0x12;
    SavedChipCopy otherModel = sampleCopy(3);
    SavedChipCopy otherChip = sampleCopy(2);
    otherChip.factoryArea[63] = 0x77; // another trim reference: another chip
    for (SavedChipCopy* copy : {&older, &otherModel, &otherChip, &newer})
        ASSERT_TRUE(engine::saveCopy(folder, *copy).ok);
    // A damaged file and a stray file are passed over, and stay.
    std::ofstream(folder / "chip-99999999-999999-1-1.copy") << "kfp erase-all copy 1\nmodel=2\n";
    std::ofstream(folder / "notes.txt") << "kept";

    const auto found = engine::copiesForChip(folder, 2, older.factoryArea);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].userArea, newer.userArea);
    EXPECT_EQ(found[1].userArea, older.userArea);
    EXPECT_TRUE(engine::removeCopy(found[0]));
    EXPECT_EQ(engine::copiesForChip(folder, 2, older.factoryArea).size(), 1u);
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    fs::remove_all(folder);
}

class SavedCopyTest : public EngineTest {
protected:
    // A locked KR80B10S (CODE0's flash and EEPROM lock bits clear) with a UID and user bytes.
    void startLocked(const std::string& faults = {})
    {
        start("chip=KR80B10S" + (faults.empty() ? "" : "," + faults), chips::kModelKr80b10s,
              false);
        m_programmer = programmer();
        m_programmer->withChip([](sim::Chip& chip) {
            auto nvr = chip.memory(Memory::Nvr);
            for (std::size_t i = 64; i < 111; ++i)
                nvr[i] = static_cast<std::uint8_t>(i * 3);
            nvr[127] &= 0x3F;
            chip.latchLock();
            const auto pee = pattern(chip.memory(Memory::Pee).size(), 9);
            std::copy(pee.begin(), pee.end(), chip.memory(Memory::Pee).begin());
        });
        m_original = memory(Memory::Nvr);
        engine->connect();
        ASSERT_TRUE(engine->icpActive());
        ASSERT_NE(engine->chip().chipLocked, 0);
        host.clear();
    }

    // The chip's memory, also while its programmer is off the bus.
    std::vector<std::uint8_t> memory(Memory which) const
    {
        std::vector<std::uint8_t> bytes;
        m_programmer->withChip([&](sim::Chip& chip) {
            const auto area = chip.memory(which);
            bytes.assign(area.begin(), area.end());
        });
        return bytes;
    }

    fs::path copyDir() const { return engine->settings().locations().eraseAllCopyDir(); }

    std::vector<fs::path> copies() const
    {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(copyDir(), error))
            files.push_back(entry.path());
        return files;
    }

    // The next start of the program: a new engine on the same settings, the programmer plugged
    // in again, connected.
    void nextRun()
    {
        const shell::Settings settings = engine->settings();
        engine->waitForOperation();
        engine.reset();
        if (!hid::VirtualBus::instance().isPlugged(m_programmer.get()))
            hid::VirtualBus::instance().plug(m_programmer);
        host.clear();
        engine = std::make_unique<engine::Engine>(host, settings);
        engine::EngineDelays none;
        none.icpSettle = none.readSettle = none.commandGate = none.icpRetry = none.pulseStep =
            none.pulseShort = none.pulseLong = engine::milliseconds(0);
        engine->setDelays(none);
        engine->selectModel(chips::kModelKr80b10s);
        engine->connect();
    }

    // The user's part of the configuration area (UID and the bytes below the trim backup).
    std::vector<std::uint8_t> userBytes(const std::vector<std::uint8_t>& nvr) const
    {
        return {nvr.begin() + 64, nvr.begin() + 111};
    }

    std::shared_ptr<sim::VirtualProgrammer> m_programmer;
    std::vector<std::uint8_t> m_original;
};

TEST_F(SavedCopyTest, ACleanEraseOfALockedChipLeavesNoCopyBehind)
{
    startLocked();
    run(Command::EraseAll);
    ASSERT_FALSE(engine->failed()) << ::testing::PrintToString(host.logs());
    const auto nvr = memory(Memory::Nvr);
    EXPECT_EQ(userBytes(nvr), userBytes(m_original));
    EXPECT_EQ(nvr[116], 0x84);
    EXPECT_EQ(nvr[111], 0x84);
    EXPECT_TRUE(copies().empty());
}

// The programmer leaves after the erase (at the re-entry pulse that follows it, or at the first
// write of the area): the chip is left without trim and UID, the failure says where the copy is,
// and the next entry writes the copy back.
TEST_F(SavedCopyTest, AnEraseCutShortIsMadeGoodAtTheNextEntry)
{
    for (const char* fault : {"fail=A0@2:unplug", "fail=AC@1:unplug", "fail=AD@16:unplug"}) {
        SCOPED_TRACE(fault);
        startLocked(fault);
        run(Command::EraseAll);
        ASSERT_TRUE(engine->failed());
        const auto lost = memory(Memory::Nvr);
        const auto kept = copies();
        if (lost[116] == 0xFF) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_TRUE(host.has(host.line("eraseall_copy_kept", {kept[0].string()}, false)))
                << ::testing::PrintToString(host.logs());
        }

        nextRun();
        const auto nvr = memory(Memory::Nvr);
        EXPECT_EQ(userBytes(nvr), userBytes(m_original));
        EXPECT_EQ(nvr[116], 0x84);
        EXPECT_EQ(nvr[111], 0x84);
        EXPECT_TRUE(engine->icpActive()) << ::testing::PrintToString(host.logs());
        EXPECT_FALSE(engine->chipCheckFailed());
        if (lost[116] == 0xFF) {
            EXPECT_TRUE(
                host.hasPrefix("log+ [T] " + host.text("eraseall_copy_restored").substr(0, 20)));
        }
        EXPECT_TRUE(copies().empty());
        TearDown();
    }
}

TEST_F(SavedCopyTest, NothingIsErasedWithoutASavedCopy)
{
    startLocked();
    // The copy's folder cannot be made: a file stands where it would be.
    fs::create_directories(copyDir().parent_path());
    std::ofstream(copyDir()) << "in the way";
    const auto pee = memory(Memory::Pee);
    run(Command::EraseAll);
    EXPECT_TRUE(engine->failed());
    const std::string refusal = host.text("eraseall_copy_not_saved");
    EXPECT_TRUE(host.hasPrefix("log- [T] " + refusal.substr(0, refusal.find('%'))))
        << ::testing::PrintToString(host.logs());
    EXPECT_EQ(memory(Memory::Pee), pee);
    EXPECT_EQ(memory(Memory::Nvr), m_original);
}

// Copies that cannot be trusted to be this chip's are never written: two that fit it, or one
// that is damaged.
TEST_F(SavedCopyTest, ACopyThatMayNotBeThisChipsIsNeverWritten)
{
    for (const bool twoCopies : {true, false}) {
        SCOPED_TRACE(twoCopies ? "two copies fit" : "damaged copy");
        startLocked("fail=AC@1:unplug");
        run(Command::EraseAll);
        const auto kept = copies();
        ASSERT_EQ(kept.size(), 1u);
        const auto lost = memory(Memory::Nvr);
        ASSERT_EQ(lost[116], 0xFF);
        if (twoCopies) {
            fs::copy_file(kept[0], copyDir() / "chip-20000101-000000-1-1.copy");
        } else {
            std::string text = shell::readWholeFile(kept[0]).value_or("");
            text[text.find("user=") + 5] ^= 1;
            std::ofstream(kept[0], std::ios::binary | std::ios::trunc) << text;
        }

        nextRun();
        EXPECT_EQ(memory(Memory::Nvr), lost);
        EXPECT_FALSE(engine->icpActive());
        EXPECT_EQ(copies().size(), twoCopies ? 2u : 1u);
        if (twoCopies) {
            const std::string ambiguous = host.text("eraseall_copy_ambiguous");
            EXPECT_TRUE(host.hasPrefix("log- [T] " + ambiguous.substr(0, ambiguous.find('%'))))
                << ::testing::PrintToString(host.logs());
            EXPECT_FALSE(engine->savedCopyPending().empty());
        }
        TearDown();
    }
}

} // namespace
} // namespace kfp::test
