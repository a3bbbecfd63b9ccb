#include "app/engine/login.h"

#include "app/chips/catalogue.h"
#include "app/chips/option_form.h"
#include "app/chips/pane_configuration.h"
#include "app/engine/engine.h"
#include "app/engine/login_token.h"
#include "app/shell/hex_digit.h"
#include "app/shell/ini_file.h"
#include "app/shell/log_model.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

namespace kfp::engine {

namespace {

constexpr std::string_view kEmptyLogin = "empty";
constexpr std::string_view kNoTime = "0";
constexpr int kFirstLevel = 2;
constexpr int kSecondLevel = 1;

// A login reference from the shipped DEFAULTCONFIG.ini only: the user's own settings file is
// skipped even where it lies in a shipped data folder (the program folder of a portable kfp).
std::string readLoginSetting(const shell::Settings& settings, const shell::SettingKey& key)
{
    const std::filesystem::path userFile = settings.fileOf(key.file);
    for (const auto& folder : settings.locations().shippedDataDirs) {
        const std::filesystem::path candidate = folder / "DEFAULTCONFIG.ini";
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error))
            continue;
        if (std::filesystem::equivalent(candidate, userFile, error) ||
            candidate.lexically_normal() == userFile.lexically_normal())
            continue;
        std::string value = shell::readProfileString(candidate, key.section, key.key, "");
        if (!value.empty())
            return value;
    }
    return {};
}

constexpr std::string_view kHashScheme = "pbkdf2-sha256";
constexpr std::size_t kHashSize = 32;
// Bounds on what a reference may ask for: enough for any sane setting, never a minutes-long
// login.
constexpr unsigned long kMaxIterations = 10'000'000;
constexpr std::size_t kMaxSaltSize = 64;

struct ParsedReference {
    unsigned iterations = 0;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> hash;
};

std::optional<ParsedReference> parseReference(std::string_view reference)
{
    std::vector<std::string_view> parts;
    while (true) {
        const auto dollar = reference.find('$');
        parts.push_back(reference.substr(0, dollar));
        if (dollar == std::string_view::npos)
            break;
        reference.remove_prefix(dollar + 1);
    }
    if (parts.size() != 4 || parts[0] != kHashScheme || parts[1].empty() || parts[1].size() > 9)
        return std::nullopt;
    ParsedReference parsed;
    unsigned long iterations = 0;
    for (const char c : parts[1]) {
        if (c < '0' || c > '9')
            return std::nullopt;
        iterations = iterations * 10 + static_cast<unsigned long>(c - '0');
    }
    if (iterations == 0 || iterations > kMaxIterations)
        return std::nullopt;
    parsed.iterations = static_cast<unsigned>(iterations);
    auto salt = shell::bytesOfHex(parts[2]);
    auto hash = shell::bytesOfHex(parts[3]);
    if (!salt || salt->empty() || salt->size() > kMaxSaltSize || !hash || hash->size() != kHashSize)
        return std::nullopt;
    parsed.salt = std::move(*salt);
    parsed.hash = std::move(*hash);
    return parsed;
}

