// Options of a configuration form by the labels the window shows: "LABEL=VALUE" with the
// caption of a control and, for drop-downs, the text of an entry. A drop-down without a caption
// of its own is named after the check box before it (the "HIRC" box and its frequency list).
#pragma once

#include "app/chips/option_form.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::cli {

struct OptionValue {
    std::string group;
    std::string label;
    std::string value; // "on"/"off" for check boxes, the entry's text for drop-downs
    bool enabled = true;
};

// The shown options of the form (advanced ones only in advanced mode), in the form's order.
std::vector<OptionValue> describeOptions(const chips::OptionForm& form);

// Applies one "LABEL=VALUE" through the form's own rules, as a click or a selection would.
// The refusal text when the label or value is unknown or the control is disabled; then the form
// is unchanged.
std::optional<std::string> applyOption(chips::OptionForm& form, std::string_view assignment);

} // namespace kfp::cli
