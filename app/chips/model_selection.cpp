/*
 * Maps model indexes to their configuration layout, list entries, one-character settings codes and
 * sub-version label text by looking up the catalogue tables by position. The list and the
 * settings-code lookup both withhold KR80HQ09S unless the login level is kLoginLevelAllModels.
 */
#include "app/chips/model_selection.h"

#include "app/chips/catalogue.h"
#include "app/chips/current_chip.h"

#include <cstdio>

namespace kfp::chips {

Layout layoutOfModel(int modelIndex)
{
    // Every index other than the two named models gets the KR80M34K layout, including indexes
    // outside the catalogue.
    switch (modelIndex) {
    case kModelKr80m21k:
        return Layout::Kr80m21k;
    case kModelKr80hq09s:
        return Layout::Kr80hq09s;
    default:
        return Layout::Kr80m34k;
    }
}

std::vector<std::string_view> modelListEntries(int loginLevel)
{
    std::vector<std::string_view> entries;
    for (int model = 0; model < kModelCount; ++model) {
        if (model == kModelKr80hq09s && loginLevel != kLoginLevelAllModels)
            continue;
        entries.push_back(kCatalogue[static_cast<std::size_t>(model)].name);
    }
    return entries;
}

std::string settingsCodeOf(int modelIndex)
{
    const auto entry = catalogueEntry(modelIndex);
    return std::string(1, entry ? entry->settingsCode : kSettingsCodeNone);
}

int modelFromSettingsCode(std::string_view text, int loginLevel)
{
    for (int model = 0; model < kModelCount; ++model) {
        // The whole text is compared with the one settings-code character, so an empty or longer
        // text matches no model and falls through to KR80R20S.
        if (text != std::string_view(&kCatalogue[static_cast<std::size_t>(model)].settingsCode, 1))
            continue;
        if (model == kModelKr80hq09s && loginLevel != kLoginLevelAllModels)
            return kModelKr80b10s;
        return model;
    }
    return kModelKr80r20s;
}

std::string subVersionDisplayText(int modelIndex, int chipSubType)
{
    SubVersion shown{};
    // There is no break, so when several identities match, the last one wins; with no match the
    // value-initialised sub-version prints as 00-00-00.
    for (const ChipIdentity& identity : kChipIdentities) {
        if (identity.modelIndex == modelIndex && identity.subType == chipSubType)
            shown = identity.subVersion;
    }
    char text[48];
    std::snprintf(text, sizeof text, "(sub version1-3:[%02x-%02x-%02x])", shown[0], shown[1],
                  shown[2]);
    return text;
}

} // namespace kfp::chips
