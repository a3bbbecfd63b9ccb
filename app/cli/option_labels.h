// Options of a configuration form by the labels the window shows: "LABEL=VALUE" with the
// caption of a control and, for drop-downs, the text of an entry. Drop-downs without a caption
// of their own get a name of their own here ("HIRC Frequency", "XTAL Option Range"), and also
// answer to the name of the check box before them ("HIRC=12MHz" picks the HIRC frequency).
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
    std::vector<std::string> choices; // "on", "off" for check boxes, the entries for drop-downs
};

// The shown options of the form (advanced ones only in advanced mode), in the form's order.
// Every label is unique within the form.
std::vector<OptionValue> describeOptions(const chips::OptionForm& form, chips::Layout layout);

// Applies one "LABEL=VALUE" through the form's own rules, as a click or a selection would.
// The refusal text when the label or value is unknown or the control is disabled; then the form
// is unchanged.
// Choosing the value an option already has is accepted even where a rule disables it.
std::optional<std::string> applyOption(chips::OptionForm& form, chips::Layout layout,
                                       std::string_view assignment);

} // namespace kfp::cli
