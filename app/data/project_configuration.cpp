/*
 * Gives the fixed piece sizes of each layout's project configuration block and their sum; for
 * KR80M21K that is 3 + 5 + 8 + 16 = 32.
 */
#include "app/data/project_configuration.h"

#include <array>
#include <numeric>

namespace kfp::data {

namespace {

constexpr std::array<std::size_t, 4> kKr80m21kPieces{3, 5, 8, 16};
constexpr std::array<std::size_t, 4> kKr80m34kPieces{3, 5, 13, 16};
constexpr std::array<std::size_t, 2> kKr80hq09sPieces{7, 16};

} // namespace

std::span<const std::size_t> projectPieceSizes(chips::Layout layout)
{
    switch (layout) {
    case chips::Layout::Kr80m21k:
        return kKr80m21kPieces;
    case chips::Layout::Kr80m34k:
        return kKr80m34kPieces;
    case chips::Layout::Kr80hq09s:
        return kKr80hq09sPieces;
    }
    // This is reached only for a value outside the enumerators. It returns an empty span, so the
    // block size is 0.
    return {};
}

std::size_t projectBlockSize(chips::Layout layout)
{
    const auto sizes = projectPieceSizes(layout);
    return std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
}

} // namespace kfp::data
