/*
 * Bounds output-report waits by handing each report to one worker thread. write copies the report
 * under m_mutex, increments m_handed and waits on m_changed until m_done reaches its number or the
 * deadline passes. run swaps the report out, writes it unlocked, then records m_lastOk and
 * increments m_done. Counting instead of using a flag tells a later caller whether an abandoned
 * report is still in flight.
 */
#include "timed_writer.h"

#include <chrono>

namespace kfp::hid {

TimedWriter::TimedWriter(WriteFunction write) : m_write(std::move(write))
{
    m_thread = std::thread([this] { run(); });
}

TimedWriter::~TimedWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so run cannot miss it between its check and its wait. run exits only
        // when nothing is pending, so a report already handed over is still written.
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

TimedWriter::Outcome TimedWriter::write(const std::uint8_t* data, std::size_t size,
                                        std::uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(m_mutex);
    // An earlier report given up on may still be on its way: it goes first.
    if (!m_changed.wait_until(lock, deadline, [this] { return m_done == m_handed; }))
        return Outcome::TimedOut;
    m_report.assign(data, data + size);
    m_pending = true;
    // For example, with m_handed and m_done both at 3, this write is 4 and waits until m_done
    // reaches 4.
    const std::uint64_t mine = ++m_handed;
    m_changed.notify_all();
    if (!m_changed.wait_until(lock, deadline, [&] { return m_done >= mine; }))
        return Outcome::TimedOut;
    return m_lastOk ? Outcome::Written : Outcome::Failed;
}

void TimedWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stop; });
        if (!m_pending)
            return;
        std::vector<std::uint8_t> report;
        report.swap(m_report);
        m_pending = false;
        lock.unlock();
        const bool ok = m_write(report.data(), report.size());
        lock.lock();
        m_lastOk = ok;
        ++m_done;
        m_changed.notify_all();
    }
}

} // namespace kfp::hid
