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

// The UID counter is the 8 leading hex digits of the UID. Counter values below the limit are
// handed out; FFFFFFFF itself is never given to a chip, so that a project file, which holds only
// 8 digits, can always keep the next value as its high-water mark.
inline constexpr std::uint64_t kUidCounterLimit = 0xFFFFFFFF;

// The version of the tables this program writes; a store made by a newer one is refused, one
// made by an older one is brought up to date by `production init`.
inline constexpr int kSchemaVersion = 2;

// What a store keys its UID counter by: the model and the fixed part of the UID (which together
// are the UID space a chip lives in), or an explicit product name given by the operator. Never
// the project's file name: a copied or renamed project keeps counting where it was.
struct ProductKey {
    std::string model;
    std::string name;     // an explicit product name; empty when none was given
    std::string uidFixed; // the UID digits after the counter
    std::string text() const
    {
        return name.empty() ? model + "/" + uidFixed : model + "/" + name + "/" + uidFixed;
    }
};

// One chip: reserved before it is programmed, then ok or failed.
struct ChipRecord {
    std::string time;    // UTC, ISO 8601 with milliseconds: 2026-12-13T06:40:00.123Z
    std::string station; // host name or --station
    int programmer = 0;  // the programmer's index in the station's gang
    std::string model;
    std::string project;  // the project file's name
    std::string checksum; // the project's checksum word, four hex digits
    std::string product;  // ProductKey::text(), empty when no UID was taken
    std::string uid;      // as written to the chip (28 hex digits); empty when none
    bool reserved = false; // its UID is taken and the chip not finished yet (status 'reserved')
    bool ok = false;
    // The failing step: open, connect, chip-check, erase, write, verify, config, uid, store or
    // cancelled; empty on success.
    std::string cause;
    std::string error; // the failure's text; empty on success
    std::int64_t durationMs = 0;
    // The stored status: 'reserved', 'ok' or 'failed'.
    std::string status() const { return reserved ? "reserved" : ok ? "ok" : "failed"; }
};

// The chips a station is about to program: one UID each, recorded as reserved with the station,
// the programmer and the time before any of them is touched.
struct Reservation {
    std::string time;
    std::string station;
    std::string model;
    std::string project;
    std::string checksum;
    std::vector<int> programmers; // in the order the UIDs are handed out
};

struct UidGrant {
    std::uint64_t first = 0; // the first counter value; the others follow it
    // Said when the store and the project disagree (the project's mark is ahead of the store's
    // counter, or the store holds records beyond its counter); empty otherwise.
    std::string notice;
};

class Store {
public:
    virtual ~Store() = default;

    // Takes one counter value per programmer of the reservation, consecutive, and records each
    // UID as reserved, in one transaction. The first value is the highest of the store's
    // counter, `projectMark` (the project's next UID) and the value after the highest UID the
    // store has recorded for the product. A value taken is never given out again, whatever
    // happens to the chip. Refused when the counter would reach FFFFFFFF.
    virtual shell::Result reserveUids(const ProductKey& product, std::uint64_t projectMark,
                                      const Reservation& reservation, UidGrant& grant) = 0;
    // The value the next reserveUids() would start at without a project mark, without taking
    // it; nothing for a product the store has neither counted nor recorded.
    virtual shell::Result peekUid(const ProductKey& product,
                                  std::optional<std::uint64_t>& next) = 0;
    // The outcome of a chip. A reserved UID's record is completed; a record completed the same
    // way before (a journal delivered twice) is left as it is; a UID recorded for another chip
    // or completed otherwise is refused. A record without a UID is added.
    virtual shell::Result record(const ChipRecord& record) = 0;
    // The records from `since` on (an ISO 8601 prefix compared as text; empty: all), oldest
    // first.
    virtual shell::Result records(const std::string& since, std::vector<ChipRecord>& out) = 0;
    // Where the store is, for messages: never with a password.
    virtual std::string description() const = 0;
};

// How a store is opened: for use (it must exist with this program's tables; nothing is created
// or changed, so a station needs only the rights to read and write rows), or to create it or
// bring its tables up to date (`production init`, run by the tables' owner).
enum class OpenMode { Use, Init };

// Opens the store a location names:
//   sqlite            a file beside the project: PROJECT-without-extension.production.sqlite
//   sqlite:PATH       the SQLite file PATH
//   postgresql://...  postgres://...  a PostgreSQL connection URI
//   postgresql:KEY=VALUE ...         a PostgreSQL key/value connection string
// `project` is the project file in use (needed for plain "sqlite" only). A SQLite file is
// checked (quick_check) before it is used. With OpenMode::Init, `previousVersion` receives the
// version the tables had before (0: a new store).
shell::Result openStore(const std::string& location, const std::filesystem::path& project,
                        std::unique_ptr<Store>& store, OpenMode mode = OpenMode::Use,
                        int* previousVersion = nullptr);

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
shell::Result openSqliteStore(const std::filesystem::path& file, OpenMode mode,
                              std::unique_ptr<Store>& store, int* previousVersion = nullptr);
shell::Result openPostgresStore(const std::string& connection, OpenMode mode,
                                std::unique_ptr<Store>& store, int* previousVersion = nullptr);

// The counter value of a UID's 8 leading hex digits; nothing when they are not hex.
std::optional<std::uint64_t> uidCounterOf(const std::string& uid);
// The UID of a counter value and the fixed digits: 8 upper-case hex digits, then `fixed`.
std::string uidText(std::uint64_t counter, const std::string& fixed);

} // namespace kfp::production
