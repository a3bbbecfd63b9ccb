#include "app/cli/uid_reservation.h"

#include "app/chips/catalogue.h"
#include "app/cli/commands.h"
#include "app/cli/json_writer.h"
#include "app/cli/message_text.h"
#include "app/data/project_file.h"
#include "app/production/project_lock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kfp::cli {

namespace {

std::optional<std::uint64_t> counterOf(const chips::UidFields& fields)
{
    if (fields.counter.size() != chips::kUidCounterDigits)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(fields.counter.c_str(), &end, 16);
    if (end != fields.counter.c_str() + fields.counter.size())
        return std::nullopt;
    return value;
}

// The project's UID as the pane holds it after parsing (upper case, full length).
std::optional<chips::UidFields> projectUid(Session& s, const std::string& path,
                                           OperationReport& report)
{
    chips::PaneConfiguration& pane = selectedPane(s);
    if (const auto refused = pane.parseUid()) {
        report.fail(ExitCode::BadFile, path + ": " + plainText(refused->text(s.engine())));
        return std::nullopt;
    }
    return pane.uid().fields();
}

bool reserveFromProject(const Arguments& arguments, const std::string& path, int count,
                        UidPlan& plan, OperationReport& report)
{
    std::chrono::milliseconds wait{};
    if (const auto chosen = production::lockWaitFrom(arguments.lockTimeout, wait); !chosen) {
        report.fail(ExitCode::Usage, chosen.error);
        return false;
    }
    production::ProjectLock lock;
    if (const auto locked = lock.acquire(path, wait); !locked) {
        report.fail(ExitCode::OperationFailed, locked.error);
        return false;
    }
    // Read again under the lock: another process may have advanced the next UID since the
    // project was first opened.
    Session ledger(arguments, 0);
    if (!ledger.openProject(path, report))
        return false;
    const auto first = projectUid(ledger, path, report);
    if (!first)
        return false;
    chips::UidValue uid = selectedPane(ledger).uid();
    for (int i = 0; i < count; ++i) {
        plan.uids.push_back(uid.fields());
        uid.step(chips::UidStep::Increment);
    }
    selectedPane(ledger).setUidFields(uid.fields());
    const data::ProjectSaveResult saved =
        data::saveProject(path, ledger.engine().images(), ledger.projectConfiguration());
    if (saved.status != data::ProjectSaveStatus::saved) {
        plan.uids.clear();
        report.fail(ExitCode::OperationFailed,
                    path + ": the next UID could not be saved, nothing was programmed: " +
                        noticesText(saved.notices, *ledger.host().language()));
        return false;
    }
    plan.projectNext = uid.fields();
    return true;
}

} // namespace

std::optional<std::string> storeLocation(const Arguments& arguments)
{
    if (arguments.productionDb)
        return arguments.productionDb;
    if (const char* given = std::getenv("KFP_PRODUCTION_DB"); given != nullptr && *given != '\0')
        return std::string(given);
    return std::nullopt;
}

bool openStationStore(const Arguments& arguments, const std::string& projectPath,
                      StationStore& station, OperationReport& report)
{
    station.station = arguments.station ? *arguments.station : production::hostName();
    const auto location = storeLocation(arguments);
    if (!location)
        return true;
    warnOfPasswordIn(*location, arguments.productionDb.has_value());
    if (const auto opened = production::openStore(*location, projectPath, station.store); !opened) {
        report.fail(ExitCode::StoreUnavailable,
                    opened.error + "; nothing was programmed (a station without its store "
                                   "could hand out a UID twice)");
        return false;
    }
    return true;
}

chips::UidFields withCounter(const chips::UidFields& fields, std::uint64_t counter)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08llX", static_cast<unsigned long long>(counter));
    return {digits, fields.second};
}

production::ProductKey productOf(Session& session, const std::string& projectPath)
{
    production::ProductKey key;
    key.model = modelName(session.engine().modelIndex());
    key.project = std::filesystem::path(projectPath).stem().string();
    // The parsed value's digits (upper case), as reserveUids() keys the product.
    chips::PaneConfiguration& pane = selectedPane(session);
    key.uidFixed = pane.parseUid() ? pane.uidFields().second : pane.uid().fields().second;
    return key;
}

bool reserveUids(const Arguments& arguments, Session& reference, const std::string& projectPath,
                 int count, bool stepUid, production::Store* store, UidPlan& plan,
                 OperationReport& report)
{
    plan = {};
    // KR80HQ09S is programmed without its configuration, so no UID reaches the chip.
    plan.written = reference.engine().modelIndex() != chips::kModelKr80hq09s;
    if (count <= 0)
        return true;
    const auto own = projectUid(reference, projectPath, report);
    if (!own)
        return false;
    if (!plan.written) {
        plan.uids.assign(static_cast<std::size_t>(count), *own);
        return true;
    }
    if (store != nullptr) {
        production::ProductKey key = productOf(reference, projectPath);
        key.uidFixed = own->second;
        const auto start = counterOf(*own);
        std::uint64_t first = 0;
        const auto taken =
            start ? store->takeUids(key, *start, count, first)
                  : shell::Result::failure("the project's UID counter is not hexadecimal");
        if (!taken) {
            report.fail(ExitCode::StoreUnavailable, taken.error + "; nothing was programmed");
            return false;
        }
        for (int i = 0; i < count; ++i)
            plan.uids.push_back(withCounter(*own, first + static_cast<std::uint64_t>(i)));
        plan.product = key.text();
        return true;
    }
    if (stepUid)
        return reserveFromProject(arguments, projectPath, count, plan, report);
    plan.uids.assign(static_cast<std::size_t>(count), *own);
    return true;
}

} // namespace kfp::cli
