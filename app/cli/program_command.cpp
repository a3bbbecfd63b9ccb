// program: one-key programming of a project on one programmer or on every attached one.
#include "app/cli/commands.h"

#include "app/chips/uid.h"
#include "app/cli/json_writer.h"
#include "app/cli/message_text.h"
#include "app/cli/production_log.h"
#include "app/data/project_file.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace kfp::cli {

namespace {

// The pane's "Auto" box, which projects do not store: --auto-uid sets it.
bool autoIncrementOn(Session& s)
{
    chips::PaneConfiguration& pane = selectedPane(s);
    const int autoId = pane.form().paneIds().autoIncrement;
    const chips::Control* current = pane.form().control(autoId);
    if (s.arguments().autoUid && current != nullptr && !current->checked)
        pane.form().click(autoId);
    const chips::Control* box = pane.form().control(pane.form().paneIds().autoIncrement);
    return box != nullptr && box->checked;
}

std::string uidText(const chips::UidFields& fields)
{
    return fields.counter + fields.second;
}

// One-key programming of the project already opened in the session; fills the report and the
// production-log row.
void programOpened(Session& s, OperationReport& report, ProductionRow& row)
{
    const chips::UidFields uidBefore = selectedPane(s).uidFields();
    row.model = report.model.value_or("");
    const bool ok = s.run(engine::Command::OneKey);
    report.checksum = s.engine().checksumWord();
    row.checksum = checksumText(*report.checksum);
    row.ok = ok;
    // KR80HQ09S is programmed without its configuration, so no UID reaches the chip.
    if (s.engine().modelIndex() != chips::kModelKr80hq09s) {
        report.extra.emplace_back("uid", jsonString(uidText(uidBefore)));
        if (ok)
            row.uid = uidText(uidBefore);
    }
    if (!ok) {
        const std::string error = s.host().firstError();
        const bool mismatch = isVerifyMismatch(error, *s.host().language());
        report.fail(mismatch ? ExitCode::VerifyMismatch : ExitCode::OperationFailed,
                    error.empty() ? "programming failed" : error);
        row.error = report.error;
    }
}

// Saves the project with the UID the next chip gets, so the next run continues the sequence.
bool saveNextUid(Session& s, const std::string& path, const chips::UidFields& next,
                 OperationReport& report)
{
    selectedPane(s).setUidFields(next);
    const data::ProjectSaveResult saved =
        data::saveProject(path, s.engine().images(), s.projectConfiguration());
    if (saved.status != data::ProjectSaveStatus::saved) {
        report.fail(ExitCode::OperationFailed,
                    path + ": the next UID could not be saved: " +
                        noticesText(saved.notices, *s.host().language()));
        return false;
    }
    report.extra.emplace_back("nextUid", jsonString(uidText(next)));
    return true;
}

void logRow(ProductionLog* log, const ProductionRow& row, OperationReport& report)
{
    if (log == nullptr)
        return;
    const std::string error = log->append(row);
    if (!error.empty() && report.ok())
        report.fail(ExitCode::OperationFailed, "production log: " + error);
    else if (!error.empty())
        std::cerr << "kfp-cli: production log: " << error << '\n';
}

ExitCode programOne(const Arguments& arguments, const std::string& path, ProductionLog* log)
{
    return runOnProgrammer(
        arguments, "program",
        [&](Session& s, OperationReport& report) {
            const bool stepUid = autoIncrementOn(s);
            ProductionRow row;
            row.device = s.deviceIndex();
            programOpened(s, report, row);
            logRow(log, row, report);
            // The engine stepped the UID fields after the chip was programmed.
            if (row.ok && stepUid)
                saveNextUid(s, path, selectedPane(s).uidFields(), report);
        },
        [&](Session& s, OperationReport& report) { return s.openProject(path, report); });
}

ExitCode programAll(const Arguments& arguments, const std::string& path, ProductionLog* log)
{
    const int count = programmerCount();
    if (count == 0) {
        OperationReport report;
        report.operation = "program";
        report.fail(ExitCode::NoProgrammer, "no programmer is attached");
        printReport(report, arguments.json);
        return report.code;
    }

    // The UIDs are handed out up front in device order, so they stay unique and consecutive
    // whichever programmer finishes first.
    OperationReport projectReport;
    projectReport.operation = "program";
    Session reference(arguments, 0, "");
    if (!reference.openProject(path, projectReport)) {
        printReport(projectReport, arguments.json);
        return projectReport.code;
    }
    const bool stepUid = autoIncrementOn(reference);
    if (const auto refused = selectedPane(reference).parseUid()) {
        projectReport.fail(ExitCode::BadFile,
                           path + ": " + plainText(refused->text(reference.engine())));
        printReport(projectReport, arguments.json);
        return projectReport.code;
    }
    const chips::UidValue firstUid = selectedPane(reference).uid();
    const auto uidOf = [&](int steps) {
        chips::UidValue uid = firstUid;
        for (int i = 0; i < steps; ++i)
            uid.step(chips::UidStep::Increment);
        return uid.fields();
    };

    std::vector<OperationReport> reports(static_cast<std::size_t>(count));
    std::vector<std::thread> workers;
    // Opening programmers one after the other keeps their enumeration apart; the programming
    // itself runs in parallel.
    std::mutex connectMutex;
    for (int i = 0; i < count; ++i) {
        workers.emplace_back([&, i] {
            OperationReport& report = reports[static_cast<std::size_t>(i)];
            report.operation = "program";
            Session s(arguments, i, "[" + std::to_string(i) + "] ");
            if (!s.openProject(path, report))
                return;
            {
                const std::lock_guard lock(connectMutex);
                if (!s.connect(report))
                    return;
            }
            if (stepUid)
                selectedPane(s).setUidFields(uidOf(i));
            ProductionRow row;
            row.device = i;
            programOpened(s, report, row);
            logRow(log, row, report);
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    ExitCode code = ExitCode::Ok;
    int failed = 0;
    int lastOk = -1;
    for (int i = 0; i < count; ++i) {
        const OperationReport& report = reports[static_cast<std::size_t>(i)];
        printReport(report, arguments.json);
        if (report.ok())
            lastOk = i;
        else
            ++failed;
        code = worse(code, report.code);
    }
    OperationReport summary;
    summary.operation = "program-all";
    summary.counts = {{"devices", count}, {"ok", count - failed}, {"failed", failed}};
    // The next run goes on after the last UID a chip received; UIDs of failed chips after it are
    // handed out again.
    if (stepUid && lastOk >= 0 && !saveNextUid(reference, path, uidOf(lastOk + 1), summary))
        code = worse(code, summary.code);
    if (failed > 0 && summary.ok())
        summary.fail(code, std::to_string(failed) + " of " + std::to_string(count) +
                               " programmer(s) failed");
    if (arguments.json) {
        printReport(summary, true);
    } else {
        std::cout << "device  result  checksum  error\n";
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const OperationReport& r = reports[i];
            std::cout << i << "       " << (r.ok() ? "ok    " : "FAILED") << "  "
                      << (r.checksum ? checksumText(*r.checksum) : std::string("----")) << "      "
                      << r.error << '\n';
        }
        std::cout << (count - failed) << " of " << count << " programmed\n";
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
