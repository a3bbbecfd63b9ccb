#include "app/engine/login_token.h"

#include "app/shell/atomic_file.h"
#include "app/shell/hex_digit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <system_error>

namespace kfp::engine {

namespace {

constexpr std::size_t kSecretSize = 32;
// The stored login is read back with room for 63 characters: 24 bytes of the digest, in hex.
constexpr std::size_t kTokenBytes = 24;

// The secret file's text: its hex digits, trailing line ends and blanks ignored.
std::optional<std::vector<std::uint8_t>> secretOfText(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.size() != kSecretSize * 2)
        return std::nullopt;
    return shell::bytesOfHex(text);
}

} // namespace

std::optional<std::vector<std::uint8_t>>
loadOrCreateInstallationSecret(const std::filesystem::path& file)
{
    if (const auto text = shell::readWholeFile(file, 4 * kSecretSize)) {
        if (auto secret = secretOfText(*text))
            return secret;
    }
    std::vector<std::uint8_t> secret(kSecretSize);
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
        return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // The file is owner-only before the secret goes in: the atomic writer keeps the permissions
    // of the file it replaces, so the secret is never readable by others, not even for a moment.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    const bool ownerOnly = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!ownerOnly || !shell::writeFileAtomically(file, shell::hexOfBytes(secret) + "\n"))
        return std::nullopt;
    return secret;
}

std::string loginToken(const std::vector<std::uint8_t>& secret, int level, std::int32_t time)
{
    char message[64];
    const int length = std::snprintf(message, sizeof message, "login:%d:%d", level, time);
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(message), static_cast<std::size_t>(length),
             digest.data(), &digestLength) == nullptr)
        return {};
    return shell::hexOfBytes(
        std::span(digest.data(), std::min<std::size_t>(digestLength, kTokenBytes)));
}

bool tokensEqual(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace kfp::engine
