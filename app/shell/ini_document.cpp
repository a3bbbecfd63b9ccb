/*
 * Parses INI bytes into a list of lines, each keeping its own text and line end, and classifies
 * every line as blank, section header, entry or other; serialize joins them again behind the kept
 * byte-order mark, so an unchanged document gives back its input. Lookups walk the lines:
 * findSection finds the first header of a name, sectionEnd the next header, and findKey the first
 * entry in between. Reads strip blanks and one pair of quotes from a value, and setValue writes a
 * form that reads back unchanged. Each line it changes or adds goes through classify, so name and
 * valueStart always match the text.
 */
#include "ini_document.h"

#include <algorithm>

namespace kfp::shell {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Only ASCII letters fold; every other byte, including those of UTF-8 sequences, must match
// exactly.
char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// The explicit length 3 is needed: a string_view built from the literal alone would stop at the
// embedded NUL and search only for CR and LF.
bool hasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

IniDocument::IniDocument(std::string_view bytes)
{
    // The mark is kept apart in m_bom, so the first line's text does not begin with it and
    // serialize puts it back in front.
    if (bytes.starts_with(kUtf8Bom)) {
        m_bom = kUtf8Bom;
        bytes.remove_prefix(kUtf8Bom.size());
    }
    while (!bytes.empty()) {
        // CR, LF and CRLF each end a line, so "a\rb" gives two lines; input that ends with a line
        // end adds no empty last line, and empty input gives no lines.
        const std::size_t end = bytes.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            m_lines.push_back(classify(std::string(bytes), ""));
            break;
        }
        std::size_t endingLength = 1;
        // A CR followed by LF is one two-byte ending; a CR as the last byte is a one-byte ending.
        // Example: "a=1\r\nb" gives "a=1" with "\r\n" and "b" with "".
        if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') {
            endingLength = 2;
        }
        m_lines.push_back(classify(std::string(bytes.substr(0, end)),
                                   std::string(bytes.substr(end, endingLength))));
        bytes.remove_prefix(end + endingLength);
    }
}

IniDocument::Line IniDocument::classify(std::string text, std::string ending)
{
    // Kind starts as Other, so comments, a '[' line without ']' and a line without '=' or with an
    // empty key stay Other and are only carried along.
    Line line;
    line.text = std::move(text);
    line.ending = std::move(ending);
    const std::string_view content = trim(line.text);
    if (content.empty()) {
        line.kind = Kind::Blank;
        return line;
    }
    if (content.front() == ';' || content.front() == '#') {
        return line;
    }
    if (content.front() == '[') {
        // Text after ']' is ignored: "[ Main ] x" is the section "Main".
        const std::size_t close = content.find(']');
        if (close != std::string_view::npos) {
            line.kind = Kind::Section;
            line.name = trim(content.substr(1, close - 1));
        }
        return line;
    }
    // The first '=' splits the line, so a value may hold '=' and a key never does; it is searched
    // in the untrimmed text so that valueStart indexes line.text.
    const std::size_t equals = line.text.find('=');
    if (equals == std::string::npos) {
        return line;
    }
    const std::string_view key = trim(std::string_view(line.text).substr(0, equals));
    if (key.empty()) {
        return line;
    }
    line.kind = Kind::Entry;
    line.name = key;
    // Blanks after '=' are skipped; trailing blanks stay in the text and unquoted removes them
    // when reading. For "  key =  on" the name is "key" and valueStart is 9.
    std::size_t valueStart = equals + 1;
    while (valueStart < line.text.size() && isBlank(line.text[valueStart])) {
        ++valueStart;
    }
    line.valueStart = valueStart;
    return line;
}

std::string IniDocument::serialize() const
{
    std::string out = m_bom;
    for (const Line& line : m_lines) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

std::optional<std::size_t> IniDocument::findSection(std::string_view section) const
{
    // Only the first matching header is ever found; later sections of the same name are never read
    // or written.
    const std::string_view wanted = trim(section);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section && sameName(m_lines[i].name, wanted)) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t IniDocument::sectionEnd(std::size_t header) const
{
    // The index of the next header, or the line count; lines before the first header belong to no
    // section.
    std::size_t i = header + 1;
    while (i < m_lines.size() && m_lines[i].kind != Kind::Section) {
        ++i;
    }
    return i;
}

std::optional<std::size_t> IniDocument::findKey(std::size_t header, std::string_view key) const
{
    const std::string_view wanted = trim(key);
    const std::size_t end = sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (m_lines[i].kind == Kind::Entry && sameName(m_lines[i].name, wanted)) {
            return i;
        }
    }
    return std::nullopt;
}

