/*
 * Checks the mapping between models, settings codes, login levels and configuration layouts, the
 * sub-version display text, and how MCU_KR80R20S::identify picks a sub type from the stored sub
 * version and identification bytes. Each test calls the free functions directly with literal
 * inputs.
 */
#include "app/chips/model_selection.h"

#include "app/chips/current_chip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kfp::chips;

// Models 0..3 are written as "3", "5", "6" and "7", and each reads back as the same model at the
// all-models login level.
TEST(SettingsCode, WrittenCodeReadsBackAsTheSameModel)
{
    const std::vector<std::string> written{"3", "5", "6", "7"};
    for (int model = 0; model < 4; ++model) {
        EXPECT_EQ(settingsCodeOf(model), written[static_cast<std::size_t>(model)]);
        EXPECT_EQ(modelFromSettingsCode(settingsCodeOf(model), kLoginLevelAllModels), model);
    }
    // Any model outside 0..3, here -1, is written as "4".
    EXPECT_EQ(settingsCodeOf(-1), "4");
}

// Reading: "7" gives model 3 only at level 2 and model 1 below it. "5" gives 1. Every other text,
// including "4", empty, "33" and "3 " with a trailing space, falls back to model 2.
TEST(SettingsCode, ReadingFollowsLoginLevelAndDefaultsToKr80r20s)
{
    struct Case {
        const char* text;
        int level;
        int model;
    };
    for (const Case& c : std::vector<Case>{{"7", 2, 3},
                                           {"7", 1, 1},
                                           {"7", 0, 1}, // KR80HQ09S needs level 2
                                           {"2", 0, 2},
                                           {"4", 0, 2},
                                           {"", 0, 2}, // the default "2", "none", empty
                                           {"33", 0, 2},
                                           {"3 ", 0, 2},
                                           {"5", 0, 1}}) // only the exact texts count
        EXPECT_EQ(modelFromSettingsCode(c.text, c.level), c.model)
            << '"' << c.text << "\" " << c.level;
}

// The fourth model is appended only at login level 2; levels 0 and 1 get the same three names.
TEST(ModelList, OffersKr80hq09sOnlyAtLevel2)
{
    const std::vector<std::string_view> three{"KR80M21K", "KR80B10S", "KR80R20S"};
    EXPECT_EQ(modelListEntries(0), three);
    EXPECT_EQ(modelListEntries(1), three);
    auto four = three;
    four.push_back("KR80HQ09S");
    EXPECT_EQ(modelListEntries(2), four);
}

// Models 1 and 2 share the KR80M34K layout.
TEST(ModelLayout, ModelsMapToTheirConfigurationLayouts)
{
    EXPECT_EQ(layoutOfModel(0), Layout::Kr80m21k);
    EXPECT_EQ(layoutOfModel(1), Layout::Kr80m34k);
    EXPECT_EQ(layoutOfModel(2), Layout::Kr80m34k);
    EXPECT_EQ(layoutOfModel(3), Layout::Kr80hq09s);
}

// The sub-version bytes appear only when the model matches the chip's sub type; otherwise the text
// shows zeros, and so does sub type None.
TEST(SubVersionDisplay, ShowsTheSubVersionOnlyForTheMatchingModel)
{
    EXPECT_EQ(subVersionDisplayText(2, kChipSubTypeKr80r20s), "(sub version1-3:[40-01-ff])");
    EXPECT_EQ(subVersionDisplayText(1, kChipSubTypeKr80b10s), "(sub version1-3:[40-02-ff])");
    EXPECT_EQ(subVersionDisplayText(1, kChipSubTypeKr80r20s), "(sub version1-3:[00-00-00])");
    EXPECT_EQ(subVersionDisplayText(0, kChipSubTypeKr80b10s), "(sub version1-3:[00-00-00])");
    EXPECT_EQ(subVersionDisplayText(2, kChipSubTypeNone), "(sub version1-3:[00-00-00])");
}

// Copies exactly bytes.size() characters with no terminator check, so text must be at least that
// long.
IdentificationString idText(const char* text)
{
    IdentificationString bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(text[i]);
    return bytes;
}

// identify sets the sub type from a known sub version or a known identification. When both match
// different types, KR80R20S wins, and when neither matches it returns -1 with sub type None.
TEST(Identify, SetsTheSubTypeFromStoredBytesTestingKr80r20sFirst)
{
    struct Case {
        SubVersion subVersion;
        const char* identification;
        int result;
        int subType;
    };
    for (const Case& c : std::vector<Case>{{{0x40, 0x01, 0xFF}, "------", 1, kChipSubTypeKr80r20s},
                                           {{0, 0, 0}, "VNX326", 1, kChipSubTypeKr80r20s},
                                           {{0x40, 0x02, 0xFF}, "------", 1, kChipSubTypeKr80b10s},
                                           {{0, 0, 0}, "VNX781", 1, kChipSubTypeKr80b10s},
                                           {{0x40, 0x01, 0xFF}, "VNX781", 1, kChipSubTypeKr80r20s},
                                           {{0x40, 0x02, 0xFE}, "VNX782", -1, kChipSubTypeNone}}) {
        MCU_KR80R20S chip;
        // Starting from sub type 2 shows that identify overwrites the value in every case,
        // including with None.
        chip.chipSubType = 2;
        chip.subVersion = c.subVersion;
        chip.identification = idText(c.identification);
        EXPECT_EQ(chip.identify(), c.result) << c.identification;
        EXPECT_EQ(chip.chipSubType, c.subType) << c.identification;
    }
}

} // namespace
