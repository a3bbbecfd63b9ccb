// The option form of the KR80HQ09S pane: seven configuration bytes CODE0..CODE6.
#pragma once

#include "app/chips/option_form.h"

namespace kfp::chips {

namespace kr80hq09s {
// Control ids of the pane's options. The control table and bit layout in kr80hq09s_form.cpp are
// keyed on these ids, and click and select receive them.
inline constexpr int kHircFrequency = 1301;
inline constexpr int kTrollFunction = 1311;
inline constexpr int kTrollOption = 1312;
inline constexpr int kTimeoutDelay = 1302;
inline constexpr int kWarmUpTime = 1304;
inline constexpr int kWdtFunction = 1306;
inline constexpr int kWdtInitialState = 1308;
inline constexpr int kLvrFunction = 1303;
inline constexpr int kLvrThreshold = 1305;
inline constexpr int kLpdFunction = 1307;
inline constexpr int kLpdThreshold = 1309;
inline constexpr int kP0Drive = 1310;
inline constexpr int kTestCellref = 1314;
inline constexpr int kKbSleepWait = 1315;
inline constexpr int kReadFinshWait = 1317;
inline constexpr int kRstbPin = 1294;
inline constexpr int kRstbPullUp = 1238;
inline constexpr int kRomFixed = 1295;
inline constexpr int kReadFinsh = 1296;
inline constexpr int kLockFlash = 1297;
inline constexpr int kLockEeprom = 1298;
inline constexpr int kFixedHigh0k = 1293;
inline constexpr int kFixedHigh4k = 1299;
inline constexpr int kEePumpDivision = 1300;
inline constexpr int kReadFinshDig = 1239;
inline constexpr int kReadPump = 1241;
inline constexpr int kEeReadClkSw = 1318;
inline constexpr int kNvrLoadTrig = 1319;
inline constexpr int kEvvmCpuonDir = 1320;
inline constexpr int kKbWkSleep = 1321;
// Number of CODE bytes: encodeOptions always returns this many, and decodeOptions ignores any span
// shorter than it.
inline constexpr int kCodeCount = 7;
} // namespace kr80hq09s

// Pane for the KR80HQ09S. Its behaviour beyond the base comes from its tables and from the
// dependency rules in click, select and decodeOptions.
class Kr80hq09sForm final : public OptionForm {
public:
    Kr80hq09sForm();

    Layout layout() const override { return Layout::Kr80hq09s; }
    // The pane has no mode-dependent options; only the flag is kept.
    void setAdvanced(bool advanced) override;
    void restoreDefaults() override;
    void click(int id) override;
    void select(int id, int index) override;
    std::vector<std::uint8_t> encodeOptions() override;
    // The advanced flag is ignored, so decoding works the same in both modes.
    void decodeOptions(std::span<const std::uint8_t> codes, bool advanced) override;
    // Formats the current codes under the label (C6-C0) with no trailing colon.
    std::string displayText() const override;
};

} // namespace kfp::chips