namespace {

// The value as the profile functions return it: blanks around it removed, then one pair of
// matching quotes around it (value="english" reads english).
std::string unquoted(std::string_view text)
{
    // Only one pair is removed and the quotes must match: "\"\"x\"\"" reads "\"x\"", and "\"x'"
    // stays as it is.
    text = trim(text);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

// The text written for a value, so that `unquoted` gives the value back as it was: a value the
// reader would change (blanks at either end, or a matching quote at both ends) is written inside
// one more pair of quotes, which the reader removes again. Other values are written as they are.
std::string storedForm(std::string_view value)
{
    const bool outerBlank = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
    const bool looksQuoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                             value.back() == value.front();
    // Example: " x" is stored as "\" x\"", which unquoted turns back into " x"; "'a'" is stored as
    // "\"'a'\"" and reads back as "'a'". An empty value is stored empty.
    if (!outerBlank && !looksQuoted) {
        return std::string(value);
    }
    return "\"" + std::string(value) + "\"";
}

} // namespace

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const
{
    const auto header = findSection(section);
    if (!header) {
        return std::nullopt;
    }
    const auto line = findKey(*header, key);
    if (!line) {
        return std::nullopt;
    }
    // An existing key with an empty value gives an empty string, not nothing.
    const Line& entry = m_lines[*line];
    return unquoted(std::string_view(entry.text).substr(entry.valueStart));
}

std::string IniDocument::value(std::string_view section, std::string_view key,
                               std::string_view fallback) const
{
    auto found = value(section, key);
    return found ? std::move(*found) : std::string(fallback);
}

std::vector<std::string> IniDocument::sectionNames() const
{
    std::vector<std::string> names;
    for (const Line& line : m_lines) {
        if (line.kind != Kind::Section) {
            continue;
        }
        // Names that differ only in ASCII case are listed once, spelled as at their first
        // occurrence.
        const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return sameName(name, line.name);
        });
        if (!seen) {
            names.push_back(line.name);
        }
    }
    return names;
}

std::vector<std::pair<std::string, std::string>>
IniDocument::entries(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> result;
    const auto header = findSection(section);
    if (!header) {
        return result;
    }
    const std::size_t end = sectionEnd(*header);
    for (std::size_t i = *header + 1; i < end; ++i) {
        const Line& line = m_lines[i];
        if (line.kind != Kind::Entry) {
            continue;
        }
        // Only the first section of the name is searched; a repeated key keeps its first value,
        // the same one value() returns.
        const bool seen = std::any_of(result.begin(), result.end(), [&](const auto& entry) {
            return sameName(entry.first, line.name);
        });
        if (!seen) {
            result.emplace_back(line.name,
                                unquoted(std::string_view(line.text).substr(line.valueStart)));
        }
    }
    return result;
}

std::vector<std::string> IniDocument::keys(std::string_view section) const
{
    std::vector<std::string> names;
    for (auto& entry : entries(section)) {
        names.push_back(std::move(entry.first));
    }
    return names;
}

bool IniDocument::hasSection(std::string_view section) const
{
    return findSection(section).has_value();
}

std::string IniDocument::lineEnding() const
{
    // The first line end in the document sets the style for added lines; a document with none,
    // such as an empty one or a single unterminated line, uses "\n".
    for (const Line& line : m_lines) {
        if (!line.ending.empty()) {
            return line.ending;
        }
    }
    return "\n";
}

Result IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    section = trim(section);
    key = trim(key);
    // All checks come before any change, so a refused call leaves the document untouched. A ']'
    // would end the header early; a key starting with '[', ';' or '#' would read back as a header
    // or comment.
    if (section.empty() || hasLineBreakOrNul(section) ||
        section.find(']') != std::string_view::npos) {
        return Result::failure("invalid INI section name \"" + std::string(section) + "\"");
    }
    if (key.empty() || hasLineBreakOrNul(key) || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';' || key.front() == '#') {
        return Result::failure("invalid INI key \"" + std::string(key) + "\"");
    }
    if (hasLineBreakOrNul(value)) {
        return Result::failure("INI value of key \"" + std::string(key) + "\" holds a line break");
    }

    // Taken before any line is added, so it reflects the file as parsed.
    const std::string ending = lineEnding();
    const std::string stored = storedForm(value);
    const std::string newEntry = std::string(key) + "=" + stored;
    const auto header = findSection(section);
    if (header) {
        if (const auto existing = findKey(*header, key)) {
            Line& line = m_lines[*existing];
            // Keeps everything up to valueStart: indentation, the key's spelling, '=' and the
            // blanks after it. Example: "  Lang = old" set to "new" becomes "  Lang = new".
            line = classify(line.text.substr(0, line.valueStart) + stored, line.ending);
            return Result::success();
        }
        // After the section's last line that is not blank, so blank lines that separate it from
        // the next section stay where they are.
        std::size_t after = *header;
        // When the section holds only blank lines or none, `after` stays at the header and the
        // entry goes right below it.
        for (std::size_t i = *header + 1; i < sectionEnd(*header); ++i) {
            if (m_lines[i].kind != Kind::Blank) {
                after = i;
            }
        }
        Line& previous = m_lines[after];
        std::string newEnding = ending;
        // Example: "[a]\nx=1" without a final line end gets "[a]\nx=1\ny=2", with the new last
        // line again unterminated.
        if (previous.ending.empty()) {
            // The file ended without a line end; it still does after the new last line.
            previous.ending = ending;
            newEnding.clear();
        }
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(after + 1),
                       classify(newEntry, newEnding));
        return Result::success();
    }

    // A missing final line end is added first, then one blank separator line unless the last line
    // already is blank; an empty document starts directly with the header.
    if (!m_lines.empty()) {
        if (m_lines.back().ending.empty()) {
            m_lines.back().ending = ending;
        }
        if (m_lines.back().kind != Kind::Blank) {
            m_lines.push_back(classify("", ending));
        }
    }
    // Both new lines get a line end, so the file then ends with one.
    m_lines.push_back(classify("[" + std::string(section) + "]", ending));
    m_lines.push_back(classify(newEntry, ending));
    return Result::success();
}

} // namespace kfp::shell
