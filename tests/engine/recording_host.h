// An engine host that records what the engine tells the front end, as short event texts in
// order, with the time stamps of log lines replaced by "[T]" so sequences compare exactly.
#pragma once

#include "app/engine/engine_host.h"
#include "app/shell/language_table.h"
#include "app/shell/log_model.h"

#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace kfp::test {

// Lets tests run the engine without a window: every call that the engine makes to its host becomes
// a short event string, and tests compare those strings.
class RecordingHost : public engine::EngineHost {
public:
    RecordingHost() { useLanguage("english"); }

    // Takes the shipped language file of `name` as the current table (English at first); call it
    // while no operation runs.
    void useLanguage(const std::string& name)
    {
        // The table is loaded outside the lock; only the pointer swap is done under it.
        auto table = std::make_shared<shell::LanguageTable>(shell::LanguageTable::fromFile(
            KFP_SOURCE_DIR "/language/" + name + ".ini", nullptr, nullptr));
        const std::lock_guard lock(m_mutex);
        m_language = std::move(table);
    }

    // Returns a shared pointer, so a caller keeps the table it got alive even if useLanguage swaps
    // in another one meanwhile.
    std::shared_ptr<const shell::LanguageTable> language() const override
    {
        const std::lock_guard lock(m_mutex);
        return m_language;
    }

    void log(std::string_view text, bool success) override
    {
        // Any stamp of the form [dddd-dd-dd dd:dd:dd] becomes "[T]", so an expected line does not
        // depend on the clock.
        static const std::regex kStamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])");
        record(std::string(success ? "log+ " : "log- ") +
               std::regex_replace(std::string(text), kStamp, "[T]"));
    }
    void progressShow(bool visible) override { record(visible ? "show" : "hide"); }
    void progressRange(int maximum) override { record("range " + std::to_string(maximum)); }
    void progressPosition(int position) override { record("pos " + std::to_string(position)); }
    void operationResult(bool success, std::string_view text) override
    {
        record(std::string(success ? "result+ " : "result- ") + std::string(text));
    }
    void checksumRefresh(std::uint16_t) override { record("checksum"); }
    // Requests marked destructive get destructiveAnswer (Cancel unless a test sets it); all other
    // requests get boxAnswer.
    engine::BoxAnswer messageBox(const engine::MessageBoxRequest& request) override
    {
        record("box " + request.text + "|" + request.caption);
        if (request.destructive)
            return destructiveAnswer;
        return boxAnswer;
    }
    void reloadView(engine::HexView view) override
    {
        record(view == engine::HexView::Pee ? "reload pee" : "reload dee");
    }
    void usedLengthChanged(std::int32_t length) override
    {
        record("used " + std::to_string(length));
    }
    // Records the copy-back, then lets a test's hook change the images just as a view edit would.
    void copyViewsBack(data::ImageSet& images) override
    {
        record("views");
        if (viewsBack)
            viewsBack(images);
    }
    // Kept apart from the events, whose sequences tests compare whole.
    void connectionStateChanged(const engine::ConnectionState& state) override
    {
        const std::lock_guard lock(m_mutex);
        m_states.push_back(state);
    }
    void commandProgress(const engine::CommandProgress& progress) override
    {
        const std::lock_guard lock(m_mutex);
        m_progress.emplace_back(std::string(progress.phaseKey), progress.percent);
    }
    std::vector<engine::ConnectionState> connectionStates() const
    {
        const std::lock_guard lock(m_mutex);
        return m_states;
    }
    // (phase key, percent) in the order reported.
    std::vector<std::pair<std::string, int>> commandProgressReports() const
    {
        const std::lock_guard lock(m_mutex);
        return m_progress;
    }
    void icpStateChanged(bool active) override { record(active ? "icp on" : "icp off"); }
    void icpButtonImage(bool on) override { record(on ? "button on" : "button off"); }
    void openOfflineHelp() override { record("offline help"); }
    void modelSelected(int model) override { record("model " + std::to_string(model)); }
    void subVersionChanged() override {}
    void advancedModeChanged(bool advanced, int level) override
    {
        record("advanced " + std::to_string(advanced) + " " + std::to_string(level));
    }
    void uidFieldsChanged(int model) override { record("uid " + std::to_string(model)); }
    void startConnectTimer(int ms) override { record("connect timer " + std::to_string(ms)); }
    void startRemovalTimer(int ms) override { record("removal timer " + std::to_string(ms)); }
    void offerFirmwareUpdate(bool manual, const engine::FirmwareVersion&) override
    {
        record(std::string("firmware dialog ") + (manual ? "manual" : "quiet"));
    }

    // Returns a copy taken under the lock; the filters below work on that snapshot, so the engine
    // thread can keep recording while they run.
    std::vector<std::string> events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The events without progress positions, which tests check separately.
    std::vector<std::string> eventsWithoutPositions() const
    {
        std::vector<std::string> out;
        for (auto& e : events())
            if (!e.starts_with("pos "))
                out.push_back(e);
        return out;
    }
    std::vector<std::string> logs() const
    {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.starts_with("log"))
                out.push_back(e);
        return out;
    }
    bool has(std::string_view event) const
    {
        for (auto& e : events())
            if (e == event)
                return true;
        return false;
    }
    bool hasPrefix(std::string_view prefix) const
    {
        for (auto& e : events())
            if (e.starts_with(prefix))
                return true;
        return false;
    }
    // Empties all three recordings but leaves the language and the box answers as they are.
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_events.clear();
        m_states.clear();
        m_progress.clear();
    }

    // A line as the engine writes it for a key with arguments, stamp replaced.
    std::string line(std::string_view key, std::initializer_list<shell::FormatArg> args = {},
                     bool success = true) const
    {
        // Mirrors log() after stamp replacement: line("func_wpee") gives "log+ [T] " + the
        // formatted text + "\r\n", matching an engine line written with that key.
        return std::string(success ? "log+ " : "log- ") + "[T] " +
               shell::formatMessage(language()->text(key), args) + "\r\n";
    }
    std::string text(std::string_view key) const { return language()->text(key); }

    engine::BoxAnswer boxAnswer = engine::BoxAnswer::Ok;
    // The answer to questions whose OK destroys something (a careful user declines).
    engine::BoxAnswer destructiveAnswer = engine::BoxAnswer::Cancel;
    // Optional hook run by copyViewsBack; leave it empty when the views change nothing.
    std::function<void(data::ImageSet&)> viewsBack;

private:
    // Every recorder goes through this lock, because the engine may call the host from its worker
    // thread while a test reads the events.
    void record(std::string event)
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    std::shared_ptr<shell::LanguageTable> m_language;
    // Mutable so the const readers can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<engine::ConnectionState> m_states;
    std::vector<std::pair<std::string, int>> m_progress;
};

} // namespace kfp::test
