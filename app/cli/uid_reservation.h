// Where the UIDs of the chips about to be programmed come from, taken before any chip is
// touched: from the production store when one is configured, else from the project file under
// its lock (the advanced next UID written back before programming starts). A UID taken is used
// at most once: a chip that then fails, or a run that is killed, leaves it unused.
//
// With a store, each UID is recorded as reserved (station, programmer, time) in the transaction
// that takes it, and the project's next UID is advanced past it too (a high-water mark that a
// later counter, in this store or another, never goes below). The chip's outcome then completes
// the record; when the store cannot take it, the record waits in the station's journal and is
// delivered when the store is back.
#pragma once

#include "app/chips/uid.h"
#include "app/cli/arguments.h"
#include "app/cli/report.h"
#include "app/cli/session.h"
#include "app/production/journal.h"
#include "app/production/store.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kfp::cli {

// The production store of --production-db (else $KFP_PRODUCTION_DB), the station's name and its
// journal.
struct StationStore {
    std::unique_ptr<production::Store> store; // null when no store is configured
    std::string station;
    std::filesystem::path journalFile;
    std::unique_ptr<production::Journal> journal; // opened when first needed
    std::mutex journalMutex;
    std::atomic<int> keptThisRun{0}; // records this run left in the journal
};

// The configured store location, if any: --production-db, else $KFP_PRODUCTION_DB when it is
// set. An empty text is returned as it is (and refused when the store is opened): an unset
// variable in a script must not mean "no store".
std::optional<std::string> storeLocation(const Arguments& arguments);

// Opens the configured store (nothing to do when none is), creating it with --create, and
// first delivers what the station's journal holds for it; on failure fills the report with
// ExitCode::StoreUnavailable and returns false.
bool openStationStore(const Arguments& arguments, const std::string& projectPath,
                      StationStore& station, OperationReport& report);

// The product key of the project opened in the session: its model and fixed UID digits, with
// --product's name when given.
production::ProductKey productOf(Session& session, const std::string& projectPath);

// Why --product cannot name a product (empty, or holding '/' or a control character); nothing
// when it can or is not given.
std::optional<std::string> productNameRefused(const Arguments& arguments);

struct UidPlan {
    std::vector<chips::UidFields> uids; // one per chip, in programming order
    bool written = true;                // false for models programmed without configuration
    std::string product;                // the store's product key; empty without a store
    std::optional<chips::UidFields> projectNext; // the project's next UID after the reservation
};

// Takes one UID for each programmer of `programmers` (in that order) for chips of the project
// opened in `reference`:
//  - with a store: the product's next counter values, reserved in the store for this station
//    and these programmers, and the project's next UID advanced past them;
//  - without one and with `stepUid`: the project's next UID on, the project's next UID advanced
//    past them and saved (atomically, under the project's lock) before returning; refused when
//    the counter would run past FFFFFFFE;
//  - otherwise: the project's UID for every chip.
// On failure fills the report and returns false; nothing was reserved then.
bool reserveUids(const Arguments& arguments, Session& reference, const std::string& projectPath,
                 const std::vector<int>& programmers, bool stepUid, StationStore& station,
                 UidPlan& plan, OperationReport& report);

// The UID fields with the counter set to `counter`.
chips::UidFields withCounter(const chips::UidFields& fields, std::uint64_t counter);

// Hands a chip's record to the store; when the store cannot take it, keeps it in the journal
// (on disk before returning) and returns false with `why` saying so. A record neither store nor
// journal could take is printed on stderr as a last trace.
bool recordChip(StationStore& station, const production::ChipRecord& record, std::string& why);

// Delivers what the journal holds for the store, trying again with growing pauses for up to
// `seconds`; the number of records still waiting.
int deliverJournal(StationStore& station, double seconds);

// How long a run keeps trying to deliver its journal before it ends: KFP_PRODUCTION_RETRY
// (seconds), else 20.
double deliveryWindowSeconds();

// The failing step of a chip, from the exit code and the last phase its command reached:
// open, connect, chip-check, erase, write, verify or config.
std::string causeOf(ExitCode code, const std::string& phaseKey, bool commandStarted);

} // namespace kfp::cli
