// The four configuration panes with the real option forms and the current-chip record they
// share, as the main window holds them.
#pragma once

#include "app/chips/current_chip.h"
#include "app/chips/kr80hq09s_configuration.h"
#include "app/chips/kr80m21k_configuration.h"
#include "app/chips/kr80m34k_configuration.h"

#include <string>
#include <tuple>
#include <vector>

namespace kfp::test {

struct Panes {
    chips::MCU_KR80R20S chip;
    chips::Kr80m21kConfiguration kr80m21k{chips::makeOptionForm(chips::Layout::Kr80m21k)};
    chips::Kr80m34kConfiguration kr80b10s{chips::makeOptionForm(chips::Layout::Kr80m34k), chip, 1};
    chips::Kr80m34kConfiguration kr80r20s{chips::makeOptionForm(chips::Layout::Kr80m34k), chip, 2};
    chips::Kr80hq09sConfiguration kr80hq09s{chips::makeOptionForm(chips::Layout::Kr80hq09s)};

    chips::PaneConfiguration& ofModel(int model)
    {
        switch (model) {
        case 0:
            return kr80m21k;
        case 1:
            return kr80b10s;
        case 2:
            return kr80r20s;
        default:
            return kr80hq09s;
        }
    }
};

// What the user sees of a form's controls: check marks, selections and texts.
using ControlValues = std::vector<std::tuple<int, bool, int, std::string>>;

inline ControlValues controlValues(const chips::OptionForm& form)
{
    ControlValues values;
    for (const chips::Control& control : form.controls())
        values.emplace_back(control.id, control.checked, control.selected, control.text);
    return values;
}

} // namespace kfp::test
