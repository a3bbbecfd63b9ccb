// program: one-key programming of a project on one programmer or on every attached one.
#include "app/cli/commands.h"

#include "app/chips/uid.h"
#include "app/cli/json_writer.h"
#include "app/cli/message_text.h"
#include "app/cli/production_log.h"
#include "app/cli/uid_reservation.h"
#include "app/data/project_file.h"
#include "app/production/gang_opening.h"
#include "link/hidlink.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

namespace kfp::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string uidText(const chips::UidFields& fields)
{
    return fields.counter + fields.second;
}

// One chip as the production log and the store keep it.
struct ChipOutcome {
    ProductionRow row;
    production::ChipRecord record;
    Clock::time_point started = Clock::now();
};

// Fills what every record of this run shares.
ChipOutcome startChip(const StationStore& station, const std::string& path, int device)
{
    ChipOutcome chip;
    chip.row.device = device;
    chip.record.time = production::utcTimeNow();
    chip.record.station = station.station;
    chip.record.programmer = device;
    chip.record.project = std::filesystem::path(path).filename().string();
    return chip;
}

// One-key programming of the project already opened in the session with the UID given; fills
// the report and the chip's row and record (with the failing step as its cause).
void programOpened(Session& s, const chips::UidFields& uid, const UidPlan& plan,
                   OperationReport& report, ChipOutcome& chip)
{
    if (plan.written)
        selectedPane(s).setUidFields(uid);
    chip.row.model = report.model.value_or("");
    const bool ok = s.run(engine::Command::OneKey);
    report.checksum = s.engine().checksumWord();
    chip.row.checksum = checksumText(*report.checksum);
    chip.row.ok = ok;
    if (plan.written) {
        report.extra.emplace_back("uid", jsonString(uidText(uid)));
        if (ok)
            chip.row.uid = uidText(uid);
    }
    if (!ok) {
        const std::string error = s.host().firstError();
        const bool mismatch = isVerifyMismatch(error, *s.host().language());
        report.fail(mismatch ? ExitCode::VerifyMismatch : ExitCode::OperationFailed,
                    error.empty() ? "programming failed" : error);
        chip.row.error = report.error;
        chip.record.cause = causeOf(report.code, s.host().lastPhaseKey(), true);
    }
}

// Writes the chip's CSV row and completes its store record. A UID taken from the store is
// recorded also when the chip failed, so the report shows where every UID went. A record the
// store cannot take waits in the station's journal: a good chip then ends as "programmed,
// record pending" (exit code 9), never as failed.
void finishChip(ProductionLog* log, StationStore& station, const UidPlan& plan,
                const chips::UidFields& uid, ChipOutcome& chip, OperationReport& report)
{
    if (log != nullptr) {
        const std::string error = log->append(chip.row);
        if (!error.empty() && report.ok())
            report.fail(ExitCode::OperationFailed, "production log: " + error);
        else if (!error.empty())
            std::cerr << "kfp-cli: production log: " << error << '\n';
    }
    if (!station.store)
        return;
    production::ChipRecord& r = chip.record;
    r.model = report.model.value_or(chip.row.model);
    r.checksum = report.checksum ? checksumText(*report.checksum) : std::string();
    r.product = plan.written ? plan.product : std::string();
    r.uid = plan.written ? uidText(uid) : std::string();
    r.ok = report.ok();
    if (r.ok)
        r.cause.clear();
    else if (r.cause.empty())
        r.cause = causeOf(report.code, {}, false);
    r.error = report.error;
    r.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - chip.started).count();
    std::string why;
    if (recordChip(station, r, why))
        return;
    if (report.ok()) {
        report.fail(ExitCode::RecordPending, "programmed; " + why);
    } else {
        const std::lock_guard lock(terminalMutex());
        std::cerr << "kfp-cli: " << why << '\n';
    }
}

// A run that left records in the journal tries to deliver them before it ends; chips whose
// records were then delivered are reported as plainly programmed.
void deliverBeforeTheEnd(StationStore& station, std::vector<OperationReport*> reports)
{
    if (station.keptThisRun.load() == 0)
        return;
    if (deliverJournal(station, deliveryWindowSeconds()) > 0)
        return;
    for (OperationReport* r : reports)
        if (r->code == ExitCode::RecordPending) {
            r->code = ExitCode::Ok;
            r->error.clear();
        }
    station.keptThisRun = 0;
}

