#include "app/production/store.h"

#include <libpq-fe.h>

#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <chrono>
#include <ctime>
#include <unistd.h>

namespace kfp::production {

namespace {

bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isUriLocation(const std::string& location)
{
    return startsWith(location, "postgresql://") || startsWith(location, "postgres://");
}

// The options a PostgreSQL connection string sets, as libpq itself reads them (its own parser,
// so the password is found wherever and however it is written: in the user part of a URI, in
// its query, percent-encoded, quoted in a key/value string). Only the options the text names
// are set; libpq's defaults (environment, service file) are not filled in here.
struct ConnectionOptions {
    bool parsed = false;
    std::vector<std::pair<std::string, std::string>> set; // in libpq's order of options
};

ConnectionOptions parseConnection(const std::string& conninfo)
{
    ConnectionOptions out;
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    // The parser's message may quote the text (and so the password): never used.
    PQfreemem(parseError);
    if (options == nullptr)
        return out;
    out.parsed = true;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (o->val != nullptr)
            out.set.emplace_back(o->keyword, o->val);
    PQconninfoFree(options);
    return out;
}

std::string percentEncoded(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// A key/value string's value: bare when it can be, else single-quoted with \ and \' escaped.
std::string keyValueText(const std::string& value)
{
    bool bare = !value.empty();
    for (const char c : value)
        if (std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\'' || c == '\\')
            bare = false;
    if (bare)
        return value;
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// A URI's host part can carry a plain host name or address only; anything else (a socket
// folder, several hosts) goes into the query, where libpq takes it as well.
bool plainHost(const std::string& host)
{
    if (host.empty())
        return false;
    for (const char c : host)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

bool plainPort(const std::string& port)
{
    if (port.empty() || port.size() > 5)
        return false;
    for (const char c : port)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
            return false;
    return true;
}

// The connection written again from what libpq parsed, the password (when there is one) as
// "***": a URI in the URI form, a key/value string in that form.
std::string rebuilt(const std::string& location, const ConnectionOptions& options)
{
    static constexpr std::string_view kMasked = "***";
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        for (const auto& [k, v] : options.set)
            if (k == key)
                return v;
        return std::nullopt;
    };
    if (!isUriLocation(location)) {
        std::string out = "postgresql:";
        bool first = true;
        for (const auto& [key, v] : options.set) {
            out += (first ? "" : " ") + key + "=" +
                   (key == "password" ? std::string(kMasked) : keyValueText(v));
            first = false;
        }
        return out;
    }
    std::string out = location.substr(0, location.find("://") + 3);
    const auto user = value("user");
    const auto password = value("password");
    const auto host = value("host");
    const auto port = value("port");
    const bool hostInAuthority = host && plainHost(*host);
    const bool portInAuthority = hostInAuthority && port && plainPort(*port);
    if (user || password) {
        out += user ? percentEncoded(*user) : std::string();
        if (password)
            out += ":" + std::string(kMasked);
        out += "@";
    }
    if (hostInAuthority)
        out += *host;
    if (portInAuthority)
        out += ":" + *port;
    if (const auto dbname = value("dbname"))
        out += "/" + percentEncoded(*dbname);
    std::string query;
    for (const auto& [key, v] : options.set) {
        if (key == "user" || key == "password" || key == "dbname" ||
            (key == "host" && hostInAuthority) || (key == "port" && portInAuthority))
            continue;
        query += (query.empty() ? "?" : "&") + key + "=" + percentEncoded(v);
    }
    return out + query;
}

// A URI that libpq reads differently from what its writer plainly meant: a '/' or a second '@'
// in the user part ("postgresql://kfp:pa/ss@db", "postgresql://kfp:p@ss@db") leaves an '@'
// after the user part libpq finds (the password then lands in the host, port or database name),
// and a port that is not a number is a password read as one ("postgresql://kfp:secret/db").
// Such a URI is malformed: it is refused and never shown, since its password would be.
bool uriMisread(const std::string& uri, const ConnectionOptions& options)
{
    const std::string rest = uri.substr(uri.find("://") + 3);
    // libpq ends the user part at the first '@' met before any '/'.
    const std::size_t mark = rest.find_first_of("@/");
    const std::size_t after = mark != std::string::npos && rest[mark] == '@' ? mark + 1 : 0;
    const std::size_t query = rest.find('?', after);
    if (rest.substr(after, query == std::string::npos ? std::string::npos : query - after)
            .find('@') != std::string::npos)
        return true;
    for (const auto& [key, value] : options.set)
        if (key == "port")
            for (const char c : value)
                if (std::isdigit(static_cast<unsigned char>(c)) == 0 && c != ',')
                    return true;
    return false;
}

// What libpq reads from the location, with `known` false when the location is not a PostgreSQL
// one at all. A key/value string without its "postgresql:" (as the store itself holds it) is
// read as one too.
ConnectionOptions readLocation(const std::string& location, bool& known)
{
    known = true;
    if (isUriLocation(location)) {
        ConnectionOptions options = parseConnection(location);
        if (options.parsed && uriMisread(location, options))
            options = {};
        return options;
    }
    if (startsWith(location, "postgresql:"))
        return parseConnection(location.substr(std::string("postgresql:").size()));
    if (!startsWith(location, "sqlite") && location.find('=') != std::string::npos) {
        ConnectionOptions options = parseConnection(location);
        if (options.parsed && !options.set.empty())
            return options;
    }
    known = false;
    return {};
}

int number(const std::string& text, std::size_t at, std::size_t digits)
{
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// Whether a text of the accepted shape names a real time: a month 1..12, a day the month has
// (29 February in leap years only), hours below 24, minutes and seconds below 60.
bool realTime(const std::string& text)
{
    const int year = number(text, 0, 4);
    const int month = number(text, 5, 2);
    const int day = number(text, 8, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    if (text.size() >= 16 && (number(text, 11, 2) > 23 || number(text, 14, 2) > 59))
        return false;
    if (text.size() >= 19 && text[16] == ':' && number(text, 17, 2) > 59)
        return false;
    return true;
}

} // namespace

std::string redactedLocation(const std::string& location)
{
    bool known = false;
    const ConnectionOptions options = readLocation(location, known);
    if (!known) {
        if (startsWith(location, "sqlite"))
            return location;
        // Not a store this program knows: only its scheme is shown, as the rest could be
        // anything, a password included.
        const std::size_t colon = location.find(':');
        return colon == std::string::npos ? std::string("(not shown)")
                                          : location.substr(0, colon + 1) + "...";
    }
    if (!options.parsed)
        return location.substr(0, location.find(':') + 1) +
               (isUriLocation(location) ? "//" : "") + "(a malformed connection string)";
    return rebuilt(location, options);
}

bool locationHoldsPassword(const std::string& location)
{
    bool known = false;
    const ConnectionOptions options = readLocation(location, known);
    for (const auto& [key, value] : options.set)
        if (key == "password")
            return true;
    return false;
}

shell::Result checkConnectionText(const std::string& location)
{
    if (!isUriLocation(location) && !startsWith(location, "postgresql:"))
        return {};
    bool known = false;
    if (!readLocation(location, known).parsed)
        return shell::Result::failure(
            "the production store's connection string " + redactedLocation(location) +
            " is malformed (it is not shown, as it may hold a password): percent-encode '/', "
            "'@', '%' and ':' in a URI's user name and password (%2F, %40, %25, %3A), close "
            "every quote of a key/value string; better, leave the password out of it (PGPASSWORD, "
            "~/.pgpass or a service file)");
    return {};
}

shell::Result openStore(const std::string& location, const std::filesystem::path& project,
                        std::unique_ptr<Store>& store, OpenMode mode, int* previousVersion)
{
    store.reset();
    // An empty location is a script's unset variable, not a wish to go without a store.
    if (location.empty())
        return shell::Result::failure(
            "the production store's location is empty (an empty --production-db or "
            "KFP_PRODUCTION_DB): name the store, or unset both to program without one");
    if (location == "sqlite") {
        if (project.empty())
            return shell::Result::failure(
                "\"sqlite\" keeps the store beside the project: give the project, or "
                "sqlite:PATH");
        std::filesystem::path file = project;
        file.replace_extension(".production.sqlite");
        return openSqliteStore(file, mode, store, previousVersion);
    }
    if (startsWith(location, "sqlite:")) {
        const std::string path = location.substr(7);
        if (path.empty())
            return shell::Result::failure("sqlite: needs a file path");
        return openSqliteStore(path, mode, store, previousVersion);
    }
    if (const auto readable = checkConnectionText(location); !readable)
        return readable;
    if (isUriLocation(location))
        return openPostgresStore(location, mode, store, previousVersion);
    if (startsWith(location, "postgresql:"))
        return openPostgresStore(location.substr(11), mode, store, previousVersion);
    return shell::Result::failure("unknown production store \"" + redactedLocation(location) +
                                  "\": use sqlite, sqlite:PATH or postgresql://...");
}

std::optional<std::uint64_t> uidCounterOf(const std::string& uid)
{
    if (uid.size() < 8)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const int digit = std::isdigit(static_cast<unsigned char>(uid[i]))
                              ? uid[i] - '0'
                              : (uid[i] >= 'A' && uid[i] <= 'F')   ? uid[i] - 'A' + 10
                                : (uid[i] >= 'a' && uid[i] <= 'f') ? uid[i] - 'a' + 10
                                                                   : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::string uidText(std::uint64_t counter, const std::string& fixed)
{
    std::array<char, 24> digits{};
    std::snprintf(digits.data(), digits.size(), "%08llX", static_cast<unsigned long long>(counter));
    return digits.data() + fixed;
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
            return realTime(text);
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
