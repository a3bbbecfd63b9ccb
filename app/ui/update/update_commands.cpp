#include "app/ui/update/update_commands.h"

#include "app/engine/engine.h"
#include "app/engine/firmware_check.h"
#include "app/engine/fixed_texts.h"
#include "app/shell/log_model.h"
#include "app/shell/message_format.h"
#include "app/ui/update/firmware_update_dialog.h"
#include "app/ui/update/software_update_dialog.h"
#include "app/ui/update/update_texts.h"
#include "app/ui/window_host.h"
#include "app/update/firmware_image.h"
#include "app/update/keil_copy.h"
#include "app/update/keil_registration.h"
#include "app/update/update_check.h"
#include "app/update/update_source.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <thread>

namespace kfp::ui {

namespace {

FolderChooser& folderChooser()
{
    static FolderChooser chooser;
    return chooser;
}

InstallerStarter& installerStarter()
{
    static InstallerStarter starter;
    return starter;
}

void showBox(WindowHost& host, std::string text)
{
    host.messageBox({std::move(text), {}, engine::BoxIcon::None, engine::BoxButtons::Ok, false});
}

// A thread owned by an object of the window thread: the object's destructor waits for it, and
// what the thread reports reaches the window thread only while the object lives.
class BackgroundJob : public QObject {
public:
    using QObject::QObject;
    ~BackgroundJob() override
    {
        m_cancel = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Runs `work` on the thread, then `finish` with its result on the window thread, after which
    // the job deletes itself.
    template <typename Result>
    void start(std::function<Result(const std::atomic<bool>& cancel)> work,
               std::function<void(const Result&)> finish)
    {
        QPointer<BackgroundJob> self(this);
        m_thread = std::thread([this, self, work = std::move(work), finish = std::move(finish)] {
            Result result = work(m_cancel);
            QMetaObject::invokeMethod(
                self.data(),
                [self, result = std::move(result), finish] {
                    if (!self)
                        return;
                    self->m_thread.join();
                    finish(result);
                    self->deleteLater();
                },
                Qt::QueuedConnection);
        });
    }

private:
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

constexpr const char* kSoftwareCheckJob = "softwareUpdateCheck";
// How long an interactive offer waits before it looks again for a free screen.
constexpr int kOfferRetryMs = 1000;

// The dialogs of this file that are open; at most one of each kind.
QPointer<FirmwareUpdateDialog>& openFirmwareDialog()
{
    static QPointer<FirmwareUpdateDialog> dialog;
    return dialog;
}

QPointer<SoftwareUpdateDialog>& openSoftwareDialog()
{
    static QPointer<SoftwareUpdateDialog> dialog;
    return dialog;
}

std::string logLine(WindowHost& host, std::string_view key, const std::string& path,
                    const std::string& reason)
{
    const auto table = host.language();
    const std::string format = table ? std::string(table->text(key)) : std::string(key);
    return shell::line::step(shell::currentTimeStamp(),
                             shell::formatMessage(format, {path, reason}));
}

} // namespace

void setKeilFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void setInstallerStarter(InstallerStarter starter)
{
    installerStarter() = std::move(starter);
}

// Used by the software update dialog once the installer has passed its check; false when the
// installer did not start (the program then keeps running).
bool startInstaller(const std::filesystem::path& installer)
{
    if (installerStarter())
        return installerStarter()(installer);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(installer.string()))))
        return false;
    QCoreApplication::exit(0);
    return true;
}

// --- programmer firmware --------------------------------------------------------------------

void showFirmwareUpdateDialog(WindowHost& host, bool manual,
                              const engine::FirmwareVersion& programmerVersion)
{
    // A connect run while the dialog is open (the programmer restarts at the end of an update)
    // offers again from inside the first offer.
    if (openFirmwareDialog())
        return;
    const shell::Settings& settings = host.settings();
    const std::string name = settings.read(shell::setting::kFirmwareName).substr(0, 63);
    const auto file = update::firmwareFile(settings.locations(), name);
    auto image = std::make_unique<update::FirmwareImage>();
    auto refused = file ? update::loadFirmwareFile(*file, *image)
                        : std::optional(update::FirmwareFileError{
                              update::FirmwareFileError::Kind::Missing, 0, {}, {}});
    // A file that cannot be the programmer's firmware of the configured version is never sent.
    const std::string expected = settings.read(shell::setting::kFirmwareVersion).substr(0, 7);
    if (!refused)
        refused = update::checkFirmwareImage(*image, engine::parseTargetVersion(expected));
    if (refused) {
        using Kind = update::FirmwareFileError::Kind;
        // A missing file is only reported to a check the user asked for.
        if (refused->kind == Kind::Missing) {
            if (manual)
                showBox(host,
                        host.fixedText("fw_file_missing", update_text::kFileMissing).toStdString());
            return;
        }
        const auto language = host.language();
        const shell::LanguageTable& table = *language;
        std::string why;
        switch (refused->kind) {
        case Kind::Missing:
            break;
        case Kind::Malformed:
            why = table.format("fw_file_malformed", {refused->line, refused->detail});
            break;
        case Kind::BeyondArea:
            why = table.format("fw_file_beyond_area", {refused->line});
            break;
        case Kind::NoEndRecord:
            why = table.text("fw_file_no_end");
            break;
        case Kind::TooSmall:
            why = table.format("fw_file_too_small",
                               {static_cast<int>(image->stored.count())});
            break;
        case Kind::Blank:
            why = table.text("fw_file_blank");
            break;
        case Kind::OtherVersion:
            why = table.format("fw_file_other_version", {refused->version, expected});
            break;
        }
        // A check the user asked for shows why in a box; the check after connecting offers
        // nothing, and says why in the log so the missing offer is explained.
        if (manual)
            host.showError(QString::fromStdString(why));
        else
            host.log(shell::line::step(shell::currentTimeStamp(), why), false);
        return;
    }
    // On the heap: the owner may be destroyed while the dialog runs, taking the dialog along.
    auto* dialog = new FirmwareUpdateDialog(host, manual, programmerVersion, std::move(image),
                                            host.dialogOwner());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openFirmwareDialog() = dialog;
    dialog->exec();
}

