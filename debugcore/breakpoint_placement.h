// Breakpoints as the chip holds them while the target runs: the programmer's two comparators
// (which also serve watches on data) and the 0xA5 markers of CodeBreakpoints. An execution stop
// takes a free comparator first, which costs no flash write, and a marker otherwise.
#pragma once

#include "debugcore/code_breakpoints.h"
#include "debugcore/target_link.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kfp::debugcore {

// The comparator kind of an execution stop: an instruction fetch from program memory.
inline constexpr std::uint8_t kFetchComparator = 0x04 | 0x02;

// The comparators set in the chip. Each is recorded before its exchange: one that got no answer
// may still have been set, and is cleared with the others.
class Comparators {
public:
    static constexpr std::size_t kCount = 2;
    struct Range {
        std::uint16_t start = 0;
        std::uint16_t end = 0;
        std::uint8_t kind = 0;
        bool operator==(const Range&) const = default;
    };

    // Sets a comparator on start..end; false when both are in use (nothing sent) or the
    // exchange failed (recorded all the same).
    bool set(TargetLink& link, std::uint16_t start, std::uint16_t end, std::uint8_t value,
             std::uint8_t mask, std::uint8_t kind);
    // Clears every recorded comparator; those whose clear failed stay recorded. True when none
    // is left.
    bool clearAll(TargetLink& link);
    // Forgets the records without an exchange (the chip was started afresh).
    void forget() { m_set.clear(); }

    bool full() const { return m_set.size() >= kCount; }
    bool empty() const { return m_set.empty(); }
    // Whether a comparator is set on exactly start..end (whatever its kind).
    bool covers(std::uint16_t start, std::uint16_t end) const;
    const std::vector<Range>& ranges() const { return m_set; }

private:
    std::vector<Range> m_set;
};

// Where placeStop put an execution stop, or why it could not.
enum class StopPlacement {
    Comparator,
    Marker,
    ComparatorNotAnswered, // the comparator's exchange failed
    MarkerReadFailed,      // the program byte could not be read: nothing written
    MarkerRefused,         // the chip refused the marker: nothing written
    MarkerNotAnswered,     // the marker write was not confirmed (its record is kept)
};

// Puts an execution stop at address into the chip: a marker already there stays; otherwise a
// free comparator when `comparatorAllowed`, else a marker.
StopPlacement placeStop(TargetLink& link, CodeAccess& code, Comparators& comparators,
                        CodeBreakpoints& markers, std::uint16_t address, bool comparatorAllowed);

} // namespace kfp::debugcore
