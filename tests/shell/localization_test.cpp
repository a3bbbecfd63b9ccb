/*
 * Tests for Localization, which loads a language's string table from a language folder, switches
 * and saves the choice, and chooses the starting language from the locale. Each fixture writes INI
 * files into a temporary folder, builds Settings from the chosen locations, and constructs a
 * Localization on them. Checks of languageName and text follow a call to apply, applyAtStart or
 * switchTo. A LanguageSwitch reports whether the choice was written (saved) and what loading found
 * (load: fileRead, error, replacedKeys, filledKeys). A text that is missing from the chosen
 * language, or whose conversions do not fit, is taken from the Chinese table.
 */
#include "app/shell/ini_file.h"
#include "app/shell/localization.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace kfp::shell {
namespace {

using testing::TempDir;

// A portable installation with a Chinese and an English table in its language folder and no
// language selector file.
class LocalizationTest : public ::testing::Test {
protected:
    LocalizationTest()
    {
        // The Chinese text takes %d for the block number and the English one takes %s, so the
        // English text does not fit and is replaced on load.
        m_program.write("language/chinese.ini", "[String Table]\nmsg_error=错误\n"
                                                "func_rpee_err=读取第 %d 块失败\n");
        m_program.write("language/english.ini", "[String Table]\nmsg_error=Error\n"
                                                "func_rpee_err=Reading block %s failed\n");
    }

    // A portable installation: settings beside the program.
    Settings settings() const
    {
        // The writable flag makes the locations portable, and the lookup returns nothing for every
        // variable, so HOME and XDG values cannot move the files.
        return Settings(chooseSettingsLocations(m_program.path(), true,
                                                [](const char*) { return std::nullopt; }));
    }

    TempDir m_program;
};

TEST_F(LocalizationTest, StartsInChineseAndSwitchesToEnglishAcrossRestarts)
{
    // No selector file exists yet, so apply starts in the default language, Chinese.
    Localization localization(settings());
    localization.apply();
    EXPECT_EQ(localization.languageName(), "chinese");
    EXPECT_EQ(localization.text("msg_error"), "错误");

    // The table is held through a handle (used with ->), and this copy must outlive the switch for
    // the check further down.
    const auto before = localization.table();
    // switchTo both writes the selector (saved) and loads the new table (load).
    const LanguageSwitch outcome = localization.switchTo("english");
    EXPECT_TRUE(outcome.saved);
    EXPECT_TRUE(outcome.load.fileRead);
    EXPECT_EQ(localization.languageName(), "english");
    EXPECT_EQ(localization.text("msg_error"), "Error");
    // The English text with %s where a block number comes was refused for the Chinese one.
    EXPECT_EQ(outcome.load.replacedKeys, std::vector<std::string>{"func_rpee_err"});
    // Block 3 is formatted with the Chinese text, because the English one was refused.
    EXPECT_EQ(localization.table()->format("func_rpee_err", {3}), "读取第 3 块失败");
    // A table taken before the switch stays usable by whoever holds it.
    EXPECT_EQ(before->text("msg_error"), "错误");
    // Portable locations put the selector beside the program, in language/language.ini.
    EXPECT_EQ(TempDir::read(m_program.path() / "language" / "language.ini"),
              "[settings]\nlanguage=english\n");

    // A second Localization on fresh Settings reads the saved selector, as the next start of the
    // program would.
    Localization restarted(settings());
    restarted.apply();
    EXPECT_EQ(restarted.languageName(), "english");
    EXPECT_EQ(restarted.text("msg_error"), "Error");
}

TEST_F(LocalizationTest, LanguageNamesCannotLeaveTheLanguageFolder)
{
    m_program.write("secret.ini", "[String Table]\nmsg_error=outside\n");
    // The stored selector already names a path outside the folder, and apply must ignore it rather
    // than read secret.ini.
    m_program.write("language/language.ini", "[settings]\nlanguage=../secret\n");
    Localization localization(settings());
    localization.apply();
    EXPECT_EQ(localization.languageName(), "chinese");
    EXPECT_EQ(localization.text("msg_error"), "错误");

    // A refused name is not saved, the language stays as it was, and the selector file keeps its
    // previous bytes.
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
        // languageFile receives the name without quotes, but with its capitals as written, and
        // still resolves to english.ini.
        EXPECT_EQ(localization.languageFile(value[0] == '"' ? "english" : value),
                  m_program.path() / "language" / "english.ini");
    }
}

