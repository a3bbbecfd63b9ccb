// Profile functions on INI files: each call reads the file afresh, a write changes one key and
// replaces the file atomically. A missing file reads as empty; a write creates it (not its folder).
#pragma once

#include "ini_document.h"
#include "result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kfp::shell {

std::string readProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback);
// The value, or nothing when the file, the section or the key is missing.
std::optional<std::string> readProfileString(const std::filesystem::path& file,
                                             std::string_view section, std::string_view key);

// Every key of the section in file order; no limit on their number or length.
std::vector<std::string> readProfileKeys(const std::filesystem::path& file,
                                         std::string_view section);

std::vector<std::pair<std::string, std::string>>
readProfileSection(const std::filesystem::path& file, std::string_view section);

std::vector<std::string> readProfileSections(const std::filesystem::path& file);

// Changes or adds one key. The rest of the file stays byte for byte as it was. Writes from
// several threads of the process are serialised, so none is lost.
Result writeProfileString(const std::filesystem::path& file, std::string_view section,
                          std::string_view key, std::string_view value);

} // namespace kfp::shell
