// The fixed waits of the connection and the operations. The real values are the defaults; tests
// shrink them so the sequences run quickly without changing their order.
#pragma once

#include <chrono>

namespace kfp::engine {

using std::chrono::milliseconds;

struct EngineDelays {
    milliseconds icpSettle{200};   // after the enter-ICP command, before the mode query
    milliseconds readSettle{100};  // after a program-memory read, before hiding the progress
    milliseconds commandGate{100}; // after a command passed the gate
    milliseconds icpRetry{200};    // ICP button: after a failed entry, before leaving again
    milliseconds pulseStep{100};   // re-entry pulse: after leaving and after entering
    milliseconds pulseShort{100};  // re-entry pulse: first delay after an erase
    milliseconds pulseLong{200};   // re-entry pulse: first delay after an unreadable NVR
};

// Delays of the front end's one-shot timers.
inline constexpr int kConnectDelayAtStartMs = 1000;
inline constexpr int kConnectDelayAfterArrivalMs = 500;
inline constexpr int kRemovalDelayMs = 100;

} // namespace kfp::engine
