/*
 * parseFault turns text of the form code@occurrence:kind into a Fault, and FaultPlan counts frames
 * per command code and returns the kind of a fault planned for that count.
 */
#include "sim/fault_plan.h"

#include <charconv>

namespace kfp::sim {

std::optional<Fault> parseFault(std::string_view text)
{
    const auto at = text.find('@');
    const auto colon = text.find(':');
    // The first ':' must follow the first '@'.
    if (at == std::string_view::npos || colon == std::string_view::npos || colon < at)
        return std::nullopt;
    Fault fault;
    const std::string_view code = text.substr(0, at);
    const std::string_view occurrence = text.substr(at + 1, colon - at - 1);
    const std::string_view kind = text.substr(colon + 1);
    unsigned value = 0;
    // The code is hex without prefix: "A2" gives 0xA2, while "0xA2" stops at 'x' and "1A2" exceeds
    // 0xFF, so both fail.
    auto parsed = std::from_chars(code.data(), code.data() + code.size(), value, 16);
    if (code.empty() || parsed.ptr != code.data() + code.size() || value > 0xFF)
        return std::nullopt;
    fault.code = static_cast<std::uint8_t>(value);
    parsed = std::from_chars(occurrence.data(), occurrence.data() + occurrence.size(), fault.occurrence);
    // Occurrences count from 1, so 0 is refused.
    if (occurrence.empty() || parsed.ptr != occurrence.data() + occurrence.size() || fault.occurrence == 0)
        return std::nullopt;
    if (kind == "timeout")
        fault.kind = FaultKind::Timeout;
    else if (kind == "refuse")
        fault.kind = FaultKind::Refuse;
    else if (kind == "noack")
        fault.kind = FaultKind::NoAck;
    else if (kind == "corrupt")
        fault.kind = FaultKind::Corrupt;
    else if (kind == "corruptwrite")
        fault.kind = FaultKind::CorruptWrite;
    else if (kind == "unplug")
        fault.kind = FaultKind::Unplug;
    else if (kind == "late")
        fault.kind = FaultKind::Late;
    else if (kind == "kill")
        fault.kind = FaultKind::Kill;
    else
        return std::nullopt;
    return fault;
}

std::optional<FaultKind> FaultPlan::nextFrame(std::uint8_t code)
{
    // Every frame is counted, planned or not; if two faults share a code and occurrence, the first
    // added wins.
    const unsigned count = ++m_seen[code];
    for (const Fault& fault : m_faults) {
        if (fault.code == code && fault.occurrence == count)
            return fault.kind;
    }
    return std::nullopt;
}

} // namespace kfp::sim