// --- Keil installer -----------------------------------------------------------------------

void runKeilInstaller(WindowHost& host)
{
    const QString title = host.fixedText("keil_choose_folder", update_text::kChooseKeilFolder);
    std::optional<std::filesystem::path> folder;
    if (folderChooser()) {
        folder = folderChooser()(host.dialogOwner(), title);
    } else {
        const QString chosen = QFileDialog::getExistingDirectory(host.dialogOwner(), title);
        if (!chosen.isEmpty())
            folder = std::filesystem::path(chosen.toStdString());
    }
    if (!folder)
        return;

    const update::KeilRegistration registration = update::registerWithKeil(*folder);
    if (registration.status == update::KeilRegistration::Status::NotKeil) {
        engine::MessageBoxRequest box;
        box.text = host.text("msg_keil_dir_err").toStdString();
        box.caption = host.text(engine::kErrorCaptionKey).toStdString();
        box.icon = engine::BoxIcon::Error;
        host.messageBox(box);
        return;
    }
    if (registration.status == update::KeilRegistration::Status::Failed) {
        host.showError(QString::fromStdString(registration.error));
        return;
    }

    const auto support = update::findKeilSupportFolder(host.settings().locations());
    const std::filesystem::path keil = *folder;
    auto* job = new BackgroundJob(&host);
    QPointer<WindowHost> hostPointer(&host);
    job->start<update::CopyReport>(
        [support, keil](const std::atomic<bool>& cancel) {
            update::CopyReport report;
            if (!support)
                report.errors.push_back({update::kKeilSupportFolderName, "not found", true});
            else
                report = update::copyKeilSupportFiles(*support, keil, cancel);
            return report;
        },
        [hostPointer](const update::CopyReport& report) {
            if (!hostPointer)
                return;
            WindowHost& h = *hostPointer;
            for (const update::CopyError& error : report.errors)
                h.log(logLine(h, error.reading ? "file_read_error" : "file_write_error",
                              error.path.string(), error.reason),
                      false);
            h.log(shell::line::keilDone(shell::currentTimeStamp(),
                                        h.text("msg_keil_add_ok").toStdString()),
                  true);
        });
}

// --- software update ---------------------------------------------------------------------

namespace {

// Opens the update dialog for `release` unless one is open. Over another modal dialog (a box,
// the firmware dialog) a quiet offer is dropped and an interactive one tried again later.
void offerRelease(QPointer<WindowHost> host, const std::string& server,
                  const update::ReleaseInfo& release, const std::string& own, bool interactive)
{
    if (!host || openSoftwareDialog())
        return;
    if (QApplication::activeModalWidget() != nullptr) {
        if (interactive)
            QTimer::singleShot(kOfferRetryMs, host.data(), [host, server, release, own] {
                offerRelease(host, server, release, own, true);
            });
        return;
    }
    auto* dialog = new SoftwareUpdateDialog(*host, server, release, own, host->dialogOwner());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openSoftwareDialog() = dialog;
    dialog->show();
}

} // namespace

void checkSoftwareUpdate(WindowHost& host, bool interactive)
{
    if (host.findChild<QObject*>(QString::fromLatin1(kSoftwareCheckJob),
                                 Qt::FindDirectChildrenOnly) != nullptr)
        return;
    const std::string server = host.settings().read(update::kUpdateServer);
    const std::string own = update::ownVersion();
    auto* job = new BackgroundJob(&host);
    job->setObjectName(QString::fromLatin1(kSoftwareCheckJob));
    QPointer<WindowHost> hostPointer(&host);
    job->start<update::UpdateCheck>(
        [server, own](const std::atomic<bool>& cancel) {
            return update::checkForUpdate(server, own, cancel);
        },
        [hostPointer, server, own, interactive](const update::UpdateCheck& check) {
            if (!hostPointer)
                return;
            WindowHost& h = *hostPointer;
            switch (check.status) {
            case update::UpdateCheckStatus::Offered:
                offerRelease(hostPointer, server, check.release, own, interactive);
                break;
            case update::UpdateCheckStatus::UpToDate:
                if (interactive)
                    showBox(h, h.language()->format("update_latest", {own}));
                break;
            case update::UpdateCheckStatus::NoServer:
            case update::UpdateCheckStatus::Failed:
                if (interactive)
                    h.showError(QString::fromStdString(
                        h.language()->format("update_check_failed", {check.error})));
                break;
            case update::UpdateCheckStatus::Cancelled:
                break;
            }
        });
}

} // namespace kfp::ui
