// The option labels of kfp-cli: every option of every form has a name of its own, and every
// choice of every option can be set by that name and reads back.
#include "app/cli/option_labels.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kfp::cli {
namespace {

using chips::Layout;

struct FormCase {
    Layout layout;
    bool advanced;
    const char* name;
};

const FormCase kForms[] = {
    {Layout::Kr80m21k, false, "KR80M21K"},   {Layout::Kr80m21k, true, "KR80M21K advanced"},
    {Layout::Kr80m34k, false, "KR80M34K"},   {Layout::Kr80m34k, true, "KR80M34K advanced"},
    {Layout::Kr80hq09s, false, "KR80HQ09S"}, {Layout::Kr80hq09s, true, "KR80HQ09S advanced"},
};

std::unique_ptr<chips::OptionForm> freshForm(const FormCase& c)
{
    auto form = chips::makeOptionForm(c.layout);
    form->setAdvanced(c.advanced);
    return form;
}

std::string valueOf(const chips::OptionForm& form, Layout layout, const std::string& label)
{
    for (const OptionValue& option : describeOptions(form, layout))
        if (option.label == label)
            return option.value;
    return "<no " + label + ">";
}

TEST(OptionLabels, EveryOptionHasAUniqueName)
{
    for (const FormCase& c : kForms) {
        SCOPED_TRACE(c.name);
        std::set<std::string> seen;
        for (const OptionValue& option : describeOptions(*freshForm(c), c.layout)) {
            // Readable: words, not the group and a control number.
            EXPECT_FALSE(option.label.empty());
            EXPECT_FALSE(std::regex_search(option.label, std::regex(" [0-9]{4}$")))
                << option.label;
            EXPECT_TRUE(seen.insert(option.label).second) << "twice: " << option.label;
        }
    }
}

const OptionValue* find(const std::vector<OptionValue>& options, const std::string& label)
{
    for (const OptionValue& option : options)
        if (option.label == label)
            return &option;
    return nullptr;
}

// Each choice of each option, from the defaults, directly or after assignments that enable it (a
// clock source before its list, "ROM Fixed Enable" before the pair of "Fixed High" boxes).
// Options the form's rules never enable in a mode (the external-interrupt lists outside advanced
// mode) keep their value and are left out there.
TEST(OptionLabels, EveryChoiceCanBeSetAndReadBack)
{
    for (const FormCase& c : kForms) {
        SCOPED_TRACE(c.name);
        const std::vector<OptionValue> defaults = describeOptions(*freshForm(c), c.layout);
        std::vector<std::string> assignments;
        for (const OptionValue& option : defaults)
            for (const std::string& choice : option.choices)
                assignments.push_back(option.label + "=" + choice);
        // Assignments after which some option is enabled that was not before.
        std::vector<std::string> enablers;
        std::set<std::string> everEnabled;
        for (const std::string& assignment : assignments) {
            auto form = freshForm(c);
            if (applyOption(*form, c.layout, assignment))
                continue;
            bool enables = false;
            for (const OptionValue& option : describeOptions(*form, c.layout)) {
                if (!option.enabled)
                    continue;
                everEnabled.insert(option.label);
                enables = enables || !find(defaults, option.label)->enabled;
            }
            if (enables)
                enablers.push_back(assignment);
        }
        for (const std::string& assignment : assignments) {
            SCOPED_TRACE(assignment);
            const std::string label = assignment.substr(0, assignment.find('='));
            const std::string value = assignment.substr(assignment.find('=') + 1);
            if (!everEnabled.contains(label)) {
                EXPECT_FALSE(find(defaults, label)->enabled);
                continue;
            }
            const auto reaches = [&](std::initializer_list<const std::string*> before) {
                auto form = freshForm(c);
                for (const std::string* first : before)
                    if (applyOption(*form, c.layout, *first))
                        return false;
                return !applyOption(*form, c.layout, assignment) &&
                       valueOf(*form, c.layout, label) == value;
            };
            bool reached = reaches({});
            for (std::size_t e = 0; e < enablers.size() && !reached; ++e)
                reached = reaches({&enablers[e]});
            for (std::size_t i = 0; i < assignments.size() && !reached; ++i)
                reached = reaches({&assignments[i]});
            for (std::size_t e = 0; e < enablers.size() && !reached; ++e)
                for (std::size_t i = 0; i < assignments.size() && !reached; ++i)
                    reached = reaches({&enablers[e], &assignments[i]});
            EXPECT_TRUE(reached);
        }
    }
}

// The documented short forms: a drop-down answers to the box it belongs to, and to its group
// where it has no box; picking a frequency switches its oscillator on first.
TEST(OptionLabels, ListsAnswerToTheirBox)
{
    auto m21k = chips::makeOptionForm(Layout::Kr80m21k);
    EXPECT_EQ(applyOption(*m21k, Layout::Kr80m21k, "xtal=Ceramic Resonator"), std::nullopt);
    EXPECT_EQ(valueOf(*m21k, Layout::Kr80m21k, "XTAL"), "on");
    EXPECT_EQ(valueOf(*m21k, Layout::Kr80m21k, "XTAL Kind"), "Ceramic Resonator");
    EXPECT_EQ(applyOption(*m21k, Layout::Kr80m21k, "XTAL Option Range=1M"), std::nullopt);
    EXPECT_EQ(valueOf(*m21k, Layout::Kr80m21k, "XTAL Option Range"), "1M");
    EXPECT_EQ(valueOf(*m21k, Layout::Kr80m21k, "Use RES"), "on");

    auto hq09s = chips::makeOptionForm(Layout::Kr80hq09s);
    EXPECT_EQ(applyOption(*hq09s, Layout::Kr80hq09s, "HIRC=12MHz"), std::nullopt);
    EXPECT_EQ(valueOf(*hq09s, Layout::Kr80hq09s, "HIRC Frequency"), "12MHz");
    EXPECT_NE(applyOption(*hq09s, Layout::Kr80hq09s, "HIRC Frequency=13MHz"), std::nullopt);

    // The frequency HIRC already has, with XTAL chosen, switches HIRC back on.
    auto m34k = chips::makeOptionForm(Layout::Kr80m34k);
    ASSERT_EQ(applyOption(*m34k, Layout::Kr80m34k, "XTAL=on"), std::nullopt);
    ASSERT_EQ(valueOf(*m34k, Layout::Kr80m34k, "HIRC"), "off");
    EXPECT_EQ(applyOption(*m34k, Layout::Kr80m34k,
                          "HIRC=" + valueOf(*m34k, Layout::Kr80m34k, "HIRC Frequency")),
              std::nullopt);
    EXPECT_EQ(valueOf(*m34k, Layout::Kr80m34k, "HIRC"), "on");
    EXPECT_EQ(valueOf(*m34k, Layout::Kr80m34k, "XTAL"), "off");
}

} // namespace
} // namespace kfp::cli
