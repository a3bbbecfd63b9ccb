// The PostgreSQL store: one server that several stations share. UIDs are taken by one
// INSERT ... ON CONFLICT DO UPDATE ... RETURNING on the product's counter row inside a
// transaction: the row lock makes a second station wait until the first has committed, and it
// then continues from the advanced value. Every statement is sent with its values as parameters.
#include "app/production/store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <mutex>

namespace kfp::production {

namespace {

// Serialises the creation of the tables between stations that start at the same time.
constexpr const char* kSchemaLockKey = "7466113201";

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS kfp_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS kfp_uid_counter ("
    " product TEXT PRIMARY KEY,"
    " next_uid BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS kfp_chip_record ("
    " id BIGSERIAL PRIMARY KEY,"
    " time TEXT NOT NULL, station TEXT NOT NULL, programmer INTEGER NOT NULL,"
    " model TEXT NOT NULL, project TEXT NOT NULL, checksum TEXT NOT NULL,"
    " product TEXT NOT NULL, uid TEXT NOT NULL, result TEXT NOT NULL, error TEXT NOT NULL,"
    " duration_ms BIGINT NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS kfp_chip_record_uid ON kfp_chip_record (product, uid)"
    " WHERE uid <> ''",
    "CREATE INDEX IF NOT EXISTS kfp_chip_record_time ON kfp_chip_record (time)",
};

// A query result, cleared when it goes out of scope.
class QueryResult {
public:
    explicit QueryResult(PGresult* result) : m_result(result) {}
    ~QueryResult() { PQclear(m_result); }
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;
    PGresult* get() const { return m_result; }
    bool ok() const
    {
        const ExecStatusType status = PQresultStatus(m_result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int rows() const { return PQntuples(m_result); }
    std::string text(int row, int column) const
    {
        return PQgetisnull(m_result, row, column) ? std::string()
                                                  : std::string(PQgetvalue(m_result, row, column));
    }

private:
    PGresult* m_result;
};

// libpq's messages never repeat the connection's password (the texts that quote a connection
// string, its parse errors, cannot arise: openStore refuses a malformed string before it gets
// here), so no message is searched for it; masking its every occurrence in a text would instead
// give a short password away.
std::string oneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

class PostgresStore : public Store {
public:
    PostgresStore(PGconn* connection, std::string description)
        : m_connection(connection), m_description(std::move(description))
    {
    }
    ~PostgresStore() override { PQfinish(m_connection); }

    shell::Result prepareSchema()
    {
        const std::lock_guard lock(m_mutex);
        if (auto r = command("BEGIN", {}); !r)
            return r;
        shell::Result outcome = createOrCheck();
        if (!outcome) {
            (void)command("ROLLBACK", {});
            return outcome;
        }
        return command("COMMIT", {});
    }

    shell::Result takeUids(const ProductKey& product, std::uint64_t start, int count,
                           std::uint64_t& first) override
    {
        if (count <= 0 || start >= kUidCounterLimit)
            return shell::Result::failure("nothing to take");
        const std::lock_guard lock(m_mutex);
        if (auto r = command("BEGIN", {}); !r)
            return r;
        // The counter row is created at the project's start value or advanced; either way the
        // row stays locked until COMMIT and the values before the new one are ours.
        QueryResult taken(
            query("INSERT INTO kfp_uid_counter AS c (product, next_uid)"
                  " VALUES ($1, $2::bigint + $3::bigint)"
                  " ON CONFLICT (product) DO UPDATE SET next_uid = c.next_uid + $3::bigint"
                  " RETURNING next_uid - $3::bigint",
                  {product.text(), std::to_string(start), std::to_string(count)}));
        if (!taken.ok() || taken.rows() != 1)
            return rollback(error("taking UIDs", taken.get()));
        const std::uint64_t next = std::strtoull(taken.text(0, 0).c_str(), nullptr, 10);
        if (next + static_cast<std::uint64_t>(count) > kUidCounterLimit)
            return rollback(shell::Result::failure("the UID counter of " + product.text() +
                                                   " is used up (next " + std::to_string(next) +
                                                   ", " + std::to_string(count) + " wanted)"));
        if (auto r = command("COMMIT", {}); !r)
            return rollback(r);
        first = next;
        return {};
    }

    shell::Result peekUid(const ProductKey& product, std::optional<std::uint64_t>& next) override
    {
        const std::lock_guard lock(m_mutex);
        QueryResult row(
            query("SELECT next_uid FROM kfp_uid_counter WHERE product = $1", {product.text()}));
        if (!row.ok())
            return error("reading the UID counter", row.get());
        next.reset();
        if (row.rows() == 1)
            next = std::strtoull(row.text(0, 0).c_str(), nullptr, 10);
        return {};
    }

    shell::Result record(const ChipRecord& r) override
    {
        const std::lock_guard lock(m_mutex);
        return command("INSERT INTO kfp_chip_record (time, station, programmer, model, project,"
                       " checksum, product, uid, result, error, duration_ms)"
                       " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                       {r.time, r.station, std::to_string(r.programmer), r.model, r.project,
                        r.checksum, r.product, r.uid, r.ok ? "ok" : "failed", r.error,
                        std::to_string(r.durationMs)},
                       "writing the chip's record");
    }

    shell::Result records(const std::string& since, std::vector<ChipRecord>& out) override
    {
        const std::lock_guard lock(m_mutex);
        QueryResult rows(query("SELECT time, station, programmer, model, project, checksum,"
                               " product, uid, result, error, duration_ms FROM kfp_chip_record"
                               " WHERE time >= $1 ORDER BY time, id",
                               {since}));
        if (!rows.ok())
            return error("reading the records", rows.get());
        out.clear();
        for (int i = 0; i < rows.rows(); ++i) {
            ChipRecord r;
            r.time = rows.text(i, 0);
            r.station = rows.text(i, 1);
            r.programmer = std::atoi(rows.text(i, 2).c_str());
            r.model = rows.text(i, 3);
            r.project = rows.text(i, 4);
            r.checksum = rows.text(i, 5);
            r.product = rows.text(i, 6);
            r.uid = rows.text(i, 7);
            r.ok = rows.text(i, 8) == "ok";
            r.error = rows.text(i, 9);
            r.durationMs = std::strtoll(rows.text(i, 10).c_str(), nullptr, 10);
            out.push_back(std::move(r));
        }
        return {};
    }

    std::string description() const override { return m_description; }

private:
    PGresult* query(const char* sql, const std::vector<std::string>& values)
    {
        std::vector<const char*> params;
        params.reserve(values.size());
        for (const std::string& v : values)
            params.push_back(v.c_str());
        return PQexecParams(m_connection, sql, static_cast<int>(params.size()), nullptr,
                            params.empty() ? nullptr : params.data(), nullptr, nullptr, 0);
    }
    shell::Result command(const char* sql, const std::vector<std::string>& values,
                          const char* what = nullptr)
    {
        QueryResult result(query(sql, values));
        return result.ok() ? shell::Result{} : error(what != nullptr ? what : sql, result.get());
    }
    shell::Result error(const std::string& what, PGresult* result) const
    {
        const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
        std::string why =
            message != nullptr && *message != '\0' ? message : PQerrorMessage(m_connection);
        return shell::Result::failure("production store " + m_description + ": " + what + ": " +
                                      oneLine(why));
    }
    shell::Result rollback(shell::Result failure)
    {
        (void)command("ROLLBACK", {});
        return failure;
    }
    shell::Result createOrCheck()
    {
        if (auto r = command("SELECT pg_advisory_xact_lock($1::bigint)", {kSchemaLockKey}); !r)
            return r;
        // "already exists, skipping" notices are expected on every start but the first.
        if (auto r = command("SET LOCAL client_min_messages = warning", {}); !r)
            return r;
        for (const char* sql : kSchema)
            if (auto r = command(sql, {}); !r)
                return r;
        QueryResult version(query("SELECT version FROM kfp_schema", {}));
        if (!version.ok())
            return error("reading the schema version", version.get());
        if (version.rows() > 0) {
            const int found = std::atoi(version.text(0, 0).c_str());
            if (found > kSchemaVersion)
                return shell::Result::failure("production store " + m_description +
                                              " has tables of version " + std::to_string(found) +
                                              ", newer than this program's " +
                                              std::to_string(kSchemaVersion));
            return {};
        }
        return command("INSERT INTO kfp_schema (version) VALUES ($1)",
                       {std::to_string(kSchemaVersion)}, "writing the schema version");
    }

    PGconn* m_connection;
    std::string m_description;
    std::mutex m_mutex;
};

} // namespace

shell::Result openPostgresStore(const std::string& connection, std::unique_ptr<Store>& store)
{
    store.reset();
    const std::string description = redactedLocation(connection);
    // A server that does not answer is given up on after a while rather than waited for; a
    // connect_timeout in the connection string wins, as the later value.
    const char* const keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* const values[] = {"10", "kfp-cli", connection.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (conn == nullptr)
        return shell::Result::failure("production store " + description +
                                      " cannot be reached: out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = oneLine(PQerrorMessage(conn));
        PQfinish(conn);
        return shell::Result::failure("production store " + description +
                                      " cannot be reached: " + why);
    }
    auto opened = std::make_unique<PostgresStore>(conn, description);
    if (auto r = opened->prepareSchema(); !r)
        return r;
    store = std::move(opened);
    return {};
}

} // namespace kfp::production
