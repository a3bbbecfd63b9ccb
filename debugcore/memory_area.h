// Transfers of any length over a TargetLink: split into the exchange's block size, addresses
// advancing within the area's 16 bits, and an outcome that says where a transfer stopped.
#pragma once

#include "debugcore/target_link.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kfp::debugcore {

struct AreaTransfer {
    enum class Result {
        Done,
        Failed,  // an exchange failed at `at` (the first address of its block)
        Refused, // the chip refused the write at `at`
    };
    Result result = Result::Done;
    std::uint16_t at = 0;
    std::size_t done = 0; // bytes moved before the failure (all of them when Done)
    bool ok() const { return result == Result::Done; }
};

// Reads out.size() bytes from address. On failure `out` holds the `done` bytes that arrived.
AreaTransfer readArea(TargetLink& link, Area area, std::uint32_t address,
                      std::span<std::uint8_t> out);
// Writes data at address block by block and stops at the first block not written.
AreaTransfer writeArea(TargetLink& link, Area area, std::uint32_t address,
                       std::span<const std::uint8_t> data);

// The number of exchanges a transfer of `count` bytes takes when every reply is whole.
constexpr std::size_t blocksFor(Area area, std::size_t count)
{
    return (count + blockSize(area) - 1) / blockSize(area);
}

} // namespace kfp::debugcore
