// The progress of one command across its phases (a write and its verify, flash then EEPROM):
// each phase takes an equal share of the whole, and the percentage never goes back, also when a
// command runs more phases than planned (the last share is then spread no further).
#pragma once

#include <algorithm>
#include <mutex>

namespace kfp::engine {

class ProgressTrack {
public:
    // A command of `phases` phases begins; 0 when unknown: each phase then runs 0..100 alone.
    void start(int phases)
    {
        const std::lock_guard lock(m_mutex);
        m_planned = std::max(phases, 0);
        m_phase = -1;
        m_units = 1;
        m_percent = 0;
    }
    // A phase of `units` steps begins; the percentage at its start.
    int beginPhase(int units)
    {
        const std::lock_guard lock(m_mutex);
        if (m_planned == 0) {
            m_phase = -1;
            m_percent = 0;
        }
        ++m_phase;
        m_units = std::max(units, 1);
        return update(0);
    }
    // `done` of the current phase's steps are done; the percentage of the whole command.
    int advance(int done)
    {
        const std::lock_guard lock(m_mutex);
        return update(std::clamp(done, 0, m_units));
    }

private:
    int update(int done)
    {
        const int phase = std::max(m_phase, 0);
        const int phases = std::max(m_planned, phase + 1);
        const long long whole = static_cast<long long>(phase) * m_units + done;
        const int percent = static_cast<int>(whole * 100 / (static_cast<long long>(phases) * m_units));
        m_percent = std::max(m_percent, std::min(percent, 100));
        return m_percent;
    }

    std::mutex m_mutex;
    int m_planned = 0;
    int m_phase = -1;
    int m_units = 1;
    int m_percent = 0;
};

} // namespace kfp::engine
