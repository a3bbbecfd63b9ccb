// The dialog "固件在线升级": the shipped firmware version against the programmer's, and the update
// run on a worker thread with its progress and outcome. Closing the dialog while an update runs
// asks first; closing it then stops the worker between blocks and waits for it, so the link is
// free and nothing reaches a closed dialog. While
// the dialog is open the host's connect and removal timers are held (see ConnectionTimerHold).
#pragma once

#include "app/engine/engine_host.h"
#include "app/ui/update/connection_timer_hold.h"
#include "app/update/firmware_image.h"
#include "app/update/firmware_updater.h"

#include <QDialog>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kfp::ui {

class WindowHost;

class FirmwareUpdateDialog : public QDialog {
    Q_OBJECT
public:
    // `image` is the loaded firmware file; `manual` when the user asked from the menu.
    FirmwareUpdateDialog(WindowHost& host, bool manual,
                         const engine::FirmwareVersion& programmerVersion,
                         std::unique_ptr<update::FirmwareImage> image, QWidget* parent = nullptr);
    ~FirmwareUpdateDialog() override;

    // The pause before each block (tests shorten it).
    void setBlockPause(std::chrono::milliseconds pause) { m_blockPause = pause; }

    void done(int result) override;
    // True while an update runs (closing the dialog would abandon it).
    bool updateRunning() const { return m_worker.joinable() && !m_workerDone; }

private:
    void startUpdate();
    void cancelPressed();
    void notice(update::DfuNotice notice, int value);
    void stopWorker();

    WindowHost& m_host;
    const bool m_manual;
    std::unique_ptr<update::FirmwareImage> m_image;
    engine::FirmwareVersion m_target{};
    std::chrono::milliseconds m_blockPause = update::kDfuBlockPause;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_workerDone{false}; // the update run has returned
    bool m_asking = false;                 // the abandon question is open
    std::thread m_worker;
    std::unique_ptr<ConnectionTimerHold> m_timerHold;

    QLabel* m_heading = nullptr;
    QLabel* m_latest = nullptr;
    QLabel* m_current = nullptr;
    QCheckBox* m_doNotRemind = nullptr;
    QLabel* m_phase = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace kfp::ui
