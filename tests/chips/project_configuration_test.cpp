/*
 * Tests ChipProjectConfiguration, which gathers the four model panes and the chip identification
 * into project files. Each Project holds its own Panes and ImageSet, and its configuration asks
 * the image set for the model index when needed. The save test sets controls, UID, sub-version and
 * a program byte, recomputes the checksum and builds the file. It then reads the file into a
 * second Project and requires the controls, UID, seed, checksum word and sub type to come back.
 * Further tests refuse a short UID at prepareForSave and match piece sizes to the file layout.
 */
#include "app/chips/project_configuration_impl.h"

#include "app/chips/kr80hq09s_form.h"
#include "app/chips/kr80m21k_form.h"
#include "app/chips/kr80m34k_form.h"
#include "app/data/memory_image.h"
#include "app/data/project_file.h"

#include "configuration_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace kfp::chips;
using kfp::test::controlValues;
using kfp::test::Panes;

struct Project {
    Panes panes;
    kfp::data::ImageSet images;
    // Declared after panes and images, so both are constructed before this initializer uses them;
    // the lambda captures this, so each Project is built in place (a local or behind unique_ptr)
    // and never copied.
    ChipProjectConfiguration configuration{
        {panes.kr80m21k, panes.kr80b10s, panes.kr80r20s, panes.kr80hq09s}, panes.chip, [this] {
            return images.modelIndex();
        }};
};

TEST(ProjectConfiguration, SavedProjectRestoresControlsUidAndIdentification)
{
    struct Case {
        int model;
        std::vector<std::pair<int, int>> selections; // id, index; index -1 clicks
    };
    // Models 0 to 3; models 1 and 2 both use kr80m34k control ids, and an index of -1 clicks
    // instead of selecting.
    const std::vector<Case> cases{
        {0, {{kr80m21k::kWarmUpTime, 3}, {kr80m21k::kLpdFunction, 1}}},
        {1, {{kr80m34k::kP2Drive, 0}, {kr80m34k::kExtInt1Trigger, 3}}},
        {2, {{kr80m34k::kWarmUpTime, 2}, {kr80m34k::kRstbPin, -1}}},
        {3,
         {{kr80hq09s::kKbSleepWait, 2}, {kr80hq09s::kRomFixed, -1}, {kr80hq09s::kFixedHigh4k, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        auto saved = std::make_unique<Project>();
        ASSERT_TRUE(saved->images.selectModel(c.model));
        PaneConfiguration& pane = saved->panes.ofModel(c.model);
        for (const auto& [id, index] : c.selections) {
            if (index < 0)
                pane.form().click(id);
            else
                pane.form().select(id, index);
        }
        pane.setUidFields({"0000ABCD", "0123456789ABCDEF0123"});
        // The middle sub-version byte is 1 for model 2 and 2 for the others.
        saved->panes.chip.subVersion = {0x40, static_cast<std::uint8_t>(c.model == 2 ? 1 : 2),
                                        0xFF};
        saved->images.pee().bytes()[5] = 0x42;
        // The checksum is recomputed with the pane's seed after program byte 5 changed, so the
        // stored word agrees with the contents; the comparison after loading depends on this.
        saved->images.recomputeChecksum(pane.computeSeed());
        ASSERT_EQ(saved->configuration.prepareForSave(layoutOfModel(c.model)), std::nullopt);
        const auto bytes = kfp::data::buildProject(saved->images, saved->configuration);
        ASSERT_TRUE(bytes);

        auto loaded = std::make_unique<Project>();
        const auto result =
            kfp::data::readProject(*bytes, "test.prj", loaded->images, loaded->configuration, true);
        ASSERT_EQ(result.status, kfp::data::ProjectOpenStatus::loaded);
        EXPECT_EQ(loaded->images.modelIndex(), c.model);
        PaneConfiguration& restored = loaded->panes.ofModel(c.model);
        EXPECT_EQ(controlValues(restored.form()), controlValues(pane.form()));
        EXPECT_EQ(restored.uidFields(), (UidFields{"0000ABCD", "0123456789ABCDEF0123"}));
        EXPECT_EQ(restored.seed(), pane.seed());
        // The stored checksum word matches the recomputed one: no mismatch notice.
        EXPECT_EQ(loaded->images.checksumWord(), saved->images.checksumWord());
        // The chip sub type is compared only for models 1 and 2.
        if (c.model == 1 || c.model == 2) {
            EXPECT_EQ(loaded->panes.chip.chipSubType, chipSubTypeOfModel(c.model));
        }
    }
}

// "0000" plus "0000" joins to 8 digits, so the save is refused with a Length error carrying the
// required 28.
TEST(ProjectConfiguration, RefusedUidStopsTheSave)
{
    Project project;
    ASSERT_TRUE(project.images.selectModel(3));
    project.panes.kr80hq09s.setUidFields({"0000", "0000"});
    EXPECT_EQ(project.configuration.prepareForSave(Layout::Kr80hq09s),
              (UidError{UidError::Kind::Length, 28}));
}

// For every model, each piece the configuration produces must have the size projectPieceSizes
// gives for its layout.
TEST(ProjectConfiguration, PiecesHaveTheFileLayoutSizes)
{
    Project project;
    for (int model = 0; model < 4; ++model) {
        ASSERT_TRUE(project.images.selectModel(model));
        const Layout layout = layoutOfModel(model);
        const auto pieces = project.configuration.projectPieces(layout);
        const auto sizes = kfp::data::projectPieceSizes(layout);
        ASSERT_EQ(pieces.size(), sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(pieces[i].size(), sizes[i]) << model << " piece " << i;
    }
}

} // namespace
