/*
 * Exercises the KR80M34K option form. Its lists and visible controls depend on advanced mode, and
 * switching modes refills the lists while keeping the stored bytes. Tests cover the HIRC frequency
 * and ReadFinsh rules, clock source bits in CODE0 and CODE12, decoding in each mode, and the rules
 * that tie controls together: ICD against RSTB, the ROM-fixed EEPROM pair, wake-up and LPD. When a
 * decoded bit pattern has no entry in the current list, the selection stays as it was and
 * encodeOptions writes the decoded bits back until the user picks an entry. defaultsWith builds
 * decoder input from a default form's bytes with several positions overwritten.
 */
#include "app/chips/kr80m34k_form.h"

#include "tests/chips/form_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace kfp::chips {
namespace {

using namespace kr80m34k;
using testing::checkedOf;
using testing::enabledOf;
using testing::selectedOf;
using testing::visibleOf;

class Kr80m34kFormTest : public ::testing::Test {
protected:
    // Replaces each (index, value) pair in order, so a later pair for the same index wins. Every
    // index must lie inside the byte count.
    std::vector<std::uint8_t>
    defaultsWith(std::initializer_list<std::pair<int, std::uint8_t>> bytes)
    {
        std::vector<std::uint8_t> codes = Kr80m34kForm().codes();
        // Structured bindings copy each pair; the vector is updated through the indexed element.
        for (auto [index, value] : bytes) {
            codes[static_cast<std::size_t>(index)] = value;
        }
        return codes;
    }

