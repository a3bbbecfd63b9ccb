/*
 * Decides which UID each chip of a run gets before any chip is touched, and records what happened
 * to each chip afterwards. reserveUids takes the UIDs from the production store when
 * openStationStore opened one, else from the project file re-read under its lock, else hands every
 * chip the project's own UID. openStationStore must run first: it fills the StationStore with the
 * station name, the journal path and the store, and delivers any journal backlog. After
 * programming, recordChip writes each outcome to the store or, failing that, to the journal, and
 * deliverJournal retries the journal within deliveryWindowSeconds; causeOf names the failing step
 * for those records.
 */
#include "app/cli/uid_reservation.h"

#include "app/chips/catalogue.h"
#include "app/cli/commands.h"
#include "app/cli/json_writer.h"
#include "app/cli/message_text.h"
#include "app/data/project_file.h"
#include "app/production/project_lock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

namespace kfp::cli {

namespace {

// The counter must have exactly kUidCounterDigits characters, and strtoull must consume all of
// them as hex; otherwise there is no counter. For example, "0000001A" gives 26, while "00001G00"
// stops at 'G' and gives nothing.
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
    // A non-empty result from parseUid is the refusal, so the pane's UID is read only when parsing
    // succeeded.
    if (const auto refused = pane.parseUid()) {
        report.fail(ExitCode::BadFile, path + ": " + plainText(refused->text(s.engine())));
        return std::nullopt;
    }
    return pane.uid().fields();
}

bool lockProject(const Arguments& arguments, const std::string& path,
                 production::ProjectLock& lock, OperationReport& report)
{
    // lockTimeout is turned into a wait first: a value that cannot be read is a usage error, while
    // a lock that cannot be taken in time is an operation failure.
    std::chrono::milliseconds wait{};
    if (const auto chosen = production::lockWaitFrom(arguments.lockTimeout, wait); !chosen) {
        report.fail(ExitCode::Usage, chosen.error);
        return false;
    }
    if (const auto locked = lock.acquire(path, wait); !locked) {
        report.fail(ExitCode::OperationFailed, locked.error);
        return false;
    }
    return true;
}

bool reserveFromProject(const Arguments& arguments, const std::string& path, int count,
                        UidPlan& plan, OperationReport& report)
{
    // The lock is local, so it stays in place through the re-read, the check and the save below.
    production::ProjectLock lock;
    if (!lockProject(arguments, path, lock, report))
        return false;
    // Read again under the lock: another process may have advanced the next UID since the
    // project was first opened.
    Session ledger(arguments, 0);
    if (!ledger.openProject(path, report))
        return false;
    const auto first = projectUid(ledger, path, report);
    if (!first)
        return false;
    // The counter stops at the end of its range rather than wrapping to 00000000, which would
    // hand out the first UIDs again. FFFFFFFF stays the project's "used up" mark.
    const auto start = counterOf(*first);
    // The check refuses when start + count would pass kUidCounterLimit. The sum is done in 64
    // bits, so it cannot wrap for any int count.
    if (!start || *start + static_cast<std::uint64_t>(count) > production::kUidCounterLimit) {
        report.fail(ExitCode::OperationFailed,
                    path + ": the project's UID counter is used up (next " + first->counter +
                        ", " + std::to_string(count) +
                        " wanted; the last UID is FFFFFFFE): start a new range by changing the "
                        "fixed digits; nothing was programmed");
        return false;
    }
    chips::UidValue uid = selectedPane(ledger).uid();
    // Each chip gets the current value, which is then stepped. For example, next 00000010 and
    // count 3 give 00000010, 00000011 and 00000012, and 00000013 is saved as the next UID.
    for (int i = 0; i < count; ++i) {
        plan.uids.push_back(uid.fields());
        uid.step(chips::UidStep::Increment);
    }
    selectedPane(ledger).setUidFields(uid.fields());
    const data::ProjectSaveResult saved =
        data::saveProject(path, ledger.engine().images(), ledger.projectConfiguration());
    if (saved.status != data::ProjectSaveStatus::saved) {
        // A failed save gives back no UIDs, so a caller cannot program chips with numbers the
        // project never recorded as taken.
        plan.uids.clear();
        report.fail(ExitCode::OperationFailed,
                    path + ": the next UID could not be saved, nothing was programmed: " +
                        noticesText(saved.notices, *ledger.host().language()));
        return false;
    }
    plan.projectNext = uid.fields();
    return true;
}

// Moves the project's next UID up to `mark` (never down), under the project's lock and saved
// atomically, so that the project remembers how far its product was counted. The UIDs are
// reserved in the store already: a project that cannot be written is said on stderr, and
// programming goes on.
void advanceProjectMark(const Arguments& arguments, const std::string& path, std::uint64_t mark,
                        UidPlan& plan)
{
    // Failures here go to a local report, never to the caller's: the store has already reserved
    // the UIDs, so this step may only warn.
    OperationReport problem;
    production::ProjectLock lock;
    std::string why;
    if (lockProject(arguments, path, lock, problem)) {
        Session ledger(arguments, 0);
        const auto own = ledger.openProject(path, problem) ? projectUid(ledger, path, problem)
                                                           : std::nullopt;
        if (own) {
            const auto current = counterOf(*own);
            // A project already at or past the mark is left alone, which keeps the mark from
            // moving down. A counter that does not read as hex is overwritten with the mark.
            if (current && *current >= mark) {
                plan.projectNext = *own;
                return;
            }
            selectedPane(ledger).setUidFields(withCounter(*own, mark));
            const data::ProjectSaveResult saved =
                data::saveProject(path, ledger.engine().images(), ledger.projectConfiguration());
            if (saved.status == data::ProjectSaveStatus::saved) {
                plan.projectNext = withCounter(*own, mark);
                return;
            }
            why = noticesText(saved.notices, *ledger.host().language());
        }
    }
    // why stays empty when the lock, the open or the UID parse failed, since those failures went
    // into problem.
    if (why.empty())
        why = problem.error;
    const std::lock_guard lockTerminal(terminalMutex());
    std::cerr << "kfp-cli: warning: " << path
              << ": the project's next UID could not be advanced (" << why
              << "); the store keeps the count\n";
}

std::string stateFolder(const Arguments& arguments)
{
    // The state directory is used when it is set, else the data directory.
    const shell::Settings settings = cliSettings(arguments);
    const auto& locations = settings.locations();
    return (locations.stateDir.empty() ? locations.dataDir : locations.stateDir).string();
}

// Opens the journal when it is not open yet (creating it when asked); false when there is none.
bool journalOpen(StationStore& station, bool create, std::string& why)
{
    // Once the journal is open it stays open, so later calls do not re-open it.
    if (station.journal)
        return true;
    if (const auto opened = production::Journal::open(station.journalFile, create, station.journal);
        !opened) {
        why = opened.error;
        return false;
    }
    // open can succeed and still leave no journal. That is the "none" case: false with why left
    // empty, which callers treat as nothing to report.
    return station.journal != nullptr;
}

} // namespace

