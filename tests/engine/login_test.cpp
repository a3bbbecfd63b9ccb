// The advanced-user login: passwords from the configured references, the stored token, the
// one-day restore and the effects of logging out.
#include "app/engine/login.h"

#include "app/shell/ini_file.h"
#include "tests/engine/engine_fixture.h"

#include <vector>

namespace kfp::test {
namespace {

using engine::AdvancedLogin;
using engine::LoginOutcome;

constexpr std::time_t kNow = 1'700'000'000;

// The passwords whose hashes the shipped DEFAULTCONFIG.ini holds.
std::string password(const shell::Settings&, int level)
{
    return level == 2 ? "ckylwvenb9877" : "wklxco2988";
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
        {"bexfurdol8253", LoginOutcome::WrongPassword, 0}, // the old scrambled form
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

    // The reference written by hand in place of the token is not accepted.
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

// The references are salted hashes: the same password gives a different stored form with another
// salt, nothing of the password shows, and a damaged or foreign form matches nothing.
TEST(Login, ReferencesAreSaltedHashes)
{
    const std::vector<std::uint8_t> salt1(16, 0x11), salt2(16, 0x22);
    const std::string first = engine::loginReference("secret", salt1, 1000);
    EXPECT_TRUE(first.starts_with("pbkdf2-sha256$1000$11111111111111111111111111111111$"));
    EXPECT_EQ(first.find("secret"), std::string::npos);
    EXPECT_NE(first, engine::loginReference("secret", salt2, 1000));
    EXPECT_TRUE(engine::passwordMatches("secret", first));
    EXPECT_FALSE(engine::passwordMatches("secreT", first));
    std::string flipped = first;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    for (const std::string& bad :
         {flipped, std::string("secret"), first.substr(0, first.size() - 2),
          std::string("pbkdf2-sha256$0$11$") + std::string(64, '0'),
          std::string("pbkdf2-sha256$99999999999$11$") + std::string(64, '0'),
          std::string("md5$1000$11$") + std::string(64, '0')}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(engine::passwordMatches("secret", bad));
    }
    // The shipped file holds hashes only.
    const auto secrets = engine::loadLoginSecrets(freshSettings("login-shipped"));
    ASSERT_TRUE(secrets.has_value());
    EXPECT_TRUE(secrets->reference1.starts_with("pbkdf2-sha256$"));
    EXPECT_EQ(secrets->reference1.find("ckylwvenb9877"), std::string::npos);
}

// A portable kfp keeps the user's DEFAULTCONFIG.ini in its program folder, which is also a
// shipped data folder: the references come from the shipped copy all the same, and references
// the user writes into the own file grant nothing.
TEST(Login, ShippedReferencesWinOverTheUsersFile)
{
    auto settings = freshSettings("login-portable");
    shell::SettingsLocations locations = settings.locations();
    locations.portable = true;
    locations.shippedDataDirs = {locations.programDir, KFP_ENGINE_SHIPPED_DIR};
    const shell::Settings portable(locations);
    const std::vector<std::uint8_t> salt(16, 0x33);
    const std::string forged = engine::loginReference("mine", salt, 1000);
    ASSERT_TRUE(portable.write(engine::setting::kLoginReference1, forged));
    ASSERT_TRUE(portable.write(engine::setting::kLoginReference2, forged));
    EXPECT_EQ(AdvancedLogin(portable).login("mine", kNow), LoginOutcome::WrongPassword);
    AdvancedLogin login(portable);
    EXPECT_EQ(login.login(password(portable, 2), kNow), LoginOutcome::Accepted);
    EXPECT_EQ(login.level(), 2);

    // Without a shipped copy beside it, the user's file alone makes the login unavailable.
    locations.shippedDataDirs = {locations.programDir};
    EXPECT_EQ(AdvancedLogin(shell::Settings(locations)).login("mine", kNow),
              LoginOutcome::Unavailable);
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
    // KR80M21K is of another family than the KR80HQ09S chip ICP was entered for: ICP is left.
    EXPECT_EQ(host.events(),
              (std::vector<std::string>{"advanced 0 0", host.line("model_selected", {"KR80M21K"}),
                                        "model 0",
                                        host.line("icp_left_model", {"KR80M21K"}, false),
                                        host.line("func_exit_icp"), "icp off", "button off"}));
}

} // namespace
} // namespace kfp::test
