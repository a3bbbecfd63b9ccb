/*
 * Exercises the KR80M21K option form only through its public calls: clicks and selections change
 * control state and the option bytes that codes() returns, while decodeOptions and encodeOptions
 * turn a byte vector into control state and back. Each test starts from the fixture's freshly
 * built form in its default state. Decoding tests build their input with defaultsWith, which
 * starts from a default form's bytes and overwrites one position, so only the byte under study
 * differs from the defaults. The helpers checkedOf, enabledOf, selectedOf and visibleOf read one
 * control by id, and the assertions check both the rules that tie controls together and the exact
 * bits they write.
 */
#include "app/chips/kr80m21k_form.h"

#include "tests/chips/form_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kfp::chips {
namespace {

using namespace kr80m21k;
using testing::checkedOf;
using testing::enabledOf;
using testing::selectedOf;
using testing::visibleOf;

// Test fixture; gtest builds a new instance for each TEST_F, so every test sees an unchanged form.
class Kr80m21kFormTest : public ::testing::Test {
protected:
    // The default bytes with some bytes replaced.
    std::vector<std::uint8_t> defaultsWith(int index, std::uint8_t value)
    {
        // A separate default-constructed form supplies the bytes, so whatever a test has already
        // done to the fixture's form does not leak into the decoded input.
        std::vector<std::uint8_t> codes = Kr80m21kForm().codes();
        // operator[] does no bounds check, so index must lie inside the form's byte count.
        codes[static_cast<std::size_t>(index)] = value;
        return codes;
    }

