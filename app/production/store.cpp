#include "app/production/store.h"

#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <unistd.h>

namespace kfp::production {

namespace {

bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Replaces the value of every `password=` in a key/value string or a URI query.
std::string redactPasswordValues(std::string text)
{
    std::size_t at = 0;
    for (;;) {
        const std::string low = lower(text);
        at = low.find("password", at);
        if (at == std::string::npos)
            return text;
        std::size_t p = at + 8;
        while (p < text.size() && text[p] == ' ')
            ++p;
        if (p >= text.size() || text[p] != '=') {
            at = p;
            continue;
        }
        ++p;
        while (p < text.size() && text[p] == ' ')
            ++p;
        std::size_t end = p;
        if (end < text.size() && text[end] == '\'') {
            ++end;
            while (end < text.size() && text[end] != '\'') {
                if (text[end] == '\\' && end + 1 < text.size())
                    ++end;
                ++end;
            }
            if (end < text.size())
                ++end;
        } else {
            while (end < text.size() && text[end] != ' ' && text[end] != '&')
                ++end;
        }
        text.replace(p, end - p, "***");
        at = p + 3;
    }
}

} // namespace

std::string redactedLocation(const std::string& location)
{
    std::string text = location;
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const std::size_t authorityStart = scheme + 3;
        std::size_t authorityEnd = text.find_first_of("/?", authorityStart);
        if (authorityEnd == std::string::npos)
            authorityEnd = text.size();
        const std::size_t at = text.rfind('@', authorityEnd);
        if (at != std::string::npos && at >= authorityStart) {
            const std::size_t colon = text.find(':', authorityStart);
            if (colon != std::string::npos && colon < at)
                text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    return redactPasswordValues(text);
}

shell::Result openStore(const std::string& location, const std::filesystem::path& project,
                        std::unique_ptr<Store>& store)
{
    store.reset();
    if (location == "sqlite") {
        if (project.empty())
            return shell::Result::failure(
                "\"sqlite\" keeps the store beside the project: give the project, or "
                "sqlite:PATH");
        std::filesystem::path file = project;
        file.replace_extension(".production.sqlite");
        return openSqliteStore(file, store);
    }
    if (startsWith(location, "sqlite:")) {
        const std::string path = location.substr(7);
        if (path.empty())
            return shell::Result::failure("sqlite: needs a file path");
        return openSqliteStore(path, store);
    }
    if (startsWith(location, "postgresql://") || startsWith(location, "postgres://"))
        return openPostgresStore(location, store);
    if (startsWith(location, "postgresql:"))
        return openPostgresStore(location.substr(11), store);
    return shell::Result::failure("unknown production store \"" + redactedLocation(location) +
                                  "\": use sqlite, sqlite:PATH or postgresql://...");
}

std::string utcTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 80> text{}; // room for any int the fields could hold
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<int>(millis));
    return text.data();
}

bool validSinceText(const std::string& text)
{
    // Digits where the pattern has 'd', the character itself elsewhere.
    static constexpr std::string_view kPatterns[] = {"dddd-dd-dd", "dddd-dd-ddTdd:dd",
                                                     "dddd-dd-ddTdd:dd:dd", "dddd-dd-ddTdd:dd:ddZ",
                                                     "dddd-dd-ddTdd:ddZ"};
    for (const std::string_view pattern : kPatterns) {
        if (pattern.size() != text.size())
            continue;
        bool fits = true;
        for (std::size_t i = 0; i < text.size() && fits; ++i)
            fits = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                     : pattern[i] == text[i];
        if (fits)
            return true;
    }
    return false;
}

std::string hostName()
{
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0')
        return "unknown";
    return name.data();
}

} // namespace kfp::production
