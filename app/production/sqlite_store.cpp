// The SQLite store: one file on this machine, shared safely by several kfp-cli processes.
// WAL lets readers go on while one writer commits; the busy time-out makes a process wait for
// another's transaction instead of failing; UIDs are taken under BEGIN IMMEDIATE, which holds
// the database's write lock from the first statement, so two processes never read the same
// counter value.
#include "app/production/store.h"

#include <sqlite3.h>

#include <mutex>

namespace kfp::production {

namespace {

constexpr int kBusyTimeoutMs = 30000;

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS kfp_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS kfp_uid_counter ("
    " product TEXT PRIMARY KEY,"
    " next_uid INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS kfp_chip_record ("
    " id INTEGER PRIMARY KEY,"
    " time TEXT NOT NULL, station TEXT NOT NULL, programmer INTEGER NOT NULL,"
    " model TEXT NOT NULL, project TEXT NOT NULL, checksum TEXT NOT NULL,"
    " product TEXT NOT NULL, uid TEXT NOT NULL, result TEXT NOT NULL, error TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL)",
    // A UID of a product is recorded once: a second record of it would mean it was handed out
    // twice.
    "CREATE UNIQUE INDEX IF NOT EXISTS kfp_chip_record_uid ON kfp_chip_record (product, uid)"
    " WHERE uid <> ''",
    "CREATE INDEX IF NOT EXISTS kfp_chip_record_time ON kfp_chip_record (time)",
};

// A prepared statement, finalised when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return m_rc == SQLITE_OK && m_stmt != nullptr; }
    void bind(int index, const std::string& text)
    {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    int step() { return sqlite3_step(m_stmt); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const
    {
        const auto* bytes = sqlite3_column_text(m_stmt, column);
        return bytes != nullptr
                   ? std::string(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                   : std::string();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_ERROR;
};

class SqliteStore : public Store {
public:
    SqliteStore(sqlite3* db, std::string file) : m_db(db), m_file(std::move(file)) {}
    ~SqliteStore() override { sqlite3_close_v2(m_db); }

    shell::Result prepareSchema()
    {
        const std::lock_guard lock(m_mutex);
        if (auto r = exec("PRAGMA journal_mode=WAL"); !r)
            return r;
        // Every commit reaches the disk before the UID it gave out is used.
        if (auto r = exec("PRAGMA synchronous=FULL"); !r)
            return r;
        if (auto r = exec("BEGIN IMMEDIATE"); !r)
            return r;
        shell::Result outcome = createOrCheck();
        if (!outcome) {
            (void)exec("ROLLBACK");
            return outcome;
        }
        return exec("COMMIT");
    }

    shell::Result takeUids(const ProductKey& product, std::uint64_t start, int count,
                           std::uint64_t& first) override
    {
        if (count <= 0 || start >= kUidCounterLimit)
            return shell::Result::failure("nothing to take");
        const std::lock_guard lock(m_mutex);
        if (auto r = exec("BEGIN IMMEDIATE"); !r)
            return r;
        std::uint64_t next = start;
        {
            Statement select(m_db, "SELECT next_uid FROM kfp_uid_counter WHERE product = ?1");
            if (!select.prepared())
                return rollback(error("reading the UID counter"));
            select.bind(1, product.text());
            const int rc = select.step();
            if (rc == SQLITE_ROW)
                next = static_cast<std::uint64_t>(select.integer(0));
            else if (rc != SQLITE_DONE)
                return rollback(error("reading the UID counter"));
        }
        if (next + static_cast<std::uint64_t>(count) > kUidCounterLimit)
            return rollback(shell::Result::failure("the UID counter of " + product.text() +
                                                   " is used up (next " + std::to_string(next) +
                                                   ", " + std::to_string(count) + " wanted)"));
        {
            Statement upsert(m_db,
                             "INSERT INTO kfp_uid_counter (product, next_uid) VALUES (?1, ?2) "
                             "ON CONFLICT (product) DO UPDATE SET next_uid = excluded.next_uid");
            if (!upsert.prepared())
                return rollback(error("advancing the UID counter"));
            upsert.bind(1, product.text());
            upsert.bind(2, static_cast<std::int64_t>(next + static_cast<std::uint64_t>(count)));
            if (upsert.step() != SQLITE_DONE)
                return rollback(error("advancing the UID counter"));
        }
        if (auto r = exec("COMMIT"); !r)
            return rollback(r);
        first = next;
        return {};
    }

    shell::Result peekUid(const ProductKey& product, std::optional<std::uint64_t>& next) override
    {
        const std::lock_guard lock(m_mutex);
        Statement select(m_db, "SELECT next_uid FROM kfp_uid_counter WHERE product = ?1");
        if (!select.prepared())
            return error("reading the UID counter");
        select.bind(1, product.text());
        const int rc = select.step();
        next.reset();
        if (rc == SQLITE_ROW)
            next = static_cast<std::uint64_t>(select.integer(0));
        else if (rc != SQLITE_DONE)
            return error("reading the UID counter");
        return {};
    }

    shell::Result record(const ChipRecord& r) override
    {
        const std::lock_guard lock(m_mutex);
        Statement insert(m_db,
                         "INSERT INTO kfp_chip_record (time, station, programmer, model, project,"
                         " checksum, product, uid, result, error, duration_ms)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        if (!insert.prepared())
            return error("writing the chip's record");
        insert.bind(1, r.time);
        insert.bind(2, r.station);
        insert.bind(3, std::int64_t{r.programmer});
        insert.bind(4, r.model);
        insert.bind(5, r.project);
        insert.bind(6, r.checksum);
        insert.bind(7, r.product);
        insert.bind(8, r.uid);
        insert.bind(9, std::string(r.ok ? "ok" : "failed"));
        insert.bind(10, r.error);
        insert.bind(11, r.durationMs);
        if (insert.step() != SQLITE_DONE)
            return error("writing the chip's record");
        return {};
    }

    shell::Result records(const std::string& since, std::vector<ChipRecord>& out) override
    {
        const std::lock_guard lock(m_mutex);
        Statement select(m_db,
                         "SELECT time, station, programmer, model, project, checksum, product,"
                         " uid, result, error, duration_ms FROM kfp_chip_record"
                         " WHERE time >= ?1 ORDER BY time, id");
        if (!select.prepared())
            return error("reading the records");
        select.bind(1, since);
        out.clear();
        for (;;) {
            const int rc = select.step();
            if (rc == SQLITE_DONE)
                return {};
            if (rc != SQLITE_ROW)
                return error("reading the records");
            ChipRecord r;
            r.time = select.text(0);
            r.station = select.text(1);
            r.programmer = static_cast<int>(select.integer(2));
            r.model = select.text(3);
            r.project = select.text(4);
            r.checksum = select.text(5);
            r.product = select.text(6);
            r.uid = select.text(7);
            r.ok = select.text(8) == "ok";
            r.error = select.text(9);
            r.durationMs = select.integer(10);
            out.push_back(std::move(r));
        }
    }

    std::string description() const override { return "sqlite:" + m_file; }

private:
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
    shell::Result rollback(shell::Result failure)
    {
        (void)exec("ROLLBACK");
        return failure;
    }
    shell::Result createOrCheck()
    {
        for (const char* sql : kSchema)
            if (auto r = exec(sql); !r)
                return r;
        Statement select(m_db, "SELECT version FROM kfp_schema");
        if (!select.prepared())
            return error("reading the schema version");
        const int rc = select.step();
        if (rc == SQLITE_ROW) {
            const std::int64_t version = select.integer(0);
            if (version > kSchemaVersion)
                return shell::Result::failure("production store " + description() +
                                              " has tables of version " + std::to_string(version) +
                                              ", newer than this program's " +
                                              std::to_string(kSchemaVersion));
            return {};
        }
        if (rc != SQLITE_DONE)
            return error("reading the schema version");
        Statement insert(m_db, "INSERT INTO kfp_schema (version) VALUES (?1)");
        if (!insert.prepared())
            return error("writing the schema version");
        insert.bind(1, std::int64_t{kSchemaVersion});
        return insert.step() == SQLITE_DONE ? shell::Result{} : error("writing the schema version");
    }

    sqlite3* m_db;
    std::string m_file;
    std::mutex m_mutex;
};

} // namespace

shell::Result openSqliteStore(const std::filesystem::path& file, std::unique_ptr<Store>& store)
{
    store.reset();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return shell::Result::failure("production store sqlite:" + file.string() +
                                      " cannot be opened: " + why);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    auto opened = std::make_unique<SqliteStore>(db, file.string());
    if (auto r = opened->prepareSchema(); !r)
        return r;
    store = std::move(opened);
    return {};
}

} // namespace kfp::production
