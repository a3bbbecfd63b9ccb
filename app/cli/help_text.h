#pragma once

#include <string_view>

namespace kfp::cli {

// The overview printed by --help; docs/cli.md says the same at length.
std::string_view helpText();

} // namespace kfp::cli
