// Opening the programmers of a gang, each once and for the whole run, and telling apart the two
// ways an opening can go wrong: a programmer that cannot be opened or does not answer fails its
// own entry (the others are programmed), while a change of the bus that leaves the indices
// uncertain (a programmer arriving, or one other than the one being opened leaving) stops the
// run before anything is programmed.
//
// The programmers are opened from the last index to the first: when the one being opened leaves
// the bus, only the indices after it move, and those programmers are open already (their
// handles stay bound to their devices), so no index comes to name another programmer. The bus
// is counted after every opening, so each change is seen at the opening it happened during.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kfp::production {

struct GangMember {
    int device = 0;
    bool opened = false;
    bool left = false;  // left the bus while it was being opened
    std::string status; // what the opening said when it failed
};

struct GangOpening {
    std::vector<GangMember> members; // at their indices
    std::string refused;             // set when the run must stop: what changed, in words
};

// Opens `count` programmers with `open(index, status)` (true when opened and answering; on
// failure `status` says why), counting the bus with `busCount()` after each.
GangOpening openGang(int count, const std::function<bool(int, std::string&)>& open,
                     const std::function<int()>& busCount);

} // namespace kfp::production
