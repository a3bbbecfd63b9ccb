/*
 * Tests the option forms that makeOptionForm builds for the three layouts. The tests drive each
 * form only through click, select, setText, decodeOptions and encodeOptions, then compare
 * displayText, codes, formState and control values. Fresh forms must match fixed byte strings, and
 * scrambled forms must return to them through restoreDefaults. Input the form cannot take must
 * leave its state unchanged, and each bit-layout table may claim each bit only once. Two sweeps
 * run every reachable control value, and every value of each code byte, through encoding and
 * decoding into a fresh form and require the bytes to settle.
 */
#include "app/chips/option_form.h"

#include "app/chips/kr80hq09s_form.h"
#include "app/chips/kr80m21k_form.h"
#include "app/chips/kr80m34k_form.h"
#include "tests/chips/form_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace kfp::chips {
namespace {

using testing::formState;
using testing::hexBytes;

// The three layouts that most tests loop over; the sweep test takes its layouts and start states
// from sweepPlans instead.
constexpr Layout kLayouts[] = {Layout::Kr80m21k, Layout::Kr80m34k, Layout::Kr80hq09s};

TEST(OptionFormTest, FreshFormsGiveTheDefaultBytesAndDisplayTexts)
{
    struct Case {
        Layout layout;
        const char* display;
        const char* bytes; // CODE0 first
    };
    // The display string lists the codes from the highest down, while the byte string starts at
    // CODE0, so each is the other reversed: for Kr80m21k the display ends in FD and the bytes
    // begin with FD.
    const Case cases[] = {
        {Layout::Kr80m21k, "(C7-C0):00-00-00-FF-FF-82-00-FD", "FD 00 82 FF FF 00 00 00"},
        {Layout::Kr80m34k, "(C12-C0):08-80-78-08-00-00-00-06-FF-FF-92-10-C2",
         "C2 10 92 FF FF 06 00 00 00 08 78 80 08"},
        {Layout::Kr80hq09s, "(C6-C0)00-18-10-08-02-92-C0", "C0 92 02 08 10 18 00"},
    };
    for (const Case& c : cases) {
        auto form = makeOptionForm(c.layout);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->layout(), c.layout);
        EXPECT_FALSE(form->advanced());
        EXPECT_EQ(form->displayText(), c.display);
        EXPECT_EQ(hexBytes(form->encodeOptions()), c.bytes);
        // A fresh form starts both UID edit fields at zero: 8 digits for the counter and 20 for
        // the second field, 28 hex digits in all.
        EXPECT_EQ(form->control(form->paneIds().uidCounter)->text, "00000000");
        EXPECT_EQ(form->control(form->paneIds().uidSecond)->text, "00000000000000000000");
    }
}

TEST(OptionFormTest, RestoreDefaultsBringsBackTheDefaultBytesAndUid)
{
    for (Layout layout : kLayouts) {
        auto fresh = makeOptionForm(layout);
        auto form = makeOptionForm(layout);
        // 0x4A leaves clear the bits of the boxes that restoring does not touch.
        const std::vector<std::uint8_t> scrambled(form->codes().size(), 0x4A);
        // The second argument is the advanced setting, as in the sweep tests; the ASSERT below
        // makes sure the scrambled bytes really changed the display, so restoring has something to
        // undo.
        form->decodeOptions(scrambled, false);
        form->setText(form->paneIds().uidCounter, "12345678");
        ASSERT_NE(form->displayText(), fresh->displayText());
        form->restoreDefaults();
        EXPECT_EQ(form->displayText(), fresh->displayText()) << static_cast<int>(layout);
        EXPECT_EQ(form->codes(), fresh->codes());
        EXPECT_EQ(form->control(form->paneIds().uidCounter)->text, "00000000");
    }
}

