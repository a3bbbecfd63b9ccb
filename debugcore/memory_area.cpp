/*
 * Splits a transfer into exchanges of at most blockSize(area) bytes. Each exchange's address is
 * the start plus the bytes done so far, cast to 16 bits so it wraps within the area. Reads advance
 * by whatever each reply carried. Writes advance a whole block at a time and stop at the first
 * block not acknowledged.
 */
#include "debugcore/memory_area.h"

#include <algorithm>

namespace kfp::debugcore {

AreaTransfer readArea(TargetLink& link, Area area, std::uint32_t address,
                      std::span<std::uint8_t> out)
{
    AreaTransfer transfer;
    while (transfer.done < out.size()) {
        const auto at = static_cast<std::uint16_t>(address + transfer.done);
        const std::size_t want = std::min(blockSize(area), out.size() - transfer.done);
        const auto moved = link.readBlock(area, at, out.subspan(transfer.done, want));
        // A reply without data would never end the loop: it counts as a failed exchange.
        if (!moved || *moved == 0 || *moved > want) {
            transfer.result = AreaTransfer::Result::Failed;
            transfer.at = at;
            return transfer;
        }
        // A short reply is not an error: the next exchange asks for the rest from where it ended.
        transfer.done += *moved;
    }
    return transfer;
}

AreaTransfer writeArea(TargetLink& link, Area area, std::uint32_t address,
                       std::span<const std::uint8_t> data)
{
    AreaTransfer transfer;
    while (transfer.done < data.size()) {
        const auto at = static_cast<std::uint16_t>(address + transfer.done);
        const std::size_t n = std::min(blockSize(area), data.size() - transfer.done);
        const BlockWrite written = link.writeBlock(area, at, data.subspan(transfer.done, n));
        if (written.result != BlockWrite::Result::Written) {
            const bool refused = written.result == BlockWrite::Result::Refused;
            transfer.result = refused ? AreaTransfer::Result::Refused : AreaTransfer::Result::Failed;
            // A refusal reports the address the chip named, while a failed exchange reports its
            // block's first address.
            transfer.at = refused ? written.refusedAt : at;
            return transfer;
        }
        transfer.done += n;
    }
    return transfer;
}

} // namespace kfp::debugcore
