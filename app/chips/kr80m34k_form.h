// The option form shared by the KR80B10S and KR80R20S panes: thirteen configuration bytes
// CODE0..CODE12, with longer lists and more options for the advanced user.
#pragma once

#include "app/chips/option_form.h"

#include <array>
#include <optional>

namespace kfp::chips {

namespace kr80m34k {
inline constexpr int kHirc = 1226;
inline constexpr int kHircFrequency = 2001;
inline constexpr int kLirc = 1227;
inline constexpr int kLircFrequency = 2002;
inline constexpr int kXtal = 1229;
inline constexpr int kXtalFrequency = 2003;
inline constexpr int kEclk = 1230;
inline constexpr int kEclkKind = 2004;
inline constexpr int kCapAndRes = 1231;
inline constexpr int kXtalOption = 1265;
inline constexpr int kIcdDebug = 1232;
inline constexpr int kRstbPin = 1233;
inline constexpr int kTimeoutDelay = 2005;
inline constexpr int kWarmUpTime = 2006;
inline constexpr int kWdtFunction = 2007;
inline constexpr int kWdtInitialState = 2008;
inline constexpr int kLvrFunction = 2009;
inline constexpr int kLvrThreshold = 2010;
inline constexpr int kLpdFunction = 2019;
inline constexpr int kLpdThreshold = 2020;
inline constexpr int kP0Drive = 2013;
inline constexpr int kP1Drive = 2014;
inline constexpr int kP2Drive = 2015;
inline constexpr int kExtIntRelease = 2016;
inline constexpr int kExtInt0Trigger = 2017;
inline constexpr int kExtInt1Trigger = 2018;
inline constexpr int kChipLock = 1234;
inline constexpr int kLockEeprom = 1235;
inline constexpr int kFixedHigh4k = 1236;
inline constexpr int kFixedHigh8k = 1237;
inline constexpr int kRomFixed = 1243;
inline constexpr int kReadFinsh = 1245;
inline constexpr int kKbWakeUpSleep = 1242;
inline constexpr int kWakeUpWait = 2011;
inline constexpr int kWakeUpType = 2012;
inline constexpr int kHotSwitchClock = 1238;
inline constexpr int kRfSpiShift = 1239;
inline constexpr int kEePumpDivision = 1240;
inline constexpr int kClkout = 1247;
inline constexpr int kHircTrimCode = 1279;
inline constexpr int kOscDivider = 1241; // always hidden, not encoded
inline constexpr int kCodeCount = 13;
// CODE11 holds the chip's trim byte; in memory it is always this value.
inline constexpr std::uint8_t kTrimPlaceholder = 0x80;
} // namespace kr80m34k

class Kr80m34kForm final : public OptionForm {
public:
    Kr80m34kForm();

    Layout layout() const override { return Layout::Kr80m34k; }
    // Refills the lists of the mode, shows or hides the advanced options, enables the external
    // interrupt options, and decodes the current bytes into the refilled lists.
    void setAdvanced(bool advanced) override;
    void restoreDefaults() override;
    void click(int id) override;
    void select(int id, int index) override;
    std::vector<std::uint8_t> encodeOptions() override;
    void decodeOptions(std::span<const std::uint8_t> codes, bool advanced) override;
    std::string displayText() const override;

private:
    void applyClockSource(int box);
    // Checks "Read Finsh Enable" for a fast clock, unchecks it for a slow one; LIRC leaves it.
    void applyReadFinshRule();
    void forgetUnshownValues();

    // Values decoded from a chip that the current mode's lists cannot show (HIRC 16 MHz or a
    // divided HIRC setting no entry names; "Strong" port drive in normal mode). Their bits are
    // encoded unchanged until the user picks a value, so reading and writing back a chip never
    // changes its clock or drive.
    std::optional<std::array<std::uint8_t, 2>> m_unshownHirc; // CODE0 bits 1..0, CODE1 bit 4
    std::array<bool, 3> m_unshownStrongDrive{};
};

} // namespace kfp::chips
