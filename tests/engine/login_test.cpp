// The advanced-user login: passwords from the configured references, the stored token, the
// one-day restore and the effects of logging out.
#include "app/engine/login.h"

#include "app/shell/ini_file.h"
#include "tests/engine/engine_fixture.h"

namespace kfp::test {
namespace {

using engine::AdvancedLogin;
using engine::LoginOutcome;

constexpr std::time_t kNow = 1'700'000'000;

// The typed passwords are the references unscrambled with the configured key.
std::string password(const shell::Settings& settings, int level)
{
    const auto secrets = engine::loadLoginSecrets(settings);
    EXPECT_TRUE(secrets.has_value());
    if (!secrets)
        return {};
    return engine::scramble(level == 2 ? secrets->reference1 : secrets->reference2, secrets->key);
}

TEST(Login, BothPasswordsGiveTheirLevelsAndTrimmedInputCounts)
{
    const auto settings = freshSettings("login-levels");
    struct Case {
        std::string typed;
        LoginOutcome outcome;
        int level;
    };
    const Case cases[] = {
        {password(settings, 2), LoginOutcome::Accepted, 2},
        {password(settings, 1), LoginOutcome::Accepted, 1},
        {"  " + password(settings, 1) + "\r\n", LoginOutcome::Accepted, 1},
        {" \t\r\n", LoginOutcome::EmptyPassword, 0},
        {"bexfurdol8253", LoginOutcome::WrongPassword, 0}, // a reference is not a password
        {password(settings, 2) + "x", LoginOutcome::WrongPassword, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        AdvancedLogin login(settings);
        EXPECT_EQ(login.login(c.typed, kNow), c.outcome);
        EXPECT_EQ(login.level(), c.level);
        EXPECT_EQ(login.advanced(), c.level != 0);
    }
}

TEST(Login, StoredLoginIsATokenNotThePassword)
{
    const auto settings = freshSettings("login-token");
    const std::string typed = password(settings, 2);
    AdvancedLogin login(settings);
    ASSERT_EQ(login.login(typed, kNow), LoginOutcome::Accepted);
    const std::string stored = settings.read(shell::setting::kLoginPassword);
    const auto secrets = engine::loadLoginSecrets(settings);
    EXPECT_EQ(stored.size(), 48u);
    EXPECT_EQ(stored.find(typed), std::string::npos);
    EXPECT_NE(stored, secrets->reference1);
    EXPECT_EQ(settings.read(shell::setting::kLoginTime), std::to_string(kNow));

    // The scrambled reference written by hand, as older settings held it, is not accepted.
    ASSERT_TRUE(settings.write(shell::setting::kLoginPassword, secrets->reference1));
    EXPECT_EQ(AdvancedLogin(settings).restore(kNow), 0);
}

TEST(Login, RestoreKeepsALoginForOneDay)
{
    struct Case {
        std::time_t now;
        int level;
    };
    const Case cases[] = {
        {kNow + 86400, 1}, // still valid
        {kNow + 86401, 0}, // reset
        {kNow - 5000, 1},  // a clock set back keeps it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now - kNow);
        const auto settings = freshSettings("login-restore");
        ASSERT_EQ(AdvancedLogin(settings).login(password(settings, 1), kNow),
                  LoginOutcome::Accepted);
        AdvancedLogin restored(settings);
        EXPECT_EQ(restored.restore(c.now), c.level);
        EXPECT_EQ(restored.advanced(), c.level != 0);
        if (c.level == 0) {
            EXPECT_EQ(settings.read(shell::setting::kLoginPassword), "empty");
            EXPECT_EQ(settings.read(shell::setting::kLoginTime), "0");
        }
    }
}

TEST(Login, TokenFromAnotherInstallationOrTimeDoesNotVerify)
{
    const auto first = freshSettings("login-first");
    const auto second = freshSettings("login-second");
    ASSERT_EQ(AdvancedLogin(first).login(password(first, 2), kNow), LoginOutcome::Accepted);
    for (const auto* key : {&shell::setting::kLoginPassword, &shell::setting::kLoginTime})
        ASSERT_TRUE(second.write(*key, first.read(*key)));
    EXPECT_EQ(AdvancedLogin(second).restore(kNow), 0);

    // The secret behind the tokens is readable by its owner only.
    const auto key = first.locations().configDir / engine::kInstallationSecretFile;
    ASSERT_TRUE(std::filesystem::exists(key));
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Moving the time forward in the file invalidates the token.
    ASSERT_TRUE(first.write(shell::setting::kLoginTime, std::to_string(kNow + 10)));
    EXPECT_EQ(AdvancedLogin(first).restore(kNow + 10), 0);
}

TEST(Login, MissingReferencesMakeLoginUnavailable)
{
    auto settings = freshSettings("login-none");
    shell::SettingsLocations locations = settings.locations();
    locations.shippedDataDirs.clear();
    const shell::Settings bare(locations);
    EXPECT_FALSE(engine::loadLoginSecrets(bare).has_value());
    EXPECT_EQ(AdvancedLogin(bare).login("anything", kNow), LoginOutcome::Unavailable);
}

TEST_F(EngineTest, LogoutWhileKr80hq09sIsSelectedSwitchesToKr80m21k)
{
    start("chip=KR80HQ09S", chips::kModelKr80hq09s);
    engine::applyLogin(*engine, 2);
    EXPECT_EQ(engine->loginLevel(), 2);
    EXPECT_TRUE(engine->pane(chips::kModelKr80b10s).form().advanced());
    EXPECT_TRUE(host.has("advanced 1 2"));
    EXPECT_TRUE(host.hasPrefix("log+ [T] "));

    host.clear();
    engine::applyLogout(*engine);
    EXPECT_EQ(engine->loginLevel(), 0);
    EXPECT_EQ(engine->modelIndex(), chips::kModelKr80m21k);
    EXPECT_FALSE(engine->pane(chips::kModelKr80m21k).form().advanced());
    EXPECT_EQ(host.events(), (std::vector<std::string>{"advanced 0 0", "model 0"}));
}

} // namespace
} // namespace kfp::test
