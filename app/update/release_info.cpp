#include "app/update/release_info.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

namespace kfp::update {

namespace {

constexpr std::size_t kSha256HexLength = 64;

std::optional<std::string> normalisedDigest(std::string_view text)
{
    if (text.size() != kSha256HexLength)
        return std::nullopt;
    std::string digest;
    digest.reserve(text.size());
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digest.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return digest;
}

} // namespace

std::optional<ReleaseInfo> readReleaseInfo(std::string_view xml, std::string& error)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
    if (!parsed) {
        error = std::string("the version file is not XML: ") + parsed.description();
        return std::nullopt;
    }
    const pugi::xml_node element = document.select_node(std::string(kReleaseXPath).c_str()).node();
    if (!element) {
        error = "the version file names no KorvexC51 release";
        return std::nullopt;
    }
    const pugi::xml_attribute version = element.attribute("version");
    if (!version) {
        error = "the version file's release has no version";
        return std::nullopt;
    }
    const auto digest = normalisedDigest(element.attribute("sha256").as_string());
    if (!digest) {
        error = "the version file's release has no valid sha256 for its installer";
        return std::nullopt;
    }
    return ReleaseInfo{version.as_string(), *digest};
}

} // namespace kfp::update
