// Where the UIDs of the chips about to be programmed come from, taken before any chip is
// touched: from the production store when one is configured, else from the project file under
// its lock (the advanced next UID written back before programming starts). A UID taken is used
// at most once: a chip that then fails, or a run that is killed, leaves it unused.
#pragma once

#include "app/chips/uid.h"
#include "app/cli/arguments.h"
#include "app/cli/report.h"
#include "app/cli/session.h"
#include "app/production/store.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kfp::cli {

// The production store of --production-db (else $KFP_PRODUCTION_DB) and the station name.
struct StationStore {
    std::unique_ptr<production::Store> store; // null when no store is configured
    std::string station;
};

// The configured store location, if any.
std::optional<std::string> storeLocation(const Arguments& arguments);

// Opens the configured store (nothing to do when none is); on failure fills the report with
// ExitCode::StoreUnavailable and returns false.
bool openStationStore(const Arguments& arguments, const std::string& projectPath,
                      StationStore& station, OperationReport& report);

// The product key of the project opened in the session.
production::ProductKey productOf(Session& session, const std::string& projectPath);

struct UidPlan {
    std::vector<chips::UidFields> uids; // one per chip, in programming order
    bool written = true;                // false for models programmed without configuration
    std::string product;                // the store's product key; empty without a store
    std::optional<chips::UidFields> projectNext; // the project's next UID after the reservation
};

// Takes `count` UIDs for chips of the project opened in `reference`:
//  - with a store: the product's next `count` counter values (the project's own UID starts a
//    product the store has not seen);
//  - without one and with `stepUid`: the project's next UID on, the project's next UID advanced
//    past them and saved (atomically, under the project's lock) before returning;
//  - otherwise: the project's UID for every chip.
// On failure fills the report and returns false; nothing was reserved then.
bool reserveUids(const Arguments& arguments, Session& reference, const std::string& projectPath,
                 int count, bool stepUid, production::Store* store, UidPlan& plan,
                 OperationReport& report);

// The UID fields with the counter set to `counter`.
chips::UidFields withCounter(const chips::UidFields& fields, std::uint64_t counter);

} // namespace kfp::cli
