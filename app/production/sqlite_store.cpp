// The SQLite store: one file on this machine, shared safely by several kfp-cli processes.
// WAL lets readers go on while one writer commits; the busy time-out makes a process wait for
// another's transaction instead of failing; UIDs are taken under BEGIN IMMEDIATE, which holds
// the database's write lock from the first statement, so two processes never read the same
// counter value. The file is checked (quick_check) every time it is opened, before any chip is
// programmed against it.
#include "app/production/schema.h"
#include "app/production/sqlite_statement.h"
#include "app/production/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace kfp::production {

namespace {

using sqlite::bindRecord;
using sqlite::kRecordColumns;
using sqlite::recordAt;
using sqlite::Statement;

// Given to sqlite3_busy_timeout: a statement meeting another connection's lock retries for up to
// 30 s before failing with a busy error.
constexpr int kBusyTimeoutMs = 30000;

// Every statement is IF NOT EXISTS, so migrate can run the whole list on an empty file and on
// tables that already exist; the unique index skips empty UIDs, so records without a UID may
// repeat.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS kfp_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS kfp_uid_counter ("
    " product TEXT PRIMARY KEY,"
    " next_uid INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS kfp_chip_record ("
    " id INTEGER PRIMARY KEY,"
    " time TEXT NOT NULL, station TEXT NOT NULL, programmer INTEGER NOT NULL,"
    " model TEXT NOT NULL, project TEXT NOT NULL, checksum TEXT NOT NULL,"
    " product TEXT NOT NULL, uid TEXT NOT NULL, status TEXT NOT NULL,"
    " cause TEXT NOT NULL DEFAULT '', error TEXT NOT NULL, duration_ms INTEGER NOT NULL)",
    // A UID of a product is recorded once: a second record of it would mean it was handed out
    // twice.
    "CREATE UNIQUE INDEX IF NOT EXISTS kfp_chip_record_uid ON kfp_chip_record (product, uid)"
    " WHERE uid <> ''",
    "CREATE INDEX IF NOT EXISTS kfp_chip_record_time ON kfp_chip_record (time)",
};

// Version 1 called the status column "result" and had no cause.
const char* const kFromVersion1[] = {
    "ALTER TABLE kfp_chip_record RENAME COLUMN result TO status",
    "ALTER TABLE kfp_chip_record ADD COLUMN cause TEXT NOT NULL DEFAULT ''",
};


// Owns the connection passed in and closes it on destruction. Each public method takes m_mutex, so
// calls on one object run one at a time; the private helpers take no lock and are only called with
// it held.
class SqliteStore : public Store {
public:
    SqliteStore(sqlite3* db, std::string file) : m_db(db), m_file(std::move(file)) {}
    ~SqliteStore() override { sqlite3_close_v2(m_db); }

    // The file's own check of its pages and indexes: a damaged store is refused before it
    // hands out a UID or takes a record.
    shell::Result checkIntegrity()
    {
        const std::lock_guard lock(m_mutex);
        Statement check(m_db, "PRAGMA quick_check");
        if (!check.prepared())
            return error("checking the file");
        std::string problems;
        // quick_check returns a single "ok" row when sound, otherwise one row per problem;
        // problems are added only while under 300 characters, so the text can pass 300 by its last
        // line.
        for (int rc = check.step(); rc != SQLITE_DONE; rc = check.step()) {
            if (rc != SQLITE_ROW)
                return error("checking the file");
            const std::string line = check.text(0);
            if (line == "ok")
                continue;
            if (problems.size() < 300)
                problems += (problems.empty() ? "" : "; ") + line;
        }
        if (!problems.empty())
            return shell::Result::failure("production store " + description() +
                                          " is damaged (quick_check: " + problems +
                                          "); restore it from a backup");
        return {};
    }

    // Use: the tables must be there and of this version; nothing is written.
    shell::Result checkTables()
    {
        const std::lock_guard lock(m_mutex);
        // Every commit reaches the disk before the UID it gave out is used.
        if (auto r = exec("PRAGMA synchronous=FULL"); !r)
            return r;
        int version = 0;
        if (auto r = readVersion(version); !r)
            return r;
        // readVersion gives 0 both for a missing kfp_schema table and for an empty one.
        if (version == 0)
            return shell::Result::failure(missingTablesText(description()));
        return checkVersion(description(), version);
    }

