#include "app/ui/update/software_update_dialog.h"

#include "app/shell/message_format.h"
#include "app/ui/skin.h"
#include "app/ui/update/update_commands.h"
#include "app/ui/update/update_texts.h"
#include "app/ui/window_host.h"
#include "app/update/update_source.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <limits>

namespace kfp::ui {

// Set by update_commands.cpp: the action that starts a checked installer; false when it did not
// start.
bool startInstaller(const std::filesystem::path& installer);

namespace {

// The milliseconds since an arbitrary start, as a tick count: only there to defeat caches.
std::uint32_t tickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

SoftwareUpdateDialog::SoftwareUpdateDialog(WindowHost& host, std::string server,
                                           update::ReleaseInfo release, std::string ownVersion,
                                           QWidget* parent)
    : QDialog(parent), m_host(host), m_server(std::move(server)), m_release(std::move(release)),
      m_destination(update::installerDestination(host.settings().locations()))
{
    setObjectName(QStringLiteral("softwareUpdateDialog"));
    setWindowTitle(m_host.fixedText("sw_title", update_text::kSoftwareTitle));
    skinWindow(this, kSkinDialog, "URLDownload");
    setModal(true);

    // The Chinese text runs on without spaces; the English one puts them around the versions.
    const QString gap =
        host.localization().languageName() == shell::kEnglish ? QStringLiteral(" ") : QString();
    m_text = new QLabel(m_host.fixedText("sw_new_lead", update_text::kNewVersionLead) + gap +
                            QString::fromStdString(m_release.version) + gap +
                            m_host.fixedText("sw_new_middle", update_text::kNewVersionMiddle) +
                            gap + QString::fromStdString(ownVersion) +
                            m_host.fixedText("sw_new_end", update_text::kNewVersionEnd),
                        this);
    m_text->setObjectName(QStringLiteral("id1272"));
    // The version comes from the server: shown as it stands, never as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("id1275"));
    m_progress->hide();
    m_button = new QPushButton(m_host.fixedText("sw_update_now", update_text::kUpdateNow), this);
    m_button->setObjectName(QStringLiteral("id1274"));
    m_button->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_progress);
    layout->addStretch();
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    // Numbered controls the dialog carries but does not use (tests and themes find them by id).
    auto* fixes = new QLabel(m_host.fixedText("sw_fixes", update_text::kFixesLabel), this);
    fixes->setObjectName(QStringLiteral("id1273"));
    auto* downloaded =
        new QLabel(m_host.fixedText("sw_downloaded", update_text::kDownloadedLabel), this);
    downloaded->setObjectName(QStringLiteral("id1276"));
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("id1012"));
    auto* browse = new QPushButton(m_host.fixedText("sw_browse", update_text::kBrowse), this);
    browse->setObjectName(QStringLiteral("id1033"));
    for (QWidget* unused : std::initializer_list<QWidget*>{fixes, downloaded, edit, browse})
        unused->hide();
    // 275 x 75 dialog units.
    resize(412, 122);

    connect(m_button, &QPushButton::clicked, this, &SoftwareUpdateDialog::buttonPressed);
}

SoftwareUpdateDialog::~SoftwareUpdateDialog()
{
    stopWorker();
}

void SoftwareUpdateDialog::buttonPressed()
{
    switch (m_state) {
    case State::Offering:
        startDownload();
        break;
    case State::Downloading:
        break;
    case State::Done:
        // Checked again right before it runs: only the file that matched is ever started.
        if (update::fileSha256(m_destination) != m_release.sha256) {
            m_state = State::Downloading;
            std::error_code ignored;
            std::filesystem::remove(m_destination, ignored);
            m_host.showError(m_host.text("update_installer_rejected"));
            return;
        }
        stopWorker();
        // Only a started installer ends the program; otherwise the dialog stays for another try.
        if (!startInstaller(m_destination))
            m_host.showError(QString::fromStdString(shell::formatMessage(
                m_host.fixedText("sw_installer_not_started", update_text::kInstallerNotStarted)
                    .toStdString(),
                {m_destination.string()})));
        break;
    }
}

void SoftwareUpdateDialog::startDownload()
{
    m_state = State::Downloading;
    m_progress->setRange(0, 0);
    m_progress->show();
    m_cancel = false;
    const std::string url = update::installerAddress(m_server, tickCount());
    QPointer<SoftwareUpdateDialog> self(this);
    m_worker = std::thread([this, self, url] {
        const update::TransferResult result = update::downloadChecked(
            url, m_destination, m_release.sha256,
            [self](std::uint64_t received, std::uint64_t total) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, received, total] {
                        if (self)
                            self->downloadProgress(received, total);
                    },
                    Qt::QueuedConnection);
            },
            m_cancel);
        QMetaObject::invokeMethod(
            self.data(),
            [self, result] {
                if (self)
                    self->downloadFinished(result);
            },
            Qt::QueuedConnection);
    });
}

void SoftwareUpdateDialog::downloadProgress(std::uint64_t received, std::uint64_t total)
{
    if (total == 0 || m_state != State::Downloading)
        return;
    // The bar counts in ints: large files are shown in KB.
    const std::uint64_t scale = total > std::numeric_limits<int>::max() ? 1024 : 1;
    m_progress->setRange(0, static_cast<int>(total / scale));
    m_progress->setValue(static_cast<int>(std::min(received, total) / scale));
}

void SoftwareUpdateDialog::downloadFinished(const update::TransferResult& result)
{
    if (m_worker.joinable())
        m_worker.join();
    switch (result.status) {
    case update::TransferStatus::Done:
        m_state = State::Done;
        m_button->setText(m_host.fixedText("sw_download_done", update_text::kDownloadDone));
        break;
    case update::TransferStatus::DigestMismatch:
        m_host.showError(m_host.text("update_installer_rejected"));
        break;
    case update::TransferStatus::Failed:
    case update::TransferStatus::Cancelled:
        // The dialog keeps its state; the download can be tried again by opening it again.
        break;
    }
}

void SoftwareUpdateDialog::done(int result)
{
    stopWorker();
    QDialog::done(result);
}

void SoftwareUpdateDialog::stopWorker()
{
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
}

} // namespace kfp::ui
