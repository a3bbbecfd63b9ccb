#include "app/update/release_info.h"

#include "app/shell/hex_digit.h"

#include <openssl/evp.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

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

const UpdatePublicKey& builtInUpdateKey()
{
    static const UpdatePublicKey key = [] {
        UpdatePublicKey out{};
        const auto bytes = shell::bytesOfHex(KFP_UPDATE_PUBLIC_KEY);
        if (bytes && bytes->size() == out.size())
            std::copy(bytes->begin(), bytes->end(), out.begin());
        return out; // all zero when misconfigured: no signature verifies
    }();
    return key;
}

bool versionFileSigned(std::string_view body, std::string_view signatureText,
                       const UpdatePublicKey& key)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = signatureText.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return false;
    signatureText =
        signatureText.substr(first, signatureText.find_last_not_of(kBlanks) - first + 1);
    const auto signature = shell::bytesOfHex(signatureText);
    if (!signature || signature->size() != 64)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    if (!publicKey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
}

} // namespace kfp::update