    // Init: creates the tables or brings them up to date, in one transaction.
    shell::Result createOrMigrate(int& previous)
    {
        const std::lock_guard lock(m_mutex);
        // The journal mode is set before BEGIN IMMEDIATE because SQLite does not switch into WAL
        // inside a transaction.
        if (auto r = exec("PRAGMA journal_mode=WAL"); !r)
            return r;
        if (auto r = exec("PRAGMA synchronous=FULL"); !r)
            return r;
        if (auto r = exec("BEGIN IMMEDIATE"); !r)
            return r;
        // Any failing step of the migration rolls back the whole transaction, so a half-migrated
        // store is never committed.
        shell::Result outcome = migrate(previous);
        if (!outcome)
            return rollback(outcome);
        return exec("COMMIT");
    }

    shell::Result reserveUids(const ProductKey& product, std::uint64_t projectMark,
                              const Reservation& reservation, UidGrant& grant) override
    {
        const auto count = static_cast<std::uint64_t>(reservation.programmers.size());
        // An empty reservation is refused before the lock and the transaction are taken.
        if (count == 0)
            return shell::Result::failure("nothing to take");
        const std::lock_guard lock(m_mutex);
        // BEGIN IMMEDIATE takes the write lock before the counter is read, so a second process
        // waits here (up to the busy time-out) instead of reading the same counter.
        if (auto r = exec("BEGIN IMMEDIATE"); !r)
            return r;
        std::optional<std::uint64_t> counter;
        std::uint64_t afterRecorded = 0;
        if (auto r = readCounter(product, counter, afterRecorded); !r)
            return rollback(r);
        // The highest of the three wins: store counter 100, project mark 120, one past the highest
        // record 105 gives next 120; with three programmers the UIDs are 120, 121, 122 and the
        // counter becomes 123.
        const std::uint64_t next =
            std::max({counter.value_or(0), projectMark, afterRecorded});
        // Refused when the reserved range would pass kUidCounterLimit; the rollback releases the
        // write lock.
        if (next + count > kUidCounterLimit)
            return rollback(shell::Result::failure(
                "the UID counter of " + product.text() + " is used up (next " +
                uidText(next, "").substr(0, 8) + ", " + std::to_string(count) + " wanted)"));
        {
            Statement upsert(m_db,
                             "INSERT INTO kfp_uid_counter (product, next_uid) VALUES (?1, ?2) "
                             "ON CONFLICT (product) DO UPDATE SET next_uid = excluded.next_uid");
            if (!upsert.prepared())
                return rollback(error("advancing the UID counter"));
            upsert.bind(1, product.text());
            upsert.bind(2, static_cast<std::int64_t>(next + count));
            if (upsert.step() != SQLITE_DONE)
                return rollback(error("advancing the UID counter"));
        }
        {
            Statement insert(m_db, std::string("INSERT INTO kfp_chip_record (") + kRecordColumns +
                                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
                                       " ?12)");
            if (!insert.prepared())
                return rollback(error("reserving the UIDs"));
            ChipRecord r;
            r.time = reservation.time;
            r.station = reservation.station;
            r.model = reservation.model;
            r.project = reservation.project;
            r.checksum = reservation.checksum;
            r.product = product.text();
            r.reserved = true;
            // One reserved record per programmer, in the order of reservation.programmers,
            // programmer i getting next + i; a UID already recorded fails the unique index and
            // rolls back the counter too.
            for (std::uint64_t i = 0; i < count; ++i) {
                r.programmer = reservation.programmers[static_cast<std::size_t>(i)];
                r.uid = uidText(next + i, product.uidFixed);
                // The statement is reset before each reuse; all twelve parameters are bound again
                // each time.
                insert.reset();
                bindRecord(insert, r);
                if (insert.step() != SQLITE_DONE)
                    return rollback(error("reserving the UIDs"));
            }
        }
        if (auto r = exec("COMMIT"); !r)
            return rollback(r);
        // grant is filled only after COMMIT succeeds, so a caller never programs UIDs the store
        // did not keep.
        grant.first = next;
        grant.notice = reservationNotice(product, counter, projectMark, afterRecorded);
        return {};
    }

