// The options of "virtual:<options>": how many programmers, with which chips, in which mode, and
// what to persist, time and break.
//
//   count=N            programmers on the bus (1..16, default 1)
//   chip=M[+M...]      chip model per programmer (the last one repeats; default KR80B10S)
//   mode=online|offline|boot   programmer mode (default online)
//   fw=a.b.c.d         programmer firmware version (default 1.0.0.1)
//   state=PATH|none    where each programmer keeps its chip between runs (programmer i > 0
//                      uses PATH.i); default under the XDG state folder, per chip model
//   latency=usb|none   usb: every report costs one 1 ms USB frame
//   restart=MS         how long a programmer stays away when it restarts (default 300)
//   timeout=MS         longest a read waits for a reply that does not come (default: the whole
//                      time-out the host set, 2000 or 4000 ms for most commands)
//   settle=MS          how long the chip needs after enter-ICP before memory commands are
//                      acknowledged (default 100)
//   readlimit=N|off    most data bytes one memory read may ask for (default 587)
//   fail=F[+F...]      faults, each CODE@N:KIND, e.g. A2@3:timeout (the 3rd frame with command
//                      code 0xA2); kinds: timeout, refuse, noack, corrupt, corruptwrite,
//                      unplug, late, kill
//   failN=F[+F...]     faults of programmer N only (0..count-1), e.g. fail1=80@1:unplug
#pragma once

#include "sim/fault_plan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::sim {

enum class ProgrammerMode : std::uint8_t { Boot = 0, Online = 1, Offline = 2 };

struct ProgrammerOptions {
    std::string chip = "KR80B10S";
    ProgrammerMode mode = ProgrammerMode::Online;
    std::array<std::uint8_t, 4> firmware = {1, 0, 0, 1};
    bool firmwareGiven = false;  // fw= given: it wins over a version saved in the state file
    std::string statePath;       // empty: nothing persisted
    bool usbTiming = false;
    unsigned restartMs = 300;
    std::optional<unsigned> readTimeoutCapMs; // nothing: reads wait their whole time-out
    unsigned settleMs = 100;
    std::optional<unsigned> readLimit = 587;  // nothing: reads of any length are answered
    std::vector<Fault> faults;
};

struct BusOptions {
    std::vector<ProgrammerOptions> programmers;
};

// Parses the option text; on error returns nothing and sets `error` to a sentence naming the
// option at fault.
std::optional<BusOptions> parseBusOptions(std::string_view text, std::string& error);

// Where programmer `index` with a `chip` keeps its state by default: $XDG_STATE_HOME/kfp or
// ~/.local/state/kfp, one file per programmer and chip model, so trying another model never
// disturbs a saved chip; empty when neither folder is known.
std::string defaultStatePath(std::size_t index, std::string_view chip);

} // namespace kfp::sim
