// The production store: UIDs handed out per product, never twice, and one record per programmed
// chip. One small interface over two databases: SQLite for a single bench (a file, nothing to set
// up) and PostgreSQL for several stations sharing one server.
//
// Every call returns its outcome as a value; nothing here throws. One store object may be used
// from several threads (the gang's workers record their chips at the same time): the
// implementations serialise calls on their one connection.
#pragma once

#include "app/shell/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kfp::production {

// The UID counter is the 8 leading hex digits of the UID: 32 bits.
inline constexpr std::uint64_t kUidCounterLimit = std::uint64_t{1} << 32;

// The version of the tables this program writes; a store made by a newer one is refused.
inline constexpr int kSchemaVersion = 1;

// What a store keys its UID counter by: the product (model, project name and the fixed part of
// the UID), so two projects, or two UID ranges of one project, never share a counter.
struct ProductKey {
    std::string model;
    std::string project;  // the project file's name without its folder and extension
    std::string uidFixed; // the UID digits after the counter
    std::string text() const { return model + "/" + project + "/" + uidFixed; }
};

// One programmed (or attempted) chip.
struct ChipRecord {
    std::string time;    // UTC, ISO 8601 with milliseconds: 2026-12-13T06:40:00.123Z
    std::string station; // host name or --station
    int programmer = 0;  // the programmer's index in the station's gang
    std::string model;
    std::string project;  // the project file's name
    std::string checksum; // the project's checksum word, four hex digits
    std::string product;  // ProductKey::text(), empty when no UID was taken
    std::string uid;      // as written to the chip (28 hex digits); empty when none
    bool ok = false;
    std::string error; // the failure's text; empty on success
    std::int64_t durationMs = 0;
};

class Store {
public:
    virtual ~Store() = default;

    // Takes `count` consecutive counter values of the product in one transaction and returns the
    // first in `first`. A product seen for the first time starts at `start` (the project's own
    // UID counter). A value taken is never given out again, whatever happens to the chip.
    // Refused when the counter would pass 0xFFFFFFFF.
    virtual shell::Result takeUids(const ProductKey& product, std::uint64_t start, int count,
                                   std::uint64_t& first) = 0;
    // The value the next takeUids() would start at, without taking it; nothing for a product
    // the store has not seen.
    virtual shell::Result peekUid(const ProductKey& product,
                                  std::optional<std::uint64_t>& next) = 0;
    virtual shell::Result record(const ChipRecord& record) = 0;
    // The records from `since` on (an ISO 8601 prefix compared as text; empty: all), oldest
    // first.
    virtual shell::Result records(const std::string& since, std::vector<ChipRecord>& out) = 0;
    // Where the store is, for messages: never with a password.
    virtual std::string description() const = 0;
};

// Opens the store a location names, creating its tables on first use:
//   sqlite            a file beside the project: PROJECT-without-extension.production.sqlite
//   sqlite:PATH       the SQLite file PATH
//   postgresql://...  postgres://...  a PostgreSQL connection URI
//   postgresql:KEY=VALUE ...         a PostgreSQL key/value connection string
// `project` is the project file in use (needed for plain "sqlite" only).
shell::Result openStore(const std::string& location, const std::filesystem::path& project,
                        std::unique_ptr<Store>& store);

// The location for messages, logs and reports, never with a password: a PostgreSQL connection
// string is read with libpq's own parser and written again from what it holds, the password as
// "***" (so a password holding '/', '?', '@' or one letter is found where libpq finds it, and no
// other text is touched); a malformed one is not shown beyond its scheme; a location of an
// unknown kind shows its scheme only.
std::string redactedLocation(const std::string& location);

// Whether a PostgreSQL location carries a password itself (rather than leaving it to libpq's
// PGPASSWORD, ~/.pgpass or service file).
bool locationHoldsPassword(const std::string& location);

// A PostgreSQL connection string that libpq cannot parse is refused, without showing it;
// anything else passes.
shell::Result checkConnectionText(const std::string& location);


// The current time as ChipRecord::time writes it.
std::string utcTimeNow();

// Whether the text is a time --since and --until accept: YYYY-MM-DD, optionally followed by
// THH:MM, THH:MM:SS and a trailing Z (all UTC), naming a real date and time (2026-13-45 and
// 2026-02-29T24:00 are refused).
bool validSinceText(const std::string& text);

// The host name, for the station of a record.
std::string hostName();

// The two implementations (openStore chooses between them).
shell::Result openSqliteStore(const std::filesystem::path& file, std::unique_ptr<Store>& store);
shell::Result openPostgresStore(const std::string& connection, std::unique_ptr<Store>& store);

} // namespace kfp::production
