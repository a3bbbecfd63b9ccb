#include "app/update/update_source.h"

#include "kfp_version.h"

#include <curl/curl.h>

#include <memory>

namespace kfp::update {

namespace {

std::string withoutTrailingSlashes(std::string_view server)
{
    while (!server.empty() && server.back() == '/')
        server.remove_suffix(1);
    return std::string(server);
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part)
{
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    const std::unique_ptr<char, TextDeleter> owned(raw);
    return std::string(raw);
}

} // namespace

std::string ownVersion()
{
    // The build's one version; a build configured without one reports kNoOwnVersion.
    if (kfp::kVersion[0] == '\0')
        return std::string(kNoOwnVersion);
    return kfp::kVersion;
}

std::optional<std::string> refuseTransferAddress(std::string_view address)
{
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return "out of memory";
    const std::string text(address);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return "not a URL: " + text;
    if (urlPart(url.get(), CURLUPART_USER))
        return "an address with a user name is not used: " + text;
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    const auto host = urlPart(url.get(), CURLUPART_HOST);
    if (scheme == "https")
        return std::nullopt;
    if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost"))
        return std::nullopt;
    return "the address must begin with https://: " + text;
}

std::optional<std::string> refuseServerAddress(std::string_view server)
{
    if (server.empty())
        return "no update server is set";
    if (server.find_first_of("?#") != std::string_view::npos)
        return "the update server address may carry no query or fragment: " + std::string(server);
    return refuseTransferAddress(server);
}

std::string versionFileAddress(std::string_view server)
{
    return withoutTrailingSlashes(server) + std::string(kVersionFilePath);
}

std::string installerAddress(std::string_view server, std::uint32_t tick)
{
    return withoutTrailingSlashes(server) + std::string(kInstallerPath) +
           "?skq=" + std::to_string(static_cast<std::int32_t>(tick));
}

std::filesystem::path installerDestination(const shell::SettingsLocations& locations)
{
    return locations.dataDir / kDownloadFolder / kInstallerFileName;
}

} // namespace kfp::update
