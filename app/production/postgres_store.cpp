// The PostgreSQL store: one server that several stations share. UIDs are taken in a transaction
// that locks the product's counter row (SELECT ... FOR UPDATE): a second station waits until the
// first has committed, and then continues from the advanced value. Every statement is sent with
// its values as parameters.
//
// A station never waits silently: when the server's settings leave them unset, lock_timeout and
// statement_timeout are set on every connection, and a time-out fails with a text that names
// what was waited for. A connection the server dropped (a restart) is opened again before the
// next statement. Tables are created or changed only by `production init`; a station needs only
// to read and write rows.
#include "app/production/schema.h"
#include "app/production/store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kfp::production {

namespace {

// Serialises `production init` runs that start at the same time.
constexpr const char* kSchemaLockKey = "7466113201";

// Used when neither the connection string nor the server's or role's settings give one.
constexpr const char* kLockTimeout = "10s";
// The same fallback for statement_timeout. configureSession applies either one only when
// current_setting reports "0", the value PostgreSQL shows for a time-out that is switched off.
constexpr const char* kStatementTimeout = "30s";

// The current schema, run in this order by migrate inside init's transaction. Each statement uses
// IF NOT EXISTS, so running it over existing tables changes nothing. The unique index is partial:
// records with an empty uid may repeat, while a non-empty uid can appear only once per product.
// writeRecord relies on this when it looks a UID up.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS kfp_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS kfp_uid_counter ("
    " product TEXT PRIMARY KEY,"
    " next_uid BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS kfp_chip_record ("
    " id BIGSERIAL PRIMARY KEY,"
    " time TEXT NOT NULL, station TEXT NOT NULL, programmer INTEGER NOT NULL,"
    " model TEXT NOT NULL, project TEXT NOT NULL, checksum TEXT NOT NULL,"
    " product TEXT NOT NULL, uid TEXT NOT NULL, status TEXT NOT NULL,"
    " cause TEXT NOT NULL DEFAULT '', error TEXT NOT NULL, duration_ms BIGINT NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS kfp_chip_record_uid ON kfp_chip_record (product, uid)"
    " WHERE uid <> ''",
    "CREATE INDEX IF NOT EXISTS kfp_chip_record_time ON kfp_chip_record (time)",
};

// Version 1 called the status column "result" and had no cause.
const char* const kFromVersion1[] = {
    "ALTER TABLE kfp_chip_record RENAME COLUMN result TO status",
    "ALTER TABLE kfp_chip_record ADD COLUMN cause TEXT NOT NULL DEFAULT ''",
};

// The column order that recordValues, recordAt and every INSERT or SELECT of records share. The
// indexes 0 to 11 in recordAt and the $1 to $12 placeholders follow it, so a column added here
// must be added in all of them at the same position.
constexpr const char* kRecordColumns = "time, station, programmer, model, project, checksum,"
                                       " product, uid, status, cause, error, duration_ms";

