// The advanced-user login: a typed password is scrambled and compared with two references; the
// first gives level 2 (every model offered), the second level 1. A login is kept for a day
// across restarts. The references and the scramble key are settings, not part of the program,
// and the stored login is a token only this installation can verify.
#pragma once

#include "app/shell/result.h"
#include "app/shell/settings.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::engine {

class Engine;

inline constexpr std::size_t kScrambleKeySize = 7;
using ScrambleKey = std::array<std::uint8_t, kScrambleKeySize>;

// Seconds a stored login stays valid: a login 86400 seconds old is still restored.
inline constexpr std::int64_t kLoginValidSeconds = 86400;
// Characters taken from the password field.
inline constexpr std::size_t kPasswordFieldLimit = 15;

namespace setting {
inline constexpr shell::SettingKey kLoginReference1{shell::SettingsFile::DefaultConfig, "LOGIN",
                                                    "LOGIN_REFERENCE_1", ""};
inline constexpr shell::SettingKey kLoginReference2{shell::SettingsFile::DefaultConfig, "LOGIN",
                                                    "LOGIN_REFERENCE_2", ""};
inline constexpr shell::SettingKey kLoginScrambleKey{shell::SettingsFile::DefaultConfig, "LOGIN",
                                                     "LOGIN_SCRAMBLE_KEY", ""};
} // namespace setting

inline constexpr std::string_view kInstallationSecretFile = "login.key";

struct LoginSecrets {
    std::string reference1; // scrambled form that gives level 2
    std::string reference2; // scrambled form that gives level 1
    ScrambleKey key{};
};

// Each setting from the user's DEFAULTCONFIG.ini, else from the copy shipped with the program.
// Nothing (with the reason) when a reference is missing or the key is not 14 hex digits.
std::optional<LoginSecrets> loadLoginSecrets(const shell::Settings& settings,
                                             std::string* why = nullptr);

// Character i XOR key byte i mod 7.
std::string scramble(std::string_view text, const ScrambleKey& key);

// What OK in the login dialog leads to.
enum class LoginOutcome {
    Accepted,
    EmptyPassword, // box with login_pwd_empty
    WrongPassword, // box with login_pwd_error
    Unavailable,   // the references or the key are not configured
};

class AdvancedLogin {
public:
    explicit AdvancedLogin(shell::Settings settings);

    // The dialog's OK with the field's text; on acceptance the login is stored.
    LoginOutcome login(std::string_view typed, std::time_t now);
    // Forgets the stored login.
    void logout();
    // At start-up: takes over a stored login that is at most a day old; an older one is
    // forgotten. Returns the level.
    int restore(std::time_t now);

    int level() const { return m_level; }
    bool advanced() const { return m_advanced; }

private:
    std::optional<std::string> tokenFor(int level, std::int32_t time) const;

    shell::Settings m_settings;
    int m_level = 0;
    bool m_advanced = false;
};

// The effects of logging in and out on the engine and its front end: the login level, the
// panes' advanced controls, the line in the log, and leaving KR80HQ09S after a logout.
// A login restored at start-up is applied without the log line.
void applyLogin(Engine& engine, int level, bool announce = true);
void applyLogout(Engine& engine);

} // namespace kfp::engine
