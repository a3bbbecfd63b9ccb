/*
 * Keeps the chip records a store refused in a SQLite file, in one table whose rows carry the
 * store's description and an increasing id. open checks the file for damage, switches it to WAL
 * with full sync and creates the table and index. keep inserts one record, pending counts a
 * store's rows, and deliver hands them back oldest first, deleting each one the store takes. Every
 * method holds m_mutex, and deliver also holds SQLite's write lock for its whole run.
 */
#include "app/production/journal.h"

#include "app/production/sqlite_statement.h"

#include <sqlite3.h>

#include <vector>

namespace kfp::production {

namespace {

// Another process holding the write lock, for example during deliver, makes a call wait up to 30
// seconds before it fails as busy.
constexpr int kBusyTimeoutMs = 30000;

// The index on (store, id) serves both the per-store count and deliver's oldest-first scan.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS kfp_pending ("
    " id INTEGER PRIMARY KEY, store TEXT NOT NULL,"
    " time TEXT NOT NULL, station TEXT NOT NULL, programmer INTEGER NOT NULL,"
    " model TEXT NOT NULL, project TEXT NOT NULL, checksum TEXT NOT NULL,"
    " product TEXT NOT NULL, uid TEXT NOT NULL, status TEXT NOT NULL, cause TEXT NOT NULL,"
    " error TEXT NOT NULL, duration_ms INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS kfp_pending_store ON kfp_pending (store, id)",
};

using sqlite::Statement;

// sqlite3_errmsg reports the connection's latest error, so this must be called before another
// statement runs.
shell::Result failure(sqlite3* db, const std::filesystem::path& file, const std::string& what)
{
    return shell::Result::failure("the station's journal " + file.string() + ": " + what + ": " +
                                  sqlite3_errmsg(db));
}

// Result rows and error text are discarded here; callers build the message with failure().
bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

std::filesystem::path journalFileIn(const std::filesystem::path& stateFolder)
{
    return stateFolder / "production-journal.sqlite";
}

Journal::~Journal()
{
    sqlite3_close_v2(m_db);
}

shell::Result Journal::open(const std::filesystem::path& file, bool create,
                            std::unique_ptr<Journal>& journal)
{
    // Cleared first, so every failure leaves the caller with no journal.
    journal.reset();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        if (!create)
            return {};
        // The error code is set aside here; a folder that could not be made shows up when
        // sqlite3_open_v2 cannot create the file.
        std::filesystem::create_directories(file.parent_path(), error);
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle that holds the message; without one, only the
        // result code can be described.
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return shell::Result::failure("the station's journal " + file.string() +
                                      " cannot be opened: " + why);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // From here opened owns db, so each early return below closes the connection through ~Journal.
    std::unique_ptr<Journal> opened(new Journal(db, file));
    {
        Statement check(db, "PRAGMA quick_check");
        // quick_check returns the single row "ok" when it finds no damage; any other first row
        // means damage.
        if (!check.prepared() || check.step() != SQLITE_ROW || check.text(0) != "ok")
            return shell::Result::failure("the station's journal " + file.string() +
                                          " is damaged; its records must be recovered by hand");
    }
    // Every kept record is on the disk before keep() returns.
    if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=FULL"))
        return failure(db, file, "setting it up");
    for (const char* sql : kSchema)
        if (!exec(db, sql))
            return failure(db, file, "setting it up");
    journal = std::move(opened);
    return {};
}

shell::Result Journal::keep(const std::string& store, const ChipRecord& r)
{
    const std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO kfp_pending (store, time, station, programmer, model,"
                           " project, checksum, product, uid, status, cause, error, duration_ms)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!insert.prepared())
        return failure(m_db, m_file, "keeping a record");
    insert.bind(1, store);
    // Parameter 1 is the store, so the record's twelve fields fill ?2 to ?13.
    sqlite::bindRecord(insert, r, 2);
    if (insert.step() != SQLITE_DONE)
        return failure(m_db, m_file, "keeping a record");
    return {};
}

shell::Result Journal::pending(const std::string& store, int& count)
{
    const std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT count(*) FROM kfp_pending WHERE store = ?1");
    if (!select.prepared())
        return failure(m_db, m_file, "counting its records");
    select.bind(1, store);
    if (select.step() != SQLITE_ROW)
        return failure(m_db, m_file, "counting its records");
    // count(*) always yields one row, so a missing row is a real failure.
    count = static_cast<int>(select.integer(0));
    return {};
}

shell::Result Journal::deliver(Store& store, int& delivered, int& left)
{
    // Zeroed first, so a failure before the loop reports nothing delivered and nothing left.
    delivered = 0;
    left = 0;
    const std::lock_guard lock(m_mutex);
    // The journal's write lock is held while delivering, so that two processes of this station
    // never hand the same record over twice.
    if (!exec(m_db, "BEGIN IMMEDIATE"))
        return failure(m_db, m_file, "delivering");
    struct Kept {
        std::int64_t id;
        ChipRecord record;
    };
    std::vector<Kept> kept;
    {
        Statement select(m_db,
                         "SELECT id, time, station, programmer, model, project, checksum, product,"
                         " uid, status, cause, error, duration_ms FROM kfp_pending"
                         " WHERE store = ?1 ORDER BY id");
        if (!select.prepared()) {
            exec(m_db, "ROLLBACK");
            return failure(m_db, m_file, "reading its records");
        }
        select.bind(1, store.description());
        // Every row is read before anything is delivered, and the select is finalized before the
        // deletes run.
        for (int rc = select.step(); rc == SQLITE_ROW; rc = select.step()) {
            Kept k;
            k.id = select.integer(0);
            k.record = sqlite::recordAt(select, 1);
            kept.push_back(std::move(k));
        }
    }
    shell::Result outcome;
    // One prepared delete is reused; reset() before each bind lets it run again.
    Statement remove(m_db, "DELETE FROM kfp_pending WHERE id = ?1");
    for (const Kept& k : kept) {
        outcome = store.record(k.record);
        // A refusal stops the loop, but the deletes already made are still committed below, so
        // records the store took are not handed over again.
        if (!outcome)
            break;
        remove.reset();
        remove.bind(1, k.id);
        if (!remove.prepared() || remove.step() != SQLITE_DONE) {
            outcome = failure(m_db, m_file, "removing a delivered record");
            break;
        }
        ++delivered;
    }
    if (!exec(m_db, "COMMIT")) {
        const shell::Result failed = failure(m_db, m_file, "delivering");
        exec(m_db, "ROLLBACK");
        delivered = 0;
        // A failed commit rolls the deletes back, so every kept row is counted as left.
        left = static_cast<int>(kept.size());
        return failed;
    }
    // For example, with five kept and the third refused, delivered is 2, left is 3, and the
    // store's failure is returned.
    left = static_cast<int>(kept.size()) - delivered;
    return outcome;
}

} // namespace kfp::production
