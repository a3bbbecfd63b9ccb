// The version file the update server publishes: which release is the newest and the SHA-256 of
// its installer, read with XPath from the element //versionInfo[@name='KorvexC51'].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kfp::update {

inline constexpr std::string_view kReleaseXPath = "//versionInfo[@name='KorvexC51']";

struct ReleaseInfo {
    std::string version; // dotted, e.g. "2.3.10.0"
    std::string sha256;  // the installer's digest, 64 lower-case hexadecimal digits
};

// Reads the version file's text. Without the element, its "version" attribute or a well-formed
// "sha256" attribute there is no release to offer (an installer that cannot be checked is never
// offered); `error` then says what is missing.
std::optional<ReleaseInfo> readReleaseInfo(std::string_view xml, std::string& error);

} // namespace kfp::update
