#pragma once

// A project configuration held as plain bytes, for tests and fuzzers of the project files: it
// stands in for the configuration panes. Its seed is the sum of the layout's bytes, so that any
// change of them shows in the checksum word.

#include "app/data/project_configuration.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kfp::data::testing {

class PlainConfiguration : public ProjectConfiguration {
public:
    std::array<std::uint8_t, 32> m21k{};
    std::array<std::uint8_t, 37> m34k{};
    std::array<std::uint8_t, 23> hq09s{};
    std::array<std::uint8_t, 3> subVersion{};
    std::array<std::uint8_t, 6> identification{};
    int subType = 0;
    int identifyCalls = 0;
    std::optional<chips::UidError> uidFailure; // returned by prepareForSave
    std::vector<chips::Layout> applied;        // layouts passed to applyLoaded, in order

    std::span<std::uint8_t> block(chips::Layout layout)
    {
        switch (layout) {
        case chips::Layout::Kr80m21k:
            return m21k;
        case chips::Layout::Kr80m34k:
            return m34k;
        case chips::Layout::Kr80hq09s:
            return hq09s;
        }
        return {};
    }

    std::uint32_t seedOf(chips::Layout layout)
    {
        std::uint32_t sum = 0;
        for (auto byte : block(layout))
            sum += byte;
        return sum;
    }

    std::vector<std::span<std::uint8_t>> projectPieces(chips::Layout layout) override
    {
        std::vector<std::span<std::uint8_t>> pieces;
        std::span<std::uint8_t> rest = block(layout);
        for (std::size_t size : projectPieceSizes(layout)) {
            pieces.push_back(rest.first(size));
            rest = rest.subspan(size);
        }
        return pieces;
    }

    std::optional<chips::UidError> prepareForSave(chips::Layout) override { return uidFailure; }

    std::uint32_t applyLoaded(chips::Layout layout) override
    {
        applied.push_back(layout);
        return seedOf(layout);
    }

    std::uint32_t seedOfStoredBlock(chips::Layout, std::span<const std::uint8_t> stored) const override
    {
        std::uint32_t sum = 0;
        for (auto byte : stored)
            sum += byte;
        return sum;
    }

    std::span<std::uint8_t, 3> subVersionBytes() override { return subVersion; }
    std::span<std::uint8_t, 6> identificationString() override { return identification; }

    void identify() override
    {
        ++identifyCalls;
        const std::string id(identification.begin(), identification.end());
        const bool r20s =
            subVersion == std::array<std::uint8_t, 3>{0x40, 0x01, 0xFF} || id == "VNX326";
        const bool b10s =
            subVersion == std::array<std::uint8_t, 3>{0x40, 0x02, 0xFF} || id == "VNX781";
        subType = r20s ? 1 : b10s ? 2 : 0;
    }

    int chipSubType() const override { return subType; }
};

} // namespace kfp::data::testing