    Kr80m34kForm form;
};

// Normal mode has shorter lists (four HIRC entries, one LVR entry, two drive strengths) and hides
// or disables the advanced controls. Advanced mode adds the 16MHz, LVR and "Strong" entries.
TEST_F(Kr80m34kFormTest, ListsFollowTheMode)
{
    using Items = std::vector<std::string>;
    EXPECT_EQ(form.control(kHircFrequency)->items, (Items{"4MHz", "8MHz", "8MHz_DIV", "12MHz"}));
    EXPECT_EQ(form.control(kLvrFunction)->items, (Items{"Always Enable"}));
    EXPECT_EQ(form.control(kP1Drive)->items, (Items{"Weak", "Normal"}));
    EXPECT_FALSE(enabledOf(form, kExtIntRelease));
    EXPECT_FALSE(visibleOf(form, kHircTrimCode));

    form.setAdvanced(true);
    EXPECT_EQ(form.control(kHircFrequency)->items,
              (Items{"4MHz", "8MHz", "8MHz_DIV", "12MHz", "16MHz"}));
    EXPECT_EQ(form.control(kLvrFunction)->items,
              (Items{"Always Enable", "Disable", "Enable,Except EE PRG"}));
    EXPECT_EQ(form.control(kP2Drive)->items, (Items{"Weak", "Normal", "Strong"}));
    for (int id : {kExtIntRelease, kExtInt0Trigger, kExtInt1Trigger}) {
        EXPECT_TRUE(enabledOf(form, id)) << id;
    }
    for (int id : {kRfSpiShift, kEePumpDivision, kHotSwitchClock, kWakeUpType, kWakeUpWait, kClkout,
                   kHircTrimCode}) {
        EXPECT_TRUE(visibleOf(form, id)) << id;
    }
    EXPECT_FALSE(visibleOf(form, kLockEeprom));
    EXPECT_FALSE(visibleOf(form, kOscDivider));
    // The refilled lists show the stored values again.
    EXPECT_EQ(selectedOf(form, kHircFrequency), 2);
    EXPECT_EQ(selectedOf(form, kP0Drive), 0);
    // The display matches a fresh form's, so a mode switch alone changes no byte.
    EXPECT_EQ(form.displayText(), Kr80m34kForm().displayText());
}

// Choices that exist only in advanced mode must keep their bytes after returning to normal mode.
TEST_F(Kr80m34kFormTest, AdvancedValuesAfterLoggingOut)
{
    form.setAdvanced(true);
    form.select(kP0Drive, 2);       // "Strong"
    form.select(kLvrFunction, 1);   // "Disable"
    form.select(kHircFrequency, 4); // "16MHz"
    const std::vector<std::uint8_t> codes = form.codes();
    // P0 "Strong" clears CODE10 bits 4 and 0, LVR "Disable" writes 00 into CODE2 bits 7..6, and
    // 16MHz writes 11 into CODE0 bits 1..0.
    EXPECT_EQ(codes[10] & 0x11, 0x00);
    EXPECT_EQ(codes[2] & 0xC0, 0x00);
    EXPECT_EQ(codes[0] & 0x03, 0x03);

    form.setAdvanced(false);
    // The drive list cannot show "Strong" and keeps no entry, so the bits stay as they were;
    // LVR gets the long list to show "Disable"; "16MHz" has no entry in the normal list.
    EXPECT_EQ(selectedOf(form, kP0Drive), -1);
    EXPECT_EQ(form.control(kLvrFunction)->items.size(), 3U);
    EXPECT_EQ(selectedOf(form, kLvrFunction), 1);
    EXPECT_FALSE(enabledOf(form, kLvrThreshold));
    EXPECT_EQ(selectedOf(form, kHircFrequency), -1);
    // No byte changes, even where no entry is selected.
    EXPECT_EQ(form.codes(), codes);
    EXPECT_EQ(form.encodeOptions()[10] & 0x11, 0x00);
}

// Each HIRC entry sets CODE0 bits 1..0 with bits 5..4 at 00. CODE1 bit 4 is set only for
// "8MHz_DIV", and "12MHz" and "16MHz" check ReadFinsh and set CODE9 bit 6.
TEST_F(Kr80m34kFormTest, HircFrequenciesAndTheReadFinshRule)
{
    struct Case {
        int index;
        std::uint8_t code0Bits;
        bool divider;
        bool readFinsh;
    };
    form.setAdvanced(true);
    // The order makes ReadFinsh switch on and off at least once each way, starting from the
    // default "8MHz_DIV" where it is off.
    const Case cases[] = {
        {3, 0x02, false, true}, // "12MHz"
        {1, 0x01, false, false}, {2, 0x02, true, false},
        {4, 0x03, false, true},  {0, 0x00, false, false},
    };
    for (const Case& c : cases) {
        form.select(kHircFrequency, c.index);
        // The 0x33 mask also covers the clock source bits 5..4, which stay 00 for HIRC.
        EXPECT_EQ(form.codes()[0] & 0x33, c.code0Bits) << c.index;
        EXPECT_EQ((form.codes()[1] & 0x10) != 0, c.divider) << c.index;
        EXPECT_EQ(checkedOf(form, kReadFinsh), c.readFinsh) << c.index;
        EXPECT_EQ((form.codes()[9] & 0x40) != 0, c.readFinsh) << c.index;
    }
}

// ReadFinsh also follows the clock source: XTAL entries 5 and 6 and ECLK entry 2 check it, XTAL
// entry 4, ECLK's default and HIRC "8MHz_DIV" clear it, and LIRC keeps whatever it had.
TEST_F(Kr80m34kFormTest, ReadFinshRuleFollowsTheClockSource)
{
    struct Step {
        int box;
        int list; // 0: only the box is clicked
        int index;
        bool readFinsh;
    };
    // Each step runs on the same form, so the expected value of a LIRC step depends on the step
    // before it.
    const Step steps[] = {
        {kXtal, kXtalFrequency, 5, true},
        {kXtal, kXtalFrequency, 4, false},
        {kXtal, kXtalFrequency, 6, true},
        {kLirc, 0, 0, true},  // LIRC leaves it
        {kEclk, 0, 0, false}, // "MECK" is slow
        {kEclk, kEclkKind, 2, true},
        {kLirc, 0, 0, true},
        {kHirc, 0, 0, false}, // "8MHz_DIV"
    };
    for (const Step& s : steps) {
        // A box is clicked only when it is not yet checked, so each step is a real switch of
        // source.
        if (!checkedOf(form, s.box)) {
            form.click(s.box);
        }
        if (s.list != 0) {
            form.select(s.list, s.index);
        }
        EXPECT_EQ(checkedOf(form, kReadFinsh), s.readFinsh) << s.box << " " << s.index;
    }
    // Decoding does not apply the rule.
    form.decodeOptions(defaultsWith({{0, 0xC3}, {1, 0x00}, {9, 0x08}}), true);
    EXPECT_FALSE(checkedOf(form, kReadFinsh));
}

// CODE0 bits 5..4 hold the source: 10 for XTAL, 11 for ECLK, 01 for LIRC and 00 for HIRC. CODE12
// bits 2..0 hold the default entry of the XTAL or ECLK list, and only XTAL enables CapAndRes.
TEST_F(Kr80m34kFormTest, ClockSourceEnablingAndFrequencyBits)
{
    struct Case {
        int box;
        std::uint8_t code0Clock;
        std::uint8_t code12Low; // with the list's default entry
        bool capRes;
        int enabledList;
    };
    // An enabledList of 0 stands for no list, as with LIRC.
    const Case cases[] = {
        {kXtal, 0x20, 0x00, true, kXtalFrequency},
        {kEclk, 0x30, 0x01, false, kEclkKind},
        {kLirc, 0x10, 0x00, false, 0},
        {kHirc, 0x00, 0x00, false, kHircFrequency},
    };
    for (const Case& c : cases) {
        form.click(c.box);
        EXPECT_EQ(form.codes()[0] & 0x30, c.code0Clock) << c.box;
        // Clicks build up on one form, so each source is reached from the previous case's source.
        EXPECT_EQ(form.codes()[12] & 0x07, c.code12Low) << c.box;
        EXPECT_EQ(enabledOf(form, kCapAndRes), c.capRes) << c.box;
        for (int list : {kHircFrequency, kLircFrequency, kXtalFrequency, kEclkKind}) {
            EXPECT_EQ(enabledOf(form, list), list == c.enabledList) << c.box << " " << list;
        }
    }
    form.click(kXtal);
    form.select(kXtalFrequency, 6);
    EXPECT_EQ(form.codes()[12] & 0x07, 6);
    EXPECT_EQ(form.codes()[0] & 0x03, 0); // HIRC bits only with HIRC
}

TEST_F(Kr80m34kFormTest, DecodingTheClockSelectsTheSourceList)
{
    // 0xE0 has bits 5..4 equal to 10 (XTAL), and 0x0D has low bits 101, so XTAL entry 5 is
    // selected. The XTAL entry equals CODE12 bits 2..0, as selecting entry 6 above shows.
    form.decodeOptions(defaultsWith({{0, 0xE0}, {12, 0x0D}}), false);
    EXPECT_TRUE(checkedOf(form, kXtal));
    EXPECT_FALSE(checkedOf(form, kHirc));
    EXPECT_EQ(selectedOf(form, kXtalFrequency), 5);
    EXPECT_TRUE(enabledOf(form, kCapAndRes));
    EXPECT_TRUE(enabledOf(form, kXtalFrequency));
    EXPECT_FALSE(enabledOf(form, kHircFrequency));

    // With ECLK, CapAndRes is both disabled and unchecked.
    form.decodeOptions(defaultsWith({{0, 0xF0}, {12, 0x06}}), false);
    EXPECT_TRUE(checkedOf(form, kEclk));
    EXPECT_EQ(selectedOf(form, kEclkKind), 2);
    EXPECT_FALSE(enabledOf(form, kCapAndRes));
    EXPECT_FALSE(checkedOf(form, kCapAndRes));

    // 0xD0 has bits 5..4 equal to 01 (LIRC). Its single-entry list is selected but stays disabled.
    form.decodeOptions(defaultsWith({{0, 0xD0}}), false);
    EXPECT_TRUE(checkedOf(form, kLirc));
    EXPECT_EQ(selectedOf(form, kLircFrequency), 0);
    EXPECT_FALSE(enabledOf(form, kLircFrequency));
}

// HIRC bits 00 and 01 give entries 0 and 1. Bits 10 give entry 2 with the CODE1 bit 4 divider and
// entry 3 without it. Bits 11 give entry 4 only in advanced mode and nothing in normal mode.
// OscDivider always mirrors CODE1 bit 4.
TEST_F(Kr80m34kFormTest, DecodingHircBits)
{
    struct Case {
        std::uint8_t code0;
        std::uint8_t code1;
        bool advanced;
        int index; // -1: nothing selected
    };
    const Case cases[] = {
        {0xC0, 0x00, false, 0}, {0xC1, 0x00, false, 1}, {0xC2, 0x10, false, 2},
        {0xC2, 0x00, false, 3}, {0xC3, 0x00, true, 4},  {0xC3, 0x00, false, -1},
    };
    for (const Case& c : cases) {
        Kr80m34kForm f;
        // The mode is set before decoding so the list already holds the entries of that mode, and
        // decodeOptions gets the same flag.
        f.setAdvanced(c.advanced);
        f.decodeOptions(defaultsWith({{0, c.code0}, {1, c.code1}}), c.advanced);
        EXPECT_EQ(selectedOf(f, kHircFrequency), c.index) << int{c.code0} << " " << c.advanced;
        EXPECT_EQ(checkedOf(f, kOscDivider), (c.code1 & 0x10) != 0);
    }

    // Bits 11 (16 MHz) in normal mode: no entry shows them, and encoding writes the chip's own
    // bits back rather than another clock.
    form.decodeOptions(defaultsWith({{0, 0xC3}}), false);
    EXPECT_EQ(form.encodeOptions()[0] & 0x33, 0x03);
    // Until the user picks a frequency.
    form.select(kHircFrequency, 1);
    EXPECT_EQ(form.encodeOptions()[0] & 0x33, 0x01);

    // 01 with the divider names no entry: the selection stays, the bits are kept.
    form.select(kHircFrequency, 3);
    form.decodeOptions(defaultsWith({{0, 0xC1}, {1, 0x10}}), false);
    EXPECT_EQ(selectedOf(form, kHircFrequency), 3);
    const auto kept = form.encodeOptions();
    EXPECT_EQ(kept[0] & 0x33, 0x01);
    EXPECT_EQ(kept[1] & 0x10, 0x10);
    // Another clock source drops them.
    form.click(kLirc);
    form.click(kHirc);
    // "12MHz" writes 10 into bits 1..0.
    EXPECT_EQ(form.encodeOptions()[0] & 0x33, 0x02); // the selected "12MHz"
}

// P0 uses CODE10 bits 4 and 0 and P1 bit 1 for "Normal". In normal mode, bits that mean "Strong"
// leave the previous selection in place.
TEST_F(Kr80m34kFormTest, DecodingPortDrivesDependsOnTheMode)
{
    form.select(kP0Drive, 1);
    // P0 keeps the 1 chosen above, and P1 and P2 keep their default 0.
    form.decodeOptions(defaultsWith({{10, 0x00}}), false);
    EXPECT_EQ(selectedOf(form, kP0Drive), 1); // kept
    EXPECT_EQ(selectedOf(form, kP1Drive), 0);
    EXPECT_EQ(selectedOf(form, kP2Drive), 0);
    // "Strong" cannot be shown in normal mode, but it is what encoding writes back...
    EXPECT_EQ(form.encodeOptions()[10] & 0x77, 0x00);
    // ...until a drive is picked for that port.
    form.select(kP1Drive, 1);
    // Picking P1 "Normal" sets only its bit 1; the other ports' decoded bits stay 0.
    EXPECT_EQ(form.encodeOptions()[10] & 0x77, 0x02);

    // 0x13 sets P0's bits 4 and 0 and P1's bit 1, so both ports show "Normal".
    form.decodeOptions(defaultsWith({{10, 0x13}}), false); // P0 both bits, P1 "Normal"
    EXPECT_EQ(selectedOf(form, kP0Drive), 1);
    EXPECT_EQ(selectedOf(form, kP1Drive), 1);
    EXPECT_EQ(selectedOf(form, kP2Drive), 0);

    form.setAdvanced(true);
    // In advanced mode, "Strong" has an entry and CODE10 0x00 selects it for all three ports.
    form.decodeOptions(defaultsWith({{10, 0x00}}), true);
    for (int id : {kP0Drive, kP1Drive, kP2Drive}) {
        EXPECT_EQ(selectedOf(form, id), 2) << id; // "Strong"
    }
}

// In normal mode, decoding refills the LVR list. It keeps only "Always Enable" when CODE2 bits
// 7..6 are 10 and gets all three entries otherwise. Bits 00 select "Disable" with the threshold
// off, while 01 and 11 select "Enable,Except EE PRG" with the threshold on.
TEST_F(Kr80m34kFormTest, DecodingLvrInNormalModeRefillsTheList)
{
    struct Case {
        std::uint8_t code2;
        int index;
        bool threshold;
    };
    // For example, 0x92 has bits 7..6 equal to 10, so the one-entry list shows entry 0 and the
    // threshold is enabled.
    const Case cases[] = {
        {0x00, 1, false}, {0x3F, 1, false}, {0x40, 2, true}, {0xC0, 2, true}, {0x92, 0, true},
    };
    for (const Case& c : cases) {
        Kr80m34kForm f;
        f.decodeOptions(defaultsWith({{2, c.code2}}), false);
        // The expected size repeats the byte range 0x80..0xBF in which bits 7..6 are 10.
        EXPECT_EQ(f.control(kLvrFunction)->items.size(),
                  c.code2 >= 0x80 && c.code2 < 0xC0 ? 1U : 3U)
            << int{c.code2};
        EXPECT_EQ(selectedOf(f, kLvrFunction), c.index) << int{c.code2};
        EXPECT_EQ(enabledOf(f, kLvrThreshold), c.threshold) << int{c.code2};
    }
    // After a refill to three entries, entry 1 is "Disable", the same order as in advanced mode.
    form.decodeOptions(defaultsWith({{2, 0x00}}), false);
    EXPECT_EQ(form.control(kLvrFunction)->items[1], "Disable");
}

// Checking one of ICD and RSTB unchecks the other. RSTB checked writes 01 into CODE1 bits 7..6,
// and ICD checked writes 10.
TEST_F(Kr80m34kFormTest, IcdAndRstbExcludeEachOther)
{
    form.click(kIcdDebug);
    form.click(kRstbPin);
    EXPECT_FALSE(checkedOf(form, kIcdDebug));
    // RSTB was clicked last, so it is the only one checked.
    EXPECT_EQ(form.codes()[1] & 0xC0, 0x40);
    form.click(kIcdDebug);
    EXPECT_FALSE(checkedOf(form, kRstbPin));
    EXPECT_EQ(form.codes()[1] & 0xC0, 0x80);

    // Bits 11 (0xD0) decode as RSTB alone, so RSTB wins when both bits are set, while 10 (0x90)
    // decodes as ICD alone.
    form.decodeOptions(defaultsWith({{1, 0xD0}}), false);
    EXPECT_FALSE(checkedOf(form, kIcdDebug));
    EXPECT_TRUE(checkedOf(form, kRstbPin));
    form.decodeOptions(defaultsWith({{1, 0x90}}), false);
    EXPECT_TRUE(checkedOf(form, kIcdDebug));
    EXPECT_FALSE(checkedOf(form, kRstbPin));
}

// The 4k/8k pair is disabled until ROM fixed is checked. Once enabled it acts as a radio group,
// and unchecking ROM fixed resets it to 4k and disables it again.
TEST_F(Kr80m34kFormTest, RomFixedControlsTheEepromPair)
{
    // The 4k box is checked by default, as the reset later shows, but it cannot be changed yet.
    EXPECT_FALSE(enabledOf(form, kFixedHigh4k));
    form.click(kRomFixed);
    EXPECT_TRUE(enabledOf(form, kFixedHigh8k));
    form.click(kFixedHigh8k);
    EXPECT_FALSE(checkedOf(form, kFixedHigh4k));
    form.click(kFixedHigh8k); // the checked one stays checked
    EXPECT_TRUE(checkedOf(form, kFixedHigh8k));
    // ROM fixed plus 8k gives CODE9 0x0E.
    EXPECT_EQ(form.codes()[9], 0x0E);

    form.click(kRomFixed);
    EXPECT_TRUE(checkedOf(form, kFixedHigh4k));
    EXPECT_FALSE(checkedOf(form, kFixedHigh8k));
    EXPECT_FALSE(enabledOf(form, kFixedHigh4k));
    // 0x08 is the byte for ROM fixed off with 4k, the same as the default.
    EXPECT_EQ(form.codes()[9], 0x08);

    // Decoding: 8k without ROM fixed shows 8k but keeps the pair disabled.
    form.decodeOptions(defaultsWith({{9, 0x0A}}), false);
    EXPECT_TRUE(checkedOf(form, kFixedHigh8k));
    EXPECT_FALSE(checkedOf(form, kFixedHigh4k));
    EXPECT_FALSE(enabledOf(form, kFixedHigh8k));
    // Even though 8k is shown, encoding writes 0x08, the same byte as with ROM fixed off and 4k
    // chosen.
    EXPECT_EQ(form.encodeOptions()[9], 0x08);
}

// Checks several independent rules on one form. Their expected bytes build on each other, for
// example CODE8 and CODE12 collect bits from more than one control.
TEST_F(Kr80m34kFormTest, OtherRules)
{
    form.click(kKbWakeUpSleep);
    EXPECT_TRUE(enabledOf(form, kWakeUpType));
    form.click(kKbWakeUpSleep);
    EXPECT_FALSE(enabledOf(form, kWakeUpType));

    form.select(kLpdFunction, 1);
    EXPECT_TRUE(enabledOf(form, kLpdThreshold));
    form.select(kLpdThreshold, 7);
    // LPD enabled with threshold entry 7 gives CODE8 0x78.
    EXPECT_EQ(form.codes()[8], 0x78);

    form.click(kHircTrimCode);
    // Clicking HircTrimCode gives CODE5 0x00.
    EXPECT_EQ(form.codes()[5], 0x00);

    form.setAdvanced(true);
    form.select(kExtInt1Trigger, 3);
    form.select(kExtInt0Trigger, 2);
    // The two external interrupt triggers add their bits to the 0x78 already in CODE8.
    EXPECT_EQ(form.codes()[8], 0xFE);
    form.click(kClkout);
    form.click(kHotSwitchClock);
    // CODE11 holds kTrimPlaceholder; the chip's own trim is put there only during an online write.
    EXPECT_EQ(form.codes()[12], 0x98);
    EXPECT_EQ(form.codes()[11], kTrimPlaceholder);

    // Restoring the defaults leaves "Clkout Enable" as it is.
    form.restoreDefaults();
    // restoreDefaults resets the hot switch, clearing CODE12 bit 4 (0x98 becomes 0x88), but leaves
    // Clkout checked.
    EXPECT_TRUE(checkedOf(form, kClkout));
    EXPECT_EQ(form.codes()[12], 0x88);
}

} // namespace
} // namespace kfp::chips
