// The dialog "版本更新": offers a newer release, downloads its installer on a worker thread with
// progress, and starts the installer only once its SHA-256 matches the version file's. Closing
// the dialog abandons the download and waits for the worker, so nothing reaches a closed dialog.
#pragma once

#include "app/update/http_transfer.h"
#include "app/update/release_info.h"

#include <QDialog>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kfp::ui {

class WindowHost;

class SoftwareUpdateDialog : public QDialog {
    Q_OBJECT
public:
    enum class State { Offering, Downloading, Done };

    SoftwareUpdateDialog(WindowHost& host, std::string server, update::ReleaseInfo release,
                         std::string ownVersion, QWidget* parent = nullptr);
    ~SoftwareUpdateDialog() override;

    State state() const { return m_state; }
    std::filesystem::path installerPath() const { return m_destination; }

    void done(int result) override;

private:
    void buttonPressed();
    void startDownload();
    void downloadProgress(std::uint64_t received, std::uint64_t total);
    void downloadFinished(const update::TransferResult& result);
    void stopWorker();

    WindowHost& m_host;
    const std::string m_server;
    const update::ReleaseInfo m_release;
    const std::filesystem::path m_destination;
    State m_state = State::Offering;
    std::atomic<bool> m_cancel{false};
    std::thread m_worker;

    QLabel* m_text = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_button = nullptr;
};

} // namespace kfp::ui
