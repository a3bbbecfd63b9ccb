// The version file the update server publishes: which release is the newest and the SHA-256 of
// its installer, read with XPath from the element //versionInfo[@name='KorvexC51'].
#pragma once

#include <array>
#include <cstdint>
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

// The version file is signed: "Version.xml.sig" beside it holds the Ed25519 signature of its exact
// bytes as 128 hexadecimal digits (blanks and line ends around them are ignored).
inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::size_t kSignatureFileLimit = 1024;
using UpdatePublicKey = std::array<std::uint8_t, 32>;

// The key built into the program.
const UpdatePublicKey& builtInUpdateKey();

// Whether `signatureText` is a good signature of `body` by `key`.
bool versionFileSigned(std::string_view body, std::string_view signatureText,
                       const UpdatePublicKey& key);

} // namespace kfp::update
