#include "debugcore/breakpoint_placement.h"

#include <algorithm>

namespace kfp::debugcore {

bool Comparators::set(TargetLink& link, std::uint16_t start, std::uint16_t end,
                      std::uint8_t value, std::uint8_t mask, std::uint8_t kind)
{
    if (full())
        return false;
    m_set.push_back({start, end, kind});
    return link.setComparator(start, end, value, mask, kind);
}

bool Comparators::clearAll(TargetLink& link)
{
    std::vector<Range> kept;
    for (const Range& range : m_set)
        if (!link.setComparator(range.start, range.end, 0, 0, 0))
            kept.push_back(range);
    m_set = std::move(kept);
    return m_set.empty();
}

bool Comparators::covers(std::uint16_t start, std::uint16_t end) const
{
    return std::any_of(m_set.begin(), m_set.end(),
                       [&](const Range& r) { return r.start == start && r.end == end; });
}

StopPlacement placeStop(TargetLink& link, CodeAccess& code, Comparators& comparators,
                        CodeBreakpoints& markers, std::uint16_t address, bool comparatorAllowed)
{
    if (markers.installed(address))
        return StopPlacement::Marker;
    if (comparatorAllowed && !comparators.full())
        return comparators.set(link, address, address, 0, 0, kFetchComparator)
                   ? StopPlacement::Comparator
                   : StopPlacement::ComparatorNotAnswered;
    switch (markers.install(code, address)) {
    case CodeBreakpoints::Install::Installed:
        return StopPlacement::Marker;
    case CodeBreakpoints::Install::ReadFailed:
        return StopPlacement::MarkerReadFailed;
    case CodeBreakpoints::Install::Refused:
        return StopPlacement::MarkerRefused;
    case CodeBreakpoints::Install::NotAnswered:
        break;
    }
    return StopPlacement::MarkerNotAnswered;
}

} // namespace kfp::debugcore
