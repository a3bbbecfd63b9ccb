// The advanced-user login: a typed password is hashed and compared with two references; the
// first gives level 2 (every model offered), the second level 1. A login is kept for a day
// across restarts. The references are salted slow hashes (PBKDF2-HMAC-SHA-256) in the
// DEFAULTCONFIG.ini shipped with the program, never taken from the user's own settings, and the
// stored login is a token only this installation can verify.
#pragma once

#include "app/shell/result.h"
#include "app/shell/settings.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kfp::engine {

class Engine;

// Seconds a stored login stays valid: a login 86400 seconds old is still restored.
inline constexpr std::int64_t kLoginValidSeconds = 86400;
// Characters taken from the password field.
inline constexpr std::size_t kPasswordFieldLimit = 15;

namespace setting {
inline constexpr shell::SettingKey kLoginReference1{shell::SettingsFile::DefaultConfig, "LOGIN",
                                                    "LOGIN_REFERENCE_1", ""};
inline constexpr shell::SettingKey kLoginReference2{shell::SettingsFile::DefaultConfig, "LOGIN",
                                                    "LOGIN_REFERENCE_2", ""};
} // namespace setting

inline constexpr std::string_view kInstallationSecretFile = "login.key";

struct LoginSecrets {
    std::string reference1; // hash form that gives level 2
    std::string reference2; // hash form that gives level 1
};

// The references from the DEFAULTCONFIG.ini shipped with the program: the first shipped data
// folder's copy that holds them, skipping the user's own DEFAULTCONFIG.ini (which a portable
// program keeps in its program folder), so that editing one's settings cannot grant a level.
// Nothing (with the reason) when a reference is missing or not in hash form.
std::optional<LoginSecrets> loadLoginSecrets(const shell::Settings& settings,
                                             std::string* why = nullptr);

// Iterations of a newly made reference.
inline constexpr unsigned kLoginHashIterations = 100000;

// The stored form of a reference: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", the hash
// being 32 bytes of PBKDF2-HMAC-SHA-256 over the password's bytes.
std::string loginReference(std::string_view password, std::span<const std::uint8_t> salt,
                           unsigned iterations = kLoginHashIterations);

// Whether the password hashes to the reference (compared in constant time); false for a
// reference that is not in hash form.
bool passwordMatches(std::string_view password, std::string_view reference);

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
