/*
 * Tests the chip check that runs after ICP entry, against a virtual programmer opened through the
 * link as the engine opens it. Each case calls start() for a named chip in programming mode, seeds
 * NVR bytes or plans read faults through the fixture, then runs checkChipAfterIcpEntry or the
 * lower-level detectChip, checkChipId and readLockState. It then inspects the chip record and what
 * the RecordingHost recorded: model selections, log lines, ICP exits and refreshes. Loops over
 * several chips call TearDown() at the end of each pass, so the next start() finds an empty bus.
 */
#include "app/chips/chip_identification.h"

#include "chip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace kfp::chips;
using kfp::test::VirtualChipTest;

class ChipCheck : public VirtualChipTest {
protected:
    // The chip record the check fills in; loops assign a fresh value each pass so one case's
    // results do not carry into the next.
    MCU_KR80R20S chip;
};

TEST_F(ChipCheck, IdentifiedChipsSwitchTheModelAndPassTheCheck)
{
    struct Case {
        const char* chipName;
        int subType;
        int model;
    };
    // Only these two models are identified; their expected model indices 1 and 2 follow the pane
    // order, where 0 is KR80M21K and 3 is KR80HQ09S.
    for (const Case& c :
         {Case{"KR80B10S", kChipSubTypeKr80b10s, 1}, Case{"KR80R20S", kChipSubTypeKr80r20s, 2}}) {
        SCOPED_TRACE(c.chipName);
        start(c.chipName);
        chip = MCU_KR80R20S{};
        host = {};
        host.model = 0; // KR80M21K selected
        // Starting from model 0, the check must switch the selection exactly once, to the
        // identified model, which host.selections records.
        checkChipAfterIcpEntry(chip, host);

        EXPECT_EQ(chip.chipSubType, c.subType);
        EXPECT_EQ(host.selections, std::vector<int>{c.model});
        EXPECT_TRUE(host.lines.empty());
        EXPECT_TRUE(host.icp);
        EXPECT_EQ(host.subVersionRefreshes, 1);
        EXPECT_EQ(chip.identificationMarker, kIdentificationMarker);
        // With the virtual chip's NVR as seeded, trim and backup are both 0x84 against reference
        // 0x80, a distance of 4, so the trim rule tested below passes and nothing is logged.
        EXPECT_EQ(chip.trimByte, 0x84);
        EXPECT_EQ(chip.trimBackupByte, 0x84);
        EXPECT_EQ(chip.trimReferenceByte, 0x80);
        EXPECT_EQ(chip.chipLocked, 0);
        // Empties the bus so the next pass's start() opens a single fresh programmer; the
        // fixture's own TearDown still runs once after the test.
        TearDown();
    }
}

TEST_F(ChipCheck, AlreadySelectedModelIsNotSelectedAgain)
{
    start("KR80R20S");
    host.model = 2;
    // Model 2 is already selected for an R20S, so selectModel is never called and selections stays
    // empty.
    checkChipAfterIcpEntry(chip, host);
    EXPECT_TRUE(host.selections.empty());
    EXPECT_EQ(chip.chipSubType, kChipSubTypeKr80r20s);
}

TEST_F(ChipCheck, UnidentifiableModelsKeepTheSelectionSilently)
{
    // These models are not identified: the sub-type stays none, the selected model 3 is kept and
    // no line is logged.
    for (const char* name : {"KR80M21K", "KR80HQ09S"}) {
        SCOPED_TRACE(name);
        start(name);
        host = {};
        host.model = 3;
        // Preset to 1 so the test shows the lock state is never read for these models.
        chip.chipLocked = 1;
        checkChipAfterIcpEntry(chip, host);
        EXPECT_EQ(chip.chipSubType, kChipSubTypeNone);
        EXPECT_TRUE(host.selections.empty());
        EXPECT_TRUE(host.lines.empty());
        EXPECT_TRUE(host.icp);
        EXPECT_EQ(chip.chipLocked, 1); // no lock-state read either
        TearDown();
    }
}

TEST_F(ChipCheck, MissingMarkerStopsBeforeAnyCheck)
{
    start("KR80B10S");
    // Overwrites the byte at NVR 8, where a passing check reads the identification marker; the
    // check then stops before detection and the trim read.
    setNvr(8, {0x79});
    host.model = 0;
    checkChipAfterIcpEntry(chip, host);
    EXPECT_EQ(chip.chipSubType, kChipSubTypeNone);
    EXPECT_TRUE(host.selections.empty());
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(chip.trimByte, 0); // CheckChipId never read it
}

TEST_F(ChipCheck, NothingRunsOfflineOrWithoutIcp)
{
    start("KR80B10S", "offline");
    host.model = 0;
    checkChipAfterIcpEntry(chip, host);
    EXPECT_EQ(chip.chipSubType, kChipSubTypeNone);

    // Reuses the offline-started programmer but has the host report online mode with ICP off; the
    // check must still do nothing.
    host.mode = kProgrammerModeOnline;
    host.icp = false;
    checkChipAfterIcpEntry(chip, host);
    EXPECT_TRUE(host.selections.empty());
}

