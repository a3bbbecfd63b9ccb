#include "app/update/keil_registration.h"

#include "app/shell/atomic_file.h"
#include "app/shell/ini_document.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <system_error>

namespace kfp::update {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// The number after the prefix as the C library's atoi reads it: blanks, a sign, digits; 0 when
// there are none. Kept within int, so a huge number cannot overflow.
long long numberAfter(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    return negative ? -value : value;
}

// Adds the entry to the document unless a value of its section already names the file; the key
// it was added under, or an empty text.
std::string addEntry(shell::IniDocument& document, const KeilEntry& entry, std::string& error)
{
    const auto entries = document.entries(entry.section);
    long long highest = -1;
    for (const auto& [key, value] : entries) {
        if (value.find(entry.marker) != std::string::npos)
            return {};
        // Keys compare without regard to case in the file, so "cdb3" takes its number too.
        if (startsWithIgnoringCase(key, entry.keyPrefix))
            highest = std::max(highest,
                               numberAfter(std::string_view(key).substr(entry.keyPrefix.size())));
    }
    if (highest >= INT_MAX) {
        error = "no free key number in section " + std::string(entry.section);
        return {};
    }
    const std::string key = std::string(entry.keyPrefix) + std::to_string(highest + 1);
    if (const shell::Result set = document.setValue(entry.section, key, entry.value); !set) {
        error = set.error;
        return {};
    }
    return key;
}

} // namespace

KeilRegistration registerWithKeil(const std::filesystem::path& keilFolder)
{
    KeilRegistration registration;
    const std::filesystem::path toolsIni = keilFolder / kToolsIniName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(toolsIni, ec)) {
        registration.status = KeilRegistration::Status::NotKeil;
        return registration;
    }
    // A TOOLS.INI that is a link to a file outside the Keil folder is not edited: the installer
    // writes only inside the folder the user chose.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(toolsIni, ec))) {
        const auto target = std::filesystem::canonical(toolsIni, ec);
        const auto folder = std::filesystem::canonical(keilFolder, ec);
        const auto inside = target.lexically_relative(folder);
        if (ec || inside.empty() || *inside.begin() == "..") {
            registration.error = toolsIni.string() +
                                 ": is a symbolic link out of the Keil folder; it is not edited";
            return registration;
        }
    }
    const auto bytes = shell::readWholeFile(toolsIni, shell::kSettingsFileLimit);
    if (!bytes) {
        registration.error = toolsIni.string() + ": cannot be read";
        return registration;
    }
    shell::IniDocument document(*bytes);
    std::string error;
    registration.addedDatabaseKey = addEntry(document, kKeilDatabaseEntry, error);
    if (error.empty())
        registration.addedDriverKey = addEntry(document, kKeilDriverEntry, error);
    if (!error.empty()) {
        registration.error = toolsIni.string() + ": " + error;
        registration.addedDatabaseKey.clear();
        registration.addedDriverKey.clear();
        return registration;
    }
    if (!registration.addedDatabaseKey.empty() || !registration.addedDriverKey.empty()) {
        if (const shell::Result written =
                shell::writeFileAtomically(toolsIni, document.serialize());
            !written) {
            registration.error = written.error;
            registration.addedDatabaseKey.clear();
            registration.addedDriverKey.clear();
            return registration;
        }
    }
    registration.status = KeilRegistration::Status::Registered;
    return registration;
}

} // namespace kfp::update
