/*
 * Defines the KR80HQ09S option pane as data for OptionForm: a control table giving each option's
 * kind, label, group, list and starting state, and a bit layout placing each option in one of the
 * seven CODE bytes. click and select first let the base change the control, then update which
 * dependent controls are enabled, then re-encode. encodeOptions rebuilds all seven bytes from zero
 * through the layout. decodeOptions runs the layout in reverse and keeps the bytes it was given.
 * restoreDefaults leaves the enabled states matching the default selections.
 */
#include "app/chips/kr80hq09s_form.h"

#include "app/chips/label_lists.h"

#include <array>

namespace kfp::chips {

using namespace kr80hq09s;

namespace {

constexpr PaneIds kPaneIds{1316, 1288, 1289, 1291, 1290, 1248, "UID(0xFF40-0xFF4F)"};

constexpr auto kCheck = ControlKind::CheckBox;
constexpr auto kList = ControlKind::DropDown;
constexpr auto kAlways = Shown::Always;

// The sixth value is the starting selection or check state that applyDefaults restores; for
// example WDT Function starts at list index 1 and Fixed High 0k EE starts checked.
const auto kControls = std::to_array<ControlDef>({
    {kHircFrequency, kList, "", "HIRC", labels::kHirc4, 0, kAlways},
    {kTrollFunction, kList, "Troll Function", "Timer Roll", labels::kDisableEnable, 1, kAlways},
    {kTrollOption, kList, "Troll Option", "Timer Roll", labels::kTrollOption, 0, kAlways},
    {kTimeoutDelay, kList, "Timeout Delay", "Function", labels::kTimeoutHq09s, 0, kAlways},
    {kWarmUpTime, kList, "Warm-up Time", "Function", labels::kWarmUp, 0, kAlways},
    {kWdtFunction, kList, "WDT Function", "Function", labels::kWdtFunction, 1, kAlways},
    {kWdtInitialState, kList, "WDT Initial State", "Function", labels::kDisableEnable, 0, kAlways},
    {kLvrFunction, kList, "LVR Function", "Function", labels::kLvrLpdHq09s, 2, kAlways},
    {kLvrThreshold, kList, "LVR Threshold", "Function", labels::kVoltages, 2, kAlways},
    {kLpdFunction, kList, "LPD Function", "Function", labels::kLvrLpdHq09s, 0, kAlways},
    {kLpdThreshold, kList, "LPD Threshold", "Function", labels::kVoltages, 0, kAlways},
    {kRstbPin, kCheck, "RSTB Pin Enable", "Function", {}, 0, kAlways},
    {kRstbPullUp, kCheck, "RSTB UP Enable", "Function", {}, 0, kAlways},
    {kRomFixed, kCheck, "ROM Fixed Enable", "Function", {}, 0, kAlways},
    {kReadFinsh, kCheck, "Read Finsh Enable", "Function", {}, 0, kAlways},
    {kP0Drive, kList, "P0 Output Drive", "Output Drive", labels::kDriveHq09s, 2, kAlways},
    {kLockFlash, kCheck, "Lock Flash", "Secret Lock", {}, 0, kAlways},
    {kLockEeprom, kCheck, "Lock EEPROM", "Secret Lock", {}, 0, kAlways},
    {kFixedHigh0k, kCheck, "Fixed High 0k EE", "Secret Lock", {}, 1, kAlways},
    {kFixedHigh4k, kCheck, "Fixed High 4k EE", "Secret Lock", {}, 0, kAlways},
    {kEePumpDivision, kCheck, "EE Pump Frequency Division", "Other", {}, 0, kAlways},
    {kReadFinshDig, kCheck, "Read Finsh Dig", "Other", {}, 0, kAlways},
    {kReadPump, kCheck, "Read Pump Enable", "Other", {}, 1, kAlways},
    // Unchecked when created; restoring the defaults leaves these two as they are.
    {kEeReadClkSw, kCheck, "EE Read Clk Sw", "Other", {}, -1, kAlways},
    {kNvrLoadTrig, kCheck, "Nvr Load Trig", "Other", {}, -1, kAlways},
    {kEvvmCpuonDir, kCheck, "Evvm Cpuon Dir", "Other", {}, 0, kAlways},
    {kKbWkSleep, kCheck, "KB WK Sleep", "Other", {}, 1, kAlways},
    {kTestCellref, kList, "Test Cellref", "Other", labels::kTestCellref, 0, kAlways},
    {kKbSleepWait, kList, "KB Sleep Wait", "Other", labels::kWakeUpWait4, 2, kAlways},
    {kReadFinshWait, kList, "Read Finsh Wait", "Other", labels::kReadFinshWait, 0, kAlways},
});

// Mapped coding stores patterns[index] under the mask: the WDT default index 1 puts 0x02 into
// CODE1 bits 1..0, and index 2 puts 0x03.
constexpr std::array<std::uint8_t, 3> kWdtPatterns{0x00, 0x02, 0x03};
// "Strong" 00, "Normal" 01, "Weak" 10; 11 reads as "Strong".
constexpr std::array<std::uint8_t, 3> kP0Patterns{0x00, 0x01, 0x02};
// Extra raw pattern accepted on decode: 0x03 in the P0 bits reads back as index 0, so encoding
// again writes 0x00.
constexpr std::array<PatternIndex, 1> kP0Both{{{0x03, 0}}};

// Each entry gives byte, mask, control and coding. Checked sets the mask bits while the box is
// checked, and Unchecked sets them while it is clear. Fixed High 4k and 0k share CODE3 bit 0x02
// with opposite codings, matching their radio behaviour in click: 4k checked sets the bit and 0k
// checked clears it. Bits no entry covers, such as CODE4 0xE0, CODE5 0x20 and CODE6 0x7E, come out
// zero from encodeOptions.
const auto kLayout = std::to_array<BitField>({
    {0, 0x03, kHircFrequency, Coding::Index},
    {0, 0x0C, kTimeoutDelay, Coding::Index},
    {0, 0x10, kNvrLoadTrig, Coding::Checked},
    {0, 0x20, kEeReadClkSw, Coding::Checked},
    {0, 0x40, kLockEeprom, Coding::Unchecked},
    {0, 0x80, kLockFlash, Coding::Unchecked},
    {1, 0x03, kWdtFunction, Coding::Mapped, kWdtPatterns},
    {1, 0x04, kWdtInitialState, Coding::Index},
    {1, 0x38, kLvrThreshold, Coding::Index},
    {1, 0xC0, kLvrFunction, Coding::Index},
    {2, 0x03, kP0Drive, Coding::Mapped, kP0Patterns, kP0Both},
    {2, 0x38, kLpdThreshold, Coding::Index},
    {2, 0xC0, kLpdFunction, Coding::Index},
    {3, 0x01, kEePumpDivision, Coding::Checked},
    {3, 0x02, kFixedHigh4k, Coding::Checked, {}, {}, kRomFixed},
    {3, 0x02, kFixedHigh0k, Coding::Unchecked, {}, {}, 0, true},
    {3, 0x04, kRomFixed, Coding::Checked},
    {3, 0x08, kReadPump, Coding::Checked},
    {3, 0x30, kReadFinshWait, Coding::Index, {}, {}, kReadFinsh},
    {3, 0x40, kReadFinsh, Coding::Checked},
    {3, 0x80, kReadFinshDig, Coding::Checked},
    {4, 0x0F, kTrollOption, Coding::Index},
    {4, 0x10, kTrollFunction, Coding::Index},
    {5, 0x03, kWarmUpTime, Coding::Index},
    {5, 0x0C, kKbSleepWait, Coding::Index},
    {5, 0x10, kKbWkSleep, Coding::Checked},
    {5, 0x40, kRstbPullUp, Coding::Checked},
    {5, 0x80, kRstbPin, Coding::Checked},
    {6, 0x01, kEvvmCpuonDir, Coding::Checked},
    {6, 0x80, kTestCellref, Coding::Index},
});

} // namespace

// The base receives the pane ids and both tables. restoreDefaults then sets the controls, their
// enabled states and m_codes, so a new form already holds a full set of bytes.
Kr80hq09sForm::Kr80hq09sForm() : OptionForm(kPaneIds, kControls, kLayout, kCodeCount)
{
    restoreDefaults();
}

void Kr80hq09sForm::setAdvanced(bool advanced)
{
    m_advanced = advanced;
}

void Kr80hq09sForm::restoreDefaults()
{
    applyDefaults();
    // These states match the defaults: LVR Function index 2 and Troll Function index 1 enable
    // their options, while LPD Function index 0 and an unchecked Read Finsh disable theirs.
    setEnabled({kLvrThreshold, kTrollOption}, true);
    setEnabled({kLpdThreshold, kReadFinshWait}, false);
    resetUidFields();
    // Re-encoding last makes m_codes follow the restored controls.
    encodeOptions();
}

void Kr80hq09sForm::click(int id)
{
    if (!toggle(id)) {
        return;
    }
    switch (id) {
    case kFixedHigh0k:
    case kFixedHigh4k:
        // A pair of radio buttons: clicking the checked one keeps it checked.
        setChecked(id, true);
        // toggle has already flipped the clicked box. Forcing it back on and its partner off keeps
        // exactly one of the pair checked, which the shared CODE3 bit 0x02 needs.
        setChecked(id == kFixedHigh0k ? kFixedHigh4k : kFixedHigh0k, false);
        break;
    case kReadFinsh:
        // Read Finsh Wait (CODE3 bits 0x30) is enabled only while Read Finsh is checked.
        setEnabled({kReadFinshWait}, isChecked(kReadFinsh));
        break;
    case kKbWkSleep:
        setEnabled({kKbSleepWait}, isChecked(kKbWkSleep));
        break;
    default:
        break;
    }
    // Every click that toggle accepts ends with a full re-encode, so m_codes never lags the
    // controls.
    encodeOptions();
}

void Kr80hq09sForm::select(int id, int index)
{
    if (!pick(id, index)) {
        return;
    }
    switch (id) {
    case kLvrFunction:
        // Index 0 of the LVR and LPD lists disables the threshold; any other index enables it.
        setEnabled({kLvrThreshold}, index != 0);
        break;
    case kLpdFunction:
        setEnabled({kLpdThreshold}, index != 0);
        break;
    case kTrollFunction:
        // Only Troll Function index 1 enables Troll Option.
        setEnabled({kTrollOption}, index == 1);
        break;
    default:
        break;
    }
    encodeOptions();
}

std::vector<std::uint8_t> Kr80hq09sForm::encodeOptions()
{
    // Starting from zeros means bits without a layout entry are always written as 0.
    std::vector<std::uint8_t> codes(kCodeCount, 0);
    encodeFields(codes);
    m_codes = codes;
    return codes;
}

void Kr80hq09sForm::decodeOptions(std::span<const std::uint8_t> codes, bool advanced)
{
    (void)advanced; // the pane has no mode-dependent lists
    // Input shorter than seven bytes is ignored entirely, leaving the controls and m_codes
    // unchanged; longer input is cut to seven bytes.
    if (codes.size() < kCodeCount) {
        return;
    }
    codes = codes.first(kCodeCount);
    decodeFields(codes);
    // Enabled states are recomputed from the decoded selections. CODE5 bit 0x10 is the KB WK Sleep
    // bit, so Sleep Wait follows the raw bit directly.
    setEnabled({kLvrThreshold}, selectedIndex(kLvrFunction) != 0);
    setEnabled({kLpdThreshold}, selectedIndex(kLpdFunction) != 0);
    setEnabled({kKbSleepWait}, (codes[5] & 0x10) != 0);
    // m_codes takes the bytes as given rather than re-encoded, so bits no field covers survive
    // until the next click, select or restore re-encodes.
    m_codes.assign(codes.begin(), codes.end());
}

std::string Kr80hq09sForm::displayText() const
{
    // Unlike the other models' labels, this one has no colon after the parenthesis: the label
    // reads as it always has, in the window and in kfp-cli's printed and JSON codes, which
    // scripts compare.
    return formatCodes("(C6-C0)");
}

} // namespace kfp::chips
