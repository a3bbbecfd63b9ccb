/*
 * Builds the option form for the KR80B10S/KR80R20S panes from two tables: kControls creates the
 * check boxes and drop-downs, and kLayout ties most of them to bits of the thirteen bytes
 * CODE0..CODE12, which the base class's encodeFields and decodeFields walk. The clock source,
 * normal-mode port drive and CODE11 are handled by hand in encodeOptions and decodeOptions. Each
 * handled click or selection ends in encodeOptions, which rebuilds the bytes from the controls and
 * stores them in m_codes. setAdvanced decodes m_codes back into the refilled lists, and
 * m_unshownHirc and m_unshownStrongDrive carry chip bits the visible lists cannot show from a
 * decode to later encodings.
 */
#include "app/chips/kr80m34k_form.h"

#include "app/chips/label_lists.h"

#include <array>

namespace kfp::chips {

using namespace kr80m34k;

namespace {

constexpr PaneIds kPaneIds{1126, 1256, 1012, 1257, 1017, 1248, "UID(0xFF40-0xFF4F)"};

constexpr auto kCheck = ControlKind::CheckBox;
constexpr auto kList = ControlKind::DropDown;
constexpr auto kAlways = Shown::Always;
constexpr auto kAdvanced = Shown::Advanced;

// Drop-downs whose list differs between the modes are created with the normal list.
const auto kControls = std::to_array<ControlDef>({
    {kHirc, kCheck, "HIRC", "Oscillator", {}, 1, kAlways},
    {kHircFrequency, kList, "", "Oscillator", labels::kHircNormal, 2, kAlways},
    {kLirc, kCheck, "LIRC", "Oscillator", {}, 0, kAlways},
    {kLircFrequency, kList, "", "Oscillator", labels::kLirc, -1, kAlways},
    {kXtal, kCheck, "XTAL", "Oscillator", {}, 0, kAlways},
    {kXtalFrequency, kList, "", "Oscillator", labels::kXtalFrequency, 0, kAlways},
    {kEclk, kCheck, "ECLK", "Oscillator", {}, 0, kAlways},
    {kEclkKind, kList, "", "Oscillator", labels::kEclkKind, 1, kAlways},
    {kCapAndRes, kCheck, "CAP and RES", "XTAL Option", {}, 1, kAlways},
    {kXtalOption, kList, "", "XTAL Option", labels::kInner, 0, kAlways},
    {kTimeoutDelay, kList, "Timeout Delay", "Function", labels::kTimeoutM34k, 0, kAlways},
    {kWarmUpTime, kList, "Warm-up Time", "Function", labels::kWarmUp, 0, kAlways},
    {kWdtFunction, kList, "WDT Function", "Function", labels::kWdtFunction, 1, kAlways},
    {kWdtInitialState, kList, "WDT Initial State", "Function", labels::kDisableEnable, 0, kAlways},
    {kLvrFunction, kList, "LVR Function", "Function", labels::kLvrNormal, 0, kAlways},
    {kLvrThreshold, kList, "LVR Threshold", "Function", labels::kVoltages, 2, kAlways},
    {kLpdFunction, kList, "LPD Function", "Function", labels::kDisableEnable, 0, kAlways},
    {kLpdThreshold, kList, "LPD Threshold", "Function", labels::kVoltages, 0, kAlways},
    {kIcdDebug, kCheck, "ICD Debug Enable", "Function", {}, 0, kAlways},
    {kRstbPin, kCheck, "RSTB pin Enable", "Function", {}, 0, kAlways},
    {kKbWakeUpSleep, kCheck, "KB Wake-up Sleep", "Function", {}, 0, kAlways},
    {kRomFixed, kCheck, "ROM Fixed Enable", "Function", {}, 0, kAlways},
    {kReadFinsh, kCheck, "Read Finsh Enable", "Function", {}, 0, kAlways},
    {kP0Drive, kList, "P0 Output Drive", "Output Drive", labels::kDriveNormal, 0, kAlways},
    {kP1Drive, kList, "P1 Output Drive", "Output Drive", labels::kDriveNormal, 0, kAlways},
    {kP2Drive, kList, "P2 Output Drive", "Output Drive", labels::kDriveNormal, 0, kAlways},
    {kExtIntRelease, kList, "ExtInt Release Mode", "Extint Enhance", labels::kExtIntRelease, 1,
     kAlways},
    {kExtInt0Trigger, kList, "ExtInt0 Trigger Mode", "Extint Enhance", labels::kExtInt0Trigger, 0,
     kAlways},
    {kExtInt1Trigger, kList, "ExtInt1 Trigger Mode", "Extint Enhance", labels::kExtInt1Trigger, 0,
     kAlways},
    {kChipLock, kCheck, "ChipLock", "Secret Lock", {}, 0, kAlways},
    {kFixedHigh4k, kCheck, "Fixed High 4k EE", "Secret Lock", {}, 1, kAlways},
    {kFixedHigh8k, kCheck, "Fixed High 8k EE", "Secret Lock", {}, 0, kAlways},
    {kLockEeprom, kCheck, "Lock EEPROM", "Secret Lock", {}, 0, Shown::Never},
    {kHotSwitchClock, kCheck, "Hot Switch Clock", "More", {}, 0, kAdvanced},
    {kRfSpiShift, kCheck, "RF SPI Shift", "More", {}, 0, kAdvanced},
    {kEePumpDivision, kCheck, "EE Pump Frequency Division", "More", {}, 0, kAdvanced},
    // Unchecked when created; restoring the defaults leaves it as it is.
    {kClkout, kCheck, "Clkout Enable", "More", {}, -1, kAdvanced},
    {kHircTrimCode, kCheck, "Hirc Trim Code", "More", {}, 1, kAdvanced},
    {kWakeUpWait, kList, "Wake-up Wait", "More", labels::kWakeUpWait4, 0, kAdvanced},
    {kWakeUpType, kList, "Wake-up Type", "More", labels::kWakeUpType, 0, kAdvanced},
    // Never shown and never encoded; decoding shows the HIRC divider bit in it.
    {kOscDivider, kCheck, "(已隐藏未使用)OSC 1.5 Freq Div", "More", {}, -1, Shown::Never},
});

// Index to CODE2 bits 1..0 for the three WDT entries; bits 01 appear in no entry.
constexpr std::array<std::uint8_t, 3> kWdtPatterns{0x00, 0x02, 0x03};
// "Always Enable", "Disable", "Enable,Except EE PRG"; bits 01 read as the third entry.
constexpr std::array<std::uint8_t, 3> kLvrPatterns{0x80, 0x00, 0xC0};
// LVR decoding exception: bits 01 (0x40 under mask 0xC0) select index 2, whose own pattern above
// is 0xC0.
constexpr std::array<PatternIndex, 1> kLvr01{{{0x40, 2}}};
// The ExtInt1 mask 0x84 spans two separate bits, CODE8 bits 7 and 2, so the four trigger modes are
// listed as whole patterns: index 3 "Double Edge" is 0x84.
constexpr std::array<std::uint8_t, 4> kExtInt1Patterns{0x00, 0x04, 0x80, 0x84};
// "Weak", "Normal", "Strong" per port.
constexpr std::array<std::uint8_t, 3> kP0Patterns{0x10, 0x01, 0x00};
// Each port uses one bit in each nibble of CODE10: P1's mask 0x22 takes 0x20 for Weak, 0x02 for
// Normal and neither bit for Strong.
constexpr std::array<std::uint8_t, 3> kP1Patterns{0x20, 0x02, 0x00};
// The three port masks are repeated in kDriveMasks, which must stay in step with these patterns.
constexpr std::array<std::uint8_t, 3> kP2Patterns{0x40, 0x04, 0x00};

// The clock source (CODE0 bits 5..4, CODE0 bits 1..0 and CODE1 bit 4 for HIRC, CODE12 bits
// 2..0) is written and read by the form's own code.
const auto kLayout = std::to_array<BitField>({
    {0, 0x40, kLockEeprom, Coding::Unchecked},
    {0, 0x80, kChipLock, Coding::Unchecked},
    {1, 0x03, kTimeoutDelay, Coding::Index},
    {1, 0x0C, kWarmUpTime, Coding::Index},
    {1, 0x10, kOscDivider, Coding::Checked, {}, {}, 0, true},
    {1, 0x40, kRstbPin, Coding::Checked},
    {1, 0x80, kIcdDebug, Coding::Checked},
    {2, 0x03, kWdtFunction, Coding::Mapped, kWdtPatterns},
    {2, 0x04, kWdtInitialState, Coding::Index},
    {2, 0x38, kLvrThreshold, Coding::Index},
    {2, 0xC0, kLvrFunction, Coding::Mapped, kLvrPatterns, kLvr01},
    {5, 0x06, kHircTrimCode, Coding::Checked},
    {5, 0x18, kWakeUpWait, Coding::Index},
    {5, 0x20, kWakeUpType, Coding::Index},
    {5, 0x40, kKbWakeUpSleep, Coding::Checked},
    {5, 0x80, kRfSpiShift, Coding::Checked},
    {8, 0x03, kExtInt0Trigger, Coding::Index},
    {8, 0x84, kExtInt1Trigger, Coding::Mapped, kExtInt1Patterns},
    {8, 0x38, kLpdThreshold, Coding::Index},
    {8, 0x40, kLpdFunction, Coding::Index},
    {9, 0x01, kEePumpDivision, Coding::Checked},
    {9, 0x02, kFixedHigh8k, Coding::Checked, {}, {}, kRomFixed},
    {9, 0x02, kFixedHigh4k, Coding::Unchecked, {}, {}, 0, true},
    {9, 0x04, kRomFixed, Coding::Checked},
    {9, 0x40, kReadFinsh, Coding::Checked},
    {10, 0x11, kP0Drive, Coding::Mapped, kP0Patterns},
    {10, 0x22, kP1Drive, Coding::Mapped, kP1Patterns},
    {10, 0x44, kP2Drive, Coding::Mapped, kP2Patterns},
    {10, 0x08, kExtIntRelease, Coding::Index},
    {12, 0x08, kCapAndRes, Coding::Checked},
    {12, 0x10, kHotSwitchClock, Coding::Checked},
    {12, 0x80, kClkout, Coding::Checked},
});

// CODE0 bits 1..0 of each HIRC frequency index; "8MHz_DIV" and "12MHz" share 10 and differ in
// the divider bit CODE1 bit 4.
constexpr std::array<std::uint8_t, 5> kHircBits{0x00, 0x01, 0x02, 0x02, 0x03};
// Index of "8MHz_DIV" in both HIRC lists, the only entry that sets CODE1 bit 4: index 2 encodes as
// CODE0 0x02 with CODE1 0x10, index 3 "12MHz" as 0x02 with 0x00.
constexpr int kHircDivided = 2;

// The four clock boxes form one group; applyClockSource leaves exactly one of them checked.
constexpr std::array<int, 4> kClockBoxes{kHirc, kLirc, kXtal, kEclk};
// kDrives, kDriveMasks and m_unshownStrongDrive share one index, 0 for P0 through 2 for P2.
constexpr std::array<int, 3> kDrives{kP0Drive, kP1Drive, kP2Drive};
constexpr std::array<std::uint8_t, 3> kDriveMasks{0x11, 0x22, 0x44};

} // namespace

// The control table already holds the normal lists. restoreDefaults runs before setAdvanced
// because setAdvanced ends by decoding m_codes, which restoreDefaults has just filled through
// encodeOptions; decodeOptions ignores fewer than kCodeCount bytes.
Kr80m34kForm::Kr80m34kForm() : OptionForm(kPaneIds, kControls, kLayout, kCodeCount)
{
    // XTAL Option has the single "inner" entry, and nothing in this form enables it again.
    setEnabled({kXtalOption}, false);
    restoreDefaults();
    setAdvanced(false);
}

void Kr80m34kForm::setAdvanced(bool advanced)
{
    m_advanced = advanced;
    // Both HIRC lists share their first four entries and both drive lists their first two;
    // "16MHz", "Strong" and the two other LVR functions exist only in advanced mode.
    for (int drive : kDrives) {
        fill(drive, advanced ? labels::kDriveAdvanced : labels::kDriveNormal);
    }
    fill(kLvrFunction, advanced ? labels::kLvrAdvanced : labels::kLvrNormal);
    fill(kHircFrequency, advanced ? labels::kHircAdvanced : labels::kHircNormal);
    setVisible({kRfSpiShift, kEePumpDivision, kHotSwitchClock, kWakeUpType, kWakeUpWait, kClkout,
                kHircTrimCode},
               advanced);
    setEnabled({kExtIntRelease, kExtInt0Trigger, kExtInt1Trigger}, advanced);
    // A copy, because decodeOptions ends by assigning its input to m_codes; a span over m_codes
    // itself would be read while that vector is reassigned.
    const std::vector<std::uint8_t> current = m_codes;
    // Decoding in the new mode recomputes the unshown values: a 16MHz HIRC shown in advanced mode
    // becomes m_unshownHirc after a switch to normal mode, and is shown again after switching
    // back.
    decodeOptions(current, advanced);
}

void Kr80m34kForm::forgetUnshownValues()
{
    m_unshownHirc.reset();
    m_unshownStrongDrive.fill(false);
}

void Kr80m34kForm::restoreDefaults()
{
    // Cleared first so that the final encodeOptions writes the defaults rather than bits kept from
    // a previously read chip.
    forgetUnshownValues();
    // Frequency and "Hirc Trim Code" are set directly, without the "Read Finsh Enable" rule.
    applyDefaults();
    // The enable states below match the defaults of kControls: HIRC is the checked clock, LVR
    // starts at "Always Enable", and LPD, KB Wake-up Sleep and ROM Fixed start off, so the
    // controls depending on them start disabled.
    setEnabled({kCapAndRes}, false);
    setEnabled({kHircFrequency}, true);
    setEnabled({kLircFrequency, kXtalFrequency, kEclkKind}, false);
    setEnabled({kLvrThreshold}, true);
    setEnabled({kLpdThreshold, kWakeUpType, kFixedHigh4k, kFixedHigh8k}, false);
    resetUidFields();
    // With the default HIRC index 2 ("8MHz_DIV"), this writes CODE0 bits 1..0 as 10 and sets CODE1
    // bit 4.
    encodeOptions();
}

void Kr80m34kForm::applyClockSource(int box)
{
    // Unchecks the other three boxes and checks the given one again if the preceding toggle had
    // unchecked it.
    for (int b : kClockBoxes) {
        setChecked(b, b == box);
    }
    // The LIRC list has a single entry and stays disabled whatever the source.
    setEnabled({kLircFrequency}, false);
    // Only the chosen source's own list is enabled; CAP and RES goes with XTAL.
    setEnabled({kHircFrequency}, box == kHirc);
    setEnabled({kCapAndRes, kXtalFrequency}, box == kXtal);
    setEnabled({kEclkKind}, box == kEclk);
}

void Kr80m34kForm::applyReadFinshRule()
{
    // -1 means the rule does not apply; 0 or 1 is the state to give "Read Finsh Enable".
    int fast = -1;
    if (isChecked(kHirc)) {
        const int index = selectedIndex(kHircFrequency);
        // Index 3 is "12MHz" in both HIRC lists and index 4 "16MHz" exists only in the advanced
        // one, so in normal mode only 12MHz counts as fast.
        fast = index == 3 || index == 4;
    } else if (isChecked(kLirc)) {
        return;
    } else if (isChecked(kXtal)) {
        const int index = selectedIndex(kXtalFrequency);
        // Entries 5 and 6 of the XTAL list are 12MHz and 16MHz.
        fast = index == 5 || index == 6;
    } else if (isChecked(kEclk)) {
        // Kind 2 is "HECK".
        fast = selectedIndex(kEclkKind) == 2;
    }
    // With no clock box checked nothing changes; a clock list without a selection (index -1)
    // counts as slow and unchecks the box.
    if (fast >= 0) {
        setChecked(kReadFinsh, fast != 0);
    }
}

void Kr80m34kForm::click(int id)
{
    // When toggle returns false the click is ignored and nothing is re-encoded.
    if (!toggle(id)) {
        return;
    }
    // The auto-increment control returns before the encoding, leaving m_codes as it was.
    if (id == m_paneIds.autoIncrement) {
        return;
    }
    switch (id) {
    case kHirc:
    case kLirc:
    case kXtal:
    case kEclk:
        // One group: clicking the checked box keeps it checked.
        if (id != kHirc)
            m_unshownHirc.reset();
        // Switching to LIRC, XTAL or ECLK drops the kept HIRC bits, while a click on HIRC itself
        // keeps them, so a chip's 16MHz or unnamed divided setting survives that click.
        applyClockSource(id);
        applyReadFinshRule();
        break;
    case kIcdDebug:
        // ICD Debug and RSTB pin exclude each other: checking one unchecks the other, and
        // unchecking either changes nothing else.
        if (isChecked(kIcdDebug)) {
            setChecked(kRstbPin, false);
        }
        break;
    case kRstbPin:
        if (isChecked(kRstbPin)) {
            setChecked(kIcdDebug, false);
        }
        break;
    case kFixedHigh4k:
    case kFixedHigh8k:
        // A pair of radio buttons: clicking the checked one keeps it checked.
        setChecked(id, true);
        setChecked(id == kFixedHigh4k ? kFixedHigh8k : kFixedHigh4k, false);
        break;
    case kRomFixed:
        if (isChecked(kRomFixed)) {
            setEnabled({kFixedHigh4k, kFixedHigh8k}, true);
        } else {
            // Turning ROM Fixed off falls back to "Fixed High 4k EE", with 8k unchecked, so its
            // kLayout bit in CODE9 is encoded clear.
            setChecked(kFixedHigh4k, true);
            setChecked(kFixedHigh8k, false);
            setEnabled({kFixedHigh4k, kFixedHigh8k}, false);
        }
        break;
    case kKbWakeUpSleep:
        setEnabled({kWakeUpType}, isChecked(kKbWakeUpSleep));
        break;
    default:
        break;
    }
    // Every handled click ends here, so m_codes matches the controls after it.
    encodeOptions();
}

void Kr80m34kForm::select(int id, int index)
{
    // Stops without re-encoding when pick returns false.
    if (!pick(id, index)) {
        return;
    }
    // A value the user picked replaces the chip's own that the list could not show.
    if (id == kHircFrequency) {
        m_unshownHirc.reset();
    }
    // Picking a drive for one port clears only that port's kept "Strong"; the other ports stay as
    // read.
    for (std::size_t i = 0; i < kDrives.size(); ++i) {
        if (id == kDrives[i]) {
            m_unshownStrongDrive[i] = false;
        }
    }
    switch (id) {
    case kLvrFunction:
        // Each threshold list is enabled by its function's selection, as selectionEnables judges
        // it.
        setEnabled({kLvrThreshold}, selectionEnables(kLvrFunction));
        break;
    case kLpdFunction:
        setEnabled({kLpdThreshold}, selectionEnables(kLpdFunction));
        break;
    case kHircFrequency:
    case kXtalFrequency:
    case kEclkKind:
        // A new frequency or ECLK kind may move the clock across the fast/slow line of the Read
        // Finsh rule.
        applyReadFinshRule();
        break;
    default:
        break;
    }
    encodeOptions();
}

std::vector<std::uint8_t> Kr80m34kForm::encodeOptions()
{
    // Starts from zeros, so any bit not set by the clock code, the kLayout fields or the constants
    // below is written as 0.
    std::vector<std::uint8_t> codes(kCodeCount, 0);
    // No kLayout entry names CODE3, CODE4 or CODE9 bit 3; these constants give them their values
    // on every encoding.
    codes[3] = 0xFF;
    codes[4] = 0xFF;
    codes[9] = 0x08;

    // The first checked box in this order decides; a list without a selection adds nothing.
    if (isChecked(kHirc)) {
        const int index = selectedIndex(kHircFrequency);
        // Kept chip bits win over the list: a 16MHz HIRC read in normal mode writes CODE0 bits
        // 1..0 as 11 although the list shows no selection.
        if (m_unshownHirc) {
            codes[0] = (*m_unshownHirc)[0];
            codes[1] = (*m_unshownHirc)[1];
        } else if (index >= 0 && index < static_cast<int>(kHircBits.size())) {
            // Index -1 or beyond the table leaves CODE0 and CODE1 at 0, which decodes as the first
            // entry, 4MHz.
            codes[0] = kHircBits[static_cast<std::size_t>(index)];
            codes[1] = index == kHircDivided ? 0x10 : 0x00;
        }
    } else if (isChecked(kLirc)) {
        // CODE0 bits 5..4 name the source: 00 HIRC, 01 LIRC, 10 XTAL, 11 ECLK, the same values the
        // switch in decodeOptions reads.
        codes[0] = 0x10;
    } else if (isChecked(kXtal)) {
        codes[0] = 0x20;
        const int index = selectedIndex(kXtalFrequency);
        // CODE12 bits 2..0 hold the list index: "12MHz" at index 5 writes 0x05.
        codes[12] = static_cast<std::uint8_t>(index >= 0 ? index & 0x07 : 0);
    } else if (isChecked(kEclk)) {
        codes[0] = 0x30;
        const int index = selectedIndex(kEclkKind);
        codes[12] = static_cast<std::uint8_t>(index >= 0 ? index & 0x03 : 0);
    }
    // Writes every kLayout field from its control, including the CODE10 drive patterns of the
    // listed selections, which the loop below may override.
    encodeFields(codes);
    for (std::size_t i = 0; i < kDrives.size(); ++i) {
        if (m_unshownStrongDrive[i]) {
            // Clearing both bits of the port's mask writes "Strong" back: P1 read as 0x00 under
            // 0x22 and shown at its earlier selection still encodes as 0x00.
            codes[10] = static_cast<std::uint8_t>(codes[10] & ~kDriveMasks[i]);
        }
    }
    // CODE11 is never derived from the controls; the encoded bytes always carry kTrimPlaceholder
    // there.
    codes[11] = kTrimPlaceholder;
    m_codes = codes;
    return codes;
}

void Kr80m34kForm::decodeOptions(std::span<const std::uint8_t> codes, bool advanced)
{
    // Fewer than thirteen bytes leave the form and m_codes untouched; extra bytes are cut off
    // below.
    if (codes.size() < kCodeCount) {
        return;
    }
    codes = codes.first(kCodeCount);
    const std::uint8_t code0 = codes[0];
    const std::uint8_t code1 = codes[1];
    const std::uint8_t code2 = codes[2];

    // In normal mode the one-entry LVR list cannot show these values: give it all three first.
    if (!advanced && (code2 < 0x80 || code2 > 0xBF)) {
        // CODE2 bits 7..6 other than 10 mean "Disable" (00) or "Enable,Except EE PRG" (11, or 01
        // through kLvr01), which only the advanced list holds; 0x48, for example, has bits 01 and
        // selects index 2.
        fill(kLvrFunction, labels::kLvrAdvanced);
    }
    // In normal mode a port with neither drive bit ("Strong") keeps its selection.
    std::array<int, 3> drivesBefore{};
    // Taken before decodeFields, which overwrites the drive selections from CODE10.
    for (std::size_t i = 0; i < kDrives.size(); ++i) {
        drivesBefore[i] = selectedIndex(kDrives[i]);
    }

    decodeFields(codes);
    // Cleared before the kept values of these bytes are recorded below.
    forgetUnshownValues();

    if (!advanced) {
        for (std::size_t i = 0; i < kDrives.size(); ++i) {
            // Neither port bit set is the "Strong" pattern the two-entry normal list lacks; CODE10
            // 0x10 decodes P0 as Weak and keeps P1 and P2 (masks 0x22, 0x44) at their earlier
            // selections with their flags set.
            if ((codes[10] & kDriveMasks[i]) == 0) {
                setSelected(kDrives[i], drivesBefore[i]);
                m_unshownStrongDrive[i] = true;
            }
        }
    }

    // CODE0 bits 5..4 pick the source, the reverse of encodeOptions; the LIRC list has one entry,
    // so it is selected without reading a byte.
    switch ((code0 >> 4) & 0x03) {
    case 1:
        applyClockSource(kLirc);
        setSelected(kLircFrequency, 0);
        break;
    case 2:
        applyClockSource(kXtal);
        // Bits 111 have no entry in the seven-entry XTAL list.
        setSelected(kXtalFrequency, codes[12] & 0x07);
        break;
    case 3:
        applyClockSource(kEclk);
        setSelected(kEclkKind, codes[12] & 0x03);
        break;
    default: {
        applyClockSource(kHirc);
        const int h = code0 & 0x03;
        const bool divided = (code1 & 0x10) != 0;
        // h = 0 selects 4MHz whatever the divider bit; index 0 is then shown, so the divider bit
        // is not kept and the next encoding writes CODE1 bit 4 as 0.
        if (h == 0) {
            setSelected(kHircFrequency, 0);
        } else if (h == 1 && !divided) {
            setSelected(kHircFrequency, 1);
        } else if (h == 2) {
            // With h = 2 the divider bit separates "8MHz_DIV" (set) from "12MHz" (clear).
            setSelected(kHircFrequency, divided ? 2 : 3);
        } else if (h == 3) {
            // Only the advanced list has the fifth entry; the normal one selects nothing.
            setSelected(kHircFrequency, 4);
        }
        // h = 1 with the divider set names no entry: the selection stays as it was. Either
        // way the chip's own bits are what an encoding writes back.
        const int wanted = h == 0 ? 0 : h == 1 ? 1 : h == 2 ? (divided ? 2 : 3) : 4;
        // Comparing the selection with the wanted index catches entries the current list lacks,
        // such as 16MHz in normal mode. Example: CODE0 0x01 with CODE1 0x10 keeps {0x01, 0x10},
        // and encodeOptions writes both back unchanged.
        const bool shown = !(h == 1 && divided) && selectedIndex(kHircFrequency) == wanted;
        if (!shown) {
            m_unshownHirc = std::array<std::uint8_t, 2>{
                static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(divided ? 0x10 : 0)};
        }
        break;
    }
    }

    // A set RSTB bit wins over a set ICD bit.
    if (isChecked(kRstbPin)) {
        setChecked(kIcdDebug, false);
    }
    // The LVR threshold stays disabled only for CODE2 bits 7..6 of 00, the "Disable" pattern of
    // kLvrPatterns.
    setEnabled({kLvrThreshold}, code2 >= 0x40);
    // The remaining enable states follow single bits, as in kLayout: LPD function CODE8 bit 6, ROM
    // Fixed CODE9 bit 2 and KB Wake-up Sleep CODE5 bit 6.
    setEnabled({kLpdThreshold}, (codes[8] & 0x40) != 0);
    setEnabled({kFixedHigh4k, kFixedHigh8k}, (codes[9] & 0x04) != 0);
    setEnabled({kWakeUpType}, (codes[5] & 0x40) != 0);

    // Stores the bytes as read, not re-encoded, so CODE11 keeps the chip's trim until the next
    // encodeOptions replaces it with kTrimPlaceholder.
    m_codes.assign(codes.begin(), codes.end());
}

std::string Kr80m34kForm::displayText() const
{
    return formatCodes("(C12-C0):");
}

} // namespace kfp::chips
