// The SQLite pieces the store and the station's journal share: a prepared statement finalised
// when it goes out of scope, and a chip record's columns bound and read in one order.
#pragma once

#include "app/production/store.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace kfp::production::sqlite {

inline constexpr const char* kRecordColumns = "time, station, programmer, model, project, checksum,"
                                       " product, uid, status, cause, error, duration_ms";

// A prepared statement, finalised when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    Statement(sqlite3* db, const std::string& sql) : Statement(db, sql.c_str()) {}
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
    void reset() { sqlite3_reset(m_stmt); }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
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

// Binds a record's fields as ?first..?first+11 in kRecordColumns' order.
inline void bindRecord(Statement& s, const ChipRecord& r, int first = 1)
{
    s.bind(first + 0, r.time);
    s.bind(first + 1, r.station);
    s.bind(first + 2, std::int64_t{r.programmer});
    s.bind(first + 3, r.model);
    s.bind(first + 4, r.project);
    s.bind(first + 5, r.checksum);
    s.bind(first + 6, r.product);
    s.bind(first + 7, r.uid);
    s.bind(first + 8, r.status());
    s.bind(first + 9, r.cause);
    s.bind(first + 10, r.error);
    s.bind(first + 11, r.durationMs);
}

// The record in kRecordColumns' order from column `first` on.
inline ChipRecord recordAt(const Statement& s, int first = 0)
{
    ChipRecord r;
    r.time = s.text(first + 0);
    r.station = s.text(first + 1);
    r.programmer = static_cast<int>(s.integer(first + 2));
    r.model = s.text(first + 3);
    r.project = s.text(first + 4);
    r.checksum = s.text(first + 5);
    r.product = s.text(first + 6);
    r.uid = s.text(first + 7);
    const std::string status = s.text(first + 8);
    r.reserved = status == "reserved";
    r.ok = status == "ok";
    r.cause = s.text(first + 9);
    r.error = s.text(first + 10);
    r.durationMs = s.integer(first + 11);
    return r;
}

} // namespace kfp::production::sqlite
