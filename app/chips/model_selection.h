// How models are offered, remembered and laid out: the model list, the settings-file code of
// the selection, the configuration layout of each model and the sub-version label.
#pragma once

#include "app/chips/option_form.h"

#include <string>
#include <string_view>
#include <vector>

namespace kfp::chips {

// The advanced-user level that offers KR80HQ09S.
inline constexpr int kLoginLevelAllModels = 2;

Layout layoutOfModel(int modelIndex);

// Entries of the model list in catalogue order; KR80HQ09S only at login level 2.
std::vector<std::string_view> modelListEntries(int loginLevel);

// The one-character text stored for a model index; the "none selected" code for any index
// outside the catalogue.
std::string settingsCodeOf(int modelIndex);
// The model index a stored text selects. "7" selects KR80HQ09S only at login level 2 and
// KR80B10S otherwise; unknown texts (the missing key reads "2") select KR80R20S.
int modelFromSettingsCode(std::string_view text, int loginLevel);

// Text of the sub-version label: the identified chip's sub-version when it is the selected
// model, zeros otherwise.
std::string subVersionDisplayText(int modelIndex, int chipSubType);

} // namespace kfp::chips
