/*
 * Holds the texts of every drop-down as constexpr arrays in an unnamed namespace and exposes each
 * through a constinit LabelList declared in the header. The position of an entry is the index the
 * forms encode and decode, so moving an entry changes which bits it stands for in every form that
 * uses the list. Two of the LabelLists, kDisableEnable and kRstbPin, share one text array.
 */
#include "app/chips/label_lists.h"

#include <array>

namespace kfp::chips::labels {

namespace {

// The entry count is part of each array's type.
template <std::size_t N> using Texts = std::array<std::string_view, N>;

constexpr Texts<3> kHirc3Texts{"4MHz", "8MHz", "12MHz"};
constexpr Texts<4> kHirc4Texts{"4MHz", "8MHz", "12MHz", "16MHz"};
// Shares its first four entries with the advanced list below, so any selection up to index 3 means
// the same in both modes and only "16MHz" is lost in normal mode.
constexpr Texts<4> kHircNormalTexts{"4MHz", "8MHz", "8MHz_DIV", "12MHz"};
constexpr Texts<5> kHircAdvancedTexts{"4MHz", "8MHz", "8MHz_DIV", "12MHz", "16MHz"};
// Seven entries fit the three-bit CODE12 field the KR80M34K form writes as index & 0x07; entries 5
// and 6 are the fast ones for its Read Finsh rule.
constexpr Texts<7> kXtalFrequencyTexts{"200KHz", "400KHz", "2MHz", "4MHz",
                                       "8MHz",   "12MHz",  "16MHz"};
constexpr Texts<2> kXtalKindTexts{"Crystal Oscillator", "Ceramic Resonator"};
// Three kinds under the two-bit mask the KR80M34K form applies; index 2 "HECK" counts as fast for
// its Read Finsh rule.
constexpr Texts<3> kEclkKindTexts{"LECK", "MECK", "HECK"};
constexpr Texts<1> kLircTexts{"32KHz"};
constexpr Texts<1> kEclkMeckTexts{"MECK"};
constexpr Texts<1> kInnerTexts{"inner"};
constexpr Texts<4> kTimeoutM21kTexts{"00 - 66ms", "01 - 20ms", "10 - 12ms", "11 - 4ms"};
// Each label starts with the two bits its index encodes: index 2 is "10 - 40ms".
constexpr Texts<4> kTimeoutM34kTexts{"00 - 64ms", "01 - 48ms", "10 - 40ms", "11 - 32ms"};
constexpr Texts<4> kTimeoutHq09sTexts{"00 - 64ms", "01 - 32ms", "10 - 16ms", "11 - 8ms"};
constexpr Texts<4> kWarmUpTexts{"00 - long", "01", "10", "11 - short"};
constexpr Texts<3> kWdtFunctionTexts{"Disable", "Enable", "Enable,Disable in STOP"};
constexpr Texts<2> kDisableEnableTexts{"Disable", "Enable"};
constexpr Texts<3> kLvrM21kTexts{"Disable", "Always Enable", "Enable,Except EE PRG"};
constexpr Texts<1> kLvrNormalTexts{"Always Enable"};
// Order matches kLvrPatterns in the KR80M34K form: "Always Enable" 0x80, "Disable" 0x00,
// "Enable,Except EE PRG" 0xC0; the normal list keeps only index 0.
constexpr Texts<3> kLvrAdvancedTexts{"Always Enable", "Disable", "Enable,Except EE PRG"};
constexpr Texts<4> kLvrLpdHq09sTexts{"Disable", "Disable in Sleep", "Enable",
                                     "Enable,Except EE PRG"};
constexpr Texts<4> kLvrThresholdM21kTexts{"2.1v", "2.4v", "3.7v", "4.3v"};
constexpr Texts<2> kLpdThresholdM21kTexts{"2.7v", "4.0v"};
// Eight voltages, one for each value of a three-bit threshold field such as CODE2 bits 5..3 (mask
// 0x38).
constexpr Texts<8> kVoltagesTexts{"1.2v", "1.5v", "1.8v", "2.1v", "2.4v", "2.7v", "3.7v", "4.3v"};
constexpr Texts<2> kWakeUpWait2Texts{"2T of LIRC", "8T of LIRC"};
constexpr Texts<4> kWakeUpWait4Texts{"2T of LIRC", "8T of LIRC", "32T of LIRC", "128T of LIRC"};
constexpr Texts<2> kWakeUpTypeTexts{"32K always ON", "Enable when KB pressed"};
constexpr Texts<2> kDriveNormalTexts{"Weak", "Normal"};
// Extends the normal drive list by "Strong" at index 2, the pattern with neither port bit set.
constexpr Texts<3> kDriveAdvancedTexts{"Weak", "Normal", "Strong"};
// The same three drive names in reverse order, so index 0 here is "Strong" and index 2 "Weak".
constexpr Texts<3> kDriveHq09sTexts{"Strong", "Normal", "Weak"};
constexpr Texts<2> kExtIntReleaseTexts{"release by IFx", "release by intxack"};
constexpr Texts<4> kExtInt0TriggerTexts{"bases it0&it0_inv", "Positive Edge", "Negative Edge",
                                        "Double Edge"};
constexpr Texts<4> kExtInt1TriggerTexts{"bases it1&it1_inv", "Positive Edge", "Negative Edge",
                                        "Double Edge"};
constexpr Texts<2> kTestCellrefTexts{"vref12 drive", "EEPROM cell/ref"};
constexpr Texts<4> kReadFinshWaitTexts{"00-2_clk", "01-3_clk", "10-4_clk", "11-5_clk"};
// 秒 seconds, 分 minutes.
constexpr Texts<16> kTrollOptionTexts{
    "0.1099秒", "0.2197秒", "0.4395秒", "0.8789秒", "1.7578秒", "3.5156秒", "7.0313秒", "14.063秒",
    "28.125秒", "0.9375分", "1.8750分", "3.7500分", "7.5000分", "15分",     "30分",     "60分"};
constexpr Texts<2> kXtalRangeTexts{"1M", "4M"};

} // namespace

// Constant-initialised, so the control tables of other files can read them during their own
// initialisation.
constinit const LabelList kHirc3{kHirc3Texts};
constinit const LabelList kHirc4{kHirc4Texts};
constinit const LabelList kHircNormal{kHircNormalTexts};
constinit const LabelList kHircAdvanced{kHircAdvancedTexts};
constinit const LabelList kXtalFrequency{kXtalFrequencyTexts};
constinit const LabelList kXtalKind{kXtalKindTexts};
constinit const LabelList kEclkKind{kEclkKindTexts};
constinit const LabelList kLirc{kLircTexts};
constinit const LabelList kEclkMeck{kEclkMeckTexts};
constinit const LabelList kInner{kInnerTexts};
constinit const LabelList kTimeoutM21k{kTimeoutM21kTexts};
constinit const LabelList kTimeoutM34k{kTimeoutM34kTexts};
constinit const LabelList kTimeoutHq09s{kTimeoutHq09sTexts};
constinit const LabelList kWarmUp{kWarmUpTexts};
constinit const LabelList kWdtFunction{kWdtFunctionTexts};
constinit const LabelList kDisableEnable{kDisableEnableTexts};
constinit const LabelList kLvrM21k{kLvrM21kTexts};
constinit const LabelList kLvrNormal{kLvrNormalTexts};
constinit const LabelList kLvrAdvanced{kLvrAdvancedTexts};
constinit const LabelList kLvrLpdHq09s{kLvrLpdHq09sTexts};
constinit const LabelList kLvrThresholdM21k{kLvrThresholdM21kTexts};
constinit const LabelList kLpdThresholdM21k{kLpdThresholdM21kTexts};
constinit const LabelList kVoltages{kVoltagesTexts};
constinit const LabelList kWakeUpWait2{kWakeUpWait2Texts};
constinit const LabelList kWakeUpWait4{kWakeUpWait4Texts};
constinit const LabelList kWakeUpType{kWakeUpTypeTexts};
constinit const LabelList kDriveNormal{kDriveNormalTexts};
constinit const LabelList kDriveAdvanced{kDriveAdvancedTexts};
constinit const LabelList kDriveHq09s{kDriveHq09sTexts};
constinit const LabelList kExtIntRelease{kExtIntReleaseTexts};
constinit const LabelList kExtInt0Trigger{kExtInt0TriggerTexts};
constinit const LabelList kExtInt1Trigger{kExtInt1TriggerTexts};
constinit const LabelList kTestCellref{kTestCellrefTexts};
constinit const LabelList kReadFinshWait{kReadFinshWaitTexts};
constinit const LabelList kTrollOption{kTrollOptionTexts};
// A separate name over the same Disable/Enable texts as kDisableEnable.
constinit const LabelList kRstbPin{kDisableEnableTexts};
constinit const LabelList kXtalRange{kXtalRangeTexts};

} // namespace kfp::chips::labels
