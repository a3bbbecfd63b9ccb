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

struct ListName {
    chips::Layout layout;
    int id;
    std::string_view name;
};

// Names of the drop-downs that have no caption in the pane (the window shows them beside the
// check box or inside the group box they belong to).
constexpr ListName kListNames[] = {
    {chips::Layout::Kr80m21k, 2001, "HIRC Frequency"},
    {chips::Layout::Kr80m21k, 2002, "LIRC Frequency"},
    {chips::Layout::Kr80m21k, 2003, "XTAL Kind"},
    {chips::Layout::Kr80m21k, 2004, "ECLK Kind"},
    {chips::Layout::Kr80m21k, 1014, "XTAL Option"},
    {chips::Layout::Kr80m21k, 2022, "XTAL Option Range"},
    {chips::Layout::Kr80m34k, 2001, "HIRC Frequency"},
    {chips::Layout::Kr80m34k, 2002, "LIRC Frequency"},
    {chips::Layout::Kr80m34k, 2003, "XTAL Frequency"},
    {chips::Layout::Kr80m34k, 2004, "ECLK Kind"},
    {chips::Layout::Kr80m34k, 1265, "XTAL Option"},
    {chips::Layout::Kr80hq09s, 1301, "HIRC Frequency"},
};

struct Named {
    const chips::Control* control;
    std::string label;
    std::string alias; // drop-downs: the check box (or group) they belong to, else empty
    const chips::Control* owner = nullptr; // drop-downs: the check box they belong to
};

std::string uncaptionedName(const chips::Control& control, chips::Layout layout)
{
    for (const ListName& entry : kListNames)
        if (entry.layout == layout && entry.id == control.id)
            return std::string(entry.name);
    // A control added without a name here still gets a unique one.
    return control.group + " " + std::to_string(control.id);
}

// The option controls with their labels, hidden ones included.
std::vector<Named> namedControls(const chips::OptionForm& form, chips::Layout layout)
{
    std::vector<Named> out;
    const chips::Control* previous = nullptr;
    for (const chips::Control& control : form.controls()) {
        if (!isOption(form, control))
            continue;
        Named named{&control, control.caption, {}};
        if (control.caption.empty()) {
            named.label = uncaptionedName(control, layout);
            // The list of an oscillator answers to the oscillator's box ("HIRC=12MHz"), or,
            // without a box, to its group when that names it.
            if (previous != nullptr && previous->kind == chips::ControlKind::CheckBox &&
                previous->group == control.group && !previous->caption.empty() &&
                named.label.starts_with(previous->caption + " ")) {
                named.alias = previous->caption;
                named.owner = previous;
            } else if ((previous == nullptr || previous->group != control.group) &&
                       named.label.starts_with(control.group + " ")) {
                named.alias = control.group;
            }
        }
        previous = &control;
        out.push_back(std::move(named));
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

std::vector<OptionValue> describeOptions(const chips::OptionForm& form, chips::Layout layout)
{
    std::vector<OptionValue> out;
    for (const Named& named : namedControls(form, layout)) {
        if (!named.control->visible)
            continue;
        const chips::Control& control = *named.control;
        out.push_back({control.group, named.label, valueText(control), control.enabled,
                       control.kind == chips::ControlKind::CheckBox
                           ? std::vector<std::string>{"on", "off"}
                           : control.items});
    }
    return out;
}

std::optional<std::string> applyOption(chips::OptionForm& form, chips::Layout layout,
                                       std::string_view assignment)
{
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos)
        return "\"" + std::string(assignment) + "\" is not LABEL=VALUE";
    const std::string label = folded(assignment.substr(0, eq));
    const std::string_view value = assignment.substr(eq + 1);

    const chips::Control* box = nullptr;
    const chips::Control* list = nullptr;
    const Named* aliasedList = nullptr;
    const chips::Control* owner = nullptr;
    const std::vector<Named> controls = namedControls(form, layout);
    for (const Named& named : controls) {
        if (!named.control->visible)
            continue;
        if (folded(named.label) == label) {
            if (named.control->kind == chips::ControlKind::CheckBox) {
                box = named.control;
            } else {
                list = named.control;
                owner = named.owner;
            }
        } else if (!named.alias.empty() && folded(named.alias) == label) {
            aliasedList = &named;
        }
    }
    if (list == nullptr && aliasedList != nullptr) {
        list = aliasedList->control;
        owner = aliasedList->owner;
    }
    const std::string name(assignment.substr(0, eq));
    if (box == nullptr && list == nullptr)
        return "no option \"" + name + "\" on this model";

    if (list != nullptr) {
        const int index = itemIndex(*list, value);
        // The value it already has; a list whose oscillator is off still switches it on below.
        const bool ownerOff = owner != nullptr && !owner->checked;
        if (index >= 0 && index == list->selected && !ownerOff)
            return std::nullopt;
        if (index >= 0) {
            const int listId = list->id;
            // Picking the frequency of an oscillator that is off switches it on first, as a user
            // would tick the box before choosing from its list.
            if (!list->enabled && owner != nullptr && !owner->checked && owner->enabled)
                form.click(owner->id);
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
