// Dotted version texts ("2.3.2.4") and how two of them compare.
#pragma once

#include <string_view>

namespace kfp::update {

enum class VersionOrder { Older, Equal, Newer };

// Compares `offered` with `own` part by part, each part as a decimal number made of its leading
// digits (0 when it has none); a missing part counts as 0. Newer means `offered` is higher.
// Parts of any length compare exactly (no overflow).
VersionOrder compareVersions(std::string_view offered, std::string_view own);

} // namespace kfp::update