    // A read without a transaction that neither advances the counter nor considers the project
    // mark; next stays empty when the store has neither a counter nor a record of the product.
    shell::Result peekUid(const ProductKey& product, std::optional<std::uint64_t>& next) override
    {
        const std::lock_guard lock(m_mutex);
        std::optional<std::uint64_t> counter;
        std::uint64_t afterRecorded = 0;
        next.reset();
        if (auto r = readCounter(product, counter, afterRecorded); !r)
            return r;
        if (counter || afterRecorded > 0)
            next = std::max(counter.value_or(0), afterRecorded);
        return {};
    }

    shell::Result record(const ChipRecord& r) override
    {
        const std::lock_guard lock(m_mutex);
        // A record with a UID first completes its own reservation: the row must still be
        // 'reserved' and belong to the same station and programmer.
        if (!r.uid.empty()) {
            Statement complete(m_db,
                               "UPDATE kfp_chip_record SET status = ?1, cause = ?2, error = ?3,"
                               " duration_ms = ?4, checksum = ?5 WHERE product = ?6 AND uid = ?7"
                               " AND status = 'reserved' AND station = ?8 AND programmer = ?9");
            if (!complete.prepared())
                return error("writing the chip's record");
            complete.bind(1, r.status());
            complete.bind(2, r.cause);
            complete.bind(3, r.error);
            complete.bind(4, r.durationMs);
            complete.bind(5, r.checksum);
            complete.bind(6, r.product);
            complete.bind(7, r.uid);
            complete.bind(8, r.station);
            complete.bind(9, std::int64_t{r.programmer});
            if (complete.step() != SQLITE_DONE)
                return error("writing the chip's record");
            // Exactly one changed row means the reservation was completed; otherwise the UID is
            // looked up to tell a repeat from a clash.
            if (sqlite3_changes(m_db) == 1)
                return {};
            Statement found(m_db, "SELECT status, station, programmer FROM kfp_chip_record"
                                  " WHERE product = ?1 AND uid = ?2");
            if (!found.prepared())
                return error("writing the chip's record");
            found.bind(1, r.product);
            found.bind(2, r.uid);
            const int rc = found.step();
            if (rc == SQLITE_ROW) {
                // The same status from the same station and programmer is taken as this record
                // already written, and succeeds without a second row.
                if (found.text(0) == r.status() && found.text(1) == r.station &&
                    found.integer(2) == r.programmer)
                    return {};
                return shell::Result::failure(
                    "production store " + description() + ": UID " + r.uid + " of " +
                    r.product + " is already recorded (" + found.text(0) + ", station " +
                    found.text(1) + ", programmer " + std::to_string(found.integer(2)) + ")");
            }
            // No row with this UID at all: the record is inserted as new below, as is every record
            // without a UID.
            if (rc != SQLITE_DONE)
                return error("writing the chip's record");
        }
        Statement insert(m_db, std::string("INSERT INTO kfp_chip_record (") + kRecordColumns +
                                   ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        if (!insert.prepared())
            return error("writing the chip's record");
        bindRecord(insert, r);
        if (insert.step() != SQLITE_DONE)
            return error("writing the chip's record");
        return {};
    }

    shell::Result records(const std::string& since, std::vector<ChipRecord>& out) override
    {
        const std::lock_guard lock(m_mutex);
        // time is compared and ordered as text, so since must be in the records' time format for
        // the filter to hold; id breaks ties in insertion order.
        Statement select(m_db, std::string("SELECT ") + kRecordColumns +
                                   " FROM kfp_chip_record WHERE time >= ?1 ORDER BY time, id");
        if (!select.prepared())
            return error("reading the records");
        select.bind(1, since);
        // out is cleared only once the statement is prepared; a step error leaves the rows read so
        // far in it.
        out.clear();
        for (;;) {
            const int rc = select.step();
            if (rc == SQLITE_DONE)
                return {};
            if (rc != SQLITE_ROW)
                return error("reading the records");
            out.push_back(recordAt(select));
        }
    }

    std::string description() const override { return "sqlite:" + m_file; }

private:
    // sqlite3_errmsg gives the message of the latest failing call on this connection, so this is
    // called right after that call.
    shell::Result error(const std::string& what) const
    {
        return shell::Result::failure("production store " + description() + ": " + what + ": " +
                                      sqlite3_errmsg(m_db));
    }
    shell::Result exec(const char* sql)
    {
        Statement statement(m_db, sql);
        if (!statement.prepared())
            return error(sql);
        int rc = statement.step();
        while (rc == SQLITE_ROW)
            rc = statement.step();
        return rc == SQLITE_DONE ? shell::Result{} : error(sql);
    }
    // The ROLLBACK's own result is ignored so the caller sees the failure that caused it.
    shell::Result rollback(shell::Result failure)
    {
        (void)exec("ROLLBACK");
        return failure;
    }
    // The store's counter of the product (nothing when it has none) and one past the highest
    // counter recorded for it (0 when none).
    shell::Result readCounter(const ProductKey& product, std::optional<std::uint64_t>& counter,
                              std::uint64_t& afterRecorded)
    {
        // counter is left as the caller passed it when the product has no row; both callers pass
        // an empty one.
        Statement select(m_db, "SELECT next_uid FROM kfp_uid_counter WHERE product = ?1");
        if (!select.prepared())
            return error("reading the UID counter");
        select.bind(1, product.text());
        const int rc = select.step();
        if (rc == SQLITE_ROW)
            counter = static_cast<std::uint64_t>(select.integer(0));
        else if (rc != SQLITE_DONE)
            return error("reading the UID counter");
        // max() is taken over the UID text; uidCounterOf turns it back into a counter, so a
        // highest record of counter 41 gives afterRecorded 42, and a text it cannot read leaves 0.
        Statement highest(m_db, "SELECT max(uid) FROM kfp_chip_record"
                                " WHERE product = ?1 AND uid <> ''");
        if (!highest.prepared())
            return error("reading the recorded UIDs");
        highest.bind(1, product.text());
        if (highest.step() != SQLITE_ROW)
            return error("reading the recorded UIDs");
        afterRecorded = 0;
        if (!highest.isNull(0))
            if (const auto recorded = uidCounterOf(highest.text(0)))
                afterRecorded = *recorded + 1;
        return {};
    }
    // 0 when there is no kfp_schema table or no version in it.
    shell::Result readVersion(int& version)
    {
        // sqlite_master is asked first because preparing a SELECT on a missing table would fail
        // with an error rather than report version 0.
        version = 0;
        Statement table(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table'"
                              " AND name = 'kfp_schema'");
        if (!table.prepared())
            return error("reading the schema version");
        const int found = table.step();
        if (found == SQLITE_DONE)
            return {};
        if (found != SQLITE_ROW)
            return error("reading the schema version");
        Statement select(m_db, "SELECT version FROM kfp_schema");
        if (!select.prepared())
            return error("reading the schema version");
        // Only the first row is read; migrate keeps the table at a single row.
        const int rc = select.step();
        if (rc == SQLITE_ROW)
            version = static_cast<int>(select.integer(0));
        else if (rc != SQLITE_DONE)
            return error("reading the schema version");
        return {};
    }
    shell::Result migrate(int& previous)
    {
        // A new file reads as 0 and so gets only kSchema and the version row.
        if (auto r = readVersion(previous); !r)
            return r;
        if (previous > kSchemaVersion)
            return shell::Result::failure(newerTablesText(description(), previous));
        if (previous == kSchemaVersion)
            return {};
        // The version 1 column changes run before kSchema, whose CREATE TABLE IF NOT EXISTS would
        // leave an existing table as it is.
        if (previous == 1) {
            for (const char* sql : kFromVersion1)
                if (auto r = exec(sql); !r)
                    return r;
            if (auto r = foldVersion1Counters(); !r)
                return r;
        }
        for (const char* sql : kSchema)
            if (auto r = exec(sql); !r)
                return r;
        // Deleting before inserting keeps exactly one version row however many there were.
        if (auto r = exec("DELETE FROM kfp_schema"); !r)
            return r;
        Statement insert(m_db, "INSERT INTO kfp_schema (version) VALUES (?1)");
        if (!insert.prepared())
            return error("writing the schema version");
        insert.bind(1, std::int64_t{kSchemaVersion});
        return insert.step() == SQLITE_DONE ? shell::Result{} : error("writing the schema version");
    }
    // Version 1 counted per project file name; this version counts per model and fixed digits.
    // Each new counter starts above every version 1 counter of its model and digits, so no
    // UID handed out before is handed out again. The old counters stay for products named
    // explicitly after their project.
    shell::Result foldVersion1Counters()
    {
        // Each version 1 counter is folded into its model/fixed key, keeping the highest: "m/p1/f"
        // at 50 and "m/p2/f" at 80 give "m/f" at 80; keys of another shape are skipped.
        std::map<std::string, std::int64_t> folded;
        {
            Statement select(m_db, "SELECT product, next_uid FROM kfp_uid_counter");
            if (!select.prepared())
                return error("reading the UID counters");
            for (int rc = select.step(); rc != SQLITE_DONE; rc = select.step()) {
                if (rc != SQLITE_ROW)
                    return error("reading the UID counters");
                if (const auto key = unnamedKeyOfVersion1(select.text(0))) {
                    // operator[] creates a missing entry as 0, so the first counter of a key
                    // always sets it.
                    std::int64_t& top = folded[*key];
                    top = std::max(top, select.integer(1));
                }
            }
        }
        // max() in the conflict clause keeps an existing counter that is already higher than the
        // folded one.
        Statement upsert(m_db, "INSERT INTO kfp_uid_counter (product, next_uid) VALUES (?1, ?2)"
                               " ON CONFLICT (product) DO UPDATE SET next_uid ="
                               " max(next_uid, excluded.next_uid)");
        if (!upsert.prepared())
            return error("writing the UID counters");
        for (const auto& [key, next] : folded) {
            upsert.reset();
            upsert.bind(1, key);
            upsert.bind(2, next);
            if (upsert.step() != SQLITE_DONE)
                return error("writing the UID counters");
        }
        return {};
    }

    sqlite3* m_db;
    std::string m_file;
    std::mutex m_mutex;
};

} // namespace

