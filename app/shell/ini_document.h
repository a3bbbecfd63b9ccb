// An INI file held in memory with the semantics of the classic profile functions: values are read
// key by key with a default, a write changes one key and nothing else, and the keys of a section or
// the sections of the file can be listed. Everything the document does not understand (comments,
// blank lines, text outside sections, odd lines, line-end style, a byte-order mark) is kept as it
// stands, so editing a file written by another program leaves every other byte of it unchanged.
//
// Names of sections and keys compare without regard to ASCII case. The first of several sections
// or keys with the same name is the one read and written. Lines beginning with ';' or '#' are
// comments. Blanks around names and values are not part of them, nor is one pair of matching
// quotes ('"' or '\'') around a value.
#pragma once

#include "result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kfp::shell {

class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string_view bytes);

    // The document as bytes; exactly the parsed bytes while nothing was changed.
    std::string serialize() const;

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string value(std::string_view section, std::string_view key,
                      std::string_view fallback) const;

    std::vector<std::string> sectionNames() const;
    // Keys of the first section of that name, in file order, each once.
    std::vector<std::string> keys(std::string_view section) const;
    // Keys with their values, as `keys` lists them.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;
    bool hasSection(std::string_view section) const;

    // Sets one key. An existing key keeps its line with everything up to the value; a new key is
    // added after the last line of its section; a new section is appended at the end. The value
    // reads back exactly as given: one with blanks at either end or a matching quote at both ends
    // is written inside a pair of double quotes. Names and
    // values that would change the file's structure (line ends, '=' in a key, ']' in a section
    // name) are refused and the document stays as it was.
    Result setValue(std::string_view section, std::string_view key, std::string_view value);

private:
    enum class Kind { Other, Blank, Section, Entry };
    struct Line {
        std::string text;   // without its line end
        std::string ending; // "\r\n", "\n", "\r" or "" for a last line without one
        Kind kind = Kind::Other;
        std::string name;           // section name or key
        std::size_t valueStart = 0; // Entry: where the value begins in `text`
    };

    static Line classify(std::string text, std::string ending);
    std::optional<std::size_t> findSection(std::string_view section) const;
    std::size_t sectionEnd(std::size_t header) const;
    std::optional<std::size_t> findKey(std::size_t header, std::string_view key) const;
    std::string lineEnding() const;

    std::string m_bom;
    std::vector<Line> m_lines;
};

} // namespace kfp::shell
