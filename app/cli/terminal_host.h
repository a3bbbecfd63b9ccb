// The engine's host on a terminal: log lines on stderr, a progress bar when stderr is a terminal,
// message boxes as lines (answered with OK: the user asked for the command on the command line),
// and a record of how the running operation went.
#pragma once

#include "app/engine/engine_host.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kfp::cli {

// stderr is shared by every programmer's host in gang mode: one line at a time.
std::mutex& terminalMutex();

class TerminalHost : public engine::EngineHost {
public:
    // `prefix` starts every line (the device in gang mode); `progressBar` draws the bar.
    TerminalHost(std::shared_ptr<const shell::LanguageTable> language, std::string prefix,
                 bool progressBar);

    // Forgets the outcome of the previous operation.
    void resetOutcome();
    // Whether a failure line, a failed result or an error box came since the reset, and the
    // first such text.
    bool failed() const { return m_failed; }
    std::string firstError() const;
    bool firmwareOffered() const { return m_firmwareOffered; }
    // The language key of the phase the last command reached ("phase_write_pee"); empty when
    // it reported none since the reset.
    std::string lastPhaseKey() const;
    // The text of the last message box.
    std::string lastBox() const;
    // How questions that destroy something (a chip's factory trim) are answered: Cancel unless
    // the user said beforehand to go ahead (--force).
    void setDestructiveAnswer(bool goAhead) { m_destructiveGoAhead = goAhead; }

    std::shared_ptr<const shell::LanguageTable> language() const override { return m_language; }
    void log(std::string_view text, bool success) override;
    void progressShow(bool visible) override;
    void progressRange(int maximum) override;
    void progressPosition(int position) override;
    // The bar shows the whole command's percentage and its phase ("Writing flash").
    void commandProgress(const engine::CommandProgress& progress) override;
    void operationResult(bool success, std::string_view text) override;
    void checksumRefresh(std::uint16_t) override {}
    engine::BoxAnswer messageBox(const engine::MessageBoxRequest& request) override;
    void reloadView(engine::HexView) override {}
    void usedLengthChanged(std::int32_t) override {}
    // The images are the only copy of the data here; there are no views to copy back.
    void copyViewsBack(data::ImageSet&) override {}
    void icpStateChanged(bool) override {}
    void icpButtonImage(bool) override {}
    void openOfflineHelp() override;
    void modelSelected(int) override {}
    void subVersionChanged() override {}
    void advancedModeChanged(bool, int) override {}
    void uidFieldsChanged(int) override {}
    // There are no timers: the command line connects once, right away.
    void startConnectTimer(int) override {}
    void startRemovalTimer(int) override {}
    void offerFirmwareUpdate(bool manual,
                             const engine::FirmwareVersion& programmerVersion) override;

private:
    void noteFailure(std::string_view text);
    void writeLine(std::string_view text);
    void drawBar();

    std::shared_ptr<const shell::LanguageTable> m_language;
    std::string m_prefix;
    bool m_progressBar;

    mutable std::mutex m_mutex;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_firmwareOffered{false};
    std::atomic<bool> m_destructiveGoAhead{false};
    std::string m_firstError;
    std::string m_lastBox;
    int m_maximum = 0;
    int m_position = 0;
    bool m_barShown = false;
    int m_percent = -1; // of the whole command; -1 before its first report
    std::string m_phase;
    std::string m_phaseKey;
};

} // namespace kfp::cli
