/*
 * Chooses, loads and replaces the program's current language. A requested name must be a plain
 * file name and is matched to a shipped language/<name>.ini, first as given, then in ASCII lower
 * case. Its table is built with the other language's table as fallback. load builds the new table
 * first, then replaces name and table together under m_mutex; apply, applyAtStart and a valid
 * switchTo all end in load.
 */
#include "localization.h"

#include <algorithm>
#include <array>

namespace kfp::shell {

namespace {

// Lowers only ASCII A to Z; every other byte, UTF-8 included, passes unchanged.
std::string asciiLower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// "zh" as the whole value or followed by a territory, code set or modifier; "zha" (Zhuang) and
// the like are other languages.
bool namesChinese(std::string_view locale)
{
    // Case matters here: "ZH_CN" is not taken as Chinese.
    if (locale.substr(0, 2) != "zh") {
        return false;
    }
    return locale.size() == 2 || std::string_view("_.@-").find(locale[2]) != std::string_view::npos;
}

} // namespace

std::string_view languageForLocale(const EnvironmentLookup& env)
{
    // A variable that is set but empty is skipped. The first non-empty one decides even when it is
    // not Chinese, so LC_ALL=C over LANG=zh_CN gives English.
    for (const char* variable : std::array{"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = env(variable);
        if (value && !value->empty()) {
            return namesChinese(*value) ? kChinese : kEnglish;
        }
    }
    return kEnglish;
}

bool isValidLanguageName(std::string_view name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

std::string_view fallbackLanguage(std::string_view name)
{
    // Every name but chinese falls back to Chinese, unknown names included.
    return name == kChinese ? kEnglish : kChinese;
}

Localization::Localization(Settings settings) : m_settings(std::move(settings)) {}

std::optional<std::filesystem::path> Localization::languageFile(std::string_view name) const
{
    // Checked before any path is built from the name.
    if (!isValidLanguageName(name)) {
        return std::nullopt;
    }
    if (auto file = m_settings.locations().findShippedFile(std::filesystem::path("language") /
                                                           (std::string(name) + ".ini"))) {
        return file;
    }
    // Names compare without regard to case: "English" finds english.ini.
    const std::string lower = asciiLower(name);
    if (lower == name) {
        return std::nullopt;
    }
    return m_settings.locations().findShippedFile(std::filesystem::path("language") /
                                                  (lower + ".ini"));
}

std::string Localization::canonicalName(std::string_view name) const
{
    const std::string lower = asciiLower(name);
    const auto file = languageFile(name);
    // The lower-case name is returned only when the file found is spelled that way. "English"
    // stays as given when it finds English.ini or finds no file.
    if (file && file->stem() == lower) {
        return lower;
    }
    return std::string(name);
}

LanguageTable Localization::tableOf(std::string_view requested, LanguageLoadReport* report) const
{
    LanguageLoadReport local;
    LanguageLoadReport& out = report != nullptr ? *report : local;
    out = {};
    const std::string name = canonicalName(requested);
    // The other language stands in for every text this one lacks or breaks.
    LanguageTable fallback;
    if (const auto otherFile = languageFile(fallbackLanguage(name))) {
        // The fallback has neither a fallback nor a report of its own, so its unfitting texts are
        // simply left out.
        fallback = LanguageTable::fromFile(*otherFile, nullptr, nullptr);
    }
    if (const auto file = languageFile(name)) {
        return LanguageTable::fromFile(*file, &fallback, &out);
    }
    // With no file of its own the table holds only the fallback's texts, every key filled.
    // fileRead and error are set here because no file was read.
    LanguageTable table = LanguageTable::fromBytes("", &fallback, &out);
    out.fileRead = false;
    out.error = "no language file for \"" + name + "\"";
    return table;
}

LanguageLoadReport Localization::load(const std::string& requested)
{
    // The name as the language files spell it, so "English" is kept as "english".
    const std::string name = canonicalName(requested);
    LanguageLoadReport report;
    // Built before the lock is taken, so reading files never holds m_mutex. Holders of the old
    // table keep it through their shared_ptr.
    auto table = std::make_shared<LanguageTable>(tableOf(name, &report));
    const std::lock_guard lock(m_mutex);
    m_name = name;
    m_table = std::move(table);
    return report;
}

LanguageLoadReport Localization::apply()
{
    std::string name = m_settings.read(setting::kLanguage);
    if (!isValidLanguageName(name)) {
        name = kChinese;
    }
    return load(name);
}

std::optional<std::string> Localization::savedLanguage() const
{
    auto name = m_settings.readSaved(setting::kLanguage);
    if (!name || !isValidLanguageName(*name)) {
        return std::nullopt;
    }
    return name;
}

LanguageSwitch Localization::applyAtStart(const EnvironmentLookup& env, KeepLocaleLanguage keep)
{
    LanguageSwitch outcome;
    if (const auto saved = savedLanguage()) {
        // A saved choice wins over the locale, and nothing is written.
        outcome.load = load(*saved);
        return outcome;
    }
    const std::string name(languageForLocale(env));
    if (keep == KeepLocaleLanguage::Yes) {
        // With KeepLocaleLanguage::No the locale's language is loaded but not stored, so the next
        // start asks the locale again.
        outcome.saved = m_settings.write(setting::kLanguage, name);
    }
    outcome.load = load(name);
    return outcome;
}

LanguageSwitch Localization::switchTo(std::string_view name)
{
    LanguageSwitch outcome;
    if (!isValidLanguageName(name)) {
        outcome.saved = Result::failure("invalid language name \"" + std::string(name) + "\"");
        // The refusal is copied into the load report; m_name and m_table stay unchanged.
        outcome.load.error = outcome.saved.error;
        return outcome;
    }
    outcome.saved = m_settings.write(setting::kLanguage, name);
    // Loaded whatever the write gave, so the switch takes effect for this run even when saving
    // failed.
    outcome.load = load(std::string(name));
    return outcome;
}

std::string Localization::languageName() const
{
    const std::lock_guard lock(m_mutex);
    return m_name;
}

std::shared_ptr<const LanguageTable> Localization::table() const
{
    const std::lock_guard lock(m_mutex);
    return m_table;
}

} // namespace kfp::shell
