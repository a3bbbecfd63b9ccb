// A language table: the texts of section "String Table" of one language file, by key.
#pragma once

#include "message_format.h"

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::shell {

inline constexpr std::string_view kLanguageSection = "String Table";

struct LanguageLoadReport {
    bool fileRead = false;
    std::string error; // why the file gave no table (missing, neither UTF-8 nor GBK)
    // Texts whose placeholders do not fit their key's arguments, replaced by the other
    // language's text for the key ...
    std::vector<std::string> replacedKeys;
    // ... or left out when the other language has no fitting text either.
    std::vector<std::string> droppedKeys;
    // Keys the file lacks (or whose text was left out), given the other language's text.
    std::vector<std::string> filledKeys;
};

class LanguageTable {
public:
    LanguageTable() = default;

    // Reads a language file's bytes, UTF-8 or GBK. Each text of a known key is checked against
    // the arguments its callers pass; one that does not fit takes the text of `fallback` (the
    // other language) for that key, or is left out. Every key of `fallback` the file lacks takes
    // the fallback's text too, so a file that is short of a key (an older or edited file) shows
    // the other language's text rather than the key. `report` may be null.
    static LanguageTable fromBytes(std::string_view bytes, const LanguageTable* fallback,
                                   LanguageLoadReport* report);
    // As fromBytes; a missing or unreadable file gives the fallback's texts (or an empty table).
    static LanguageTable fromFile(const std::filesystem::path& file, const LanguageTable* fallback,
                                  LanguageLoadReport* report);

    std::optional<std::string_view> find(std::string_view key) const;
    // The text, or the key itself when the table lacks it (so a missing text shows what is
    // missing instead of nothing).
    std::string text(std::string_view key) const;
    // A text the program fixes (in Chinese, or for its own texts in English): the text of `key`
    // when the language's own file holds one (the Chinese file holds a fixed Chinese text itself,
    // byte for byte), else `fixed`, so a table without the key (none loaded, an older file) shows
    // the fixed text rather than the key or the other language's text.
    std::string fixedText(std::string_view key, std::string_view fixed) const;
    // The text used as a format with the given arguments; see formatMessage.
    std::string format(std::string_view key, std::initializer_list<FormatArg> args) const;

    // Every key, sorted; there is no limit on their number.
    std::vector<std::string> keys() const;
    std::size_t size() const { return m_texts.size(); }
    bool empty() const { return m_texts.empty(); }

private:
    // Takes the fallback's texts of the keys the table lacks.
    void fillFrom(const LanguageTable& fallback, LanguageLoadReport& report);

    std::map<std::string, std::string, std::less<>> m_texts;
    // Keys whose text came from the other language.
    std::set<std::string, std::less<>> m_borrowed;
};

} // namespace kfp::shell
