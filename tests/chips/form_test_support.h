// Small helpers the option-form tests share: control state as one comparable text, and bytes
// as hex.
#pragma once

#include "app/chips/option_form.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace kfp::chips::testing {

// Every control with its checked/selected/text, enabled and visible state and its list size.
inline std::string formState(const OptionForm& form)
{
    std::string out;
    for (const Control& c : form.controls()) {
        out += std::to_string(c.id) + ":" + (c.checked ? "x" : "-") + std::to_string(c.selected) +
               "/" + std::to_string(c.items.size()) + "'" + c.text + "'" + (c.enabled ? "E" : "e") +
               (c.visible ? "V" : "v") + " ";
    }
    return out;
}

inline std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    std::string out;
    for (std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(b));
        out += out.empty() ? "" : " ";
        out += hex;
    }
    return out;
}

inline bool checkedOf(const OptionForm& form, int id)
{
    const Control* c = form.control(id);
    return c != nullptr && c->checked;
}

inline int selectedOf(const OptionForm& form, int id)
{
    const Control* c = form.control(id);
    return c == nullptr ? -2 : c->selected;
}

inline bool enabledOf(const OptionForm& form, int id)
{
    const Control* c = form.control(id);
    return c != nullptr && c->enabled;
}

inline bool visibleOf(const OptionForm& form, int id)
{
    const Control* c = form.control(id);
    return c != nullptr && c->visible;
}

} // namespace kfp::chips::testing
