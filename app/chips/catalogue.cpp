/*
 * Checks model indexes against the catalogue's bounds and returns a copy of the matching row, or
 * nullopt.
 */
#include "app/chips/catalogue.h"

namespace kfp::chips {

bool isValidModelIndex(int modelIndex)
{
    return modelIndex >= 0 && modelIndex < kModelCount;
}

std::optional<CatalogueEntry> catalogueEntry(int modelIndex)
{
    if (!isValidModelIndex(modelIndex))
        return std::nullopt;
    return kCatalogue[static_cast<std::size_t>(modelIndex)];
}

} // namespace kfp::chips
