/*
 * Defines the KR80M21K option pane for OptionForm: a control table, a bit layout for parts of
 * CODE0, CODE1, CODE2 and CODE5, and hand-written code for the clock source in CODE0 bits 2..0.
 * applyClockSource makes the four oscillator boxes act as one group and enables the controls that
 * belong to the chosen source. Every accepted click or selection updates the dependent enabled
 * states and re-encodes. decodeOptions sets the controls from bytes, picks the clock source and
 * keeps any HIRC value the list lacks so that encodeClock can write it back.
 */
#include "app/chips/kr80m21k_form.h"

#include "app/chips/label_lists.h"

#include <array>

namespace kfp::chips {

using namespace kr80m21k;

namespace {

constexpr PaneIds kPaneIds{1126, 1258, 1264, 1260, 1259, 1247, "UID(0xFF20-0xFF2F)"};

constexpr auto kCheck = ControlKind::CheckBox;
constexpr auto kList = ControlKind::DropDown;

// Lock Flash and Lock EEPROM are never shown and are driven through Lock All; Advanced entries
// appear only through setAdvanced.
const auto kControls = std::to_array<ControlDef>({
    {kHirc, kCheck, "HIRC", "Oscillator", {}, 1, Shown::Always},
    {kHircFrequency, kList, "", "Oscillator", labels::kHirc3, 1, Shown::Always},
    {kLirc, kCheck, "LIRC", "Oscillator", {}, 0, Shown::Always},
    {kLircFrequency, kList, "", "Oscillator", labels::kLirc, -1, Shown::Always},
    {kXtal, kCheck, "XTAL", "Oscillator", {}, 0, Shown::Always},
    {kXtalKind, kList, "", "Oscillator", labels::kXtalKind, 0, Shown::Always},
    {kEclk, kCheck, "ECLK", "Oscillator", {}, 0, Shown::Always},
    {kEclkKind, kList, "", "Oscillator", labels::kEclkMeck, -1, Shown::Always},
    {kUseCap, kCheck, "Use CAP", "XTAL Option", {}, 1, Shown::Always},
    {kUseRes, kCheck, "Use RES", "XTAL Option", {}, 1, Shown::Always},
    {kXtalOption, kList, "", "XTAL Option", labels::kInner, 0, Shown::Always},
    {kXtalRange, kList, "", "XTAL Option", labels::kXtalRange, 1, Shown::Always},
    {kTimeoutDelay, kList, "Timeout Delay", "Function", labels::kTimeoutM21k, 0, Shown::Always},
    {kWarmUpTime, kList, "Warm-up Time", "Function", labels::kWarmUp, 0, Shown::Always},
    {kWdtFunction, kList, "WDT Function", "Function", labels::kWdtFunction, 1, Shown::Always},
    {kLvrFunction, kList, "LVR Function", "Function", labels::kLvrM21k, 1, Shown::Always},
    {kLvrThreshold, kList, "LVR Threshold", "Function", labels::kLvrThresholdM21k, 0,
     Shown::Always},
    {kLpdFunction, kList, "LPD Function", "Function", labels::kDisableEnable, 0, Shown::Always},
    {kLpdThreshold, kList, "LPD Threshold", "Function", labels::kLpdThresholdM21k, 0,
     Shown::Always},
    {kRstbPin, kList, "RSTB pin Enable", "Function", labels::kRstbPin, 0, Shown::Always},
    {kLockAll, kCheck, "Lock All", "Secret Lock", {}, 0, Shown::Always},
    {kLockFlash, kCheck, "Lock Flash", "Secret Lock", {}, 0, Shown::Never},
    {kLockEeprom, kCheck, "Lock EEPROM", "Secret Lock", {}, 0, Shown::Never},
    {kRfSpiShift, kCheck, "RF SPI Shift", "More", {}, 0, Shown::Advanced},
    {kEePumpDivision, kCheck, "EE Pump Frequency Division", "More", {}, 0, Shown::Advanced},
    {kKbWakeUpSleep, kCheck, "KB Wake-up Sleep", "More", {}, 0, Shown::Advanced},
    {kWakeUpWait, kList, "Wake-up Wait", "More", labels::kWakeUpWait2, 0, Shown::Advanced},
    {kWakeUpType, kList, "Wake-up Type", "More", labels::kWakeUpType, 0, Shown::Advanced},
});

// Index 0 → 00, 1 → 10, 2 → 11.
constexpr std::array<std::uint8_t, 3> kWdtPatterns{0x00, 0x02, 0x03};
// LVR Function uses CODE2 bits 7..6: index 0 → 00, 1 → 10, 2 → 11.
constexpr std::array<std::uint8_t, 3> kLvrPatterns{0x00, 0x80, 0xC0};
// Raw 01 in those bits also decodes to index 0, so re-encoding writes 00.
constexpr std::array<PatternIndex, 1> kLvr01IsDisable{{{0x40, 0}}};

// The clock source (CODE0 bits 2..0) is written and read by the form's own code.
const auto kLayout = std::to_array<BitField>({
    {0, 0x08, kUseRes, Coding::Checked},
    {0, 0x10, kXtalRange, Coding::Index},
    {0, 0x20, kUseCap, Coding::Checked},
    {0, 0x40, kLockEeprom, Coding::Unchecked},
    {0, 0x80, kLockFlash, Coding::Unchecked},
    {1, 0x03, kTimeoutDelay, Coding::Index},
    {1, 0x0C, kWarmUpTime, Coding::Index},
    {1, 0x20, kEePumpDivision, Coding::Checked},
    {1, 0x40, kRstbPin, Coding::Index},
    {2, 0x03, kWdtFunction, Coding::Mapped, kWdtPatterns},
    {2, 0x04, kLpdThreshold, Coding::Index},
    {2, 0x08, kLpdFunction, Coding::Index},
    {2, 0x30, kLvrThreshold, Coding::Index},
    {2, 0xC0, kLvrFunction, Coding::Mapped, kLvrPatterns, kLvr01IsDisable},
    {5, 0x10, kKbWakeUpSleep, Coding::Checked},
    {5, 0x20, kWakeUpWait, Coding::Index},
    {5, 0x40, kWakeUpType, Coding::Index},
    {5, 0x80, kRfSpiShift, Coding::Checked},
});

// The four mutually exclusive clock-source boxes.
constexpr std::array<int, 4> kClockBoxes{kHirc, kLirc, kXtal, kEclk};

} // namespace

Kr80m21kForm::Kr80m21kForm() : OptionForm(kPaneIds, kControls, kLayout, kCodeCount)
{
    restoreDefaults();
    // Called after the defaults to hide the advanced controls, so a new form starts in normal
    // mode.
    setAdvanced(false);
}

void Kr80m21kForm::setAdvanced(bool advanced)
{
    m_advanced = advanced;
    setVisible({kRfSpiShift, kEePumpDivision, kKbWakeUpSleep, kWakeUpType, kWakeUpWait}, advanced);
}

void Kr80m21kForm::restoreDefaults()
{
    applyDefaults();
    // The defaults select a HIRC frequency, so no unlisted clock value is kept.
    m_unlistedHircClock = -1;
    setEnabled({kHircFrequency}, true);
    // Only HIRC is checked by default, so its frequency list is the only clock or XTAL control
    // left enabled.
    setEnabled({kLircFrequency, kXtalKind, kEclkKind, kUseCap, kXtalOption, kUseRes, kXtalRange},
               false);
    setEnabled({kLvrThreshold}, true);
    // Wake-up Wait and Type start disabled because KB Wake-up Sleep starts unchecked, and LPD
    // Threshold because LPD Function starts at index 0.
    setEnabled({kLpdThreshold, kWakeUpWait, kWakeUpType}, false);
    resetUidFields();
    encodeOptions();
}

void Kr80m21kForm::applyClockSource(int box)
{
    // Checks the chosen box and clears the other three, whichever one was checked before.
    for (int b : kClockBoxes) {
        setChecked(b, b == box);
    }
    const bool xtal = box == kXtal;
    setEnabled({kHircFrequency}, box == kHirc);
    setEnabled({kLircFrequency}, box == kLirc);
    setEnabled({kXtalKind, kUseCap, kUseRes, kXtalRange}, xtal);
    setEnabled({kEclkKind}, box == kEclk);
    // XTAL Option is only ever disabled here; choosing XTAL leaves its enabled state as it was.
    if (!xtal) {
        setEnabled({kXtalOption}, false);
    }
}

void Kr80m21kForm::click(int id)
{
    if (!toggle(id)) {
        return;
    }
    // The auto-increment box changes no CODE byte, so the method returns without re-encoding.
    if (id == m_paneIds.autoIncrement) {
        return;
    }
    switch (id) {
    case kHirc:
    case kLirc:
    case kXtal:
    case kEclk:
        // One group: clicking the checked box keeps it checked.
        applyClockSource(id);
        break;
    case kUseRes:
        setEnabled({kXtalRange}, isChecked(kUseRes));
        break;
    case kLockAll:
        // Lock All sets both hidden locks. Each lock in turn sets Lock All only when both locks
        // are checked.
        setChecked(kLockFlash, isChecked(kLockAll));
        setChecked(kLockEeprom, isChecked(kLockAll));
        break;
    case kLockFlash:
    case kLockEeprom:
        setChecked(kLockAll, isChecked(kLockFlash) && isChecked(kLockEeprom));
        break;
    case kKbWakeUpSleep:
        setEnabled({kWakeUpWait, kWakeUpType}, isChecked(kKbWakeUpSleep));
        break;
    default:
        break;
    }
    encodeOptions();
}

void Kr80m21kForm::select(int id, int index)
{
    if (!pick(id, index)) {
        return;
    }
    if (id == kLvrFunction) {
        setEnabled({kLvrThreshold}, selectionEnables(kLvrFunction));
    } else if (id == kLpdFunction) {
        setEnabled({kLpdThreshold}, selectionEnables(kLpdFunction));
    } else if (id == kHircFrequency) {
        // A new HIRC selection replaces any unlisted clock value kept from a read.
        m_unlistedHircClock = -1;
    }
    encodeOptions();
}

int Kr80m21kForm::encodeClock() const
{
    // The first checked box in this order decides.
    if (isChecked(kHirc)) {
        // For example, HIRC with list index 1 (the default) gives clock 5, XTAL kind 1 gives 3,
        // LIRC gives 1, and ECLK or no checked box gives 0.
        const int index = selectedIndex(kHircFrequency);
        if (index >= 0) {
            return 4 + index;
        }
        // A chip read with a frequency the list lacks keeps its own value instead of
        // falling back to the external clock.
        return m_unlistedHircClock >= 0 ? m_unlistedHircClock : 0;
    }
    if (isChecked(kLirc)) {
        return 1;
    }
    if (isChecked(kXtal)) {
        const int index = selectedIndex(kXtalKind);
        return index >= 0 ? 2 + index : 0;
    }
    return 0;
}

std::vector<std::uint8_t> Kr80m21kForm::encodeOptions()
{
    std::vector<std::uint8_t> codes(kCodeCount, 0);
    // CODE3 and CODE4 have no layout entries and are always 0xFF; CODE6 and CODE7 stay 0.
    codes[3] = 0xFF;
    codes[4] = 0xFF;
    // The layout has no entry in CODE0 bits 2..0, so the clock and encodeFields never overlap.
    codes[0] = static_cast<std::uint8_t>(encodeClock() & 0x07);
    encodeFields(codes);
    m_codes = codes;
    return codes;
}

void Kr80m21kForm::decodeOptions(std::span<const std::uint8_t> codes, bool advanced)
{
    (void)advanced; // the pane has no mode-dependent lists
    if (codes.size() < kCodeCount) {
        return;
    }
    codes = codes.first(kCodeCount);
    const std::uint8_t code0 = codes[0];
    const std::uint8_t code2 = codes[2];
    const std::uint8_t code5 = codes[5];

    setEnabled({kUseCap, kUseRes, kXtalRange}, true);
    decodeFields(codes);

    // Clock 0 selects ECLK, 1 LIRC, 2..3 XTAL kind clock−2, and 4..7 HIRC index clock−4; for
    // example, 6 selects HIRC index 2.
    const int clock = code0 & 0x07;
    m_unlistedHircClock = -1;
    if (clock == 0) {
        applyClockSource(kEclk);
        setSelected(kEclkKind, 0);
        setEnabled({kUseCap, kUseRes, kXtalRange}, false);
    } else if (clock == 1) {
        applyClockSource(kLirc);
        setSelected(kLircFrequency, 0);
        setEnabled({kUseCap, kUseRes, kXtalRange}, false);
    } else if (clock <= 3) {
        applyClockSource(kXtal);
        setSelected(kXtalKind, clock - 2);
        setEnabled({kXtalRange}, true);
    } else {
        applyClockSource(kHirc);
        setSelected(kHircFrequency, clock - 4);
        // If that index has no list entry the selection stays empty, and the raw clock is kept for
        // encodeClock.
        if (selectedIndex(kHircFrequency) < 0) {
            m_unlistedHircClock = clock;
        }
        setEnabled({kUseCap, kUseRes, kXtalRange}, false);
    }
    // The RES bit (CODE0 0x08) sets XTAL Range's enabled state last, overriding each branch above.
    setEnabled({kXtalRange}, (code0 & 0x08) != 0);

    // LVR Threshold is enabled for any non-zero pattern in CODE2 bits 7..6, and LPD Threshold by
    // the LPD bit 0x08.
    setEnabled({kLvrThreshold}, code2 >= 0x40);
    setEnabled({kLpdThreshold}, (code2 & 0x08) != 0);
    // After decoding, Lock All shows checked when either lock reads as checked.
    setChecked(kLockAll, isChecked(kLockFlash) || isChecked(kLockEeprom));
    setEnabled({kWakeUpWait, kWakeUpType}, (code5 & 0x10) != 0);

    // m_codes keeps the given bytes, including CODE3, CODE4, CODE6 and CODE7 as read, until the
    // next re-encode.
    m_codes.assign(codes.begin(), codes.end());
}

std::string Kr80m21kForm::displayText() const
{
    return formatCodes("(C7-C0):");
}

} // namespace kfp::chips