// Each call below is one the form must refuse. They are an unknown id, clicks on a drop-down, an
// edit field and a disabled box, and selections at -1 and one past the last item. They also
// include a selection on a check box, text sent to a drop-down, a byte list one code short, and an
// empty byte list in advanced mode. Afterwards formState and codes must equal the snapshot.
TEST(OptionFormTest, InputTheFormCannotTakeChangesNothing)
{
    for (Layout layout : kLayouts) {
        auto form = makeOptionForm(layout);
        const std::string before = formState(*form);
        const std::vector<std::uint8_t> codes = form->codes();

        // Id 0 marks "not found": a disabled box is optional and its click is skipped when there
        // is none, but an enabled drop-down is required by the ASSERT below.
        int disabledBox = 0;
        int list = 0;
        for (const Control& c : form->controls()) {
            if (c.kind == ControlKind::CheckBox && !c.enabled && disabledBox == 0) {
                disabledBox = c.id;
            }
            if (c.kind == ControlKind::DropDown && c.enabled && list == 0) {
                list = c.id;
            }
        }
        ASSERT_NE(list, 0);
        const int itemCount = static_cast<int>(form->control(list)->items.size());

        form->click(4242);                      // unknown id
        form->click(list);                      // a drop-down is not clicked
        form->click(form->paneIds().uidSecond); // nor an edit field
        if (disabledBox != 0) {
            form->click(disabledBox);
        }
        form->select(4242, 0);
        form->select(list, -1);
        form->select(list, itemCount);
        // When the first control is a check box, the selection is aimed at it; otherwise the
        // out-of-range selection on the drop-down is repeated.
        form->select(form->controls().front().kind == ControlKind::CheckBox
                         ? form->controls().front().id
                         : list,
                     itemCount);
        form->setText(list, "text");
        // One byte short of the form's codes: for Kr80m21k's 8 codes, only 7 bytes are passed.
        form->decodeOptions(std::span(codes).first(codes.size() - 1), false);
        form->decodeOptions({}, true);

        EXPECT_EQ(formState(*form), before) << static_cast<int>(layout);
        EXPECT_EQ(form->codes(), codes);
        EXPECT_EQ(form->control(4242), nullptr);
    }
}

// Checks the tables against each other. Control ids must be unique, and each BitField must name an
// existing control and a byte inside codes. Checked and Unchecked codings must sit on check boxes
// and every other coding on a drop-down. Fields that are not decodeOnly must claim disjoint bits
// in each byte. For example, two encoded fields both using mask 0x10 in CODE2 would fail on the
// second.
TEST(OptionFormTest, TablesNameEachBitOnceAndOnlyControlsTheFormHas)
{
    for (Layout layout : kLayouts) {
        auto form = makeOptionForm(layout);
        std::set<int> ids;
        for (const Control& c : form->controls()) {
            EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
        }
        // operator[] starts a byte's entry at 0 the first time it is read, so no byte needs
        // seeding.
        std::map<int, unsigned> used; // byte → bits claimed by encoded fields
        for (const BitField& f : form->bitLayout()) {
            ASSERT_NE(form->control(f.control), nullptr) << f.control;
            ASSERT_LT(f.byte, static_cast<int>(form->codes().size()));
            const Control& c = *form->control(f.control);
            if (f.coding == Coding::Checked || f.coding == Coding::Unchecked) {
                EXPECT_EQ(c.kind, ControlKind::CheckBox) << f.control;
            } else {
                EXPECT_EQ(c.kind, ControlKind::DropDown) << f.control;
            }
            if (!f.decodeOnly) {
                EXPECT_EQ(used[f.byte] & f.mask, 0U) << "CODE" << f.byte << " " << f.control;
                used[f.byte] |= f.mask;
            }
        }
    }
}

// One step of setting a form up: a click, or a selection when index >= 0.
struct Step {
    int id;
    // -1 means the step is a click; any index of 0 or more selects that item.
    int index = -1;
};

// Replays the steps in order, since a click early in a setup can enable a control that a later
// step selects.
void apply(OptionForm& form, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        if (s.index >= 0) {
            form.select(s.id, s.index);
        } else {
            form.click(s.id);
        }
    }
}

// One layout's sweep: the advanced settings to try, the start states, and the clock boxes whose
// list values are checked only while the box is checked.
struct SweepPlan {
    Layout layout;
    std::vector<bool> modes;
    // Start states that enable the controls the defaults leave disabled.
    std::vector<std::vector<Step>> setups;
    // Clock-source box → the drop-down whose selection it encodes (0: none).
    std::map<int, int> clockLists;
};

