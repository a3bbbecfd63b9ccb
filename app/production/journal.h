// The station's journal: the records a store could not take when a chip was finished (the
// server restarting, the network or the disk gone), kept in a SQLite file on the station and
// delivered when the store is back. A record is on disk (fsynced) before the run goes on, so a
// store outage, or a run killed while it lasts, loses no record and turns no good chip into a
// failure.
#pragma once

#include "app/production/store.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace kfp::production {

class Journal {
public:
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens the journal file, creating it (and its folder) when `create` is set; a missing file
    // without `create` is an empty journal (`journal` left null, no failure).
    static shell::Result open(const std::filesystem::path& file, bool create,
                              std::unique_ptr<Journal>& journal);

    // Keeps the record for the store `store` (its description) until it is delivered.
    shell::Result keep(const std::string& store, const ChipRecord& record);
    // How many records wait for the store.
    shell::Result pending(const std::string& store, int& count);
    // Hands the records kept for the store to it, oldest first, each removed once the store
    // took it; stops at the first the store refuses. `delivered` and `left` count them.
    shell::Result deliver(Store& store, int& delivered, int& left);

    const std::filesystem::path& file() const { return m_file; }

private:
    Journal(sqlite3* db, std::filesystem::path file) : m_db(db), m_file(std::move(file)) {}

    sqlite3* m_db;
    std::filesystem::path m_file;
    std::mutex m_mutex;
};

// Where a station keeps its journal: production-journal.sqlite in the folder given.
std::filesystem::path journalFileIn(const std::filesystem::path& stateFolder);

} // namespace kfp::production
