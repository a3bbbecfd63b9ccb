// What the production tests share: the one PostgreSQL server of this test process (started on
// first use, stopped when the process ends) and a temporary folder per test.
#pragma once

#include <filesystem>
#include <string>

namespace kfp::production::testing {

// The connection string of the process's server; empty with `why` set when it cannot run here.
std::string sharedPostgres(std::string& why);

// A fresh database on the shared server for one test, so tests never see each other's rows;
// empty when the server cannot run.
std::string freshPostgresDatabase(const std::string& name, std::string& why);

// Stops the shared server (its data kept) and starts it again; false when it is not running.
bool haltSharedPostgres();
bool resumeSharedPostgres();

// Runs SQL on a connection string of the shared server; the error text, empty on success.
std::string runSql(const std::string& connection, const std::string& sql);

// A new empty folder for the running test, removed by the caller.
std::filesystem::path testFolder();

} // namespace kfp::production::testing