std::optional<std::array<std::uint8_t, kHashSize>>
pbkdf2(std::string_view password, std::span<const std::uint8_t> salt, unsigned iterations)
{
    std::array<std::uint8_t, kHashSize> out{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        return std::nullopt;
    return out;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Seconds since 1970 as stored; anything that is not a whole decimal number reads as 0.
std::int32_t parseTime(const std::string& text)
{
    if (text.empty())
        return 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::optional<LoginSecrets> loadLoginSecrets(const shell::Settings& settings, std::string* why)
{
    LoginSecrets secrets;
    secrets.reference1 = readLoginSetting(settings, setting::kLoginReference1);
    secrets.reference2 = readLoginSetting(settings, setting::kLoginReference2);
    if (!parseReference(secrets.reference1) || !parseReference(secrets.reference2)) {
        if (why != nullptr)
            *why = "the login references are missing from the shipped DEFAULTCONFIG.ini or are "
                   "not in hash form";
        return std::nullopt;
    }
    return secrets;
}

std::string loginReference(std::string_view password, std::span<const std::uint8_t> salt,
                           unsigned iterations)
{
    const auto hash = pbkdf2(password, salt, iterations);
    if (!hash)
        return {};
    return std::string(kHashScheme) + "$" + std::to_string(iterations) + "$" +
           shell::hexOfBytes(salt) + "$" + shell::hexOfBytes(*hash);
}

bool passwordMatches(std::string_view password, std::string_view reference)
{
    const auto parsed = parseReference(reference);
    if (!parsed)
        return false;
    const auto hash = pbkdf2(password, parsed->salt, parsed->iterations);
    return hash && CRYPTO_memcmp(hash->data(), parsed->hash.data(), kHashSize) == 0;
}

AdvancedLogin::AdvancedLogin(shell::Settings settings) : m_settings(std::move(settings)) {}

std::optional<std::string> AdvancedLogin::tokenFor(int level, std::int32_t time) const
{
    const auto secret =
        loadOrCreateInstallationSecret(m_settings.locations().configDir / kInstallationSecretFile);
    if (!secret)
        return std::nullopt;
    return loginToken(*secret, level, time);
}

LoginOutcome AdvancedLogin::login(std::string_view typed, std::time_t now)
{
    const std::string_view password = trimmed(typed.substr(0, kPasswordFieldLimit));
    if (password.empty())
        return LoginOutcome::EmptyPassword;
    const auto secrets = loadLoginSecrets(m_settings);
    if (!secrets)
        return LoginOutcome::Unavailable;
    int level = 0;
    if (passwordMatches(password, secrets->reference1))
        level = kFirstLevel;
    else if (passwordMatches(password, secrets->reference2))
        level = kSecondLevel;
    if (level == 0)
        return LoginOutcome::WrongPassword;

    const auto time = static_cast<std::int32_t>(now);
    if (const auto token = tokenFor(level, time)) {
        (void)m_settings.write(shell::setting::kLoginPassword, *token);
        (void)m_settings.write(shell::setting::kLoginTime, std::to_string(time));
    }
    m_level = level;
    m_advanced = true;
    return LoginOutcome::Accepted;
}

void AdvancedLogin::logout()
{
    m_advanced = false;
    (void)m_settings.write(shell::setting::kLoginPassword, kEmptyLogin);
    (void)m_settings.write(shell::setting::kLoginTime, kNoTime);
    m_level = 0;
}

int AdvancedLogin::restore(std::time_t now)
{
    const std::string stored = m_settings.read(shell::setting::kLoginPassword).substr(0, 63);
    const std::int32_t time = parseTime(m_settings.read(shell::setting::kLoginTime));
    int level = 0;
    if (stored != kEmptyLogin) {
        for (const int candidate : {kFirstLevel, kSecondLevel}) {
            const auto token = tokenFor(candidate, time);
            if (token && tokensEqual(stored, *token)) {
                level = candidate;
                break;
            }
        }
    }
    if (level == 0)
        return 0;
    // A clock set back before the login keeps it valid.
    if (static_cast<std::int64_t>(now) - time <= kLoginValidSeconds) {
        m_level = level;
        m_advanced = true;
        return level;
    }
    logout();
    return 0;
}

void applyLogin(Engine& engine, int level, bool announce)
{
    engine.setLoginLevel(level);
    for (const int model : {chips::kModelKr80m21k, chips::kModelKr80b10s, chips::kModelKr80r20s})
        engine.pane(model).form().setAdvanced(true);
    engine.host().advancedModeChanged(true, level);
    if (announce) {
        engine.log(
            shell::keyLine(*engine.host().language(), "login_ok", {shell::currentTimeStamp()}),
            true);
    }
}

void applyLogout(Engine& engine)
{
    engine.setLoginLevel(0);
    for (const int model : {chips::kModelKr80m21k, chips::kModelKr80b10s, chips::kModelKr80r20s})
        engine.pane(model).form().setAdvanced(false);
    engine.host().advancedModeChanged(false, 0);
    const int model =
        engine.modelIndex() == chips::kModelKr80hq09s ? chips::kModelKr80m21k : engine.modelIndex();
    engine.selectModel(model);
}

} // namespace kfp::engine
