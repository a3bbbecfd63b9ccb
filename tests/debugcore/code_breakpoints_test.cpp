// The record of execution breakpoints in the chip, against a program memory whose reads and
// writes fail on request.
#include "debugcore/code_breakpoints.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace kfp::test {
namespace {

using kfp::debugcore::CodeBreakpoints;
using kfp::debugcore::CodeWrite;

// A 256-byte program memory whose faults are chosen per address; readCode forwards to
// readCodeFromChip, so every read reaches the fault sets.
class FlakyCode final : public kfp::debugcore::CodeAccess {
public:
    std::array<std::uint8_t, 0x100> flash{};
    // Addresses whose reads fail and leave the caller's byte untouched.
    std::set<std::uint32_t> unreadable;
    std::set<std::uint32_t> refused;    // writes refused: nothing written
    std::set<std::uint32_t> unanswered; // writes that land but are never acknowledged

    bool readCode(std::uint32_t address, std::uint8_t& byte) override
    {
        return readCodeFromChip(address, byte);
    }
    bool readCodeFromChip(std::uint32_t address, std::uint8_t& byte) override
    {
        if (unreadable.count(address))
            return false;
        byte = flash[address];
        return true;
    }
    CodeWrite writeCode(std::uint32_t address, std::uint8_t byte) override
    {
        if (refused.count(address))
            return CodeWrite::NotWritten;
        flash[address] = byte;
        // An unanswered write still changes flash, so the marker may sit in the chip even though
        // the result is Unknown.
        return unanswered.count(address) ? CodeWrite::Unknown : CodeWrite::Written;
    }
};

TEST(CodeBreakpointsTest, OnlyBytesReadFromTheChipAreEverWrittenBack)
{
    FlakyCode chip;
    // i ^ 0x5A gives every address its own byte, so restoring the wrong byte anywhere shows up in
    // the final comparison with program.
    for (std::size_t i = 0; i < chip.flash.size(); ++i)
        chip.flash[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    const auto program = chip.flash;
    chip.unreadable = {0x10};
    chip.refused = {0x20};
    chip.unanswered = {0x30};
    CodeBreakpoints breakpoints;

    EXPECT_EQ(breakpoints.install(chip, 0x08), CodeBreakpoints::Install::Installed);
    EXPECT_EQ(breakpoints.install(chip, 0x10), CodeBreakpoints::Install::ReadFailed);
    EXPECT_EQ(breakpoints.install(chip, 0x20), CodeBreakpoints::Install::Refused);
    EXPECT_EQ(breakpoints.install(chip, 0x30), CodeBreakpoints::Install::NotAnswered);
    EXPECT_EQ(chip.flash[0x08], kfp::debugcore::kBreakOpcode);
    // A second install must not take the marker for the original byte.
    EXPECT_EQ(breakpoints.install(chip, 0x08), CodeBreakpoints::Install::Installed);
    // Only 0x08 and 0x30 are recorded: a failed read or a refused write put nothing in flash, an
    // unanswered write may have, and the repeated install at 0x08 adds no second entry.
    EXPECT_EQ(breakpoints.addresses(), (std::vector<std::uint32_t>{0x08, 0x30}));

    chip.unanswered.clear(); // the programmer answers again
    // removeAll returns the addresses it could not restore; empty here means 0x30 got back the
    // byte read before its marker went in.
    EXPECT_TRUE(breakpoints.removeAll(chip).empty());
    EXPECT_EQ(chip.flash, program);
    EXPECT_TRUE(breakpoints.empty());
}

TEST(CodeBreakpointsTest, FailedRemovalIsKeptAndStaleMarkersAreRestoredOnlyWhereStillThere)
{
    FlakyCode chip;
    chip.flash.fill(0x12);
    CodeBreakpoints breakpoints;
    for (const std::uint32_t at : {0x01u, 0x02u, 0x03u})
        ASSERT_EQ(breakpoints.install(chip, at), CodeBreakpoints::Install::Installed);

    // Refusing the write at 0x01 makes its removal fail, so it stays recorded rather than leaving
    // an unknown marker behind.
    chip.refused = {0x01};
    EXPECT_EQ(breakpoints.removeAll(chip), std::vector<std::uint32_t>{0x01});
    EXPECT_TRUE(breakpoints.installed(0x01));
    chip.refused.clear();

    // Meanwhile the flash was written over at 0x02 and 0x03 got a marker again.
    ASSERT_EQ(breakpoints.install(chip, 0x03), CodeBreakpoints::Install::Installed);
    ASSERT_EQ(breakpoints.install(chip, 0x02), CodeBreakpoints::Install::Installed);
    chip.flash[0x02] = 0x77;
    chip.unreadable = {0x03};
    // restoreStale returns only the address it could not read; 0x01 gets its byte back, and 0x02,
    // no longer holding the marker, is dropped untouched.
    EXPECT_EQ(breakpoints.restoreStale(chip), std::vector<std::uint32_t>{0x03});
    EXPECT_EQ(chip.flash[0x01], 0x12);
    EXPECT_EQ(chip.flash[0x02], 0x77) << "a byte that is not the marker is left alone";
    EXPECT_EQ(breakpoints.addresses(), std::vector<std::uint32_t>{0x03});
    chip.unreadable.clear();
    // With 0x03 readable again its marker is found and replaced by the original 0x12.
    EXPECT_TRUE(breakpoints.restoreStale(chip).empty());
    EXPECT_EQ(chip.flash[0x03], 0x12);
}

} // namespace
} // namespace kfp::test
