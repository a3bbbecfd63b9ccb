/*
 * Holds what both stores share apart from the database itself: converting a version 1 counter key
 * during migration, the operator texts for missing, older and newer tables, the version check
 * built on those texts, and the notice a reservation returns when the store and the project
 * disagree. The stores call these with values they have already read.
 */
#include "app/production/schema.h"

namespace kfp::production {

std::optional<std::string> unnamedKeyOfVersion1(const std::string& product)
{
    // Version 1 keyed a counter by model/project/fixed; neither the model nor the fixed digits
    // hold a '/'.
    const std::size_t first = product.find('/');
    // Everything between the first and last '/' is dropped: "m/p/f" has first 1 and last 3, giving
    // "m" + "/f" = "m/f"; a project name holding slashes, "m/a/b/f", still gives "m/f".
    const std::size_t last = product.rfind('/');
    // No '/' or a single one means the key is not of the version 1 shape.
    if (first == std::string::npos || first == last)
        return std::nullopt;
    return product.substr(0, first) + product.substr(last);
}

std::string missingTablesText(const std::string& description)
{
    return "production store " + description +
           " has no production tables: run kfp-cli production init (as the owner of the "
           "database) first";
}

std::string olderTablesText(const std::string& description, int version)
{
    return "production store " + description + " has tables of version " +
           std::to_string(version) + ", older than this program's " +
           std::to_string(kSchemaVersion) +
           ": run kfp-cli production init (as the tables' owner) to bring them up to date";
}

std::string newerTablesText(const std::string& description, int version)
{
    return "production store " + description + " has tables of version " +
           std::to_string(version) + ", newer than this program's " +
           std::to_string(kSchemaVersion);
}

shell::Result checkVersion(const std::string& description, int version)
{
    if (version > kSchemaVersion)
        return shell::Result::failure(newerTablesText(description, version));
    if (version < kSchemaVersion)
        return shell::Result::failure(olderTablesText(description, version));
    return {};
}

std::string reservationNotice(const ProductKey& product, std::optional<std::uint64_t> counter,
                              std::uint64_t projectMark, std::uint64_t afterRecorded)
{
    const auto hex = [](std::uint64_t value) { return uidText(value, "").substr(0, 8); };
    // The project being ahead is reported before records beyond the counter; with no store counter
    // neither notice is given, whatever the project mark or the records say.
    if (counter && projectMark > *counter)
        return "the project's next UID counter " + hex(projectMark) +
               " is ahead of the store's " + hex(*counter) + " for " + product.text() +
               ": UIDs were handed out without this store (another store, or none); going on "
               "from the project's";
    if (counter && afterRecorded > *counter)
        return "the store holds records of " + product.text() + " beyond its counter " +
               hex(*counter) + "; going on from " + hex(afterRecorded);
    return {};
}

} // namespace kfp::production