// In each setup an empty list is the default state, {{id}} is one click and {{id, 1}} selects item
// 1. In clockLists a 0 means the box has no drop-down. Kr80hq09s sweeps only the non-advanced mode
// and has no clock boxes.
std::vector<SweepPlan> sweepPlans()
{
    namespace a = kr80m21k;
    namespace b = kr80m34k;
    namespace q = kr80hq09s;
    return {
        {Layout::Kr80m21k,
         {false, true},
         {{},
          {{a::kXtal}},
          {{a::kLirc}},
          {{a::kEclk}},
          {{a::kKbWakeUpSleep}},
          {{a::kLpdFunction, 1}}},
         {{a::kHirc, a::kHircFrequency}, {a::kLirc, 0}, {a::kXtal, a::kXtalKind}, {a::kEclk, 0}}},
        {Layout::Kr80m34k,
         {false, true},
         {{},
          {{b::kXtal}},
          {{b::kLirc}},
          {{b::kEclk}},
          {{b::kKbWakeUpSleep}},
          {{b::kRomFixed}},
          {{b::kLpdFunction, 1}}},
         {{b::kHirc, b::kHircFrequency},
          {b::kLirc, 0},
          {b::kXtal, b::kXtalFrequency},
          {b::kEclk, b::kEclkKind}}},
        {Layout::Kr80hq09s,
         {false},
         {{}, {{q::kRomFixed}}, {{q::kReadFinsh}}, {{q::kLpdFunction, 1}}},
         {}},
    };
}

// Every value of every encoded control, set by clicking and selecting from several start
// states, survives encoding into bytes and decoding into a fresh form.
TEST(OptionFormTest, EveryControlValueSurvivesEncodeAndDecode)
{
    // For each mode and setup, a probe form shows which controls are enabled. Each enabled box is
    // then clicked, and each item of each enabled drop-down selected, on a newly set-up form, and
    // the result goes through check. reached gathers the values each control showed, and listSizes
    // the largest item count seen.
    for (const SweepPlan& plan : sweepPlans()) {
        std::map<int, std::set<int>> reached;
        std::map<int, std::size_t> listSizes;
        // Encodes the edited form and decodes the bytes into a fresh form with the same advanced
        // setting, whose re-encoding must repeat them. It then compares each encoded control,
        // skipping decodeOnly fields and fields whose onlyWith box is unchecked in the edited
        // form. Clock boxes are compared too, and their lists only while the box is checked.
        auto check = [&](const OptionForm& form, const std::string& what) {
            // check receives the form as const, but encoding goes through a non-const reference to
            // it.
            auto& edited = const_cast<OptionForm&>(form);
            const std::vector<std::uint8_t> bytes = edited.encodeOptions();
            auto fresh = makeOptionForm(plan.layout);
            fresh->setAdvanced(form.advanced());
            fresh->decodeOptions(bytes, form.advanced());
            ASSERT_EQ(hexBytes(fresh->encodeOptions()), hexBytes(bytes)) << what;
            for (const BitField& f : form.bitLayout()) {
                if (f.decodeOnly || (f.onlyWith != 0 && !testing::checkedOf(form, f.onlyWith))) {
                    continue;
                }
                const Control& c = *form.control(f.control);
                // A box's value is recorded as 0 or 1 and a drop-down's as its selected index, so
                // a box needs 2 values and a list one per item.
                reached[c.id].insert(c.kind == ControlKind::CheckBox ? int{c.checked} : c.selected);
                EXPECT_EQ(testing::checkedOf(*fresh, f.control),
                          testing::checkedOf(form, f.control))
                    << what << " control " << f.control;
                EXPECT_EQ(testing::selectedOf(*fresh, f.control),
                          testing::selectedOf(form, f.control))
                    << what << " control " << f.control;
            }
            for (auto [box, list] : plan.clockLists) {
                EXPECT_EQ(testing::checkedOf(*fresh, box), testing::checkedOf(form, box)) << what;
                if (list != 0 && testing::checkedOf(form, box)) {
                    EXPECT_EQ(testing::selectedOf(*fresh, list), testing::selectedOf(form, list))
                        << what;
                }
            }
        };

        for (bool advanced : plan.modes) {
            for (std::size_t s = 0; s < plan.setups.size(); ++s) {
                auto probe = makeOptionForm(plan.layout);
                probe->setAdvanced(advanced);
                apply(*probe, plan.setups[s]);
                for (const Control& c : probe->controls()) {
                    const std::string what = "layout " +
                                             std::to_string(static_cast<int>(plan.layout)) +
                                             " advanced " + std::to_string(advanced) + " setup " +
                                             std::to_string(s) + " control " + std::to_string(c.id);
                    if (c.kind == ControlKind::CheckBox && c.enabled) {
                        auto form = makeOptionForm(plan.layout);
                        form->setAdvanced(advanced);
                        apply(*form, plan.setups[s]);
                        form->click(c.id);
                        check(*form, what);
                    }
                    if (c.kind == ControlKind::DropDown && c.enabled) {
                        // The largest item count over all modes and setups is kept, so the final
                        // check asks for every item the list ever offered.
                        listSizes[c.id] = std::max(listSizes[c.id], c.items.size());
                        for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
                            auto form = makeOptionForm(plan.layout);
                            form->setAdvanced(advanced);
                            apply(*form, plan.setups[s]);
                            form->select(c.id, i);
                            check(*form, what + " index " + std::to_string(i));
                        }
                    }
                }
            }
        }

        // The start states must reach every value the bit layout can hold.
        auto form = makeOptionForm(plan.layout);
        // Every encoded control must have reached each of its values somewhere in the sweep; a
        // drop-down with 4 items must have shown indices 0 to 3.
        for (const BitField& f : form->bitLayout()) {
            if (f.decodeOnly) {
                continue;
            }
            const Control& c = *form->control(f.control);
            const std::size_t values =
                c.kind == ControlKind::CheckBox ? 2 : std::max(listSizes[c.id], c.items.size());
            EXPECT_EQ(reached[c.id].size(), values) << "control " << c.id;
        }
    }
}

