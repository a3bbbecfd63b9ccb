// What the supervisor of a line reads from the production store: yield and first-pass yield per
// station, programmer slot, hour or day, failures by cause, and the same as a self-contained
// HTML page. Computed from the records alone; nothing here touches a store.
//
// A chip is followed through its attempts on one programmer slot (station and programmer index):
// a record that comes right after a failed record of the same slot is a retry of that slot's
// chip (the chip stayed in the socket), any other record starts a new chip. So:
//   chips          the number of chips: first attempts
//   passed         chips whose last attempt passed
//   first pass     chips that passed at their first attempt
//   yield          passed / chips;  first-pass yield: first pass / chips
// A failed attempt followed by a pass on the same slot counts against the first-pass yield only.
// A chip and its retries are counted in the group of its first attempt. Reserved records (the
// chip was never finished: a run killed or cut off) are neither passes nor failures: they are
// counted as unfinished and leave the slot's chip as it was.
#pragma once

#include "app/production/store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::production {

struct ReportFilter {
    std::string since;   // a time prefix (validSinceText without the Z); empty: from the first
    std::string until;   // the same; a record up to and within it passes; empty: to the last
    std::string station; // exact; empty: all
    std::string product; // ProductKey::text(), or the product's name; empty: all
};

bool passesFilter(const ChipRecord& record, const ReportFilter& filter);

enum class Grouping { Station, Programmer, Hour, Day };

// "station", "programmer", "hour", "day"; nothing for another text.
std::optional<Grouping> groupingNamed(std::string_view name);

// The key a record is grouped under: the station, "STATION #N", "YYYY-MM-DD HH:00" or
// "YYYY-MM-DD".
std::string groupKey(const ChipRecord& record, Grouping by);

struct YieldCount {
    std::string key;
    std::int64_t chips = 0;
    std::int64_t passed = 0;
    std::int64_t firstPass = 0;
    std::int64_t failedAttempts = 0;
    std::int64_t unfinished = 0;
    // Percentages with one decimal, "-" when there are no chips.
    std::string yieldText() const;
    std::string firstPassYieldText() const;
};

struct CauseCount {
    std::string cause; // the stored cause code; "unknown" for a failure recorded without one
    std::int64_t count = 0;
};

struct LineSummary {
    std::int64_t records = 0;
    std::int64_t okRecords = 0;
    std::int64_t failedRecords = 0;
    YieldCount total;
    std::vector<YieldCount> groups; // in key order
    std::vector<CauseCount> causes; // most frequent first (a Pareto), then by name
};

// `records` oldest first, already filtered.
LineSummary summarise(const std::vector<ChipRecord>& records, Grouping by);

// The text with control characters (C0, DEL, C1) and the backslash written as escapes (\n, \t,
// \xNN, \\), so a stored text can neither break a report's lines nor drive the terminal.
std::string escapedForTerminal(std::string_view text);

// One self-contained HTML page (no script, no request to anything outside it): the summary, the
// groups, a yield chart over time per station and a Pareto of the failures, drawn as inline
// SVG. `title` names the store (never with a password).
std::string htmlReport(const std::vector<ChipRecord>& records, const LineSummary& summary,
                       Grouping by, const std::string& title, const std::string& generated);

} // namespace kfp::production
