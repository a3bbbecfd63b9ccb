// The outcome of one operation, as the exit code, the summary line and the --json object show it.
#pragma once

#include "app/cli/exit_codes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kfp::cli {

struct OperationReport {
    std::string operation;
    ExitCode code = ExitCode::Ok;
    std::string error; // empty on success
    std::optional<int> device;
    std::optional<std::string> model;
    std::optional<std::uint16_t> checksum;
    std::vector<std::pair<std::string, std::int64_t>> counts;
    // Further members of the JSON object, each already JSON.
    std::vector<std::pair<std::string, std::string>> extra;

    bool ok() const { return code == ExitCode::Ok; }
    void fail(ExitCode failure, std::string text)
    {
        code = failure;
        error = std::move(text);
    }
};

// The checksum word as the window shows it: four upper-case hex digits.
std::string checksumText(std::uint16_t word);

std::string reportJson(const OperationReport& report);

// With `json`, the report's object on one line of stdout; else, on failure, the error on stderr.
void printReport(const OperationReport& report, bool json);

// One line on stderr when the production store's location carries a PostgreSQL password
// (`fromCommandLine`: given with --production-db, where every user sees it in ps, else from
// KFP_PRODUCTION_DB): it belongs in PGPASSWORD, ~/.pgpass or a service file. The password is not
// shown.
void warnOfPasswordIn(const std::string& location, bool fromCommandLine);

// A one-line text without the log's time stamp and line ends, for error fields.
std::string plainText(std::string_view logText);

} // namespace kfp::cli
