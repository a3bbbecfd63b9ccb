// Output reports with a time-out. A hidraw write has none of its own: the kernel waits up to
// several seconds for the device to take an interrupt report, and the node always polls
// writable, so poll() cannot bound the wait. The writes run on a thread of their own instead,
// and the caller waits for each only as long as its output-report time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kfp::hid {

class TimedWriter {
public:
    // `write` sends one report and returns true when the device took all of it.
    using WriteFunction = std::function<bool(const std::uint8_t* data, std::size_t size)>;

    explicit TimedWriter(WriteFunction write);
    // Waits for a write still under way (the system bounds it), then ends the writing thread.
    ~TimedWriter();
    TimedWriter(const TimedWriter&) = delete;
    TimedWriter& operator=(const TimedWriter&) = delete;

    enum class Outcome { Written, Failed, TimedOut };

    // Writes one report, waiting at most `timeoutMs`. A write given up after its time-out goes
    // on in the background; the next report waits for it (within its own time-out) so reports
    // never overtake each other, and is not sent when the earlier one is still stuck.
    Outcome write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs);

private:
    void run();

    WriteFunction m_write;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_report;
    bool m_pending = false;   // a report handed over and not written yet
    bool m_lastOk = false;
    std::uint64_t m_handed = 0; // reports handed over
    std::uint64_t m_done = 0;   // reports the thread finished with
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace kfp::hid
