#include "app/production/gang_opening.h"

namespace kfp::production {

namespace {

std::string changedText(int found, int now, bool arrived)
{
    return std::string(arrived ? "a programmer was plugged in" : "a programmer left the bus") +
           " while the gang was being opened (" + std::to_string(found) + " found at the start, " +
           std::to_string(now) +
           " now), so the indices may no longer name the programmers they named; nothing was "
           "programmed: run again";
}

} // namespace

GangOpening openGang(int count, const std::function<bool(int, std::string&)>& open,
                     const std::function<int()>& busCount)
{
    GangOpening gang;
    gang.members.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
    for (int i = 0; i < count; ++i)
        gang.members[static_cast<std::size_t>(i)].device = i;
    // The number of programmers the bus should hold: the count found, less those that left
    // while being opened.
    int expected = count;
    for (int i = count - 1; i >= 0; --i) {
        GangMember& m = gang.members[static_cast<std::size_t>(i)];
        m.opened = open(i, m.status);
        const int now = busCount();
        if (now == expected)
            continue;
        if (now == expected - 1 && !m.opened) {
            // The programmer being opened went away during its opening: it alone is affected.
            m.left = true;
            --expected;
            continue;
        }
        gang.refused = changedText(count, now, now > expected);
        return gang;
    }
    return gang;
}

} // namespace kfp::production