TEST_F(LocalizationTest, UnknownLanguageShowsTheOtherLanguagesTexts)
{
    Localization localization(settings());
    // No apply comes first, and switching to a language without a file still saves the name.
    // Loading then fails with an error text, and the texts stay Chinese.
    const LanguageSwitch outcome = localization.switchTo("klingon");
    EXPECT_TRUE(outcome.saved);
    EXPECT_FALSE(outcome.load.fileRead);
    EXPECT_FALSE(outcome.load.error.empty());
    EXPECT_EQ(localization.text("msg_error"), "错误");
}

// The table kfp-cli takes for --language: a text the English file lacks or breaks comes from the
// Chinese file, never as its bare key; the current language stays as it was.
TEST_F(LocalizationTest, TableOfALanguageFallsBackKeyByKey)
{
    // These overwrite the fixture's files. The English func_wpee_err has %s where the Chinese one
    // has %d, and English lacks func_rpee_err altogether.
    m_program.write("language/chinese.ini", "[String Table]\nmsg_error=错误\n"
                                            "func_wpee_err=写Flash第%d块失败: %s\n"
                                            "func_rpee_err=读取第 %d 块失败\n");
    m_program.write("language/english.ini", "[String Table]\nmsg_error=Error\n"
                                            "func_wpee_err=Writing block %s failed: %s\n");
    Localization localization(settings());
    localization.apply();
    LanguageLoadReport report;
    // tableOf builds a table for the named language without making it current, and it fills the
    // report through the pointer.
    const LanguageTable english = localization.tableOf("English", &report);
    EXPECT_TRUE(report.fileRead);
    EXPECT_EQ(report.replacedKeys, std::vector<std::string>{"func_wpee_err"});
    EXPECT_EQ(report.filledKeys, std::vector<std::string>{"func_rpee_err"});
    EXPECT_EQ(english.text("msg_error"), "Error");
    // The arguments 9 and "error.x" go through the Chinese text, because the English one was
    // replaced.
    EXPECT_EQ(english.format("func_wpee_err", {9, "error.x"}), "写Flash第9块失败: error.x");
    EXPECT_EQ(english.format("func_rpee_err", {4}), "读取第 4 块失败");
    EXPECT_EQ(localization.languageName(), "chinese");
}

using Environment = std::map<std::string, std::string>;

// The map is captured by value, so the returned lookup stays valid after its argument is gone.
EnvironmentLookup lookupIn(const Environment& environment)
{
    return [environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// Each case gives the expected language for an environment. An empty environment gives English.
// Only the language code zh gives Chinese, whatever territory, charset or modifier follows it. An
// empty LC_ALL is skipped rather than deciding.
TEST(LanguageForLocaleTest, FirstNonEmptyOfLcAllLcMessagesLangDecides)
{
    const struct {
        Environment environment;
        std::string_view language;
    } cases[] = {
        {{}, kEnglish},
        {{{"LANG", "zh_CN.UTF-8"}}, kChinese},
        {{{"LANG", "zh_TW"}}, kChinese},
        {{{"LANG", "zh"}}, kChinese},
        {{{"LANG", "zh_HK.Big5HKSCS@stroke"}}, kChinese},
        {{{"LANG", "C"}}, kEnglish},
        {{{"LANG", "POSIX"}}, kEnglish},
        {{{"LANG", "C.UTF-8"}}, kEnglish},
        {{{"LANG", "en_US.UTF-8"}}, kEnglish},
        {{{"LANG", "de_DE"}}, kEnglish},
        {{{"LANG", "zha_CN"}}, kEnglish}, // Zhuang, not Chinese
        {{{"LC_ALL", "zh_CN.UTF-8"}, {"LANG", "en_US"}}, kChinese},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_CN"}}, kEnglish},
        {{{"LC_MESSAGES", "zh_TW"}, {"LANG", "C"}}, kChinese},
        {{{"LC_MESSAGES", "C"}, {"LANG", "zh_CN"}}, kEnglish},
        {{{"LC_ALL", ""}, {"LANG", "zh_CN"}}, kChinese},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}}, kEnglish},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.environment) {
            trace += name + "=" + value + " ";
        }
        // The trace lists the case's variables, so a failing case can be told apart.
        SCOPED_TRACE(trace);
        EXPECT_EQ(languageForLocale(lookupIn(c.environment)), c.language);
    }
}

