// The program's current language: its name, kept in language/language.ini, and its table, which
// every thread reads and the window thread replaces on start-up and on a switch.
#pragma once

#include "language_table.h"
#include "result.h"
#include "settings.h"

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

struct LanguageSwitch {
    Result saved; // writing the name into the selector file
    LanguageLoadReport load;
};

class Localization {
public:
    explicit Localization(Settings settings);

    // Reads the language name (an invalid or missing one reads as Chinese) and loads its table.
    LanguageLoadReport apply();
    // Takes the new name, writes it into the selector file and loads its table. An invalid name
    // is refused and nothing changes.
    LanguageSwitch switchTo(std::string_view name);

    std::string languageName() const;
    // The current table; it stays valid for the holder even when a switch replaces it.
    std::shared_ptr<const LanguageTable> table() const;
    std::string text(std::string_view key) const { return table()->text(key); }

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
