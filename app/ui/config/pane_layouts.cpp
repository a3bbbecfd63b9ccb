#include "app/ui/config/pane_layouts.h"

#include "app/chips/catalogue.h"
#include "app/chips/kr80hq09s_form.h"
#include "app/chips/kr80m21k_form.h"
#include "app/chips/kr80m34k_form.h"

#include <array>

namespace kfp::ui {

namespace {

constexpr std::array<GroupBoxId, 1> kKr80m21kGroups{{{"More", 1263}}};
constexpr std::array<GroupBoxId, 2> kKr80m34kGroups{{{"More", 1258}, {"Extint Enhance", 1271}}};

constexpr std::array<LabelId, 3> kKr80m21kLabels{{
    {chips::kr80m21k::kRstbPin, 1266},
    {chips::kr80m21k::kWakeUpWait, 1254},
    {chips::kr80m21k::kWakeUpType, 1255},
}};

const auto kLayouts = std::to_array<PaneLayout>({
    {chips::kModelKr80m21k, 156, "MCU芯片配置 - KR80M21K", 382, 40, kKr80m21kGroups,
     kKr80m21kLabels, chips::kr80m21k::kLockFlash, chips::kr80m21k::kLockEeprom},
    {chips::kModelKr80b10s,
     163,
     "MCU芯片配置 - KR80B10S",
     460,
     30,
     kKr80m34kGroups,
     {},
     chips::kr80m34k::kChipLock,
     chips::kr80m34k::kLockEeprom},
    {chips::kModelKr80r20s,
     171,
     "MCU芯片配置 - KR80R20S",
     460,
     30,
     kKr80m34kGroups,
     {},
     chips::kr80m34k::kChipLock,
     chips::kr80m34k::kLockEeprom},
    {chips::kModelKr80hq09s,
     172,
     "MCU芯片配置 - KR80HQ09S",
     450,
     40,
     {},
     {},
     chips::kr80hq09s::kLockFlash,
     chips::kr80hq09s::kLockEeprom},
});

} // namespace

const PaneLayout& paneLayoutOf(int modelIndex)
{
    for (const PaneLayout& layout : kLayouts) {
        if (layout.modelIndex == modelIndex)
            return layout;
    }
    return kLayouts[chips::kModelKr80b10s];
}

} // namespace kfp::ui
