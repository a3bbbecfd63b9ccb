// Whole-file reads and atomic whole-file writes.
#pragma once

#include "result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::shell {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk and renames it
// over the target, so readers see either the old or the new file, never a part. An existing
// target keeps its permission bits; a symbolic link is followed. On failure the target is
// untouched and the temporary file is removed.
Result writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace kfp::shell
