// Option forms: the model behind each configuration pane. A form is a set of controls keyed by
// their control ids (check boxes, drop-down lists with their items, edit fields), each with its
// state, enabled and visible flags. Encoding reads the controls into the configuration bytes,
// decoding sets them from the bytes, and every rule between controls runs here, so the whole
// configuration logic works and is tested without a window; a window only draws a form and
// forwards clicks and selections to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::chips {

enum class ControlKind { CheckBox, DropDown, Edit };

struct Control {
    int id = 0;
    ControlKind kind = ControlKind::CheckBox;
    std::string caption;            // the control's own text (check boxes) or its label
    std::string group;              // caption of the group box it sits in
    std::vector<std::string> items; // drop-down entries, index 0 first
    bool checked = false;           // check boxes
    int selected = -1;              // drop-downs: index of the selected entry, -1 for none
    std::string text;               // edit fields
    bool enabled = true;
    bool visible = true;
};

// The three configuration layouts: KR80M21K; KR80M34K (models KR80B10S and KR80R20S);
// KR80HQ09S.
enum class Layout { Kr80m21k, Kr80m34k, Kr80hq09s };

// A constant list of drop-down entries, index 0 first.
using LabelList = std::span<const std::string_view>;

// When a control is shown: always, only in advanced-user mode, or never (hidden controls are
// still encoded).
enum class Shown { Always, Advanced, Never };

// One row of a form's control table: what the control is and the state "restore defaults" gives.
struct ControlDef {
    int id = 0;
    ControlKind kind = ControlKind::CheckBox;
    std::string_view caption;
    std::string_view group;
    LabelList items;       // drop-downs: the list filled when the form is created
    int defaultValue = -1; // check box 0/1, drop-down index; -1: no default (left as it is)
    Shown shown = Shown::Always;
};

// How a control's state is stored in its bits.
enum class Coding {
    Index,     // the selected index, shifted into the field
    Checked,   // every bit of the field set when checked; decoding reads the lowest bit
    Unchecked, // the bit set when NOT checked
    Mapped,    // the selected index picks a bit pattern from `patterns`
};

// A bit pattern (already in position) that decodes to a drop-down index.
struct PatternIndex {
    std::uint8_t bits;
    int index;
};

// One field of a bit layout: where a control's state lives in the configuration bytes.
struct BitField {
    int byte = 0;          // CODEn
    std::uint8_t mask = 0; // the field's bits within the byte
    int control = 0;
    Coding coding = Coding::Index;
    // Mapped: the pattern of each index. Decoding inverts it; a pattern that is not listed
    // (nor in `alsoDecoded`) leaves the selection unchanged.
    std::span<const std::uint8_t> patterns = {};
    std::span<const PatternIndex> alsoDecoded = {};
    int onlyWith = 0;        // encoded only while this check box is checked
    bool decodeOnly = false; // set by decoding, never encoded (the opposite box of a pair)
};

// Ids of the controls every pane has around its options.
struct PaneIds {
    int display = 0;       // label showing the configuration bytes
    int uidCounter = 0;    // edit field with the first 8 UID digits (the counter)
    int uidSecond = 0;     // edit field with the next 20 UID digits
    int uidSpin = 0;       // up-down control stepping the counter
    int checksum = 0;      // read-only box with the checksum word
    int autoIncrement = 0; // "Auto" check box: step the UID after a one-key programming
    std::string_view uidGroup;
};

inline constexpr std::string_view kUidCounterZeros = "00000000";
inline constexpr std::string_view kUidSecondZeros = "00000000000000000000";

class OptionForm {
public:
    virtual ~OptionForm() = default;

    virtual Layout layout() const = 0;
    const std::vector<Control>& controls() const { return m_controls; }
    // nullptr for an id the form does not have.
    const Control* control(int id) const;
    bool advanced() const { return m_advanced; }

    // Advanced-user mode shows further options and longer lists.
    virtual void setAdvanced(bool advanced) = 0;
    // The defaults of every control (the "restore defaults" button).
    virtual void restoreDefaults() = 0;
    // The user toggles a check box / picks a drop-down entry; the form applies its rules.
    // Ids the form does not have, disabled controls and out-of-range indexes change nothing.
    virtual void click(int id) = 0;
    virtual void select(int id, int index) = 0;

    // The configuration bytes CODE0..CODEn the controls give (8, 13 or 7 bytes by layout).
    virtual std::vector<std::uint8_t> encodeOptions() = 0;
    // Sets the controls from CODE0..CODEn as read from a chip or a project. `advanced` decides
    // how values the normal lists cannot show are treated; fewer bytes than the layout has
    // change nothing.
    virtual void decodeOptions(std::span<const std::uint8_t> codes, bool advanced) = 0;
    // Text of the display label of the configuration bytes (highest byte first).
    virtual std::string displayText() const = 0;

    // The configuration bytes of the last encoding or decoding.
    const std::vector<std::uint8_t>& codes() const { return m_codes; }
    // Sets the text of an edit field (the UID fields); other ids change nothing.
    void setText(int id, std::string_view text);
    const PaneIds& paneIds() const { return m_paneIds; }
    // The tables the form is built from, for whoever renders or checks it.
    std::span<const ControlDef> controlTable() const { return m_table; }
    std::span<const BitField> bitLayout() const { return m_layout; }

protected:
    // Creates the controls of the table plus the UID fields and the "Auto" box, and zero bytes.
    OptionForm(const PaneIds& paneIds, std::span<const ControlDef> table,
               std::span<const BitField> layout, std::size_t codeCount);
    Control* find(int id);

    // Sets every control of the table that has a default to it.
    void applyDefaults();
    void resetUidFields();

    bool isChecked(int id) const;
    int selectedIndex(int id) const;
    // Whether the selected entry's text contains "Enable" (the function lists that switch a
    // threshold on).
    bool selectionEnables(int id) const;
    void setChecked(int id, bool checked);
    // An index outside the list leaves no entry selected.
    void setSelected(int id, int index);
    void setEnabled(std::initializer_list<int> ids, bool enabled);
    void setVisible(std::initializer_list<int> ids, bool visible);
    // Replaces a drop-down's entries; like a refilled list box, nothing is selected afterwards.
    void fill(int id, LabelList items);

    // Toggles an enabled check box; false (and nothing changed) for anything else.
    bool toggle(int id);
    // Selects an entry of an enabled drop-down; false (and nothing changed) for anything else.
    bool pick(int id, int index);

    // Apply the bit layout's fields to the bytes / the controls.
    void encodeFields(std::vector<std::uint8_t>& codes) const;
    void decodeFields(std::span<const std::uint8_t> codes);
    // The prefix followed by the bytes, highest first, as two upper-case hex digits joined by -.
    std::string formatCodes(std::string_view prefix) const;

    std::vector<std::uint8_t> m_codes;
    PaneIds m_paneIds;
    std::span<const ControlDef> m_table;
    std::span<const BitField> m_layout;

    std::vector<Control> m_controls;
    bool m_advanced = false;
};

std::unique_ptr<OptionForm> makeOptionForm(Layout layout);

} // namespace kfp::chips
