#include "sim/frame_assembler.h"

#include <algorithm>

namespace kfp::sim {
namespace {
constexpr std::size_t kPayloadMax = 59;

std::span<const std::uint8_t> payloadOf(std::span<const std::uint8_t> report)
{
    if (report.size() < 2)
        return {};
    const std::size_t n = std::min<std::size_t>({report[1], kPayloadMax, report.size() - 2});
    return report.subspan(2, n);
}

// The debugger's program-EEPROM command says 3 in its length field but sends no body: the
// firmware takes its three header bytes as the whole command.
constexpr std::uint8_t kHeaderOnlyCommands[] = {0x72};

std::size_t bodyLength(const Bytes& header)
{
    if (std::find(std::begin(kHeaderOnlyCommands), std::end(kHeaderOnlyCommands), header[0]) !=
        std::end(kHeaderOnlyCommands))
        return 0;
    return ((header[1] << 8) | header[2]) & 0x7FFF;
}
} // namespace

std::optional<std::uint8_t> FrameAssembler::startsFrameWith(std::span<const std::uint8_t> report)
{
    const auto payload = payloadOf(report);
    if (payload.empty())
        return std::nullopt;
    return payload[0];
}

std::optional<Bytes> FrameAssembler::add(std::span<const std::uint8_t> report)
{
    const auto now = std::chrono::steady_clock::now();
    if ((!m_partial.empty() || m_discarding > 0) && now - m_lastReport > kStaleAfter)
        reset();
    m_lastReport = now;

    auto payload = payloadOf(report);
    if (m_discarding > 0) {
        const std::size_t skip = std::min(m_discarding, payload.size());
        m_discarding -= skip;
        return std::nullopt; // what follows a dropped frame in the same report is lost with it
    }
    m_partial.insert(m_partial.end(), payload.begin(), payload.end());
    if (m_partial.size() < 3)
        return std::nullopt;
    const std::size_t total = 3 + bodyLength(m_partial);
    if (total > kMaxFrame) {
        m_discarding = total - std::min(total, m_partial.size());
        m_partial.clear();
        return std::nullopt;
    }
    if (m_partial.size() < total)
        return std::nullopt;
    Bytes frame(m_partial.begin(), m_partial.begin() + static_cast<long>(total));
    m_partial.clear();
    return frame;
}

} // namespace kfp::sim
