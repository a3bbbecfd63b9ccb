/*
 * Builds a table of message texts from the language section of an INI language file, decoded as
 * UTF-8 or GBK. A text whose key takes arguments must fit them; one that does not is replaced by
 * the fallback table's text for that key when that fits, and dropped otherwise, with the report
 * listing each case. Keys present only in the fallback are then filled in. Borrowed keys are
 * remembered so that fixedText can prefer the program's own text over another language's, and
 * lookups give the key itself when it has no text.
 */
#include "language_table.h"

#include "atomic_file.h"
#include "ini_document.h"
#include "message_keys.h"
#include "text_encoding.h"

namespace kfp::shell {

namespace {

bool textFitsKey(std::string_view key, std::string_view text)
{
    const MessageKey* known = findMessageKey(key);
    // Texts of keys without arguments are never used as formats; unknown keys are never used.
    if (known == nullptr || known->args.empty()) {
        return true;
    }
    return formatFits(text, known->args);
}

} // namespace

LanguageTable LanguageTable::fromBytes(std::string_view bytes, const LanguageTable* fallback,
                                       LanguageLoadReport* report)
{
    LanguageLoadReport local;
    LanguageLoadReport& out = report != nullptr ? *report : local;
    // Reset, so the report holds only this load's outcome even when a caller reuses it.
    out = {};
    LanguageTable table;
    const auto decoded = decodeTextFile(bytes);
    // Undecodable bytes give an empty table, without the fallback's texts.
    if (!decoded) {
        out.error = "the language file is neither UTF-8 nor GBK text";
        return table;
    }
    out.fileRead = true;
    const IniDocument document(*decoded);
    // entries lists each key once, taking its first value, in file order.
    for (auto& [key, text] : document.entries(kLanguageSection)) {
        if (textFitsKey(key, text)) {
            table.m_texts.emplace(std::move(key), std::move(text));
            continue;
        }
        const auto other = fallback != nullptr ? fallback->find(key) : std::nullopt;
        if (other && textFitsKey(key, *other)) {
            out.replacedKeys.push_back(key);
            table.m_borrowed.insert(key);
            table.m_texts.emplace(std::move(key), std::string(*other));
        } else {
            out.droppedKeys.push_back(std::move(key));
        }
    }
    if (fallback != nullptr)
        table.fillFrom(*fallback, out);
    return table;
}

void LanguageTable::fillFrom(const LanguageTable& fallback, LanguageLoadReport& report)
{
    // Keys already present, whether the file's own or replaced, are kept; each added key must fit
    // and is marked borrowed.
    for (const auto& [key, text] : fallback.m_texts) {
        if (m_texts.contains(key) || !textFitsKey(key, text))
            continue;
        report.filledKeys.push_back(key);
        m_borrowed.insert(key);
        m_texts.emplace(key, text);
    }
}

LanguageTable LanguageTable::fromFile(const std::filesystem::path& file,
                                      const LanguageTable* fallback, LanguageLoadReport* report)
{
    const BoundedRead read = readRegularFile(file, kLanguageFileLimit);
    // An unreadable file still yields a table of the fallback's texts, with the error in the
    // report.
    if (!read.ok()) {
        LanguageLoadReport local;
        LanguageLoadReport& out = report != nullptr ? *report : local;
        out = {};
        out.error = "cannot read " + file.string() + ": " + read.error;
        LanguageTable table;
        if (fallback != nullptr)
            table.fillFrom(*fallback, out);
        return table;
    }
    return fromBytes(read.bytes, fallback, report);
}

std::optional<std::string_view> LanguageTable::find(std::string_view key) const
{
    const auto found = m_texts.find(key);
    if (found == m_texts.end()) {
        return std::nullopt;
    }
    return std::string_view(found->second);
}

std::string LanguageTable::text(std::string_view key) const
{
    const auto found = find(key);
    // A missing text gives the key itself, so an untranslated message shows its key.
    return std::string(found ? *found : key);
}

// Example: a key missing from the table gives `fixed`, even when it is empty; a borrowed key gives
// a non-empty `fixed`; any other key gives the table's text.
std::string LanguageTable::fixedText(std::string_view key, std::string_view fixed) const
{
    const auto found = find(key);
    // A fixed text beats the other language's: it is the program's own text for the key.
    if (!found || (m_borrowed.contains(key) && !fixed.empty()))
        return std::string(fixed);
    return std::string(*found);
}

std::string LanguageTable::format(std::string_view key, std::initializer_list<FormatArg> args) const
{
    // Goes through text(), so a missing key formats the key's own name.
    return formatMessage(text(key), args);
}

std::vector<std::string> LanguageTable::keys() const
{
    std::vector<std::string> names;
    names.reserve(m_texts.size());
    for (const auto& entry : m_texts) {
        names.push_back(entry.first);
    }
    return names;
}

} // namespace kfp::shell
