// Joins the payloads of output reports into command frames, the way the programmer's firmware
// does: the frame's own length field (bytes 1..2, bit 15 a flag) says how many body bytes follow
// the three header bytes (one debugger command, 0x72, is its three header bytes alone).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kfp::sim {

using Bytes = std::vector<std::uint8_t>;

class FrameAssembler {
public:
    // Largest frame the firmware buffers; a frame announcing more is dropped whole.
    static constexpr std::size_t kMaxFrame = 1536;
    // A frame left incomplete for this long is abandoned when the next report arrives, so one
    // truncated frame does not swallow the frames after it.
    static constexpr std::chrono::milliseconds kStaleAfter{100};

    // Takes one output report (report id, payload count, payload). Returns a frame once complete.
    std::optional<Bytes> add(std::span<const std::uint8_t> report);
    // True when no partial frame is waiting for more reports.
    bool idle() const { return m_partial.empty(); }
    // The command code of the frame the next report would start, when it starts one.
    static std::optional<std::uint8_t> startsFrameWith(std::span<const std::uint8_t> report);
    void reset() { m_partial.clear(); m_discarding = 0; }

private:
    Bytes m_partial;
    std::size_t m_discarding = 0; // bytes still to skip of a dropped oversized frame
    std::chrono::steady_clock::time_point m_lastReport{};
};

} // namespace kfp::sim
