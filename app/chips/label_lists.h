// The constant texts that fill the drop-downs of the configuration panes, index 0 first. Several
// panes share a list; each list is declared once here.
#pragma once

#include "app/chips/option_form.h"

namespace kfp::chips::labels {

extern const LabelList kHirc3;        // KR80M21K HIRC frequency
extern const LabelList kHirc4;        // KR80HQ09S HIRC frequency
extern const LabelList kHircNormal;   // KR80M34K HIRC frequency, normal mode
extern const LabelList kHircAdvanced; // KR80M34K HIRC frequency, advanced mode
extern const LabelList kXtalFrequency;
extern const LabelList kXtalKind;
extern const LabelList kEclkKind;
extern const LabelList kLirc;     // the single entry of the LIRC drop-down
extern const LabelList kEclkMeck; // the single entry of the KR80M21K ECLK drop-down
extern const LabelList kInner;    // the single entry of the XTAL option drop-down
extern const LabelList kTimeoutM21k;
extern const LabelList kTimeoutM34k;
extern const LabelList kTimeoutHq09s;
extern const LabelList kWarmUp;
extern const LabelList kWdtFunction;
extern const LabelList kDisableEnable;
extern const LabelList kLvrM21k;
extern const LabelList kLvrNormal;
extern const LabelList kLvrAdvanced;
extern const LabelList kLvrLpdHq09s;
extern const LabelList kLvrThresholdM21k;
extern const LabelList kLpdThresholdM21k;
extern const LabelList kVoltages;
extern const LabelList kWakeUpWait2;
extern const LabelList kWakeUpWait4;
extern const LabelList kWakeUpType;
extern const LabelList kDriveNormal;
extern const LabelList kDriveAdvanced;
extern const LabelList kDriveHq09s;
extern const LabelList kExtIntRelease;
extern const LabelList kExtInt0Trigger;
extern const LabelList kExtInt1Trigger;
extern const LabelList kTestCellref;
extern const LabelList kReadFinshWait;
extern const LabelList kTrollOption;
extern const LabelList kRstbPin;   // KR80M21K "RSTB pin Enable" drop-down
extern const LabelList kXtalRange; // KR80M21K XTAL option range

} // namespace kfp::chips::labels