shell::Result openSqliteStore(const std::filesystem::path& file, OpenMode mode,
                              std::unique_ptr<Store>& store, int* previousVersion)
{
    // The out-parameter is emptied first, so every failure below leaves it empty.
    store.reset();
    std::error_code missing;
    // A store is made only on purpose: a mistyped or moved file would otherwise start a new
    // store whose counters begin again.
    if (mode == OpenMode::Use && !std::filesystem::exists(file, missing))
        return shell::Result::failure("production store sqlite:" + file.string() +
                                      " does not exist: create it with kfp-cli production init "
                                      "(or --create)");
    sqlite3* db = nullptr;
    // SQLITE_OPEN_CREATE is given only for Init; FULLMUTEX lets the connection be used from
    // several threads.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX |
                      (mode == OpenMode::Init ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a connection even when it fails, which carries the better
        // message and must still be closed; closing a null one does nothing.
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return shell::Result::failure("production store sqlite:" + file.string() +
                                      " cannot be opened: " + why);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // Named by its absolute path: the station's journal keeps records per store, so a run from
    // another folder, naming the file another way, still finds what an earlier run kept.
    std::error_code noPath;
    const std::filesystem::path absolute = std::filesystem::absolute(file, noPath);
    // When the absolute path cannot be formed, the path as given names the store.
    auto opened = std::make_unique<SqliteStore>(db, (noPath ? file : absolute).string());
    // On this failure and the next, opened's destructor closes the connection.
    if (auto r = opened->checkIntegrity(); !r)
        return r;
    int previous = 0;
    // Only createOrMigrate sets previous; for Use it stays 0.
    if (auto r = mode == OpenMode::Init ? opened->createOrMigrate(previous)
                                        : opened->checkTables();
        !r)
        return r;
    if (previousVersion != nullptr)
        *previousVersion = previous;
    // The store is handed over only once every check has passed.
    store = std::move(opened);
    return {};
}

} // namespace kfp::production
