/*
 * Implements the shared machinery of option forms. The constructor builds one Control per table
 * row plus the two UID edit fields and the Auto box, and the protected helpers find controls by id
 * and change their state. encodeFields ORs each bit-layout field into configuration bytes, and
 * decodeFields sets controls back from them. Every lookup goes through control(), which returns
 * nullptr for an id the form lacks, so unknown ids change nothing.
 */
#include "app/chips/option_form.h"

#include "app/chips/kr80hq09s_form.h"
#include "app/chips/kr80m21k_form.h"
#include "app/chips/kr80m34k_form.h"

#include <bit>
#include <cstdio>
#include <utility>

namespace kfp::chips {

OptionForm::OptionForm(const PaneIds& paneIds, std::span<const ControlDef> table,
                       std::span<const BitField> layout, std::size_t codeCount)
    : m_codes(codeCount, 0), m_paneIds(paneIds), m_table(table), m_layout(layout)
{
    for (const ControlDef& def : table) {
        Control c;
        c.id = def.id;
        c.kind = def.kind;
        c.caption = std::string(def.caption);
        c.group = std::string(def.group);
        c.items.assign(def.items.begin(), def.items.end());
        // Rows marked Advanced or Never start hidden.
        c.visible = def.shown == Shown::Always;
        m_controls.push_back(std::move(c));
    }
    for (int id : {m_paneIds.uidCounter, m_paneIds.uidSecond}) {
        Control c;
        c.id = id;
        c.kind = ControlKind::Edit;
        c.group = std::string(m_paneIds.uidGroup);
        m_controls.push_back(std::move(c));
    }
    Control autoBox;
    autoBox.id = m_paneIds.autoIncrement;
    autoBox.caption = "Auto";
    autoBox.group = std::string(m_paneIds.uidGroup);
    m_controls.push_back(std::move(autoBox));
    // Fills the new UID edit fields with zero digits; setText accepts them because they are Edit
    // controls.
    resetUidFields();
}

const Control* OptionForm::control(int id) const
{
    // This is a linear search where the first match wins, so with duplicate ids the later controls
    // are unreachable through any lookup.
    for (const Control& c : m_controls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

Control* OptionForm::find(int id)
{
    // The const lookup is reused; casting the constness away is valid because this overload runs
    // only on a non-const object.
    return const_cast<Control*>(std::as_const(*this).control(id));
}

void OptionForm::setText(int id, std::string_view text)
{
    Control* c = find(id);
    if (c != nullptr && c->kind == ControlKind::Edit) {
        c->text = std::string(text);
    }
}

void OptionForm::applyDefaults()
{
    for (const ControlDef& def : m_table) {
        // A negative default leaves the control as it is, and Edit rows are never touched here.
        if (def.defaultValue < 0) {
            continue;
        }
        if (def.kind == ControlKind::CheckBox) {
            setChecked(def.id, def.defaultValue != 0);
        } else if (def.kind == ControlKind::DropDown) {
            setSelected(def.id, def.defaultValue);
        }
    }
}

void OptionForm::resetUidFields()
{
    setText(m_paneIds.uidCounter, kUidCounterZeros);
    setText(m_paneIds.uidSecond, kUidSecondZeros);
}

bool OptionForm::isChecked(int id) const
{
    const Control* c = control(id);
    return c != nullptr && c->checked;
}

int OptionForm::selectedIndex(int id) const
{
    const Control* c = control(id);
    return c == nullptr ? -1 : c->selected;
}

bool OptionForm::selectionEnables(int id) const
{
    const Control* c = control(id);
    // A drop-down with nothing selected, or any control whose item list is empty, never enables.
    if (c == nullptr || c->selected < 0 || c->selected >= static_cast<int>(c->items.size())) {
        return false;
    }
    return c->items[static_cast<std::size_t>(c->selected)].find("Enable") != std::string::npos;
}

void OptionForm::setChecked(int id, bool checked)
{
    if (Control* c = find(id)) {
        c->checked = checked;
    }
}

void OptionForm::setSelected(int id, int index)
{
    if (Control* c = find(id)) {
        // For example, index 3 on a three-entry list clears the selection to -1 rather than
        // keeping the old entry.
        c->selected = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
    }
}

void OptionForm::setEnabled(std::initializer_list<int> ids, bool enabled)
{
    for (int id : ids) {
        if (Control* c = find(id)) {
            c->enabled = enabled;
        }
    }
}

void OptionForm::setVisible(std::initializer_list<int> ids, bool visible)
{
    for (int id : ids) {
        if (Control* c = find(id)) {
            c->visible = visible;
        }
    }
}

void OptionForm::fill(int id, LabelList items)
{
    if (Control* c = find(id)) {
        c->items.assign(items.begin(), items.end());
        c->selected = -1;
    }
}

bool OptionForm::toggle(int id)
{
    Control* c = find(id);
    // User toggles respect the enabled flag, unlike setChecked, which changes any control
    // regardless.
    if (c == nullptr || c->kind != ControlKind::CheckBox || !c->enabled) {
        return false;
    }
    c->checked = !c->checked;
    return true;
}

bool OptionForm::pick(int id, int index)
{
    Control* c = find(id);
    if (c == nullptr || c->kind != ControlKind::DropDown || !c->enabled || index < 0 ||
        index >= static_cast<int>(c->items.size())) {
        return false;
    }
    c->selected = index;
    return true;
}

void OptionForm::encodeFields(std::vector<std::uint8_t>& codes) const
{
    for (const BitField& f : m_layout) {
        // decodeOnly fields and bytes outside the given buffer are skipped, so the buffer size
        // decides which fields land.
        if (f.decodeOnly || f.byte < 0 || f.byte >= static_cast<int>(codes.size())) {
            continue;
        }
        // An onlyWith of 0 makes the field unconditional.
        if (f.onlyWith != 0 && !isChecked(f.onlyWith)) {
            continue;
        }
        const Control* c = control(f.control);
        if (c == nullptr) {
            continue;
        }
        unsigned bits = 0;
        const bool hasEntry = c->selected >= 0 && c->selected < static_cast<int>(c->items.size());
        const auto index = static_cast<unsigned>(c->selected);
        switch (f.coding) {
        // For example, mask 0x30 gives a shift of 4, so index 2 becomes 0x20; an index too wide
        // for the field loses its upper bits at the final mask.
        case Coding::Index:
            // A drop-down without a selection contributes nothing.
            bits = hasEntry ? index << std::countr_zero(f.mask) : 0U;
            break;
        case Coding::Checked:
            bits = c->checked ? f.mask : 0U;
            break;
        case Coding::Unchecked:
            bits = c->checked ? 0U : f.mask;
            break;
        case Coding::Mapped:
            // Patterns are already in position; an index beyond the pattern list contributes
            // nothing.
            bits = hasEntry && index < f.patterns.size() ? unsigned{f.patterns[index]} : 0U;
            break;
        }
        auto& byte = codes[static_cast<std::size_t>(f.byte)];
        // Fields are ORed in, so the bytes must start cleared or preset, and overlapping fields
        // merge their bits.
        byte = static_cast<std::uint8_t>(byte | (bits & f.mask));
    }
}

void OptionForm::decodeFields(std::span<const std::uint8_t> codes)
{
    for (const BitField& f : m_layout) {
        if (f.byte < 0 || f.byte >= static_cast<int>(codes.size())) {
            continue;
        }
        const unsigned bits = codes[static_cast<std::size_t>(f.byte)] & f.mask;
        switch (f.coding) {
        case Coding::Index:
            // A value beyond the list clears the selection through setSelected. For example, mask
            // 0x30 on byte 0x2F gives bits 0x20 and index 2.
            setSelected(f.control, static_cast<int>(bits >> std::countr_zero(f.mask)));
            break;
        case Coding::Checked:
            // f.mask & -f.mask isolates the lowest set bit of the mask; for mask 0x0C only 0x04 is
            // tested.
            setChecked(f.control, (bits & (f.mask & -f.mask)) != 0);
            break;
        case Coding::Unchecked:
            // Any set bit within the field means unchecked.
            setChecked(f.control, bits == 0);
            break;
        case Coding::Mapped: {
            int index = -1;
            // The first listed pattern equal to the bits wins, and alsoDecoded is consulted only
            // when none matched.
            for (std::size_t i = 0; i < f.patterns.size() && index < 0; ++i) {
                if (f.patterns[i] == bits) {
                    index = static_cast<int>(i);
                }
            }
            for (const PatternIndex& extra : f.alsoDecoded) {
                if (index < 0 && extra.bits == bits) {
                    index = extra.index;
                }
            }
            // An unknown pattern, or one whose entry the current list lacks, changes nothing.
            const Control* c = control(f.control);
            if (c != nullptr && index >= 0 && index < static_cast<int>(c->items.size())) {
                setSelected(f.control, index);
            }
            break;
        }
        }
    }
}

std::string OptionForm::formatCodes(std::string_view prefix) const
{
    std::string text(prefix);
    // The loop walks from the last byte down, so the highest CODE prints first, and a dash
    // precedes every byte but the first printed. For example, codes {0x01, 0xAB} with prefix P
    // give PAB-01.
    for (std::size_t i = m_codes.size(); i > 0; --i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(m_codes[i - 1]));
        if (i != m_codes.size()) {
            text += '-';
        }
        text += hex;
    }
    return text;
}

std::unique_ptr<OptionForm> makeOptionForm(Layout layout)
{
    switch (layout) {
    case Layout::Kr80m21k:
        return std::make_unique<Kr80m21kForm>();
    case Layout::Kr80m34k:
        return std::make_unique<Kr80m34kForm>();
    case Layout::Kr80hq09s:
        return std::make_unique<Kr80hq09sForm>();
    }
    // This is reached only for a Layout value outside the three enumerators.
    return nullptr;
}

} // namespace kfp::chips
