#include "app/shell/localization.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

namespace kfp::shell {
namespace {

using testing::TempDir;

class LocalizationTest : public ::testing::Test {
protected:
    LocalizationTest()
    {
        m_program.write("language/chinese.ini", "[String Table]\nmsg_error=错误\n"
                                                "func_rpee_err=读取第 %d 块失败\n");
        m_program.write("language/english.ini", "[String Table]\nmsg_error=Error\n"
                                                "func_rpee_err=Reading block %s failed\n");
    }

    // A portable installation: settings beside the program.
    Settings settings() const
    {
        return Settings(chooseSettingsLocations(m_program.path(), true,
                                                [](const char*) { return std::nullopt; }));
    }

    TempDir m_program;
};

TEST_F(LocalizationTest, StartsInChineseAndSwitchesToEnglishAcrossRestarts)
{
    Localization localization(settings());
    localization.apply();
    EXPECT_EQ(localization.languageName(), "chinese");
    EXPECT_EQ(localization.text("msg_error"), "错误");

    const auto before = localization.table();
    const LanguageSwitch outcome = localization.switchTo("english");
    EXPECT_TRUE(outcome.saved);
    EXPECT_TRUE(outcome.load.fileRead);
    EXPECT_EQ(localization.languageName(), "english");
    EXPECT_EQ(localization.text("msg_error"), "Error");
    // The English text with %s where a block number comes was refused for the Chinese one.
    EXPECT_EQ(outcome.load.replacedKeys, std::vector<std::string>{"func_rpee_err"});
    EXPECT_EQ(localization.table()->format("func_rpee_err", {3}), "读取第 3 块失败");
    // A table taken before the switch stays usable by whoever holds it.
    EXPECT_EQ(before->text("msg_error"), "错误");
    EXPECT_EQ(TempDir::read(m_program.path() / "language" / "language.ini"),
              "[settings]\nlanguage=english\n");

    Localization restarted(settings());
    restarted.apply();
    EXPECT_EQ(restarted.languageName(), "english");
    EXPECT_EQ(restarted.text("msg_error"), "Error");
}

TEST_F(LocalizationTest, LanguageNamesCannotLeaveTheLanguageFolder)
{
    m_program.write("secret.ini", "[String Table]\nmsg_error=outside\n");
    m_program.write("language/language.ini", "[settings]\nlanguage=../secret\n");
    Localization localization(settings());
    localization.apply();
    EXPECT_EQ(localization.languageName(), "chinese");
    EXPECT_EQ(localization.text("msg_error"), "错误");

    const LanguageSwitch refused = localization.switchTo("../secret");
    EXPECT_FALSE(refused.saved);
    EXPECT_EQ(localization.languageName(), "chinese");
    EXPECT_EQ(TempDir::read(m_program.path() / "language" / "language.ini"),
              "[settings]\nlanguage=../secret\n");
}

// The selector as users write it: quoted, or with capitals, still picks the English file.
TEST_F(LocalizationTest, QuotedOrCapitalisedLanguageNamesFindTheirFile)
{
    for (const char* value : {"\"english\"", "English", "\"ENGLISH\""}) {
        SCOPED_TRACE(value);
        m_program.write("language/language.ini", std::string("[settings]\nlanguage=") + value + "\n");
        Localization localization(settings());
        localization.apply();
        EXPECT_EQ(localization.languageName(), "english");
        EXPECT_EQ(localization.text("msg_error"), "Error");
        EXPECT_EQ(localization.languageFile(value[0] == '"' ? "english" : value),
                  m_program.path() / "language" / "english.ini");
    }
}

TEST_F(LocalizationTest, UnknownLanguageGivesAnEmptyTableAndKeyNames)
{
    Localization localization(settings());
    const LanguageSwitch outcome = localization.switchTo("klingon");
    EXPECT_TRUE(outcome.saved);
    EXPECT_FALSE(outcome.load.fileRead);
    EXPECT_TRUE(localization.table()->empty());
    EXPECT_EQ(localization.text("msg_error"), "msg_error");
}

} // namespace
} // namespace kfp::shell