// A query result, cleared when it goes out of scope.
class QueryResult {
public:
    // Takes ownership of the result, and the destructor clears it, so the pointer from get() must
    // not be used after this object is gone.
    explicit QueryResult(PGresult* result) : m_result(result) {}
    ~QueryResult() { PQclear(m_result); }
    // Copying is forbidden so that each PGresult is cleared exactly once.
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;
    PGresult* get() const { return m_result; }
    // Success is a command without rows or a query with rows; every other status counts as a
    // failure.
    bool ok() const
    {
        const ExecStatusType status = PQresultStatus(m_result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int rows() const { return PQntuples(m_result); }
    bool isNull(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }
    // A SQL NULL reads as an empty string, the same as an empty text. Callers that must tell them
    // apart call isNull first, as the max(uid) lookups do.
    std::string text(int row, int column) const
    {
        return PQgetisnull(m_result, row, column) ? std::string()
                                                  : std::string(PQgetvalue(m_result, row, column));
    }
    // The SQLSTATE code of a failed result, or an empty string when there is no result or no code.
    // failure() and checkTables compare it with fixed codes such as 42P01 (undefined table).
    std::string state() const
    {
        const char* code = m_result != nullptr ? PQresultErrorField(m_result, PG_DIAG_SQLSTATE)
                                               : nullptr;
        return code != nullptr ? code : "";
    }

private:
    PGresult* m_result;
};

// Turns a libpq message into one line. Trailing newlines and spaces are cut, then each inner
// newline becomes a space. For example, "could not connect\nis the server running?\n" becomes
// "could not connect is the server running?".
std::string oneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// Builds a ChipRecord from row i of a result whose columns are in kRecordColumns order. Numbers
// are parsed without checks: atoi and strtoll give 0 for text they cannot read. The status text
// sets two flags: "reserved" sets reserved, "ok" sets ok, and any other status leaves both false.
ChipRecord recordAt(const QueryResult& rows, int i)
{
    ChipRecord r;
    r.time = rows.text(i, 0);
    r.station = rows.text(i, 1);
    r.programmer = std::atoi(rows.text(i, 2).c_str());
    r.model = rows.text(i, 3);
    r.project = rows.text(i, 4);
    r.checksum = rows.text(i, 5);
    r.product = rows.text(i, 6);
    r.uid = rows.text(i, 7);
    const std::string status = rows.text(i, 8);
    r.reserved = status == "reserved";
    r.ok = status == "ok";
    r.cause = rows.text(i, 9);
    r.error = rows.text(i, 10);
    r.durationMs = std::strtoll(rows.text(i, 11).c_str(), nullptr, 10);
    return r;
}

// The twelve values of a record as parameter texts, in kRecordColumns order, the same order that
// recordAt reads back.
std::vector<std::string> recordValues(const ChipRecord& r)
{
    return {r.time,    r.station, std::to_string(r.programmer), r.model,
            r.project, r.checksum, r.product,                   r.uid,
            r.status(), r.cause,  r.error,                      std::to_string(r.durationMs)};
}

// A Store over one libpq connection, which it owns and closes in the destructor. Each public
// operation holds m_mutex for its whole run. Statements of two callers therefore never interleave
// on the connection, and no caller runs statements inside a transaction that another caller began.
class PostgresStore : public Store {
public:
    PostgresStore(PGconn* connection, std::string description)
        : m_connection(connection), m_description(std::move(description))
    {
    }
    ~PostgresStore() override { PQfinish(m_connection); }

    // Sets the time-outs this connection works with: the ones the connection string, the role
    // or the server give, else ours.
    shell::Result configureSession()
    {
        // current_setting returns the value in effect after the connection string's options, the
        // role and database settings and the server's configuration. Only a "0" is replaced, with
        // a SET that lasts for the rest of the session.
        QueryResult current(query("SELECT current_setting('lock_timeout'),"
                                  " current_setting('statement_timeout')",
                                  {}));
        if (!current.ok() || current.rows() != 1)
            return error("reading the time-outs", current.get());
        // The texts are kept as the server shows them, for example "10s", so that failure() can
        // quote them in time-out messages.
        m_lockTimeout = current.text(0, 0);
        m_statementTimeout = current.text(0, 1);
        if (m_lockTimeout == "0") {
            if (auto r = command(std::string("SET lock_timeout = '") + kLockTimeout + "'", {});
                !r)
                return r;
            m_lockTimeout = kLockTimeout;
        }
        if (m_statementTimeout == "0") {
            if (auto r = command(
                    std::string("SET statement_timeout = '") + kStatementTimeout + "'", {});
                !r)
                return r;
            m_statementTimeout = kStatementTimeout;
        }
        return {};
    }

    // The check a station makes when it opens the store. A missing kfp_schema table (42P01) and an
    // empty one both mean init was never run. A version that is present is judged by checkVersion.
    shell::Result checkTables()
    {
        const std::lock_guard lock(m_mutex);
        QueryResult version(query("SELECT version FROM kfp_schema", {}));
        if (!version.ok()) {
            if (version.state() == "42P01")
                return shell::Result::failure(missingTablesText(m_description));
            return error("reading the schema version", version.get());
        }
        if (version.rows() == 0)
            return shell::Result::failure(missingTablesText(m_description));
        return checkVersion(m_description, std::atoi(version.text(0, 0).c_str()));
    }

    // The whole migration runs in one transaction. If any step fails, the ROLLBACK leaves the
    // tables as they were before.
    shell::Result createOrMigrate(int& previous)
    {
        const std::lock_guard lock(m_mutex);
        if (auto r = command("BEGIN", {}); !r)
            return r;
        shell::Result outcome = migrate(previous);
        if (!outcome)
            return rollback(outcome);
        return command("COMMIT", {});
    }

    shell::Result reserveUids(const ProductKey& product, std::uint64_t projectMark,
                              const Reservation& reservation, UidGrant& grant) override
    {
        // Each programmer slot gets one UID, so a grant of count UIDs covers next up to next +
        // count - 1.
        const auto count = static_cast<std::uint64_t>(reservation.programmers.size());
        if (count == 0)
            return shell::Result::failure("nothing to take");
        const std::lock_guard lock(m_mutex);
        // Nothing was sent yet: a connection the server dropped since the last statement is
        // opened again, and the transaction begins on the new one.
        if (auto r = reconnectIfLost(); !r)
            return r;
        // If BEGIN fails because the connection broke after the check, the connection is opened
        // once more and BEGIN is sent again. A BEGIN that failed on a live connection is returned
        // as it is.
        if (auto r = command("BEGIN", {}); !r) {
            if (PQstatus(m_connection) != CONNECTION_BAD)
                return r;
            if (auto again = reconnectIfLost(); !again)
                return again;
            if (auto again = command("BEGIN", {}); !again)
                return again;
        }
        const std::string key = product.text();
        // Stays empty when the counter row did not exist before this transaction, so the notice is
        // given no stored counter.
        std::optional<std::uint64_t> counter;
        {
            // The row is made if this is the product's first UID, so that there is a row to
            // lock; a station that makes it at the same time waits here for the other's commit.
            QueryResult made(query("INSERT INTO kfp_uid_counter (product, next_uid) VALUES ($1, 0)"
                                   " ON CONFLICT (product) DO NOTHING",
                                   {key}));
            if (!made.ok())
                return rollback(failure("taking UIDs", made));
            // FOR UPDATE holds the row until COMMIT or ROLLBACK. A second station running the same
            // SELECT waits here, for at most lock_timeout, after which it fails with 55P03 and the
            // product is named. Otherwise it reads the next_uid this transaction wrote.
            QueryResult row(query("SELECT next_uid FROM kfp_uid_counter WHERE product = $1"
                                  " FOR UPDATE",
                                  {key}));
            if (!row.ok() || row.rows() != 1)
                return rollback(failure("taking UIDs", row, key));
            // strtoull gives 0 for a value it cannot read.
            const std::uint64_t value = std::strtoull(row.text(0, 0).c_str(), nullptr, 10);
            // A row this transaction just made holds 0 and counts as none.
            if (std::string_view(PQcmdTuples(made.get())) != "1")
                counter = value;
        }
        // One past the highest UID already recorded for this product, so that a counter row that
        // was lost or set back cannot hand out a UID a record already holds. A max(uid) text that
        // uidCounterOf does not accept counts as none.
        std::uint64_t afterRecorded = 0;
        {
            QueryResult highest(query("SELECT max(uid) FROM kfp_chip_record"
                                      " WHERE product = $1 AND uid <> ''",
                                      {key}));
            if (!highest.ok() || highest.rows() != 1)
                return rollback(failure("reading the recorded UIDs", highest));
            if (!highest.isNull(0, 0))
                if (const auto recorded = uidCounterOf(highest.text(0, 0)))
                    afterRecorded = *recorded + 1;
        }
        // The next UID is the highest of the three sources. For example, counter 120, project mark
        // 100 and highest recorded counter 130 give next 131, and the counter is then advanced to
        // 131 + count.
        const std::uint64_t next = std::max({counter.value_or(0), projectMark, afterRecorded});
        // Keeps the last UID handed out, next + count - 1, below kUidCounterLimit. For example,
        // next 131 and count 4 give 135, which must not exceed the limit. The message shows the
        // first eight characters of next's text.
        if (next + count > kUidCounterLimit)
            return rollback(shell::Result::failure(
                "the UID counter of " + key + " is used up (next " +
                uidText(next, "").substr(0, 8) + ", " + std::to_string(count) + " wanted)"));
        // Written before the records so that the advanced value commits together with them. A
        // later failure's rollback restores the old value as well.
        if (auto r = command("UPDATE kfp_uid_counter SET next_uid = $2 WHERE product = $1",
                             {key, std::to_string(next + count)}, "advancing the UID counter");
            !r)
            return rollback(r);
        // All reservations in one statement.
        std::string sql = std::string("INSERT INTO kfp_chip_record (") + kRecordColumns +
                          ") VALUES ";
        // One INSERT holds one parenthesised group per slot, and the placeholders number on across
        // groups. For example, two slots give ($1, ..., $12), ($13, ..., $24), and values holds
        // the 24 texts in the same order.
        std::vector<std::string> values;
        // One record serves as the template for every slot: only programmer and uid change per
        // slot. Status, cause, error and durationMs keep what a default ChipRecord holds, except
        // that reserved is set.
        ChipRecord r;
        r.time = reservation.time;
        r.station = reservation.station;
        r.model = reservation.model;
        r.project = reservation.project;
        r.checksum = reservation.checksum;
        r.product = key;
        r.reserved = true;
        for (std::uint64_t i = 0; i < count; ++i) {
            r.programmer = reservation.programmers[static_cast<std::size_t>(i)];
            // Slot i gets UID next + i, so the order of reservation.programmers is the order of
            // the UIDs.
            r.uid = uidText(next + i, product.uidFixed);
            const std::vector<std::string> row = recordValues(r);
            sql += i == 0 ? "(" : ", (";
            for (std::size_t c = 0; c < row.size(); ++c)
                sql += (c == 0 ? "$" : ", $") + std::to_string(values.size() + c + 1);
            sql += ")";
            values.insert(values.end(), row.begin(), row.end());
        }
        if (auto failed = command(sql.c_str(), values, "reserving the UIDs"); !failed)
            return rollback(failed);
        // A failed COMMIT is still followed by a ROLLBACK before the failure is returned, and
        // grant is left untouched.
        if (auto failed = command("COMMIT", {}); !failed)
            return rollback(failed);
        // grant is filled only after the commit, so a caller never sees UIDs that were not stored.
        grant.first = next;
        grant.notice = reservationNotice(product, counter, projectMark, afterRecorded);
        return {};
    }

    // Only reads; nothing is locked or changed. It gives the start that reserveUids would take
    // when no project mark is higher. Both sources come in one statement as two scalar subqueries,
    // so a missing counter row or a product without records gives NULL rather than no row.
    shell::Result peekUid(const ProductKey& product, std::optional<std::uint64_t>& next) override
    {
        const std::lock_guard lock(m_mutex);
        if (auto r = reconnectIfLost(); !r)
            return r;
        QueryResult row(query("SELECT (SELECT next_uid FROM kfp_uid_counter WHERE product = $1),"
                              " (SELECT max(uid) FROM kfp_chip_record"
                              " WHERE product = $1 AND uid <> '')",
                              {product.text()}));
        if (!row.ok() || row.rows() != 1)
            return failure("reading the UID counter", row);
        // next stays empty only when both sources are missing. For example, counter 120 and
        // highest recorded counter 130 give 131.
        next.reset();
        std::uint64_t value = 0;
        bool any = false;
        if (!row.isNull(0, 0)) {
            value = std::strtoull(row.text(0, 0).c_str(), nullptr, 10);
            any = true;
        }
        if (!row.isNull(0, 1))
            if (const auto recorded = uidCounterOf(row.text(0, 1))) {
                value = std::max(value, *recorded + 1);
                any = true;
            }
        if (any)
            next = value;
        return {};
    }

    // The write is retried only when the connection itself is broken. A failure on a live
    // connection is returned as it is. If reconnecting fails, the failure of the first write is
    // returned, not the reconnect's.
    shell::Result record(const ChipRecord& r) override
    {
        const std::lock_guard lock(m_mutex);
        // Writing a record again is harmless (a completed record is left as it is), so a
        // connection lost on the way is opened again and the record sent once more.
        shell::Result written = writeRecord(r);
        if (!written && PQstatus(m_connection) == CONNECTION_BAD) {
            if (auto again = reconnectIfLost(); !again)
                return written;
            written = writeRecord(r);
        }
        return written;
    }

    // since is compared as text with the stored time. Rows are ordered by time, then by id. out is
    // cleared only after the query succeeded, so on a failure it keeps what it held.
    shell::Result records(const std::string& since, std::vector<ChipRecord>& out) override
    {
        const std::lock_guard lock(m_mutex);
        if (auto r = reconnectIfLost(); !r)
            return r;
        QueryResult rows(query((std::string("SELECT ") + kRecordColumns +
                                " FROM kfp_chip_record WHERE time >= $1 ORDER BY time, id")
                                   .c_str(),
                               {since}));
        if (!rows.ok())
            return failure("reading the records", rows);
        out.clear();
        for (int i = 0; i < rows.rows(); ++i)
            out.push_back(recordAt(rows, i));
        return {};
    }

    std::string description() const override { return m_description; }

private:
    // A record with a UID first completes its reservation: only a row still reserved for the same
    // product, UID, station and programmer is updated. If no row matched, the row with that UID is
    // looked up. The same status, station and programmer mean this record is already written, as
    // after a resend. Anything else is a conflict, reported with what is stored. With no such row,
    // or with an empty UID, a new row is inserted.
    shell::Result writeRecord(const ChipRecord& r)
    {
        if (auto ready = reconnectIfLost(); !ready)
            return ready;
        if (!r.uid.empty()) {
            QueryResult completed(
                query("UPDATE kfp_chip_record SET status = $1, cause = $2, error = $3,"
                      " duration_ms = $4, checksum = $5 WHERE product = $6 AND uid = $7"
                      " AND status = 'reserved' AND station = $8 AND programmer = $9",
                      {r.status(), r.cause, r.error, std::to_string(r.durationMs), r.checksum,
                       r.product, r.uid, r.station, std::to_string(r.programmer)}));
            if (!completed.ok())
                return failure("writing the chip's record", completed);
            // PQcmdTuples gives the number of updated rows as text.
            if (std::string_view(PQcmdTuples(completed.get())) == "1")
                return {};
            QueryResult found(query("SELECT status, station, programmer FROM kfp_chip_record"
                                    " WHERE product = $1 AND uid = $2",
                                    {r.product, r.uid}));
            if (!found.ok())
                return failure("writing the chip's record", found);
            if (found.rows() == 1) {
                if (found.text(0, 0) == r.status() && found.text(0, 1) == r.station &&
                    found.text(0, 2) == std::to_string(r.programmer))
                    return {};
                return shell::Result::failure("production store " + m_description + ": UID " +
                                              r.uid + " of " + r.product +
                                              " is already recorded (" + found.text(0, 0) +
                                              ", station " + found.text(0, 1) + ", programmer " +
                                              found.text(0, 2) + ")");
            }
        }
        return command((std::string("INSERT INTO kfp_chip_record (") + kRecordColumns +
                        ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)")
                           .c_str(),
                       recordValues(r), "writing the chip's record");
    }
    // Opens the connection again when the server dropped it; nothing to do when it is up.
    shell::Result reconnectIfLost()
    {
        if (PQstatus(m_connection) != CONNECTION_BAD)
            return {};
        // PQreset closes the connection and opens it again with the same parameters, waiting until
        // it succeeds or fails.
        PQreset(m_connection);
        if (PQstatus(m_connection) != CONNECTION_OK)
            return shell::Result::failure(
                "production store " + m_description + " cannot be reached: " +
                oneLine(PQerrorMessage(m_connection)));
        // A new session has lost the SET time-outs, so they are read and set again.
        return configureSession();
    }
    // Sends the statement with text parameters and asks for text results, without parameter types,
    // so the server infers each type from its use. The c_str pointers stay valid because values
    // outlives the call.
    PGresult* query(const char* sql, const std::vector<std::string>& values)
    {
        std::vector<const char*> params;
        params.reserve(values.size());
        for (const std::string& v : values)
            params.push_back(v.c_str());
        return PQexecParams(m_connection, sql, static_cast<int>(params.size()), nullptr,
                            params.empty() ? nullptr : params.data(), nullptr, nullptr, 0);
    }
    PGresult* query(const std::string& sql, const std::vector<std::string>& values)
    {
        return query(sql.c_str(), values);
    }
    // Runs a statement whose rows are not needed. The failure text names `what`, or the SQL itself
    // when no `what` is given.
    shell::Result command(const std::string& sql, const std::vector<std::string>& values,
                          const char* what = nullptr)
    {
        QueryResult result(query(sql, values));
        return result.ok() ? shell::Result{}
                           : failure(what != nullptr ? what : sql.c_str(), result);
    }
    // The failure of a statement, saying what a time-out waited for and what a missing right
    // or table means. `product` names the counter row a lock time-out waited for.
    shell::Result failure(const std::string& what, const QueryResult& result,
                          const std::string& product = {}) const
    {
        const std::string state = result.state();
        std::string hint;
        // The codes are lock_not_available (55P03), query_canceled, which statement_timeout raises
        // (57014), insufficient_privilege (42501), and undefined table or column (42P01, 42703).
        if (state == "55P03")
            hint = product.empty()
                       ? "another connection holds a lock this station needs (lock_timeout " +
                             m_lockTimeout + " passed)"
                       : "another connection holds the UID counter row of " + product +
                             " in kfp_uid_counter (lock_timeout " + m_lockTimeout + " passed)";
        else if (state == "57014")
            hint = "the server did not finish the statement within statement_timeout " +
                   m_statementTimeout;
        else if (state == "42501")
            hint = "the station's role lacks a right: it needs SELECT, INSERT and UPDATE on "
                   "kfp_schema, kfp_uid_counter and kfp_chip_record and USAGE on "
                   "kfp_chip_record_id_seq";
        else if (state == "42P01" || state == "42703")
            hint = "the tables are not this program's: run kfp-cli production init";
        shell::Result failed = error(what, result.get());
        if (!hint.empty())
            failed.error += " (" + hint + ")";
        return failed;
    }
    // Uses the result's own message. It falls back to the connection's message when there is no
    // result or the result carries none, as after a lost connection.
    shell::Result error(const std::string& what, PGresult* result) const
    {
        const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
        std::string why =
            message != nullptr && *message != '\0' ? message : PQerrorMessage(m_connection);
        return shell::Result::failure("production store " + m_description + ": " + what + ": " +
                                      oneLine(why));
    }
    // The outcome of the ROLLBACK is ignored, so the first failure is the one reported.
    shell::Result rollback(shell::Result failure)
    {
        (void)command("ROLLBACK", {});
        return failure;
    }
    // Runs inside createOrMigrate's transaction. The advisory lock is held until that transaction
    // ends, so a second init waits here and then finds the version the first one wrote. SET LOCAL
    // likewise ends with the transaction.
    shell::Result migrate(int& previous)
    {
        if (auto r = command("SELECT pg_advisory_xact_lock($1::bigint)", {kSchemaLockKey}); !r)
            return r;
        // "already exists, skipping" notices are expected when the tables are there.
        if (auto r = command("SET LOCAL client_min_messages = warning", {}); !r)
            return r;
        previous = 0;
        // to_regclass gives NULL instead of an error for a missing table, so a fresh database
        // reads as version 0 without aborting the transaction.
        QueryResult exists(query("SELECT to_regclass('kfp_schema') IS NOT NULL", {}));
        if (!exists.ok() || exists.rows() != 1)
            return error("reading the schema version", exists.get());
        if (exists.text(0, 0) == "t") {
            QueryResult version(query("SELECT version FROM kfp_schema", {}));
            if (!version.ok())
                return error("reading the schema version", version.get());
            if (version.rows() > 0)
                previous = std::atoi(version.text(0, 0).c_str());
        }
        if (previous > kSchemaVersion)
            return shell::Result::failure(newerTablesText(m_description, previous));
        if (previous == kSchemaVersion)
            return {};
        // Version 1 is renamed and extended first. kSchema then runs for any older version: on an
        // empty database it creates everything, and on version 1 it creates only what is missing.
        if (previous == 1) {
            for (const char* sql : kFromVersion1)
                if (auto r = command(sql, {}); !r)
                    return r;
            if (auto r = foldVersion1Counters(); !r)
                return r;
        }
        for (const char* sql : kSchema)
            if (auto r = command(sql, {}); !r)
                return r;
        // The version table holds one row: it is emptied and written anew.
        if (auto r = command("DELETE FROM kfp_schema", {}); !r)
            return r;
        return command("INSERT INTO kfp_schema (version) VALUES ($1)",
                       {std::to_string(kSchemaVersion)}, "writing the schema version");
    }
    // Version 1 counted per project file name; this version counts per model and fixed digits.
    // Each new counter starts above every version 1 counter of its model and digits; the old
    // counters stay for products named explicitly after their project.
    shell::Result foldVersion1Counters()
    {
        // For each old counter row whose product name unnamedKeyOfVersion1 maps to a new key, the
        // highest next_uid per new key is kept. For example, two projects of one model at 40 and
        // 75 give 75. The upsert then never lowers a counter already stored under that key.
        QueryResult rows(query("SELECT product, next_uid FROM kfp_uid_counter", {}));
        if (!rows.ok())
            return error("reading the UID counters", rows.get());
        std::map<std::string, std::uint64_t> folded;
        for (int i = 0; i < rows.rows(); ++i)
            if (const auto key = unnamedKeyOfVersion1(rows.text(i, 0))) {
                std::uint64_t& top = folded[*key];
                top = std::max<std::uint64_t>(top, std::strtoull(rows.text(i, 1).c_str(), nullptr, 10));
            }
        for (const auto& [key, next] : folded)
            if (auto r = command("INSERT INTO kfp_uid_counter (product, next_uid) VALUES ($1, $2)"
                                 " ON CONFLICT (product) DO UPDATE SET next_uid ="
                                 " greatest(kfp_uid_counter.next_uid, excluded.next_uid)",
                                 {key, std::to_string(next)}, "writing the UID counters");
                !r)
                return r;
        return {};
    }

    PGconn* m_connection;
    std::string m_description;
    // The time-out texts in effect, set by configureSession and quoted in failure texts.
    std::string m_lockTimeout;
    std::string m_statementTimeout;
    // Held by every public operation except description(), for the whole of that operation.
    std::mutex m_mutex;
};

} // namespace

// Opens, configures and checks a store. store is set only when every step passed, so after a
// failure it stays empty. In Init mode the tables are created or migrated and previousVersion gets
// the version found before. Otherwise the tables are only checked and previousVersion gets 0.
shell::Result openPostgresStore(const std::string& connection, OpenMode mode,
                                std::unique_ptr<Store>& store, int* previousVersion)
{
    store.reset();
    // The redacted location is the store's name in every message.
    const std::string description = redactedLocation(connection);
    // A server that does not answer is given up on after a while rather than waited for; a
    // connect_timeout in the connection string wins, as the later value.
    const char* const keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* const values[] = {"10", "kfp-cli", connection.c_str(), nullptr};
    // With expand_dbname set to 1, the dbname value may be a whole connection string or URI, whose
    // keywords override the earlier ones.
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
    // From here the PostgresStore owns conn, so an early return destroys it and closes the
    // connection.
    auto opened = std::make_unique<PostgresStore>(conn, description);
    if (auto r = opened->configureSession(); !r)
        return r;
    int previous = 0;
    if (auto r = mode == OpenMode::Init ? opened->createOrMigrate(previous)
                                        : opened->checkTables();
        !r)
        return r;
    if (previousVersion != nullptr)
        *previousVersion = previous;
    store = std::move(opened);
    return {};
}

} // namespace kfp::production