// Trim must equal its backup and lie within 31 of the reference either way: 0x80 against 0x9F is
// 31 and passes, 0x80 against 0xA0 is 32 and fails, and an erased 0xFF fails even at distance 15
// from 0xF0.
TEST_F(ChipCheck, TrimConsistencyRule)
{
    struct Case {
        std::uint8_t trim;
        std::uint8_t backup;
        std::uint8_t reference;
        bool passes;
    };
    for (const Case& c : std::vector<Case>{
             {0x80, 0x80, 0x9F, true},  // distance 31
             {0x80, 0x80, 0xA0, false}, // distance 32
             {0xA0, 0xA0, 0x80, false}, // the distance counts both ways
             {0x9F, 0x9F, 0x80, true},
             {0xFF, 0xFF, 0xF0, false}, // erased trim
             {0x84, 0x85, 0x80, false}, // backup differs
         }) {
        SCOPED_TRACE(::testing::Message()
                     << int{c.trim} << " " << int{c.backup} << " " << int{c.reference});
        start("KR80B10S");
        host = {};
        chip = MCU_KR80R20S{};
        setNvr(116, {c.trim});
        setNvr(111, {c.backup});
        setNvr(63, {c.reference});
        checkChipAfterIcpEntry(chip, host);
        if (c.passes) {
            EXPECT_TRUE(host.lines.empty());
            EXPECT_TRUE(host.icp);
            EXPECT_EQ(host.icpLeft, 0);
        } else {
            // A failure logs exactly one unsuccessful "Check MCU Error" line and leaves ICP once
            // through the host's leaveIcp.
            ASSERT_EQ(host.lines.size(), 1u);
            EXPECT_FALSE(host.lines[0].success);
            EXPECT_TRUE(host.lines[0].text.ends_with("] Check MCU Error\r\n"))
                << host.lines[0].text;
            EXPECT_EQ(host.icpLeft, 1);
        }
        // The trim byte is read into the record whether or not the rule passes.
        EXPECT_EQ(chip.trimByte, c.trim);
        TearDown();
    }
}

TEST_F(ChipCheck, UnreadableTrimFailsTheIdCheckAndLeavesIcp)
{
    start("KR80R20S");
    // NVR reads of the chip check: 8, 44, 9 (detection), 8, 44, 9 (again), 8 (7 bytes), 44,
    // then 116: the ninth is the trim byte.
    failNvrRead(9);
    checkChipAfterIcpEntry(chip, host);
    ASSERT_EQ(host.lines.size(), 1u);
    // The line names the read that failed, with the link's status.
    EXPECT_NE(host.lines[0].text.find("] Check MCU ChipID Fail: reading NVR 116 failed: error."),
              std::string::npos)
        << host.lines[0].text;
    EXPECT_FALSE(host.lines[0].success);
    EXPECT_EQ(host.icpLeft, 1);
    // leaveIcp sent USB_ExitICP, so the programmer itself is out of ICP, not only the host's flag.
    EXPECT_FALSE(programmer()->icpActive());
}

TEST_F(ChipCheck, DetectionPrefersKr80b10sButIdentifyPrefersKr80r20s)
{
    start("KR80B10S");
    setNvr(44, {0x40, 0x01, 0xFF}); // KR80R20S sub-version with the "VNX781" string
    // detectChip settles on the B10S sub-type for these bytes, while identify() returns 1 and
    // moves the record to the R20S sub-type.
    EXPECT_TRUE(detectChip(chip, 0));
    EXPECT_EQ(chip.chipSubType, kChipSubTypeKr80b10s);
    EXPECT_EQ(chip.identify(), 1);
    EXPECT_EQ(chip.chipSubType, kChipSubTypeKr80r20s);
}

TEST_F(ChipCheck, UnrecognisedBytesClearTheRecordCopies)
{
    start("KR80B10S");
    setNvr(9, {'A', 'B', 'C', 'D', 'E', 'F'});
    setNvr(44, {0x40, 0x03, 0xFF});
    chip.subVersion = {1, 2, 3};
    chip.identification = {1, 2, 3, 4, 5, 6};
    // Bytes that match no model make detection fail and zero the sub-version and identification
    // copies preset above; checkChipId then returns -1 with a failure line.
    EXPECT_FALSE(detectChip(chip, 0));
    EXPECT_EQ(chip.subVersion, (SubVersion{}));
    EXPECT_EQ(chip.identification, (IdentificationString{}));
    EXPECT_EQ(checkChipId(chip, host), -1);
    EXPECT_TRUE(host.logged("Check MCU ChipID Fail", false));
}

TEST_F(ChipCheck, LockedOrUnreadableLockStateSetsTheFlag)
{
    start("KR80B10S");
    // 0 means unlocked; -1 is returned both for a locked chip and for a read with no answer.
    EXPECT_EQ(readLockState(0), 0);
    setNvr(127, {0x7F}); // "Lock Flash": CODE0 bit 7 clear
    EXPECT_EQ(readLockState(0), -1);
    checkChipAfterIcpEntry(chip, host);
    EXPECT_EQ(chip.chipLocked, 1);

    char status[256] = {};
    setNvr(127, {0xFF});
    // Leaves ICP directly through the link, bypassing the host, so host.icp is unchanged.
    USB_ExitICP(0, status);
    EXPECT_EQ(readLockState(0), -1); // out of programming mode the read gets no answer
}

} // namespace