// An installed program: the user's selector in their own folder, the shipped one (which names
// Chinese) among the shipped files.
class LanguageAtStartTest : public ::testing::Test {
protected:
    // The shipped selector names Chinese. The tests must show that this file is not taken as the
    // user's own choice.
    LanguageAtStartTest()
    {
        m_root.write("share/language/chinese.ini", "[String Table]\nmsg_error=错误\n");
        m_root.write("share/language/english.ini", "[String Table]\nmsg_error=Error\n");
        m_root.write("share/language/language.ini", "[settings]\nlanguage=chinese\n");
    }

    Settings settings(const std::filesystem::path& configDir) const
    {
        SettingsLocations locations;
        // Config and data share one folder that the case supplies. The program lies in bin, and
        // the shipped files in share beside it.
        locations.programDir = m_root.path() / "bin";
        locations.configDir = configDir;
        locations.dataDir = configDir;
        locations.shippedDataDirs = {m_root.path() / "share"};
        return Settings(locations);
    }

    TempDir m_root;
};

TEST_F(LanguageAtStartTest, SavedChoiceElseLocaleWhichTheWindowKeeps)
{
    // With KeepLocaleLanguage::Yes, the language taken from the locale is written to the user's
    // selector. With No, nothing is written unless the user had saved a choice.
    const struct {
        const char* saved; // the user's selector file, nothing when null
        const char* lang;
        KeepLocaleLanguage keep;
        std::string_view language;
        const char* savedAfter; // the user's selector file afterwards, nothing when null
    } cases[] = {
        {nullptr, "zh_CN.UTF-8", KeepLocaleLanguage::Yes, kChinese, "chinese"},
        // The shipped selector names Chinese: it is not the user's choice.
        {nullptr, "en_US.UTF-8", KeepLocaleLanguage::Yes, kEnglish, "english"},
        {nullptr, "zh_CN.UTF-8", KeepLocaleLanguage::No, kChinese, nullptr},
        {nullptr, "C", KeepLocaleLanguage::No, kEnglish, nullptr},
        {"english", "zh_CN.UTF-8", KeepLocaleLanguage::Yes, kEnglish, "english"},
        {"chinese", "en_US.UTF-8", KeepLocaleLanguage::No, kChinese, "chinese"},
        // A name that is no choice at all is replaced by the locale's.
        {"../secret", "en_US.UTF-8", KeepLocaleLanguage::Yes, kEnglish, "english"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.saved ? c.saved : "(none)") + " LANG=" + c.lang +
                     (c.keep == KeepLocaleLanguage::Yes ? " keep" : ""));
        const TempDir config;
        const auto selector = config.path() / "language" / "language.ini";
        if (c.saved) {
            // The saved value has no trailing newline, and it must still be read.
            config.write("language/language.ini", std::string("[settings]\nlanguage=") + c.saved);
        }
        Localization localization(settings(config.path()));
        const LanguageSwitch outcome =
            localization.applyAtStart(lookupIn({{"LANG", c.lang}}), c.keep);
        // saved holds in every case, including the No cases where no selector is written.
        EXPECT_TRUE(outcome.saved) << outcome.saved.error;
        EXPECT_TRUE(outcome.load.fileRead);
        EXPECT_EQ(localization.languageName(), c.language);
        EXPECT_EQ(localization.text("msg_error"), c.language == kChinese ? "错误" : "Error");
        // readProfileString gives nullopt when the user's selector does not exist.
        EXPECT_EQ(readProfileString(selector, "settings", "language"),
                  c.savedAfter ? std::optional<std::string>(c.savedAfter) : std::nullopt);
    }
}

// A choice that cannot be written still starts in the locale's language; the next start asks the
// locale again.
TEST_F(LanguageAtStartTest, UnwritableSettingsStillFollowTheLocale)
{
    // A plain file stands where the config folder must go, so writing the selector fails.
    const auto blocked = m_root.write("config", "a file where the folder should be");
    Localization localization(settings(blocked));
    const LanguageSwitch outcome =
        localization.applyAtStart(lookupIn({{"LANG", "en_GB.UTF-8"}}), KeepLocaleLanguage::Yes);
    // The write failed, yet the language still follows LANG, which here is British English.
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(localization.languageName(), kEnglish);
    EXPECT_EQ(localization.text("msg_error"), "Error");
}

} // namespace
} // namespace kfp::shell
