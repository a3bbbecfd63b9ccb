// production: what the production store holds (report: yield, first-pass yield and failures by
// cause, as text, JSON, CSV or an HTML page) and the UID the next chip gets (uid next), read
// without taking anything.
#include "app/cli/commands.h"

#include "app/cli/json_writer.h"
#include "app/cli/production_log.h"
#include "app/cli/uid_reservation.h"
#include "app/production/line_report.h"
#include "app/shell/atomic_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace kfp::cli {

namespace {

// Characters a text takes on a terminal, counted as code points (UTF-8 continuation bytes do not
// advance the column).
std::size_t columns(const std::string& text)
{
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Prints rows under a header with every column as wide as its widest cell, two spaces apart; the
// last column is not padded (it holds free text such as a failure's reason). Cells are shown
// with their control characters escaped, so a stored text cannot start a line of its own.
void printTable(std::vector<std::vector<std::string>> rows)
{
    for (auto& row : rows)
        for (std::string& cell : row)
            cell = production::escapedForTerminal(cell);
    std::vector<std::size_t> width;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (width.size() <= i)
                width.push_back(0);
            width[i] = std::max(width[i], columns(row[i]));
        }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(width[i] - columns(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::cout << line << '\n';
    }
}

std::string recordJson(const production::ChipRecord& r)
{
    JsonObject o;
    o.add("time", r.time);
    o.add("station", r.station);
    o.add("programmer", r.programmer);
    o.add("model", r.model);
    o.add("project", r.project);
    o.add("checksum", r.checksum);
    o.add("product", r.product);
    o.add("uid", r.uid);
    o.add("result", r.status());
    o.add("cause", r.cause);
    o.add("error", r.error);
    o.add("durationMs", r.durationMs);
    return o.str();
}

std::string recordCsv(const production::ChipRecord& r)
{
    return csvField(r.time) + "," + csvField(r.station) + "," + std::to_string(r.programmer) + "," +
           csvField(r.model) + "," + csvField(r.project) + "," + csvField(r.checksum) + "," +
           csvField(r.uid) + "," + r.status() + "," + csvField(r.error) + "," +
           std::to_string(r.durationMs) + "," + csvField(r.cause) + "," + csvField(r.product);
}

std::string yieldJson(const production::YieldCount& g, std::string_view keyName)
{
    JsonObject o;
    if (!keyName.empty())
        o.add(keyName, g.key);
    o.add("chips", g.chips)
        .add("passed", g.passed)
        .add("firstPass", g.firstPass)
        .add("failedAttempts", g.failedAttempts)
        .add("unfinished", g.unfinished)
        .add("yield", g.yieldText())
        .add("firstPassYield", g.firstPassYieldText());
    return o.str();
}

std::string shareText(std::int64_t part, std::int64_t whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

// A --since or --until time as the records' times are compared with it: without its Z.
std::optional<std::string> reportTime(const std::optional<std::string>& given, const char* option,
                                      OperationReport& report)
{
    if (!given)
        return std::string();
    if (!production::validSinceText(*given)) {
        report.fail(ExitCode::Usage,
                    std::string(option) +
                        " needs a real UTC time YYYY-MM-DD[THH:MM[:SS]][Z], not \"" +
                        production::escapedForTerminal(*given) + "\"");
        return std::nullopt;
    }
    std::string time = *given;
    if (time.back() == 'Z')
        time.pop_back();
    return time;
}

ExitCode productionReport(const Arguments& arguments)
{
    OperationReport report;
    report.operation = "production report";
    const auto location = storeLocation(arguments);
    if (!location)
        return usageFailure(arguments, report.operation,
                            "no production store: give --production-db LOCATION");
    production::ReportFilter filter;
    const auto since = reportTime(arguments.since, "--since", report);
    const auto until = since ? reportTime(arguments.until, "--until", report) : std::nullopt;
    if (!since || !until)
        return usageFailure(arguments, report.operation, report.error);
    filter.since = *since;
    filter.until = *until;
    if (!filter.since.empty() && !filter.until.empty() && filter.until < filter.since)
        return usageFailure(arguments, report.operation, "--until is before --since");
    filter.station = arguments.station.value_or("");
    filter.product = arguments.product.value_or("");
    const auto by = production::groupingNamed(arguments.by.value_or("station"));
    if (!by)
        return usageFailure(arguments, report.operation,
                            "--by takes station, programmer, hour or day, not \"" +
                                production::escapedForTerminal(*arguments.by) + "\"");
    if (arguments.html && (arguments.csv || arguments.json))
        return usageFailure(arguments, report.operation,
                            "--html writes a page of its own: not with --csv or --json");
    if (arguments.csv && arguments.json)
        return usageFailure(arguments, report.operation, "--csv and --json: choose one");

    warnOfPasswordIn(*location, arguments.productionDb.has_value());
    std::unique_ptr<production::Store> store;
    std::vector<production::ChipRecord> all;
    shell::Result outcome = production::openStore(*location, arguments.project.value_or(""), store);
    if (outcome)
        outcome = store->records(filter.since, all);
    if (!outcome) {
        report.fail(ExitCode::StoreUnavailable, outcome.error);
        printReport(report, arguments.json);
        return report.code;
    }
    std::vector<production::ChipRecord> records;
    for (production::ChipRecord& r : all)
        if (production::passesFilter(r, filter))
            records.push_back(std::move(r));
    const production::LineSummary summary = production::summarise(records, *by);

    if (arguments.html) {
        const std::string page = production::htmlReport(records, summary, *by, store->description(),
                                                        production::utcTimeNow());
        if (const auto written = shell::writeFileAtomically(*arguments.html, page); !written) {
            report.fail(ExitCode::OperationFailed, *arguments.html + ": " + written.error);
            printReport(report, false);
            return report.code;
        }
        std::cout << "report written to " << production::escapedForTerminal(*arguments.html)
                  << '\n';
        return ExitCode::Ok;
    }
    if (arguments.csv) {
        std::cout << "time,station,programmer,model,project,checksum,uid,result,error,duration_ms,"
                     "cause,product\n";
        for (const production::ChipRecord& r : records)
            std::cout << recordCsv(r) << '\n';
        return ExitCode::Ok;
    }
    if (arguments.json) {
        report.counts = {{"records", summary.records},
                         {"chips", summary.total.chips},
                         {"ok", summary.okRecords},
                         {"failed", summary.failedRecords},
                         {"unfinished", summary.total.unfinished}};
        report.extra.emplace_back("store", jsonString(store->description()));
        report.extra.emplace_back("yield", jsonString(summary.total.yieldText()));
        report.extra.emplace_back("firstPassYield", jsonString(summary.total.firstPassYieldText()));
        // Records per station and result, as earlier reports gave them.
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> stations;
        for (const production::ChipRecord& r : records)
            if (!r.reserved)
                (r.ok ? stations[r.station].first : stations[r.station].second) += 1;
        JsonArray perStation;
        for (const auto& [name, tally] : stations) {
            JsonObject o;
            o.add("station", name).add("ok", tally.first).add("failed", tally.second);
            perStation.addRaw(o.str());
        }
        report.extra.emplace_back("stations", perStation.str());
        report.extra.emplace_back("by", jsonString(arguments.by.value_or("station")));
        JsonArray groups;
        for (const production::YieldCount& g : summary.groups)
            groups.addRaw(yieldJson(g, "key"));
        report.extra.emplace_back("groups", groups.str());
        JsonArray causes;
        for (const production::CauseCount& c : summary.causes) {
            JsonObject o;
            o.add("cause", c.cause).add("count", c.count);
            causes.addRaw(o.str());
        }
        report.extra.emplace_back("causes", causes.str());
        if (!arguments.summary) {
            JsonArray list;
            for (const production::ChipRecord& r : records)
                list.addRaw(recordJson(r));
            report.extra.emplace_back("records", list.str());
        }
        printReport(report, true);
        return ExitCode::Ok;
    }
    const production::YieldCount& t = summary.total;
    std::cout << "store: " << production::escapedForTerminal(store->description()) << "\n"
              << "chips: " << t.chips << "  passed: " << t.passed
              << "  failed attempts: " << t.failedAttempts << "  unfinished: " << t.unfinished
              << "  yield: " << t.yieldText() << "  first-pass yield: " << t.firstPassYieldText()
              << "\n\n";
    std::vector<std::vector<std::string>> groups{{arguments.by.value_or("station"), "chips",
                                                  "passed", "failed", "unfinished", "yield",
                                                  "first-pass"}};
    for (const production::YieldCount& g : summary.groups)
        groups.push_back({g.key, std::to_string(g.chips), std::to_string(g.passed),
                          std::to_string(g.failedAttempts), std::to_string(g.unfinished),
                          g.yieldText(), g.firstPassYieldText()});
    printTable(groups);
    if (!summary.causes.empty()) {
        std::cout << "\nfailures by cause\n";
        std::vector<std::vector<std::string>> causes{{"cause", "count", "share", "cumulative"}};
        std::int64_t cumulative = 0;
        for (const production::CauseCount& c : summary.causes) {
            cumulative += c.count;
            causes.push_back({c.cause, std::to_string(c.count),
                              shareText(c.count, t.failedAttempts),
                              shareText(cumulative, t.failedAttempts)});
        }
        printTable(causes);
    }
    if (arguments.summary)
        return ExitCode::Ok;
    std::cout << '\n';
    std::vector<std::vector<std::string>> rows{{"time", "station", "programmer", "model", "project",
                                                "checksum", "uid", "result", "cause", "ms",
                                                "error"}};
    for (const production::ChipRecord& r : records)
        rows.push_back({r.time, r.station, std::to_string(r.programmer), r.model, r.project,
                        r.checksum, r.uid.empty() ? "-" : r.uid,
                        r.reserved ? "unfinished"
                        : r.ok     ? "ok"
                                   : "FAILED",
                        r.cause.empty() ? "-" : r.cause, std::to_string(r.durationMs), r.error});
    printTable(rows);
    return ExitCode::Ok;
}

ExitCode productionUidNext(const Arguments& arguments)
{
    OperationReport report;
    report.operation = "production uid next";
    const auto& w = arguments.words;
    const std::optional<std::string> path =
        w.size() == 4 ? std::optional(w[3]) : (w.size() == 3 ? arguments.project : std::nullopt);
    if (!path || w.size() > 4)
        return usageFailure(arguments, report.operation,
                            "usage: production uid next PROJECT.prj (or --project FILE)");
    Session s(arguments, 0);
    if (!s.openProject(*path, report)) {
        printReport(report, arguments.json);
        return report.code;
    }
    if (const auto refused = selectedPane(s).parseUid()) {
        report.fail(ExitCode::BadFile, *path + ": " + plainText(refused->text(s.engine())));
        printReport(report, arguments.json);
        return report.code;
    }
    const chips::UidFields own = selectedPane(s).uid().fields();
    chips::UidFields next = own;
    std::string source = "project";
    StationStore station;
    if (!openStationStore(arguments, *path, station, report)) {
        printReport(report, arguments.json);
        return report.code;
    }
    if (station.store) {
        const production::ProductKey key = productOf(s, *path);
        std::optional<std::uint64_t> counter;
        if (const auto read = station.store->peekUid(key, counter); !read) {
            report.fail(ExitCode::StoreUnavailable, read.error);
            printReport(report, arguments.json);
            return report.code;
        }
        // The store never hands out a UID below the project's own next one (its high-water
        // mark), so neither does this forecast.
        const std::uint64_t mark = std::strtoull(own.counter.c_str(), nullptr, 16);
        if (counter && *counter >= mark)
            next = withCounter(own, *counter);
        source = !counter ? "project (new to the store)"
                 : *counter >= mark ? "store"
                                    : "project (ahead of the store)";
        report.extra.emplace_back("product", jsonString(key.text()));
        report.extra.emplace_back("store", jsonString(station.store->description()));
    }
    report.extra.emplace_back("uid", jsonString(next.counter + next.second));
    report.extra.emplace_back("source", jsonString(source));
    if (arguments.json)
        printReport(report, true);
    else
        std::cout << next.counter << next.second << "  (" << source << ")\n";
    return ExitCode::Ok;
}

// production init: creates the store, or brings the tables of an older kfp-cli up to date. Run
// by the owner of the database; stations then need only to read and write rows.
ExitCode productionInit(const Arguments& arguments)
{
    OperationReport report;
    report.operation = "production init";
    const auto& w = arguments.words;
    const std::optional<std::string> project =
        w.size() == 3 ? std::optional(w[2]) : arguments.project;
    if (w.size() > 3)
        return usageFailure(arguments, report.operation,
                            "usage: production init [PROJECT.prj] --production-db LOCATION");
    const auto location = storeLocation(arguments);
    if (!location)
        return usageFailure(arguments, report.operation,
                            "no production store: give --production-db LOCATION");
    warnOfPasswordIn(*location, arguments.productionDb.has_value());
    std::unique_ptr<production::Store> store;
    int previous = 0;
    if (const auto opened = production::openStore(*location, project.value_or(""), store,
                                                  production::OpenMode::Init, &previous);
        !opened) {
        report.fail(ExitCode::StoreUnavailable, opened.error);
        printReport(report, arguments.json);
        return report.code;
    }
    const std::string what =
        previous == 0                        ? "created"
        : previous < production::kSchemaVersion ? "brought up to date from tables version " +
                                                   std::to_string(previous)
                                             : "already up to date";
    if (arguments.json) {
        report.extra.emplace_back("store", jsonString(store->description()));
        report.counts = {{"previousVersion", previous}, {"version", production::kSchemaVersion}};
        printReport(report, true);
    } else {
        std::cout << "production store " << store->description() << ": " << what
                  << " (tables version " << production::kSchemaVersion << ")\n";
    }
    return ExitCode::Ok;
}

// production sync: hands the records the station's journal keeps for the store to it.
ExitCode productionSync(const Arguments& arguments)
{
    OperationReport report;
    report.operation = "production sync";
    const auto& w = arguments.words;
    if (w.size() > 3)
        return usageFailure(arguments, report.operation,
                            "usage: production sync [PROJECT.prj] --production-db LOCATION");
    const std::string project = w.size() == 3 ? w[2] : arguments.project.value_or("");
    const auto location = storeLocation(arguments);
    if (!location)
        return usageFailure(arguments, report.operation,
                            "no production store: give --production-db LOCATION");
    StationStore station;
    station.journalFile = production::journalFileIn([&] {
        const shell::Settings settings = cliSettings(arguments);
        const auto& l = settings.locations();
        return l.stateDir.empty() ? l.dataDir : l.stateDir;
    }());
    int delivered = 0;
    int left = 0;
    warnOfPasswordIn(*location, arguments.productionDb.has_value());
    shell::Result outcome = production::openStore(*location, project, station.store);
    if (outcome)
        outcome = production::Journal::open(station.journalFile, false, station.journal);
    if (outcome && station.journal)
        outcome = station.journal->deliver(*station.store, delivered, left);
    if (!outcome)
        report.fail(ExitCode::StoreUnavailable,
                    outcome.error + (left > 0 ? "; " + std::to_string(left) +
                                                    " record(s) stay in the journal"
                                              : std::string()));
    report.counts = {{"delivered", delivered}, {"pending", left}};
    if (station.store)
        report.extra.emplace_back("store", jsonString(station.store->description()));
    report.extra.emplace_back("journal", jsonString(station.journalFile.string()));
    if (arguments.json) {
        printReport(report, true);
    } else {
        printReport(report, false);
        if (outcome)
            std::cout << "delivered " << delivered << " record(s) from "
                      << station.journalFile.string() << "; " << left << " pending\n";
    }
    return report.code;
}

} // namespace

ExitCode commandProduction(const Arguments& arguments)
{
    const auto& w = arguments.words;
    if (w.size() >= 2 && w[1] == "report" && w.size() == 2)
        return productionReport(arguments);
    if (w.size() >= 3 && w[1] == "uid" && w[2] == "next")
        return productionUidNext(arguments);
    if (w.size() >= 2 && w[1] == "init")
        return productionInit(arguments);
    if (w.size() >= 2 && w[1] == "sync")
        return productionSync(arguments);
    return usageFailure(arguments, "production",
                        "usage: production report [--since TIME] [--until TIME] [--station NAME] "
                        "[--product NAME] [--by station|programmer|hour|day] [--summary] "
                        "[--json|--csv|--html FILE] | production uid next PROJECT.prj | "
                        "production init [PROJECT.prj] | production sync [PROJECT.prj]");
}

} // namespace kfp::cli
