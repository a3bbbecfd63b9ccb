/*
 * Tests the KR80HQ09S option form: how function lists and check boxes enable other controls, how
 * the EEPROM pair and ROM-fixed box set byte 3, and how decoding single changed bytes sets
 * selections, check marks and enabling. Each test drives a fresh form through click, select,
 * decodeOptions or restoreDefaults and then reads control state or the encoded codes and display
 * text.
 */
#include "app/chips/kr80hq09s_form.h"

#include "tests/chips/form_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace kfp::chips {
namespace {

using namespace kr80hq09s;
using testing::checkedOf;
using testing::enabledOf;
using testing::selectedOf;

class Kr80hq09sFormTest : public ::testing::Test {
protected:
    // Default codes with one byte replaced, so each decode tests a single changed byte against
    // otherwise default values.
    std::vector<std::uint8_t> defaultsWith(int index, std::uint8_t value)
    {
        std::vector<std::uint8_t> codes = Kr80hq09sForm().codes();
        codes[static_cast<std::size_t>(index)] = value;
        return codes;
    }

    Kr80hq09sForm form;
};

TEST_F(Kr80hq09sFormTest, FunctionListsEnableTheirOptions)
{
    struct Case {
        int list;
        int index;
        int dependent;
        bool enabled;
    };
    const Case cases[] = {
        {kLvrFunction, 1, kLvrThreshold, true}, // "Disable in Sleep"
        {kLvrFunction, 0, kLvrThreshold, false},  {kLvrFunction, 3, kLvrThreshold, true},
        {kLpdFunction, 1, kLpdThreshold, true},   {kLpdFunction, 0, kLpdThreshold, false},
        {kTrollFunction, 0, kTrollOption, false}, {kTrollFunction, 1, kTrollOption, true},
    };
    for (const Case& c : cases) {
        form.select(c.list, c.index);
        EXPECT_EQ(enabledOf(form, c.dependent), c.enabled) << c.list << " " << c.index;
    }
    // On a fresh form the LPD threshold and the read-finish wait both start disabled.
    EXPECT_FALSE(enabledOf(Kr80hq09sForm(), kLpdThreshold));
    EXPECT_FALSE(enabledOf(Kr80hq09sForm(), kReadFinshWait));
}

TEST_F(Kr80hq09sFormTest, EepromPairAndRomFixed)
{
    // The 0k and 4k boxes act as a pair: checking 4k unchecks 0k, and clicking 4k again keeps it
    // checked.
    form.click(kFixedHigh4k);
    EXPECT_FALSE(checkedOf(form, kFixedHigh0k));
    form.click(kFixedHigh4k);
    EXPECT_TRUE(checkedOf(form, kFixedHigh4k));
    // Without "ROM Fixed Enable" the 4k box writes nothing, and ROM fixed does not disable it.
    EXPECT_EQ(form.codes()[3], 0x08);
    form.click(kRomFixed);
    EXPECT_TRUE(enabledOf(form, kFixedHigh4k));
    // With ROM fixed, choosing 4k gives 0x0E and choosing 0k gives 0x0C, a difference of 0x02 in
    // byte 3.
    EXPECT_EQ(form.codes()[3], 0x0E);
    form.click(kFixedHigh0k);
    EXPECT_FALSE(checkedOf(form, kFixedHigh4k));
    EXPECT_EQ(form.codes()[3], 0x0C);
}

TEST_F(Kr80hq09sFormTest, ReadFinshWaitOnlyWithReadFinsh)
{
    form.click(kReadFinsh);
    EXPECT_TRUE(enabledOf(form, kReadFinshWait));
    form.select(kReadFinshWait, 3);
    EXPECT_EQ(form.codes()[3], 0x78);
    form.click(kReadFinsh);
    EXPECT_FALSE(enabledOf(form, kReadFinshWait));
    // Unchecking read-finish drops the wait from byte 3 too, back to the default 0x08.
    EXPECT_EQ(form.codes()[3], 0x08);

    // Decoding sets the wait but leaves its enabling alone.
    form.decodeOptions(defaultsWith(3, 0x68), false);
    EXPECT_TRUE(checkedOf(form, kReadFinsh));
    EXPECT_EQ(selectedOf(form, kReadFinshWait), 2);
    EXPECT_FALSE(enabledOf(form, kReadFinshWait));
}

TEST_F(Kr80hq09sFormTest, DecodingEdgeCases)
{
    // 0x06: WDT bits 10 ("Enable") with the initial state set; 0x05: bits 01 keep the selection.
    form.select(kWdtFunction, 2);
    form.decodeOptions(defaultsWith(1, 0x06), false);
    EXPECT_EQ(selectedOf(form, kWdtInitialState), 1);
    EXPECT_EQ(selectedOf(form, kWdtFunction), 1);
    EXPECT_EQ(selectedOf(form, kLvrFunction), 0);
    EXPECT_FALSE(enabledOf(form, kLvrThreshold));
    form.select(kWdtFunction, 2);
    form.decodeOptions(defaultsWith(1, 0x05), false);
    EXPECT_EQ(selectedOf(form, kWdtInitialState), 1);
    EXPECT_EQ(selectedOf(form, kWdtFunction), 2);

    // Unlike read-finish, decoding the keyboard wake-up bit does enable its sleep-wait list.
    form.decodeOptions(defaultsWith(5, 0x10), false);
    EXPECT_TRUE(checkedOf(form, kKbWkSleep));
    EXPECT_TRUE(enabledOf(form, kKbSleepWait));
    form.decodeOptions(defaultsWith(5, 0x0A), false);
    EXPECT_FALSE(checkedOf(form, kKbWkSleep));
    EXPECT_FALSE(enabledOf(form, kKbSleepWait));
    // Decoding 0x0A still sets the sleep-wait and warm-up selections, though the wake-up box stays
    // off.
    EXPECT_EQ(selectedOf(form, kKbSleepWait), 2);
    EXPECT_EQ(selectedOf(form, kWarmUpTime), 2);

    form.decodeOptions(defaultsWith(4, 0x05), false);
    EXPECT_EQ(selectedOf(form, kTrollFunction), 0);
    EXPECT_EQ(selectedOf(form, kTrollOption), 5);
    // Byte 4 value 0x05 leaves the function at 0 and picks option 5.
    EXPECT_EQ(form.control(kTrollOption)->items[5], "3.5156秒");

    form.decodeOptions(defaultsWith(6, 0x80), false);
    EXPECT_EQ(
        form.control(kTestCellref)->items[static_cast<std::size_t>(selectedOf(form, kTestCellref))],
        "EEPROM cell/ref");

    form.decodeOptions(defaultsWith(2, 0x03), false); // both drive bits read as "Strong"
    EXPECT_EQ(selectedOf(form, kP0Drive), 0);
    // Both drive bits read as Strong encode back as 0x00, so decode then encode does not give back
    // 0x03.
    EXPECT_EQ(form.encodeOptions()[2], 0x00);
    // The display lists the codes from C6 down to C0, so byte 2's 0x00 is the fifth field where
    // the default shows 02.
    EXPECT_EQ(form.displayText(), "(C6-C0)00-18-10-08-00-92-C0");
}

TEST_F(Kr80hq09sFormTest, RestoreDefaultsLeavesTwoBoxes)
{
    form.click(kEeReadClkSw);
    form.click(kNvrLoadTrig);
    form.click(kEvvmCpuonDir);
    EXPECT_EQ(form.codes()[0], 0xF0);
    form.restoreDefaults();
    EXPECT_TRUE(checkedOf(form, kEeReadClkSw));
    EXPECT_TRUE(checkedOf(form, kNvrLoadTrig));
    EXPECT_FALSE(checkedOf(form, kEvvmCpuonDir));
    // Byte 0 still shows F0 instead of the default C0 because those two boxes stay checked.
    EXPECT_EQ(form.displayText(), "(C6-C0)00-18-10-08-02-92-F0");
}

} // namespace
} // namespace kfp::chips