    Kr80m21kForm form;
};

// The defaults are HIRC checked at frequency entry 1, with only the HIRC frequency and LVR
// threshold enabled among the listed controls.
TEST_F(Kr80m21kFormTest, DefaultsEnableOnlyTheHircFrequencyAndLvrThreshold)
{
    EXPECT_TRUE(checkedOf(form, kHirc));
    EXPECT_EQ(selectedOf(form, kHircFrequency), 1);
    // The id is streamed into each expectation so that a failure names the control.
    for (int id : {kLircFrequency, kXtalKind, kEclkKind, kUseCap, kXtalOption, kUseRes, kXtalRange,
                   kLpdThreshold, kWakeUpWait, kWakeUpType}) {
        EXPECT_FALSE(enabledOf(form, id)) << id;
    }
    EXPECT_TRUE(enabledOf(form, kHircFrequency));
    EXPECT_TRUE(enabledOf(form, kLvrThreshold));
    // The crystal option and LIRC frequency lists hold a single entry each.
    EXPECT_EQ(form.control(kXtalOption)->items, std::vector<std::string>{"inner"});
    EXPECT_EQ(form.control(kLircFrequency)->items, std::vector<std::string>{"32KHz"});
}

// The four clock boxes act as one radio group, and each box enables only its own list.
TEST_F(Kr80m21kFormTest, ClockSourceBoxesFormOneGroup)
{
    struct Case {
        int box;
        int enabledList;
        bool xtalOptions; // "Use CAP", "Use RES" and 2022 editable
        int clockBits;    // CODE0 bits 2..0 with the list's default entry
    };
    // HIRC comes last so the form is back on its default source for the checks after the loop.
    // CODE0 bits 2..0 with each list's default entry are 1 for LIRC, 2 for XTAL, 0 for ECLK and 5
    // for HIRC.
    const Case cases[] = {
        {kLirc, kLircFrequency, false, 1},
        {kXtal, kXtalKind, true, 2},
        {kEclk, kEclkKind, false, 0},
        {kHirc, kHircFrequency, false, 5},
    };
    // Clicks build up on one form, so each case is reached by switching away from the previous
    // case's box.
    for (const Case& c : cases) {
        form.click(c.box);
        for (int box : {kHirc, kLirc, kXtal, kEclk}) {
            EXPECT_EQ(checkedOf(form, box), box == c.box) << c.box << " " << box;
        }
        for (int list : {kHircFrequency, kLircFrequency, kXtalKind, kEclkKind}) {
            EXPECT_EQ(enabledOf(form, list), list == c.enabledList) << c.box << " " << list;
        }
        for (int id : {kUseCap, kUseRes, kXtalRange}) {
            EXPECT_EQ(enabledOf(form, id), c.xtalOptions) << c.box << " " << id;
        }
        // The crystal option list stays disabled whichever source is chosen.
        EXPECT_FALSE(enabledOf(form, kXtalOption));
        EXPECT_EQ(form.codes()[0] & 0x07, c.clockBits) << c.box;
    }
    // Clicking the checked box keeps it checked.
    form.click(kHirc);
    EXPECT_TRUE(checkedOf(form, kHirc));
    EXPECT_EQ(form.codes()[0] & 0x07, 5);
}

TEST_F(Kr80m21kFormTest, CeramicResonatorGivesClockThree)
{
    form.click(kXtal);
    // Crystal kind entry 1 turns clock bits 2 into 3. The default CODE0 is 0xFD, which has bits 5
    // and 3 set, so the next clicks can only clear them.
    form.select(kXtalKind, 1);
    EXPECT_EQ(form.codes()[0] & 0x07, 3);
    // Clicking "Use CAP" unchecks it, which clears CODE0 bit 5.
    form.click(kUseCap);
    EXPECT_EQ(form.codes()[0] & 0x20, 0);
    form.click(kUseRes); // unchecked: the range follows it
    EXPECT_FALSE(enabledOf(form, kXtalRange));
    // Unchecking "Use RES" also clears CODE0 bit 3.
    EXPECT_EQ(form.codes()[0] & 0x08, 0);
    form.click(kUseRes);
    EXPECT_TRUE(enabledOf(form, kXtalRange));
}

// Bit 7 of CODE0 follows the flash lock and bit 6 the EEPROM lock, and a checked lock writes 0.
// For example, 0x7D has bits 7..6 equal to 01, so only the flash lock decodes as checked. The
// decoded LockAll box is nonetheless checked.
TEST_F(Kr80m21kFormTest, LockAllFollowsBothLocks)
{
    form.decodeOptions(defaultsWith(0, 0x7D), false);
    EXPECT_TRUE(checkedOf(form, kLockFlash));
    EXPECT_FALSE(checkedOf(form, kLockEeprom));
    EXPECT_TRUE(checkedOf(form, kLockAll));

    form.click(kLockEeprom); // both checked now
    EXPECT_TRUE(checkedOf(form, kLockAll));
    // Flash is now unchecked (bit 7 is 1) and EEPROM checked (bit 6 is 0), which gives 0x80.
    form.click(kLockFlash); // only one left
    EXPECT_FALSE(checkedOf(form, kLockAll));
    EXPECT_EQ(form.codes()[0] & 0xC0, 0x80);

    // Clicking LockAll checks it, so both locks become checked and both bits are 0.
    form.click(kLockAll); // sets both to its own state
    EXPECT_TRUE(checkedOf(form, kLockFlash));
    EXPECT_TRUE(checkedOf(form, kLockEeprom));
    EXPECT_EQ(form.codes()[0] & 0xC0, 0x00);
    form.click(kLockAll);
    EXPECT_EQ(form.codes()[0] & 0xC0, 0xC0);
}

// LVR entry 0 disables the threshold list. Entry 2 enables it and writes 11 into CODE2 bits 7..6.
// LPD threshold entry 1 writes 11 into CODE2 bits 3..2.
TEST_F(Kr80m21kFormTest, FunctionListsEnableTheirThresholds)
{
    form.select(kLvrFunction, 0); // "Disable"
    EXPECT_FALSE(enabledOf(form, kLvrThreshold));
    form.select(kLvrFunction, 2); // "Enable,Except EE PRG"
    EXPECT_TRUE(enabledOf(form, kLvrThreshold));
    EXPECT_EQ(form.codes()[2] & 0xC0, 0xC0);
    form.select(kLpdFunction, 1);
    EXPECT_TRUE(enabledOf(form, kLpdThreshold));
    form.select(kLpdThreshold, 1);
    EXPECT_EQ(form.codes()[2] & 0x0C, 0x0C);
    form.select(kLpdFunction, 0);
    EXPECT_FALSE(enabledOf(form, kLpdThreshold));
}

// LVR bits 01 decode to "Disable" but leave the threshold enabled, and encoding writes them back
// as 00, so this pattern does not survive a round trip.
TEST_F(Kr80m21kFormTest, DecodingLvrBits01SelectsDisableButKeepsTheThresholdEnabled)
{
    form.decodeOptions(defaultsWith(2, 0x40), false);
    EXPECT_EQ(selectedOf(form, kLvrFunction), 0);
    EXPECT_TRUE(enabledOf(form, kLvrThreshold));
    EXPECT_EQ(form.encodeOptions()[2] & 0xC0, 0x00);

    // With LVR bits 00 the threshold list is disabled, but its entry is still taken from the byte.
    form.decodeOptions(defaultsWith(2, 0x3A), false); // below 0x40
    EXPECT_FALSE(enabledOf(form, kLvrThreshold));
    EXPECT_EQ(selectedOf(form, kLvrThreshold), 3);
}

// WDT bits 01 name no entry, so decoding keeps the current selection, while bits 00 select entry
// 0.
TEST_F(Kr80m21kFormTest, DecodingWdtBits01KeepsTheSelection)
{
    form.select(kWdtFunction, 2);
    form.decodeOptions(defaultsWith(2, 0x81), false);
    EXPECT_EQ(selectedOf(form, kWdtFunction), 2);
    form.decodeOptions(defaultsWith(2, 0x80), false);
    EXPECT_EQ(selectedOf(form, kWdtFunction), 0);
}

// Decoding takes the clock source from CODE0 bits 2..0: 0 for ECLK, 1 for LIRC, 2 or 3 for XTAL
// (entries 0 and 1), and 6 for HIRC entry 2. The range box is enabled whenever bit 3 is set,
// whatever the source, as 0x39 and 0x3E show.
TEST_F(Kr80m21kFormTest, DecodingTheClockSetsBoxesAndEnabling)
{
    struct Case {
        std::uint8_t code0;
        int box;
        int list;
        int index;
        bool capRes;
        bool range; // 2022 follows CODE0 bit 3 whatever the clock
    };
    const Case cases[] = {
        {0x30, kEclk, kEclkKind, 0, false, false},
        {0x39, kLirc, kLircFrequency, 0, false, true},
        {0x32, kXtal, kXtalKind, 0, true, false},
        {0x3B, kXtal, kXtalKind, 1, true, true},
        {0x3E, kHirc, kHircFrequency, 2, false, true},
    };
    for (const Case& c : cases) {
        // A new form for each case, so no selection kept from an earlier decode can affect the
        // next one.
        Kr80m21kForm f;
        f.decodeOptions(defaultsWith(0, c.code0), false);
        for (int box : {kHirc, kLirc, kXtal, kEclk}) {
            // int{} makes the byte print as a number rather than as a character.
            EXPECT_EQ(checkedOf(f, box), box == c.box) << int{c.code0};
        }
        for (int list : {kHircFrequency, kLircFrequency, kXtalKind, kEclkKind}) {
            EXPECT_EQ(enabledOf(f, list), list == c.list) << int{c.code0} << " " << list;
        }
        EXPECT_EQ(selectedOf(f, c.list), c.index) << int{c.code0};
        EXPECT_EQ(enabledOf(f, kUseCap), c.capRes) << int{c.code0};
        EXPECT_EQ(enabledOf(f, kUseRes), c.capRes) << int{c.code0};
        EXPECT_EQ(enabledOf(f, kXtalRange), c.range) << int{c.code0};
    }
}

TEST_F(Kr80m21kFormTest, HircClockSevenShowsNoFrequencyAndIsWrittenBackAsItWas)
{
    // Clock bits 7 still check HIRC but match no frequency entry.
    form.decodeOptions(defaultsWith(0, 0xFF), false);
    EXPECT_TRUE(checkedOf(form, kHirc));
    EXPECT_EQ(selectedOf(form, kHircFrequency), -1);
    EXPECT_EQ(form.displayText(), "(C7-C0):00-00-00-FF-FF-82-00-FF");
    // Not the external clock (0): the chip keeps the clock it was read with.
    EXPECT_EQ(form.encodeOptions()[0], 0xFF);

    form.select(kHircFrequency, 0);
    EXPECT_EQ(form.codes()[0] & 0x07, 4);
    // HIRC entries 0, 1 and 2 give clock bits 4, 5 and 6. After restoring the defaults and
    // switching sources, HIRC comes back on its default entry 1, which gives 5.
    form.restoreDefaults();
    form.click(kLirc);
    form.click(kHirc);
    EXPECT_EQ(form.codes()[0] & 0x07, 5);
}

// Checking the KbWakeUpSleep box enables both wake-up lists. Unchecking it disables them and
// changes CODE5 from 0x70 to 0x60.
TEST_F(Kr80m21kFormTest, WakeUpListsFollowKbWakeUpSleep)
{
    form.click(kKbWakeUpSleep);
    EXPECT_TRUE(enabledOf(form, kWakeUpWait));
    EXPECT_TRUE(enabledOf(form, kWakeUpType));
    form.select(kWakeUpWait, 1);
    form.select(kWakeUpType, 1);
    EXPECT_EQ(form.codes()[5], 0x70);
    form.click(kKbWakeUpSleep);
    EXPECT_FALSE(enabledOf(form, kWakeUpWait));
    EXPECT_FALSE(enabledOf(form, kWakeUpType));
    EXPECT_EQ(form.codes()[5], 0x60);

    // Decoding CODE5 0x10 enables the wait list again, with entry 0 selected.
    form.decodeOptions(defaultsWith(5, 0x10), false);
    EXPECT_TRUE(enabledOf(form, kWakeUpWait));
    EXPECT_EQ(selectedOf(form, kWakeUpWait), 0);
}

// The five advanced-only controls sit in the "More" group and appear only in advanced mode.
TEST_F(Kr80m21kFormTest, AdvancedModeShowsTheMoreOptionsAndKeepsTheBytes)
{
    const std::array<int, 5> more{kRfSpiShift, kEePumpDivision, kKbWakeUpSleep, kWakeUpWait,
                                  kWakeUpType};
    for (int id : more) {
        EXPECT_FALSE(visibleOf(form, id)) << id;
    }
    form.setAdvanced(true);
    EXPECT_TRUE(form.advanced());
    for (int id : more) {
        EXPECT_TRUE(visibleOf(form, id)) << id;
        EXPECT_EQ(form.control(id)->group, "More");
    }
    form.click(kRfSpiShift);
    form.click(kEePumpDivision);
    const std::vector<std::uint8_t> codes = form.codes();
    // RfSpiShift sets CODE5 bit 7, and EePumpDivision sets CODE1 bit 5.
    EXPECT_EQ(codes[5] & 0x80, 0x80);
    EXPECT_EQ(codes[1] & 0x20, 0x20);

    form.setAdvanced(false);
    for (int id : more) {
        EXPECT_FALSE(visibleOf(form, id)) << id;
    }
    // Leaving advanced mode hides the controls but changes no byte. The lock boxes are hidden in
    // normal mode as well.
    EXPECT_EQ(form.encodeOptions(), codes);
    EXPECT_FALSE(visibleOf(form, kLockFlash));
    EXPECT_FALSE(visibleOf(form, kLockEeprom));
}

} // namespace
} // namespace kfp::chips
