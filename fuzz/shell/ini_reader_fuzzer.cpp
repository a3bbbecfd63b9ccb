// Any bytes parse; the document writes back exactly the bytes it read; one edit changes only its
// key: every other section reads as before and the edited key reads back exactly the new value.
#include "app/shell/ini_document.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

using kfp::shell::IniDocument;

namespace {

// Strips only spaces and tabs from both ends, so an edit naming " Main " is compared as "main".
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Lowercases ASCII A–Z only and leaves every other byte as it is.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The last line, when it holds two '|', names the edit: section|key|value.
    const std::size_t split = input.rfind('\n');
    // With no newline, the whole input is also the edit line.
    const std::string_view edit = split == std::string_view::npos ? input : input.substr(split + 1);
    // The edit line stays part of the parsed text.
    const std::string_view text = input;

    IniDocument document(text);
    check(document.serialize() == text);

    // Keys are lowercased names, so sections that differ only in case share one entry, and the
    // last one listed wins.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> before;
    for (const auto& section : document.sectionNames()) {
        const auto entries = document.entries(section);
        for (const auto& [key, value] : entries) {
            check(document.value(section, key) == value);
        }
        before[lower(section)] = entries;
    }

    const std::size_t first = edit.find('|');
    // When there is no first bar, npos carries through and the input ends at the check below.
    const std::size_t second = first == std::string_view::npos ? first : edit.find('|', first + 1);
    if (second == std::string_view::npos) {
        return 0;
    }
    const std::string_view section = edit.substr(0, first);
    // For "Main|Port|3" this gives section "Main", key "Port" and value "3". Any later bars stay
    // in the value.
    const std::string_view key = edit.substr(first + 1, second - first - 1);
    const std::string_view value = edit.substr(second + 1);
    if (!document.setValue(section, key, value)) {
        // A refused edit must leave the document's bytes unchanged.
        check(document.serialize() == text);
        return 0;
    }
    // Parsing the written text again checks what the edit actually wrote, not just the document's
    // state in memory.
    const IniDocument reread(document.serialize());
    check(reread.value(section, key) == std::string(value));
    for (const auto& [name, entries] : before) {
        if (name != lower(trimmed(section))) {
            check(reread.entries(name) == entries);
        }
    }
    return 0;
}
