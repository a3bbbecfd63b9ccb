#include "app/cli/option_labels.h"

#include <algorithm>
#include <cctype>

namespace kfp::cli {

namespace {

std::string folded(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto first = out.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

bool isOption(const chips::OptionForm& form, const chips::Control& control)
{
    const chips::PaneIds& ids = form.paneIds();
    if (control.kind == chips::ControlKind::Edit)
        return false;
    return control.id != ids.display && control.id != ids.uidCounter &&
           control.id != ids.uidSecond && control.id != ids.uidSpin && control.id != ids.checksum &&
           control.id != ids.autoIncrement;
}

struct Named {
    const chips::Control* control;
    std::string label;
};

// The option controls with their labels, hidden ones included.
std::vector<Named> namedControls(const chips::OptionForm& form)
{
    std::vector<Named> out;
    std::string previous;
    for (const chips::Control& control : form.controls()) {
        if (!isOption(form, control))
            continue;
        std::string label = control.caption.empty() ? previous : control.caption;
        previous = label;
        out.push_back({&control, std::move(label)});
    }
    return out;
}

std::optional<bool> booleanValue(std::string_view value)
{
    const std::string v = folded(value);
    for (const char* yes : {"on", "1", "true", "yes", "checked", "enable", "enabled"})
        if (v == yes)
            return true;
    for (const char* no : {"off", "0", "false", "no", "unchecked", "disable", "disabled"})
        if (v == no)
            return false;
    return std::nullopt;
}

std::string valueText(const chips::Control& control)
{
    if (control.kind == chips::ControlKind::CheckBox)
        return control.checked ? "on" : "off";
    if (control.selected >= 0 && static_cast<std::size_t>(control.selected) < control.items.size())
        return control.items[static_cast<std::size_t>(control.selected)];
    return {};
}

int itemIndex(const chips::Control& control, std::string_view value)
{
    const std::string wanted = folded(value);
    for (std::size_t i = 0; i < control.items.size(); ++i)
        if (folded(control.items[i]) == wanted)
            return static_cast<int>(i);
    return -1;
}

} // namespace

std::vector<OptionValue> describeOptions(const chips::OptionForm& form)
{
    std::vector<OptionValue> out;
    for (const Named& named : namedControls(form)) {
        if (!named.control->visible)
            continue;
        out.push_back(
            {named.control->group, named.label, valueText(*named.control), named.control->enabled});
    }
    return out;
}

std::optional<std::string> applyOption(chips::OptionForm& form, std::string_view assignment)
{
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos)
        return "\"" + std::string(assignment) + "\" is not LABEL=VALUE";
    const std::string label = folded(assignment.substr(0, eq));
    const std::string_view value = assignment.substr(eq + 1);

    const chips::Control* box = nullptr;
    const chips::Control* list = nullptr;
    for (const Named& named : namedControls(form)) {
        if (folded(named.label) != label || !named.control->visible)
            continue;
        if (named.control->kind == chips::ControlKind::CheckBox && box == nullptr)
            box = named.control;
        else if (named.control->kind == chips::ControlKind::DropDown && list == nullptr)
            list = named.control;
    }
    const std::string name(assignment.substr(0, eq));
    if (box == nullptr && list == nullptr)
        return "no option \"" + name + "\" on this model";

    if (list != nullptr) {
        const int index = itemIndex(*list, value);
        if (index >= 0) {
            const int listId = list->id;
            // Picking the frequency of an oscillator that is off switches it on first, as a user
            // would tick the box before choosing from its list.
            if (!list->enabled && box != nullptr && !box->checked && box->enabled)
                form.click(box->id);
            const chips::Control* now = form.control(listId);
            if (now == nullptr || !now->enabled)
                return "\"" + name + "\" cannot be changed now (disabled by another option)";
            form.select(listId, index);
            if (form.control(listId)->selected != index)
                return "\"" + name + "\" refused \"" + std::string(value) + "\"";
            return std::nullopt;
        }
        if (box == nullptr) {
            std::string choices;
            for (const std::string& item : list->items)
                choices += (choices.empty() ? "" : ", ") + item;
            return "\"" + std::string(value) + "\" is not a value of \"" + name +
                   "\" (one of: " + choices + ")";
        }
    }
    const auto wanted = booleanValue(value);
    if (!wanted)
        return "\"" + name + "\" takes on or off, not \"" + std::string(value) + "\"";
    if (box->checked == *wanted)
        return std::nullopt;
    if (!box->enabled)
        return "\"" + name + "\" cannot be changed now (disabled by another option)";
    const int boxId = box->id;
    form.click(boxId);
    if (form.control(boxId)->checked != *wanted)
        return "\"" + name + "\" cannot be changed that way (another option decides it)";
    return std::nullopt;
}

} // namespace kfp::cli
