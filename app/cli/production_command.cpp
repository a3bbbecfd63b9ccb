// production: what the production store holds (report) and the UID the next chip gets
// (uid next), read without taking anything.
#include "app/cli/commands.h"

#include "app/cli/json_writer.h"
#include "app/cli/production_log.h"
#include "app/cli/uid_reservation.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace kfp::cli {

namespace {

struct Tally {
    std::int64_t ok = 0;
    std::int64_t failed = 0;
};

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
// last column is not padded (it holds free text such as a failure's reason).
void printTable(const std::vector<std::vector<std::string>>& rows)
{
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
    o.add("uid", r.uid);
    o.add("result", r.ok ? "ok" : "failed");
    o.add("error", r.error);
    o.add("durationMs", r.durationMs);
    return o.str();
}

std::string recordCsv(const production::ChipRecord& r)
{
    return csvField(r.time) + "," + csvField(r.station) + "," + std::to_string(r.programmer) + "," +
           csvField(r.model) + "," + csvField(r.project) + "," + csvField(r.checksum) + "," +
           csvField(r.uid) + "," + (r.ok ? "ok" : "failed") + "," + csvField(r.error) + "," +
           std::to_string(r.durationMs);
}

ExitCode productionReport(const Arguments& arguments)
{
    OperationReport report;
    report.operation = "production report";
    const auto location = storeLocation(arguments);
    if (!location)
        return usageFailure(arguments, report.operation,
                            "no production store: give --production-db LOCATION");
    std::string since;
    if (arguments.since) {
        if (!production::validSinceText(*arguments.since))
            return usageFailure(arguments, report.operation,
                                "--since needs a UTC time YYYY-MM-DD[THH:MM[:SS]][Z], not \"" +
                                    *arguments.since + "\"");
        since = *arguments.since;
        if (since.back() == 'Z')
            since.pop_back();
    }
    std::unique_ptr<production::Store> store;
    std::vector<production::ChipRecord> records;
    shell::Result outcome = production::openStore(*location, arguments.project.value_or(""), store);
    if (outcome)
        outcome = store->records(since, records);
    if (!outcome) {
        report.fail(ExitCode::StoreUnavailable, outcome.error);
        printReport(report, arguments.json);
        return report.code;
    }

    Tally total;
    std::map<std::string, Tally> stations;
    for (const production::ChipRecord& r : records) {
        (r.ok ? total.ok : total.failed) += 1;
        (r.ok ? stations[r.station].ok : stations[r.station].failed) += 1;
    }
    if (arguments.csv) {
        std::cout
            << "time,station,programmer,model,project,checksum,uid,result,error,duration_ms\n";
        for (const production::ChipRecord& r : records)
            std::cout << recordCsv(r) << '\n';
        return ExitCode::Ok;
    }
    if (arguments.json) {
        report.counts = {{"chips", static_cast<std::int64_t>(records.size())},
                         {"ok", total.ok},
                         {"failed", total.failed}};
        report.extra.emplace_back("store", jsonString(store->description()));
        JsonArray perStation;
        for (const auto& [name, tally] : stations) {
            JsonObject o;
            o.add("station", name).add("ok", tally.ok).add("failed", tally.failed);
            perStation.addRaw(o.str());
        }
        report.extra.emplace_back("stations", perStation.str());
        JsonArray list;
        for (const production::ChipRecord& r : records)
            list.addRaw(recordJson(r));
        report.extra.emplace_back("records", list.str());
        printReport(report, true);
        return ExitCode::Ok;
    }
    std::cout << "store: " << store->description() << "\n"
              << "chips: " << records.size() << "  ok: " << total.ok << "  failed: " << total.failed
              << "\n\n";
    std::vector<std::vector<std::string>> perStation{{"station", "ok", "failed"}};
    for (const auto& [name, tally] : stations)
        perStation.push_back({name, std::to_string(tally.ok), std::to_string(tally.failed)});
    printTable(perStation);
    std::cout << '\n';
    std::vector<std::vector<std::string>> rows{{"time", "station", "programmer", "model", "project",
                                                "checksum", "uid", "result", "ms", "error"}};
    for (const production::ChipRecord& r : records)
        rows.push_back({r.time, r.station, std::to_string(r.programmer), r.model, r.project,
                        r.checksum, r.uid.empty() ? "-" : r.uid, r.ok ? "ok" : "FAILED",
                        std::to_string(r.durationMs), r.error});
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
        if (counter)
            next = withCounter(own, *counter);
        source = counter ? "store" : "project (new to the store)";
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
                        "usage: production report [--since TIME] [--json|--csv] | production uid "
                        "next PROJECT.prj");
}

} // namespace kfp::cli
