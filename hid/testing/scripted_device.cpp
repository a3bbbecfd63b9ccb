/*
 * Implements the scripted test device: output reports from the host are recorded, their payloads
 * are joined into command frames, and each completed frame is answered by queueing input reports
 * on the device. onOutputReport first applies any pending refusal countdowns, then appends the
 * report's payload to m_partial until the frame's length is reached. frameComplete then takes the
 * next queued answer, or falls back to the responder when none is queued. All recorded state is
 * guarded by m_mutex, but replies are sent and the responder is called outside it.
 */
#include "hid/testing/scripted_device.h"

#include <algorithm>

namespace kfp::hid::testing {

namespace {
// Each report carries two header bytes, the id and the payload length, before the payload.
constexpr std::size_t kPayloadMax = kReportSize - 2;
} // namespace

// Bytes after the payload stay zero.
Report inputReport(std::span<const std::uint8_t> payload)
{
    Report report{};
    const std::size_t n = std::min(payload.size(), kPayloadMax);
    report[0] = 0x02;
    report[1] = static_cast<std::uint8_t>(n);
    std::copy_n(payload.begin(), n, report.begin() + 2);
    return report;
}

// Cuts into full chunks with a shorter last one: with kPayloadMax 59, a 130-byte reply gives 59,
// 59 and 12 bytes. An empty reply yields no reports, so the frame goes unanswered.
std::vector<Report> replyReports(std::span<const std::uint8_t> reply)
{
    std::vector<Report> reports;
    for (std::size_t at = 0; at < reply.size(); at += kPayloadMax)
        reports.push_back(inputReport(reply.subspan(at, std::min(kPayloadMax, reply.size() - at))));
    return reports;
}

void ScriptedDevice::answer(const Bytes& reply)
{
    answerReports(replyReports(reply));
}

void ScriptedDevice::answerReports(std::vector<Report> reports)
{
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(std::move(reports));
}

void ScriptedDevice::answerNothing()
{
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(std::nullopt);
}

void ScriptedDevice::setResponder(std::function<std::optional<Bytes>(const Bytes&)> responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void ScriptedDevice::refuseOutputReport(std::size_t n, int status)
{
    std::lock_guard lock(m_mutex);
    m_refusals.emplace_back(n, status);
}

void ScriptedDevice::setReadTimeoutCap(std::optional<std::uint32_t> capMs)
{
    std::lock_guard lock(m_mutex);
    m_readTimeoutCap = capMs;
}

std::vector<Bytes> ScriptedDevice::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

std::vector<Report> ScriptedDevice::outputReports() const
{
    std::lock_guard lock(m_mutex);
    return m_outputReports;
}

std::size_t ScriptedDevice::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

void ScriptedDevice::forget()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_outputReports.clear();
}

std::optional<std::uint32_t> ScriptedDevice::readTimeoutCapMs() const
{
    std::lock_guard lock(m_mutex);
    return m_readTimeoutCap;
}

// A reopen drops any half-joined frame, so the next output report starts a new one.
void ScriptedDevice::onOpen()
{
    std::lock_guard lock(m_mutex);
    ++m_opens;
    m_partial.clear();
}

int ScriptedDevice::onOutputReport(std::span<const std::uint8_t> report)
{
    Bytes frame;
    {
        std::lock_guard lock(m_mutex);
        int refusal = HID_DEVICE_SUCCESS;
        // Every pending refusal counts down on each report; entries reaching zero fire and are
        // removed. When two fire together the later entry's status wins, and the refused report is
        // not recorded.
        for (auto& [countdown, status] : m_refusals) {
            if (countdown > 0 && --countdown == 0)
                refusal = status;
        }
        std::erase_if(m_refusals, [](const auto& entry) { return entry.first == 0; });
        if (refusal != HID_DEVICE_SUCCESS) {
            m_partial.clear();
            return refusal;
        }

        Report copy{};
        std::copy_n(report.begin(), std::min(report.size(), kReportSize), copy.begin());
        m_outputReports.push_back(copy);
        // The length byte is capped at kPayloadMax so a bad value cannot reach past the copied
        // report.
        const std::size_t n = std::min<std::size_t>(copy[1], kPayloadMax);
        m_partial.insert(m_partial.end(), copy.begin() + 2, copy.begin() + 2 + static_cast<long>(n));
        // Fewer than three bytes: the header holding the length field is not complete yet.
        if (m_partial.size() < 3)
            return HID_DEVICE_SUCCESS;
        // The frame's own length field (bit 15 is a flag) tells how many body bytes follow,
        // except for the debugger's program-EEPROM command, which the firmware takes as its
        // three header bytes alone.
        const std::size_t total =
            m_partial[0] == 0x72 ? 3 : 3 + (((m_partial[1] << 8) | m_partial[2]) & 0x7FFF);
        if (m_partial.size() < total)
            return HID_DEVICE_SUCCESS;
        // Bytes past the frame's length in its last report are dropped, not carried into the next
        // frame.
        m_partial.resize(total);
        // swap leaves m_partial empty for the next frame.
        frame.swap(m_partial);
        m_frames.push_back(frame);
    }
    // Called after the lock is released, since replying takes the queues' locks and the responder
    // is test code.
    frameComplete(frame);
    return HID_DEVICE_SUCCESS;
}

void ScriptedDevice::frameComplete(const Bytes& frame)
{
    std::optional<std::vector<Report>> reports;
    std::function<std::optional<Bytes>(const Bytes&)> responder;
    {
        std::lock_guard lock(m_mutex);
        // A queued answer, silence included, is used up by exactly one frame and takes precedence
        // over the responder; a responder returning nothing leaves the frame unanswered.
        if (!m_answers.empty()) {
            reports = std::move(m_answers.front());
            m_answers.erase(m_answers.begin());
        } else {
            responder = m_responder;
        }
    }
    if (responder) {
        if (auto reply = responder(frame))
            reports = replyReports(*reply);
    }
    if (reports) {
        for (const Report& report : *reports)
            sendInputReport(report);
    }
}

} // namespace kfp::hid::testing
