// The program's current language: its name, kept in language/language.ini, and its table, which
// every thread reads and the window thread replaces on start-up and on a switch.
#pragma once

#include "language_table.h"
#include "result.h"
#include "settings.h"
#include "settings_locations.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kfp::shell {

inline constexpr std::string_view kChinese = "chinese";
inline constexpr std::string_view kEnglish = "english";

// A language name becomes part of a file path, so only plain names are taken: letters, digits,
// '_' and '-'.
bool isValidLanguageName(std::string_view name);

// The language whose texts stand in for refused ones: English for Chinese, else Chinese.
std::string_view fallbackLanguage(std::string_view name);

// The language the user's locale asks for. The first non-empty of LC_ALL, LC_MESSAGES and LANG
// decides: Chinese when it names the Chinese language ("zh", "zh_CN.UTF-8", "zh_TW@..."), English
// for every other value ("C", "POSIX", "en_US.UTF-8", "de_DE") and when none of them is set.
std::string_view languageForLocale(const EnvironmentLookup& env);

// Whether a front end that follows the locale at start keeps that language as the user's choice.
enum class KeepLocaleLanguage { No, Yes };

struct LanguageSwitch {
    Result saved; // writing the name into the selector file
    LanguageLoadReport load;
};

class Localization {
public:
    explicit Localization(Settings settings);

    // Reads the language name (an invalid or missing one reads as Chinese) and loads its table.
    LanguageLoadReport apply();
    // The language at a front end's start: the user's saved choice, else the one the locale asks
    // for. With KeepLocaleLanguage::Yes a language taken from the locale is written into the
    // user's selector file, so later starts keep it whatever the locale is then; `saved` tells
    // whether that write worked (and is a success when nothing needed writing).
    LanguageSwitch applyAtStart(const EnvironmentLookup& env, KeepLocaleLanguage keep);
    // The language name the user saved in their own selector file; nothing while they have saved
    // none or the saved one is not a plain name. The selector shipped with the program is not a
    // choice of the user's.
    std::optional<std::string> savedLanguage() const;
    // Takes the new name, writes it into the selector file and loads its table. An invalid name
    // is refused and nothing changes.
    LanguageSwitch switchTo(std::string_view name);

    std::string languageName() const;
    // The current table; it stays valid for the holder even when a switch replaces it.
    std::shared_ptr<const LanguageTable> table() const;
    std::string text(std::string_view key) const { return table()->text(key); }

    // The table of `name` without making it the current one: its own file's texts, and the other
    // language's for every key that file lacks or breaks (all of them when there is no file).
    LanguageTable tableOf(std::string_view name, LanguageLoadReport* report) const;

    // Where the table of `name` is read from; nothing when no such file is shipped.
    std::optional<std::filesystem::path> languageFile(std::string_view name) const;

private:
    LanguageLoadReport load(const std::string& requested);
    // The name whose file languageFile finds, in lower case when that is how the file is named.
    std::string canonicalName(std::string_view name) const;

    Settings m_settings;
    mutable std::mutex m_mutex;
    std::string m_name{kChinese};
    std::shared_ptr<const LanguageTable> m_table = std::make_shared<LanguageTable>();
};

} // namespace kfp::shell
