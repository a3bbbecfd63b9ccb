// The option form of the KR80M21K pane: eight configuration bytes CODE0..CODE7.
#pragma once

#include "app/chips/option_form.h"

namespace kfp::chips {

namespace kr80m21k {
inline constexpr int kHirc = 1226;
inline constexpr int kHircFrequency = 2001;
inline constexpr int kLirc = 1227;
inline constexpr int kLircFrequency = 2002;
inline constexpr int kXtal = 1229;
inline constexpr int kXtalKind = 2003;
inline constexpr int kEclk = 1230;
inline constexpr int kEclkKind = 2004;
inline constexpr int kUseCap = 1245;
inline constexpr int kUseRes = 1243;
inline constexpr int kXtalOption = 1014;
inline constexpr int kXtalRange = 2022;
inline constexpr int kTimeoutDelay = 2005;
inline constexpr int kWarmUpTime = 2006;
inline constexpr int kWdtFunction = 2007;
inline constexpr int kLvrFunction = 2009;
inline constexpr int kLvrThreshold = 2010;
inline constexpr int kLpdFunction = 2019;
inline constexpr int kLpdThreshold = 2020;
inline constexpr int kRstbPin = 2021;
inline constexpr int kLockAll = 1246;
inline constexpr int kLockFlash = 1234;
inline constexpr int kLockEeprom = 1235;
inline constexpr int kRfSpiShift = 1239;
inline constexpr int kEePumpDivision = 1240;
inline constexpr int kKbWakeUpSleep = 1242;
inline constexpr int kWakeUpWait = 2011;
inline constexpr int kWakeUpType = 2012;
inline constexpr int kCodeCount = 8;
} // namespace kr80m21k

class Kr80m21kForm final : public OptionForm {
public:
    Kr80m21kForm();

    Layout layout() const override { return Layout::Kr80m21k; }
    // Shows or hides the options reserved to the advanced user; the bytes stay as they are.
    void setAdvanced(bool advanced) override;
    void restoreDefaults() override;
    void click(int id) override;
    void select(int id, int index) override;
    std::vector<std::uint8_t> encodeOptions() override;
    void decodeOptions(std::span<const std::uint8_t> codes, bool advanced) override;
    std::string displayText() const override;

private:
    void applyClockSource(int box);
    int encodeClock() const;

    // The HIRC clock value last decoded when it has no entry in the frequency list; kept so
    // that writing back what was read leaves the chip's clock as it was.
    int m_unlistedHircClock = -1;
};

} // namespace kfp::chips
