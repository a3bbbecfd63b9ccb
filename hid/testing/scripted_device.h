// A scripted virtual device for protocol tests: it records every output report and the command
// frames they carry, and answers each frame with what the test queued for it, well-formed or not.
// Frames are joined as the programmer's firmware joins them (by their length field; the
// program-EEPROM command 0x72 is its header alone).
#pragma once

#include "hid/hid_virtual.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kfp::hid::testing {

using Bytes = std::vector<std::uint8_t>;

// An input report carrying `payload` (at most 59 bytes; more is cut) with report id 0x02.
Report inputReport(std::span<const std::uint8_t> payload);
// A reply frame cut into 59-byte input reports, the way the programmer sends replies.
std::vector<Report> replyReports(std::span<const std::uint8_t> reply);

class ScriptedDevice : public VirtualDevice {
public:
    // Answers for the next frames, one per frame, in order.
    void answer(const Bytes& reply);                 // cut into 59-byte reports
    void answerReports(std::vector<Report> reports); // exactly these reports
    void answerNothing();                            // the frame gets no reply
    // When no answer is queued, the responder (if any) decides; it returns the reply frame or
    // nothing for silence.
    void setResponder(std::function<std::optional<Bytes>(const Bytes& frame)> responder);

    // Refuses the n-th output report from now on (1 = the next one) with `status`; the frame it
    // belonged to is dropped.
    void refuseOutputReport(std::size_t n, int status = HID_DEVICE_TRANSFER_FAILED);
    // Caps how long a read waits for reports that do not come (nothing: the read's whole
    // time-out, as on the wire). Tests of silence set a short cap to keep them quick.
    void setReadTimeoutCap(std::optional<std::uint32_t> capMs);
    // Queues an input report now, outside any answer (e.g. a stale or unrequested report).
    void push(const Report& report) { sendInputReport(report); }

    std::vector<Bytes> frames() const;
    std::vector<Report> outputReports() const;
    std::size_t openCount() const;
    // Reads the host started on this device (a test waits for one before ending it).
    std::size_t readsStarted() const { return m_readsStarted.load(); }
    void forget(); // clears what was recorded

    int onOutputReport(std::span<const std::uint8_t> report) override;
    std::optional<std::uint32_t> readTimeoutCapMs() const override;
    void onOpen() override;
    void onReadStarted() override { ++m_readsStarted; }

private:
    void frameComplete(const Bytes& frame);

    mutable std::mutex m_mutex;
    std::vector<std::optional<std::vector<Report>>> m_answers; // nullopt = silence
    std::function<std::optional<Bytes>(const Bytes&)> m_responder;
    std::vector<std::pair<std::size_t, int>> m_refusals; // countdown, status
    std::vector<Report> m_outputReports;
    std::vector<Bytes> m_frames;
    Bytes m_partial;
    std::optional<std::uint32_t> m_readTimeoutCap;
    std::size_t m_opens = 0;
    std::atomic<std::size_t> m_readsStarted{0};
};

} // namespace kfp::hid::testing