std::optional<std::string> storeLocation(const Arguments& arguments)
{
    // --production-db wins over the environment variable. An empty value still counts as a
    // location, so it is refused later instead of meaning "no store".
    if (arguments.productionDb)
        return arguments.productionDb;
    if (const char* given = std::getenv("KFP_PRODUCTION_DB"); given != nullptr)
        return std::string(given);
    return std::nullopt;
}

std::optional<std::string> productNameRefused(const Arguments& arguments)
{
    if (!arguments.product)
        return std::nullopt;
    const std::string& name = *arguments.product;
    if (name.empty())
        return "--product needs a product name";
    // Bytes below 0x20 and 0x7F are refused as control characters. Bytes of 0x80 and above, such
    // as UTF-8 letters, pass.
    for (const char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "--product \"" + name +
                   "\": a product name holds no '/' and no control characters";
    return std::nullopt;
}

bool openStationStore(const Arguments& arguments, const std::string& projectPath,
                      StationStore& station, OperationReport& report)
{
    // The station name and the journal path are set even when no store is configured.
    station.station = arguments.station ? *arguments.station : production::hostName();
    station.journalFile = production::journalFileIn(stateFolder(arguments));
    const auto location = storeLocation(arguments);
    // With no store there is nothing to open, and --product is not checked either.
    if (!location)
        return true;
    if (const auto refused = productNameRefused(arguments)) {
        report.fail(ExitCode::Usage, *refused);
        return false;
    }
    // --create opens the store in Init mode; otherwise the store must already exist.
    if (const auto opened = production::openStore(
            *location, projectPath, station.store,
            arguments.create ? production::OpenMode::Init : production::OpenMode::Use);
        !opened) {
        report.fail(ExitCode::StoreUnavailable,
                    opened.error + "; nothing was programmed (a station without its store "
                                   "could hand out a UID twice)");
        return false;
    }
    // Records an earlier run left in the journal go first, so the store's counts are whole
    // before this run adds to them.
    std::string why;
    // Journal problems only warn here: the store itself is usable, and the records stay in the
    // journal for a later delivery.
    if (journalOpen(station, false, why)) {
        int delivered = 0;
        int left = 0;
        const auto outcome = station.journal->deliver(*station.store, delivered, left);
        const std::lock_guard lock(terminalMutex());
        if (delivered > 0)
            std::cerr << "kfp-cli: delivered " << delivered
                      << " record(s) the station's journal kept for "
                      << station.store->description() << '\n';
        if (!outcome)
            std::cerr << "kfp-cli: warning: " << left
                      << " record(s) stay in the station's journal: " << outcome.error << '\n';
    } else if (!why.empty()) {
        const std::lock_guard lock(terminalMutex());
        std::cerr << "kfp-cli: warning: " << why << '\n';
    }
    return true;
}

chips::UidFields withCounter(const chips::UidFields& fields, std::uint64_t counter)
{
    char digits[24];
    // The counter is printed as at least eight upper-case hex digits, and 24 bytes hold any 64-bit
    // value. For example, counter 26 gives "0000001A". The fixed digits in second are kept as they
    // are.
    std::snprintf(digits, sizeof digits, "%08llX", static_cast<unsigned long long>(counter));
    return {digits, fields.second};
}

production::ProductKey productOf(Session& session, const std::string& /*projectPath*/)
{
    production::ProductKey key;
    key.model = modelName(session.engine().modelIndex());
    key.name = session.arguments().product.value_or("");
    // The parsed value's digits (upper case), as reserveUids() keys the product.
    chips::PaneConfiguration& pane = selectedPane(session);
    // When parseUid refuses, the pane's unparsed fields supply the fixed digits instead.
    key.uidFixed = pane.parseUid() ? pane.uidFields().second : pane.uid().fields().second;
    return key;
}

bool reserveUids(const Arguments& arguments, Session& reference, const std::string& projectPath,
                 const std::vector<int>& programmers, bool stepUid, StationStore& station,
                 UidPlan& plan, OperationReport& report)
{
    // The plan is cleared first, so a failure or an empty programmer list leaves no UIDs from an
    // earlier call.
    plan = {};
    const int count = static_cast<int>(programmers.size());
    // KR80HQ09S is programmed without its configuration, so no UID reaches the chip.
    plan.written = reference.engine().modelIndex() != chips::kModelKr80hq09s;
    if (count <= 0)
        return true;
    const auto own = projectUid(reference, projectPath, report);
    if (!own)
        return false;
    // If the chip takes no UID, every chip simply carries the project's UID, and nothing is
    // reserved or stepped.
    if (!plan.written) {
        plan.uids.assign(static_cast<std::size_t>(count), *own);
        return true;
    }
    if (station.store) {
        production::ProductKey key = productOf(reference, projectPath);
        // The key is overridden with the fixed digits from projectUid, so the product is keyed by
        // the same parsed value whose counter is passed as the mark.
        key.uidFixed = own->second;
        const auto mark = counterOf(*own);
        production::Reservation reservation;
        reservation.time = production::utcTimeNow();
        reservation.station = station.station;
        reservation.model = key.model;
        reservation.project = std::filesystem::path(projectPath).filename().string();
        reservation.checksum = checksumText(reference.engine().checksumWord());
        reservation.programmers = programmers;
        production::UidGrant grant;
        // The project's counter is passed as the lowest value the store may grant, so the store
        // never hands out a UID below what the project has already counted.
        const auto taken =
            mark ? station.store->reserveUids(key, *mark, reservation, grant)
                 : shell::Result::failure("the project's UID counter is not hexadecimal");
        if (!taken) {
            report.fail(ExitCode::StoreUnavailable, taken.error + "; nothing was programmed");
            return false;
        }
        if (!grant.notice.empty()) {
            const std::lock_guard lock(terminalMutex());
            std::cerr << "kfp-cli: warning: " << projectPath << ": " << grant.notice << '\n';
        }
        for (int i = 0; i < count; ++i)
            plan.uids.push_back(withCounter(*own, grant.first + static_cast<std::uint64_t>(i)));
        plan.product = key.text();
        // This runs after the UIDs are in the plan and cannot fail the reservation; it only warns.
        advanceProjectMark(arguments, projectPath,
                           grant.first + static_cast<std::uint64_t>(count), plan);
        return true;
    }
    if (stepUid)
        return reserveFromProject(arguments, projectPath, count, plan, report);
    plan.uids.assign(static_cast<std::size_t>(count), *own);
    return true;
}

bool recordChip(StationStore& station, const production::ChipRecord& record, std::string& why)
{
    // With no store there is nothing to record, and that counts as success.
    if (!station.store)
        return true;
    const auto written = station.store->record(record);
    if (written)
        return true;
    std::string kept;
    {
        // journalMutex covers both opening the journal and the write, since recordChip may run for
        // several chips at once. The terminal lock is taken only after it is released.
        const std::lock_guard lock(station.journalMutex);
        std::string opening;
        if (!journalOpen(station, true, opening)) {
            kept = opening;
        } else if (const auto r = station.journal->keep(station.store->description(), record);
                   !r) {
            kept = r.error;
        }
    }
    if (!kept.empty()) {
        // Neither the store nor the journal took it: the line below is the record's last trace.
        why = "the chip's record was written neither to the store (" + written.error +
              ") nor to the station's journal (" + kept + ")";
        const std::lock_guard lock(terminalMutex());
        std::cerr << "kfp-cli: record not kept: station=" << record.station
                  << " programmer=" << record.programmer << " product=" << record.product
                  << " uid=" << record.uid << " status=" << record.status()
                  << " cause=" << record.cause << '\n';
        return false;
    }
    // A record kept in the journal still returns false, so the caller learns that the store missed
    // it; keptThisRun counts these.
    ++station.keptThisRun;
    why = "the store did not take the chip's record (" + written.error +
          "); it waits in the station's journal " + station.journalFile.string();
    return false;
}

double deliveryWindowSeconds()
{
    if (const char* given = std::getenv("KFP_PRODUCTION_RETRY"); given != nullptr && *given) {
        char* end = nullptr;
        const double seconds = std::strtod(given, &end);
        // The whole text must be a number from 0 to 3600. For example, "7.5" gives 7.5 s, while
        // "30s", "-1" or "5000" fall back to 20.
        if (end != given && *end == '\0' && seconds >= 0 && seconds <= 3600)
            return seconds;
    }
    return 20;
}

int deliverJournal(StationStore& station, double seconds)
{
    if (!station.store)
        return 0;
    std::string why;
    {
        const std::lock_guard lock(station.journalMutex);
        // The journal is not created here (create is false): if there is none, nothing waits. The
        // mutex is released before the retry loop.
        if (!journalOpen(station, false, why))
            return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    auto pause = std::chrono::milliseconds(250);
    for (;;) {
        int delivered = 0;
        int left = 0;
        const auto outcome = station.journal->deliver(*station.store, delivered, left);
        // Only a clean delivery with nothing left ends early. A failed attempt is retried like a
        // partial one.
        if (outcome && left == 0)
            return 0;
        // Stopping before a pause would pass the deadline means the wait never overshoots. With 20
        // s and instant deliveries, the attempts come at 0, 0.25, 0.75, 1.75, 3.75, 7.75, 11.75,
        // 15.75 and 19.75 s. With 0 s there is a single attempt.
        if (std::chrono::steady_clock::now() + pause > deadline)
            return left;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(4000));
    }
}

std::string causeOf(ExitCode code, const std::string& phaseKey, bool commandStarted)
{
    // Before the chip's command starts, only the exit code can tell the step: connect, open, or
    // otherwise chip-check.
    if (!commandStarted)
        return code == ExitCode::IcpFailure ? "connect"
               : code == ExitCode::NoProgrammer || code == ExitCode::BadFile ? "open"
                                                                              : "chip-check";
    if (code == ExitCode::VerifyMismatch)
        return phaseKey == "phase_verify_config" ? "config" : "verify";
    if (phaseKey.empty())
        return "chip-check";
    // The checks go in order, and "config" comes first, so phase_verify_config counts as config.
    // phase_write_pee contains none of config, erase, blank or verify and gives "write".
    if (phaseKey.find("config") != std::string::npos)
        return "config";
    if (phaseKey.find("erase") != std::string::npos || phaseKey.find("blank") != std::string::npos)
        return "erase";
    if (phaseKey.find("verify") != std::string::npos)
        return "verify";
    if (phaseKey.find("write") != std::string::npos)
        return "write";
    return "chip-check";
}

} // namespace kfp::cli
