// Faults injected at chosen frames, so that every failure path above the HID layer can be
// produced at will.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::sim {

enum class FaultKind {
    Timeout, // the frame is taken and never answered
    Refuse,  // the frame's first output report is refused
    NoAck,   // the target does not acknowledge (no-ack code, acknowledge byte 0)
    Corrupt, // the reply comes back with its first data byte inverted (also a one-byte reply:
             // a read byte, an acknowledge, a mode)
    CorruptWrite, // the frame reaches the chip with one byte of what it carries inverted: a
                  // write's last data byte, a fill's or check's value; the chip acts on it and
                  // acknowledges as usual
    Unplug,  // the programmer disappears on this frame
    Late,    // the frame is carried out, its reply held back past the host's time-out and sent
             // before the next frame's reply
    Kill,    // the frame is carried out, the chip saved, and the host process killed (SIGKILL)
             // before the reply arrives: a kill -9 at exactly that exchange
};

struct Fault {
    std::uint8_t code = 0;  // command code of the frame
    unsigned occurrence = 1; // the n-th frame with that code, counted from the programmer's start
    FaultKind kind = FaultKind::Timeout;
};

// Parses "A2@3:timeout"; nothing on error.
std::optional<Fault> parseFault(std::string_view text);

class FaultPlan {
public:
    void add(const Fault& fault) { m_faults.push_back(fault); }
    // Counts a new frame with this code and returns the fault planned for it, if any.
    std::optional<FaultKind> nextFrame(std::uint8_t code);

private:
    std::vector<Fault> m_faults;
    std::map<std::uint8_t, unsigned> m_seen;
};

} // namespace kfp::sim