ExitCode programOne(const Arguments& arguments, const std::string& path, ProductionLog* log)
{
    StationStore station;
    UidPlan plan;
    bool stepUid = false;
    return runOnProgrammer(
        arguments, "program",
        [&](Session& s, OperationReport& report) {
            ChipOutcome chip = startChip(station, path, s.deviceIndex());
            if (!reserveUids(arguments, s, path, {s.deviceIndex()}, stepUid, station, plan,
                             report))
                return;
            if (plan.projectNext)
                report.extra.emplace_back("nextUid", jsonString(uidText(*plan.projectNext)));
            programOpened(s, plan.uids.front(), plan, report, chip);
            finishChip(log, station, plan, plan.uids.front(), chip, report);
            deliverBeforeTheEnd(station, {&report});
        },
        [&](Session& s, OperationReport& report) {
            // The store is reached before the programmer is even opened: a station that cannot
            // reach it programs nothing.
            if (!openStationStore(arguments, path, station, report) || !s.openProject(path, report))
                return false;
            stepUid = autoIncrementOn(s);
            return true;
        });
}

// The link's status when a programmer was opened but gave no answer to the first query.
constexpr std::string_view kNoAnswerStatus = "error.Error_Checking_MCU_OS";

// Opens every programmer of the enumeration (see production::openGang) and words each failed
// opening's cause for the programmer's own entry.
production::GangOpening openProgrammers(int count)
{
    production::GangOpening gang = production::openGang(
        count,
        [](int index, std::string& why) {
            std::array<char, 256> status{};
            const bool opened = USB_InitOneDevice(index, status.data()) != 0;
            if (!opened)
                why = status.data();
            return opened;
        },
        [] { return programmerCount(); });
    if (!gang.refused.empty())
        return gang;
    for (production::GangMember& m : gang.members) {
        if (m.opened)
            continue;
        const std::string prefix = "programmer " + std::to_string(m.device);
        if (m.left) {
            m.status = prefix + " left the bus while it was being opened";
        } else if (m.status == kNoAnswerStatus) {
            m.status = prefix + " was opened but did not answer (" + m.status +
                       "): check its cable and power, or plug it in again";
        } else {
            std::string text = prefix + " cannot be opened: " + m.status;
            if (const std::string advice = openFailureAdvice(); !advice.empty())
                text += " " + advice;
            m.status = text;
        }
    }
    return gang;
}

// Closes what the opening left open: every programmer opened, and one that did not answer (its
// device was opened all the same) unless it left.
void closeGang(const production::GangOpening& gang)
{
    for (const production::GangMember& m : gang.members) {
        std::array<char, 256> status{};
        if (m.opened || (!m.left && !m.status.empty()))
            (void)USB_CloseOneDevice(m.device, status.data());
    }
}