// Whatever a chip holds, what the form writes back is read again unchanged: decoding any byte
// value and encoding settles after one pass.
TEST(OptionFormTest, AnyByteValueSettlesAfterOneDecodeAndEncode)
{
    // Each code byte of the defaults is replaced in turn by each of the 256 values, in both modes.
    // The chip bytes need not survive the first decode and encode; only a second pass must repeat
    // the first. For Kr80m21k's 8 codes that is 8 × 256 × 2 = 4096 double passes.
    for (Layout layout : kLayouts) {
        for (bool advanced : {false, true}) {
            const std::vector<std::uint8_t> defaults = makeOptionForm(layout)->codes();
            for (std::size_t index = 0; index < defaults.size(); ++index) {
                for (int value = 0; value < 256; ++value) {
                    std::vector<std::uint8_t> chip = defaults;
                    chip[index] = static_cast<std::uint8_t>(value);
                    auto read = makeOptionForm(layout);
                    read->setAdvanced(advanced);
                    read->decodeOptions(chip, advanced);
                    const std::vector<std::uint8_t> written = read->encodeOptions();
                    auto again = makeOptionForm(layout);
                    again->setAdvanced(advanced);
                    again->decodeOptions(written, advanced);
                    ASSERT_EQ(hexBytes(again->encodeOptions()), hexBytes(written))
                        << "layout " << static_cast<int>(layout) << " advanced " << advanced
                        << " CODE" << index << " = " << value;
                }
            }
        }
    }
}

// Edit fields keep the text exactly as typed, blanks included, with no check at setText.
TEST(OptionFormTest, EditFieldsTakeTextOtherControlsDoNot)
{
    auto form = makeOptionForm(Layout::Kr80m34k);
    const PaneIds& ids = form->paneIds();
    form->setText(ids.uidCounter, "0000000A");
    form->setText(ids.uidSecond, " 123 ");
    EXPECT_EQ(form->control(ids.uidCounter)->text, "0000000A");
    EXPECT_EQ(form->control(ids.uidSecond)->text, " 123 ");
    EXPECT_EQ(form->control(ids.uidCounter)->group, "UID(0xFF40-0xFF4F)");

    // The "Auto" box toggles without touching the bytes.
    const std::vector<std::uint8_t> codes = form->codes();
    // The box is toggled by click and is recorded nowhere in the option codes.
    form->click(ids.autoIncrement);
    EXPECT_TRUE(testing::checkedOf(*form, ids.autoIncrement));
    EXPECT_EQ(form->codes(), codes);
}

} // namespace
} // namespace kfp::chips
