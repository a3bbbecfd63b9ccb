#include "app/engine/login.h"

#include "app/chips/catalogue.h"
#include "app/chips/option_form.h"
#include "app/chips/pane_configuration.h"
#include "app/engine/engine.h"
#include "app/engine/login_token.h"
#include "app/shell/hex_digit.h"
#include "app/shell/ini_file.h"
#include "app/shell/log_model.h"

#include <cstdlib>
#include <limits>

namespace kfp::engine {

namespace {

constexpr std::string_view kEmptyLogin = "empty";
constexpr std::string_view kNoTime = "0";
constexpr int kFirstLevel = 2;
constexpr int kSecondLevel = 1;

std::string readLoginSetting(const shell::Settings& settings, const shell::SettingKey& key)
{
    std::string value =
        shell::readProfileString(settings.fileOf(key.file), key.section, key.key, "");
    if (!value.empty())
        return value;
    if (const auto shipped = settings.locations().findShippedFile("DEFAULTCONFIG.ini"))
        value = shell::readProfileString(*shipped, key.section, key.key, "");
    return value;
}

std::optional<ScrambleKey> parseKey(std::string_view text)
{
    if (text.size() != kScrambleKeySize * 2)
        return std::nullopt;
    ScrambleKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        unsigned value = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = text[i * 2 + j];
            const int digit = shell::hexDigitValue(c);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        key[i] = static_cast<std::uint8_t>(value);
    }
    return key;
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
    const auto key = parseKey(readLoginSetting(settings, setting::kLoginScrambleKey));
    if (secrets.reference1.empty() || secrets.reference2.empty() || !key) {
        if (why != nullptr)
            *why = "the login references or the scramble key are missing from DEFAULTCONFIG.ini";
        return std::nullopt;
    }
    secrets.key = *key;
    return secrets;
}

std::string scramble(std::string_view text, const ScrambleKey& key)
{
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^ key[i % key.size()]);
    return out;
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
    const std::string scrambled = scramble(password, secrets->key);
    int level = 0;
    if (scrambled == secrets->reference1)
        level = kFirstLevel;
    else if (scrambled == secrets->reference2)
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