ExitCode programAll(const Arguments& arguments, const std::string& path, ProductionLog* log)
{
    OperationReport setup;
    setup.operation = "program";
    const auto failSetup = [&] {
        printReport(setup, arguments.json);
        return setup.code;
    };
    // Enumerated once: the gang is the programmers found now.
    const int count = programmerCount();
    if (count == 0) {
        setup.fail(ExitCode::NoProgrammer, "no programmer is attached");
        return failSetup();
    }
    StationStore station;
    if (!openStationStore(arguments, path, station, setup))
        return failSetup();
    Session reference(arguments, 0, "");
    if (!reference.openProject(path, setup))
        return failSetup();
    const bool stepUid = autoIncrementOn(reference);
    if (const auto refused = selectedPane(reference).parseUid()) {
        setup.fail(ExitCode::BadFile,
                   path + ": " + plainText(refused->text(reference.engine())));
        return failSetup();
    }

    const production::GangOpening opening = openProgrammers(count);
    if (!opening.refused.empty()) {
        closeGang(opening);
        setup.fail(ExitCode::NoProgrammer, opening.refused);
        return failSetup();
    }
    const std::vector<production::GangMember>& gang = opening.members;
    // The UIDs of every opened programmer are taken before any chip is touched, in device order.
    std::vector<int> uidSlot(gang.size(), -1);
    std::vector<int> programmers;
    for (const production::GangMember& m : gang)
        if (m.opened) {
            uidSlot[static_cast<std::size_t>(m.device)] = static_cast<int>(programmers.size());
            programmers.push_back(m.device);
        }
    UidPlan plan;
    if (!reserveUids(arguments, reference, path, programmers, stepUid, station, plan, setup)) {
        closeGang(opening);
        return failSetup();
    }

    std::vector<OperationReport> reports(gang.size());
    std::vector<std::thread> workers;
    for (const production::GangMember& m : gang) {
        OperationReport& report = reports[static_cast<std::size_t>(m.device)];
        report.operation = "program";
        report.device = m.device;
        if (!m.opened) {
            report.fail(ExitCode::NoProgrammer, m.status);
            continue;
        }
        const auto& uid =
            plan.uids[static_cast<std::size_t>(uidSlot[static_cast<std::size_t>(m.device)])];
        workers.emplace_back([&, device = m.device] {
            ChipOutcome chip = startChip(station, path, device);
            Session s(arguments, device, "[" + std::to_string(device) + "] ");
            if (!s.openProject(path, report)) {
                chip.record.cause = "open";
                chip.row.error = report.error;
            } else if (!s.connect(report, true)) {
                chip.record.cause = causeOf(report.code, {}, false);
                chip.row.error = report.error;
            } else {
                programOpened(s, uid, plan, report, chip);
            }
            finishChip(log, station, plan, uid, chip, report);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    closeGang(opening);

    std::vector<OperationReport*> all;
    for (OperationReport& report : reports)
        all.push_back(&report);
    deliverBeforeTheEnd(station, all);

    // A chip whose record waits in the journal was programmed: it counts with the good ones,
    // and its exit code (9) is the run's only when no chip failed.
    ExitCode code = ExitCode::Ok;
    int failed = 0;
    int pending = 0;
    for (const OperationReport& report : reports) {
        printReport(report, arguments.json);
        if (report.code == ExitCode::RecordPending)
            ++pending;
        else if (!report.ok()) {
            ++failed;
            code = worse(code, report.code);
        }
    }
    if (code == ExitCode::Ok && pending > 0)
        code = ExitCode::RecordPending;
    OperationReport summary;
    summary.operation = "program-all";
    summary.counts = {{"devices", count},
                      {"ok", count - failed},
                      {"failed", failed},
                      {"recordPending", pending}};
    if (plan.projectNext)
        summary.extra.emplace_back("nextUid", jsonString(uidText(*plan.projectNext)));
    if (failed > 0) {
        std::string names;
        for (const OperationReport& r : reports)
            if (!r.ok() && r.code != ExitCode::RecordPending)
                names += (names.empty() ? "" : ", ") + std::to_string(*r.device);
        summary.fail(code, std::to_string(failed) + " of " + std::to_string(count) +
                               " programmer(s) failed: " + names);
    } else if (pending > 0) {
        summary.fail(code, std::to_string(pending) + " of " + std::to_string(count) +
                               " chip(s) programmed, record pending in the station's journal " +
                               station.journalFile.string() +
                               " (kfp-cli production sync delivers it)");
    }
    if (arguments.json) {
        printReport(summary, true);
    } else {
        std::cout << "device  result  checksum  uid                           error\n";
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const OperationReport& r = reports[i];
            std::string uid(28, '-');
            for (const auto& [name, json] : r.extra)
                if (name == "uid" && json.size() >= 2)
                    uid = json.substr(1, json.size() - 2);
            const char* result = r.ok()                                 ? "ok    "
                                  : r.code == ExitCode::RecordPending ? "ok*   "
                                                                      : "FAILED";
            std::cout << i << "       " << result << "  "
                      << (r.checksum ? checksumText(*r.checksum) : std::string("----")) << "      "
                      << uid << "  " << r.error << '\n';
        }
        std::cout << (count - failed) << " of " << count << " programmed";
        if (pending > 0)
            std::cout << ", " << pending << " record(s) pending (ok*: kept in "
                      << station.journalFile.string() << ")";
        std::cout << '\n';
    }
    return code;
}

} // namespace

ExitCode commandProgram(const Arguments& arguments)
{
    const auto& w = arguments.words;
    const std::optional<std::string> path =
        w.size() == 2 ? std::optional(w[1]) : (w.size() == 1 ? arguments.project : std::nullopt);
    if (!path || w.size() > 2)
        return usageFailure(arguments, "program", "usage: program [--all-devices] PROJECT.prj");
    std::unique_ptr<ProductionLog> log;
    if (arguments.logCsv)
        log = std::make_unique<ProductionLog>(*arguments.logCsv);
    return arguments.allDevices ? programAll(arguments, *path, log.get())
                                : programOne(arguments, *path, log.get());
}

} // namespace kfp::cli
