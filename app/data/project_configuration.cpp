#include "app/data/project_configuration.h"

#include "app/chips/catalogue.h"

#include <array>
#include <numeric>

namespace kfp::data {

namespace {

constexpr std::array<std::size_t, 4> kKr80m21kPieces{3, 5, 8, 16};
constexpr std::array<std::size_t, 4> kKr80m34kPieces{3, 5, 13, 16};
constexpr std::array<std::size_t, 2> kKr80hq09sPieces{7, 16};

} // namespace

ConfigLayout layoutOfModel(int modelIndex)
{
    switch (modelIndex) {
    case chips::kModelKr80m21k:
        return ConfigLayout::kr80m21k;
    case chips::kModelKr80hq09s:
        return ConfigLayout::kr80hq09s;
    default:
        return ConfigLayout::kr80m34k;
    }
}

std::span<const std::size_t> projectPieceSizes(ConfigLayout layout)
{
    switch (layout) {
    case ConfigLayout::kr80m21k:
        return kKr80m21kPieces;
    case ConfigLayout::kr80m34k:
        return kKr80m34kPieces;
    case ConfigLayout::kr80hq09s:
        return kKr80hq09sPieces;
    }
    return {};
}

std::size_t projectBlockSize(ConfigLayout layout)
{
    const auto sizes = projectPieceSizes(layout);
    return std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
}

} // namespace kfp::data
