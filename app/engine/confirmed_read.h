// Reads over a link that may alter a reply: a read that fills a buffer is taken only when two
// reads of the unit agree; a read for a check gets a second chance before a failed check counts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kfp::engine {

// One read of a unit into the buffer given; false when the link reports failure (its status text
// is then in the status buffer the reader writes to).
using UnitReader = std::function<bool(std::uint8_t* into)>;

// How often one unit is read at most while no two of its reads agree.
inline constexpr int kReadAttempts = 4;

enum class ReadOutcome { Confirmed, LinkFailed, Unconfirmed };

// Reads a unit into `out` until two of its reads agree. `out` is written only with confirmed
// data.
inline ReadOutcome readConfirmed(std::span<std::uint8_t> out, const UnitReader& read)
{
    std::vector<std::vector<std::uint8_t>> reads;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        std::vector<std::uint8_t> bytes(out.size());
        if (!read(bytes.data()))
            return ReadOutcome::LinkFailed;
        if (std::find(reads.begin(), reads.end(), bytes) != reads.end()) {
            std::copy(bytes.begin(), bytes.end(), out.begin());
            return ReadOutcome::Confirmed;
        }
        reads.push_back(std::move(bytes));
    }
    return ReadOutcome::Unconfirmed;
}

// Reads a unit for a check; a read that fails `passes` is read once more and that read counts.
// False when the link fails.
inline bool readForCheck(std::span<std::uint8_t> buffer, const UnitReader& read,
                         const std::function<bool(std::span<const std::uint8_t>)>& passes)
{
    if (!read(buffer.data()))
        return false;
    return passes(buffer) || read(buffer.data());
}

} // namespace kfp::engine
