// What the SQLite and PostgreSQL stores share about their tables: the version rules, the texts
// that tell an operator to run `production init`, and the version 1 counter keys that the
// migration folds into the keys of this version.
#pragma once

#include "app/production/store.h"

#include <optional>
#include <string>

namespace kfp::production {

// The key of this version that a counter of version 1 (model/project/fixed) counts for:
// model/fixed. Nothing for a key of another shape.
std::optional<std::string> unnamedKeyOfVersion1(const std::string& product);

std::string missingTablesText(const std::string& description);
std::string olderTablesText(const std::string& description, int version);
std::string newerTablesText(const std::string& description, int version);

// Refuses tables of another version than this program's, saying what to do.
shell::Result checkVersion(const std::string& description, int version);

// What a station says when its store and its project disagree on where a product's counter is
// (`counter`: the store's, nothing when it had none; `afterRecorded`: one past the highest
// counter the store has recorded for the product, 0 when none); empty when they agree.
std::string reservationNotice(const ProductKey& product, std::optional<std::uint64_t> counter,
                              std::uint64_t projectMark, std::uint64_t afterRecorded);

} // namespace kfp::production
