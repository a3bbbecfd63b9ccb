#include "app/ui/update/firmware_update_dialog.h"

#include "app/engine/engine.h"
#include "app/engine/firmware_check.h"
#include "app/shell/message_format.h"
#include "app/ui/skin.h"
#include "app/ui/update/update_commands.h"
#include "app/ui/update/update_texts.h"
#include "app/ui/window_host.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kfp::ui {

namespace {

// The versions are read with room for 7 characters.
std::string firmwareVersionText(const shell::Settings& settings)
{
    return settings.read(shell::setting::kFirmwareVersion).substr(0, 7);
}

} // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(WindowHost& host, bool manual,
                                           const engine::FirmwareVersion& programmerVersion,
                                           std::unique_ptr<update::FirmwareImage> image,
                                           QWidget* parent)
    : QDialog(parent), m_host(host), m_manual(manual), m_image(std::move(image)),
      m_timerHold(std::make_unique<ConnectionTimerHold>(host))
{
    setObjectName(QStringLiteral("firmwareUpdateDialog"));
    setWindowTitle(m_host.fixedText("fw_title", update_text::kFirmwareTitle));
    skinWindow(this, kSkinDialog, "URLDownload");
    setModal(true);

    const std::string targetText = firmwareVersionText(host.settings());
    m_target = engine::parseTargetVersion(targetText);

    m_heading = new QLabel(m_host.fixedText("fw_heading", update_text::kCheckHeading), this);
    m_heading->setObjectName(QStringLiteral("id1323"));
    const bool english = host.localization().languageName() == shell::kEnglish;
    m_latest = new QLabel(english ? host.text("fw_latest") + QStringLiteral(" ") +
                                        QString::fromStdString(targetText) + QStringLiteral(")")
                                  : QString::fromStdString(shell::formatMessage(
                                        update_text::kLatestVersion, {targetText})),
                          this);
    m_latest->setObjectName(QStringLiteral("id1327"));
    m_current = new QLabel(QString::fromStdString(shell::formatMessage(
                               english ? host.text("fw_current").toStdString()
                                       : std::string(update_text::kCurrentVersion),
                               {programmerVersion[0], programmerVersion[1], programmerVersion[2],
                                programmerVersion[3]})),
                           this);
    m_current->setObjectName(QStringLiteral("id1328"));
    m_doNotRemind =
        new QCheckBox(m_host.fixedText("fw_do_not_remind", update_text::kDoNotRemind), this);
    m_doNotRemind->setObjectName(QStringLiteral("id1034"));
    m_phase = new QLabel(m_host.fixedText("fw_writing", update_text::kWriting), this);
    m_phase->setObjectName(QStringLiteral("id1325"));
    m_phase->setWordWrap(true);
    m_phase->hide();
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("id1326"));
    m_progress->setTextVisible(false);
    m_progress->hide();
    m_update = new QPushButton(m_host.fixedText("fw_update", update_text::kUpdateFirmware), this);
    m_update->setObjectName(QStringLiteral("id1"));
    m_update->setDefault(true);
    m_cancel = new QPushButton(m_host.fixedText("cancel", update_text::kCancel), this);
    m_cancel->setObjectName(QStringLiteral("id2"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_latest);
    layout->addWidget(m_current);
    layout->addWidget(m_phase);
    layout->addWidget(m_progress);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_doNotRemind);
    buttons->addStretch();
    buttons->addWidget(m_update);
    buttons->addWidget(m_cancel);
    layout->addStretch();
    layout->addLayout(buttons);
    // 288 x 107 dialog units.
    resize(432, 174);

    if (m_manual) {
        // Opened from the menu: a way out without updating.
        m_cancel->setText(host.text("close"));
        m_doNotRemind->hide();
    }
    connect(m_update, &QPushButton::clicked, this, &FirmwareUpdateDialog::startUpdate);
    connect(m_cancel, &QPushButton::clicked, this, &FirmwareUpdateDialog::cancelPressed);
}

FirmwareUpdateDialog::~FirmwareUpdateDialog()
{
    stopWorker();
}

void FirmwareUpdateDialog::startUpdate()
{
    if (m_worker.joinable())
        return;
    for (QWidget* hidden : std::initializer_list<QWidget*>{m_heading, m_update, m_cancel,
                                                           m_doNotRemind, m_latest, m_current})
        hidden->hide();
    m_cancel->setText(m_host.fixedText("fw_confirm", update_text::kConfirm));
    m_phase->show();
    m_progress->show();

    m_stop = false;
    m_workerDone = false;
    const int device = m_host.engine().deviceIndex();
    QPointer<FirmwareUpdateDialog> self(this);
    m_worker = std::thread([this, self, device] {
        update::runFirmwareUpdate(
            device, *m_image, m_target, m_stop,
            [self](update::DfuNotice notice, int value) {
                // Delivered on the window thread; dropped once the dialog is gone.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, notice, value] {
                        if (self)
                            self->notice(notice, value);
                    },
                    Qt::QueuedConnection);
            },
            m_blockPause);
        m_workerDone = true;
    });
}

void FirmwareUpdateDialog::notice(update::DfuNotice notice, int value)
{
    using update::DfuNotice;
    switch (notice) {
    case DfuNotice::Phase:
        m_progress->setRange(0, static_cast<int>(m_image->blocks()));
        m_progress->setValue(0);
        m_phase->setText(value == static_cast<int>(update::DfuPhase::Writing)
                             ? m_host.fixedText("fw_writing", update_text::kWriting)
                             : m_host.fixedText("fw_verifying", update_text::kVerifying));
        break;
    case DfuNotice::Block:
    case DfuNotice::BlockAlt:
        m_progress->setValue(value);
        break;
    case DfuNotice::WriteFailed:
        m_phase->setText(m_host.fixedText("fw_write_failed", update_text::kWriteFailed));
        m_cancel->show();
        break;
    case DfuNotice::VerifyFailed:
        m_phase->setText(m_host.fixedText("fw_verify_failed", update_text::kVerifyFailed));
        m_cancel->show();
        break;
    case DfuNotice::Restarting:
        m_phase->setText(m_host.fixedText("fw_restarting", update_text::kRestarting));
        break;
    case DfuNotice::Done:
        m_phase->setText(m_host.fixedText("fw_done", update_text::kFirmwareDone));
        m_cancel->show();
        break;
    case DfuNotice::Failed:
        m_phase->setText(m_host.fixedText("fw_failed", update_text::kFirmwareFailed));
        m_cancel->show();
        break;
    }
}

void FirmwareUpdateDialog::cancelPressed()
{
    if (!m_manual && m_doNotRemind->isChecked())
        m_host.settings().write(shell::setting::kFirmwareNotifyUser, "0");
    reject();
}

void FirmwareUpdateDialog::done(int result)
{
    // Closing abandons a running update (the programmer may be left without firmware): only
    // when the user says so.
    if (updateRunning()) {
        if (m_asking)
            return;
        m_asking = true;
        const bool abandon = m_host.ask(m_host.text("msg_fw_abandon"), true);
        m_asking = false;
        if (!abandon)
            return;
    }
    stopWorker();
    // The link is free again: a connect or removal held meanwhile may run now.
    m_timerHold.reset();
    QDialog::done(result);
}

void FirmwareUpdateDialog::stopWorker()
{
    // The worker looks at the request between blocks; the exchange in flight ends first.
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
}

} // namespace kfp::ui
