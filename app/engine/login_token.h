// The token that stands for a stored login: a keyed hash of the login's level and time under a
// secret that only this installation holds, so the settings file never carries the password in
// any reversible form and a token copied from another installation does not verify.
#pragma once

#include "app/shell/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::engine {

// The installation secret kept in `file` (created with fresh random bytes, readable by the
// user only, when it does not exist yet). Nothing when it can neither be read nor created.
std::optional<std::vector<std::uint8_t>>
loadOrCreateInstallationSecret(const std::filesystem::path& file);

// Lower-case hex of the first 24 bytes of HMAC-SHA-256(secret, "login:<level>:<time>").
std::string loginToken(const std::vector<std::uint8_t>& secret, int level, std::int32_t time);

// Compares two tokens in constant time.
bool tokensEqual(std::string_view a, std::string_view b);

} // namespace kfp::engine
