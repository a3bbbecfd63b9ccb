#include "app/ui/window_host.h"

#include "app/engine/engine.h"
#include "app/engine/link_token_text.h"
#include "app/shell/message_keys.h"
#include "app/shell/text_encoding.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>

namespace kfp::ui {

namespace {

QMessageBox::Icon boxIcon(engine::BoxIcon icon)
{
    switch (icon) {
    case engine::BoxIcon::Error:
        return QMessageBox::Critical;
    case engine::BoxIcon::Question:
        return QMessageBox::Question;
    case engine::BoxIcon::Information:
        return QMessageBox::Information;
    case engine::BoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The settings key of a kind of file: its patterns' extensions, each once, in order
// ("Hex Files (*.hex);;Bin Files (*.bin)" -> "LAST_DIR_HEX_BIN"), so that the key holds only
// letters, digits and '_' whatever the filter's description says.
std::string lastFolderKey(const QString& kind)
{
    static const QRegularExpression extension(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    QStringList names;
    for (auto it = extension.globalMatch(kind); it.hasNext();) {
        const QString name = it.next().captured(1).toUpper();
        if (!names.contains(name))
            names << name;
    }
    if (names.isEmpty())
        names << QStringLiteral("ALL");
    return "LAST_DIR_" + names.join(QLatin1Char('_')).toStdString();
}

} // namespace

WindowHost::WindowHost(shell::Settings settings, shell::Localization& localization, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_localization(localization)
{
    qRegisterMetaType<kfp::engine::HexView>("kfp::engine::HexView");
    for (QTimer* timer : {&m_connectTimer, &m_removalTimer})
        timer->setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_engine != nullptr && !m_closing)
            m_engine->connect();
    });
    connect(&m_removalTimer, &QTimer::timeout, this, [this] {
        if (m_engine != nullptr && !m_closing)
            m_engine->removal();
    });
    followLanguageInQt();
}

WindowHost::~WindowHost() = default;

QString WindowHost::lastFolder(const QString& kind) const
{
    const std::string key = lastFolderKey(kind);
    return QString::fromStdString(m_settings.read(
        {shell::SettingsFile::DefaultConfig, shell::setting::kLastFolderSection, key, ""}));
}

void WindowHost::setLastFolder(const QString& kind, const QString& folder)
{
    const std::string key = lastFolderKey(kind);
    // A folder that cannot be written is only not remembered: the file command itself went on.
    (void)m_settings.write(
        {shell::SettingsFile::DefaultConfig, shell::setting::kLastFolderSection, key, ""},
        folder.toStdString());
}

QString WindowHost::text(std::string_view key) const
{
    return QString::fromStdString(m_localization.text(key));
}

std::optional<std::string> WindowHost::findText(std::string_view key) const
{
    const auto table = m_localization.table();
    if (const auto found = table->find(key))
        return std::string(*found);
    return std::nullopt;
}

void WindowHost::switchLanguage(std::string_view name)
{
    m_localization.switchTo(name);
    followLanguageInQt();
    emit languageChanged();
}

void WindowHost::followLanguageInQt()
{
    if (m_qtTranslated) {
        QCoreApplication::removeTranslator(&m_qtTranslator);
        m_qtTranslated = false;
    }
    if (m_localization.languageName() != shell::kChinese)
        return;
    if (m_qtTranslator.load(QStringLiteral("qtbase_zh_CN"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_qtTranslated = QCoreApplication::installTranslator(&m_qtTranslator);
}

std::filesystem::path WindowHost::historyFile() const
{
    return m_settings.locations().historyFile();
}

void WindowHost::setEditMode(bool on)
{
    if (m_editMode == on)
        return;
    m_editMode = on;
    emit editModeChanged(on);
}

void WindowHost::setViewCopier(std::function<void(data::ImageSet&)> copier)
{
    m_viewCopier = std::move(copier);
}

void WindowHost::setBoxHandler(BoxHandler handler)
{
    m_boxHandler = std::move(handler);
}

void WindowHost::setOfflineHelpHandler(OfflineHelpHandler handler)
{
    m_offlineHelpHandler = std::move(handler);
}

void WindowHost::setFirmwareOfferHandler(FirmwareOfferHandler handler)
{
    m_firmwareOfferHandler = std::move(handler);
}

bool WindowHost::onWindowThread(const std::function<void()>& work)
{
    if (QThread::currentThread() == thread()) {
        work();
        return true;
    }
    if (m_closing)
        return false;
    return QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

void WindowHost::showError(const QString& text)
{
    engine::MessageBoxRequest request;
    request.text = text.toStdString();
    request.caption = m_localization.text("msg_error");
    request.icon = engine::BoxIcon::Error;
    messageBox(request);
}

QString WindowHost::fixedText(std::string_view key, std::string_view chinese) const
{
    if (m_localization.languageName() != shell::kEnglish)
        return QString::fromUtf8(chinese.data(), static_cast<qsizetype>(chinese.size()));
    return text(key);
}

QString WindowHost::explainLinkTokens(const QString& line) const
{
    return QString::fromStdString(
        engine::explainLinkTokens(line.toStdString(), *m_localization.table()));
}

QWidget* WindowHost::boxParent() const
{
    // A box is centred on its parent: a parent not on screen (a dialog not yet shown) would put
    // it in the screen's corner, so the nearest shown window above it takes its place.
    QWidget* parent = m_owner;
    while (parent != nullptr && !parent->isVisible())
        parent = parent->parentWidget();
    return parent;
}

bool WindowHost::confirmBufferReplace()
{
    if (!m_unsavedEdits)
        return true;
    const QString text = this->text("msg_unsaved_edits");
    UnsavedAnswer answer = UnsavedAnswer::Cancel;
    if (m_unsavedHandler) {
        answer = m_unsavedHandler(text);
    } else {
        QMessageBox box(QMessageBox::Question, this->text("msg_info"), text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                        boxParent());
        box.setTextFormat(Qt::PlainText);
        box.button(QMessageBox::Save)->setText(this->text("btn_save"));
        box.button(QMessageBox::Discard)->setText(this->text("btn_discard"));
        box.button(QMessageBox::Cancel)->setText(this->text("cancel"));
        box.setDefaultButton(QMessageBox::Cancel);
        switch (box.exec()) {
        case QMessageBox::Save:
            answer = UnsavedAnswer::Save;
            break;
        case QMessageBox::Discard:
            answer = UnsavedAnswer::Discard;
            break;
        default:
            break;
        }
    }
    switch (answer) {
    case UnsavedAnswer::Save:
        return m_bufferSaver && m_bufferSaver() && !m_unsavedEdits;
    case UnsavedAnswer::Discard:
        return true;
    case UnsavedAnswer::Cancel:
        break;
    }
    return false;
}

bool WindowHost::ask(const QString& text, bool yesNo)
{
    engine::MessageBoxRequest request;
    request.text = text.toStdString();
    request.caption = m_localization.text("msg_info");
    request.icon = engine::BoxIcon::Question;
    request.buttons = engine::BoxButtons::OkCancel;
    request.yesNo = yesNo;
    return messageBox(request) == engine::BoxAnswer::Ok;
}

// --- engine::EngineHost ------------------------------------------------------------------------

std::shared_ptr<const shell::LanguageTable> WindowHost::language() const
{
    return m_localization.table();
}

void WindowHost::log(std::string_view text, bool success)
{
    const QString line = explainLinkTokens(QString::fromStdString(shell::displayText(text)));
    onWindowThread([&] { emit logAppended(line, success); });
}

void WindowHost::progressShow(bool visible)
{
    onWindowThread([&] { emit progressVisibilityChanged(visible); });
}

void WindowHost::progressRange(int maximum)
{
    onWindowThread([&] { emit progressRangeChanged(maximum); });
}

void WindowHost::progressPosition(int position)
{
    onWindowThread([&] { emit progressPositionChanged(position); });
}

void WindowHost::commandProgress(const engine::CommandProgress& progress)
{
    const QString phase = QString::fromStdString(language()->text(progress.phaseKey));
    onWindowThread([&] { emit commandProgressChanged(phase, progress.percent); });
}

void WindowHost::connectionStateChanged(const engine::ConnectionState& state)
{
    onWindowThread([&] { emit connectionStateUpdated(state); });
}

void WindowHost::operationResult(bool success, std::string_view text)
{
    // A failed command is shown in a box; a success only in the log, where it already is.
    if (success)
        return;
    engine::MessageBoxRequest request;
    request.text = std::string(text);
    request.caption = m_localization.text("msg_error");
    request.icon = engine::BoxIcon::Error;
    messageBox(request);
}

void WindowHost::checksumRefresh(std::uint16_t checksumWord)
{
    onWindowThread([&] { emit checksumChanged(checksumWord); });
}

engine::BoxAnswer WindowHost::messageBox(const engine::MessageBoxRequest& asked)
{
    // A failure box names the programmer's status word and says what it means, as the log line
    // of the same failure does.
    engine::MessageBoxRequest request = asked;
    if (request.text.find("error.") != std::string::npos)
        request.text =
            engine::explainLinkTokens(shell::displayText(request.text), *m_localization.table());
    engine::BoxAnswer answer = engine::BoxAnswer::Cancel;
    onWindowThread([&] {
        if (m_boxHandler) {
            answer = m_boxHandler(request);
            return;
        }
        QMessageBox box(boxIcon(request.icon),
                        QString::fromStdString(shell::displayText(request.caption)),
                        QString::fromStdString(shell::displayText(request.text)),
                        QMessageBox::NoButton, boxParent());
        // Box texts carry paths, server addresses and transfer errors: never read as markup.
        box.setTextFormat(Qt::PlainText);
        if (request.buttons == engine::BoxButtons::OkCancel) {
            if (request.yesNo) {
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                box.setDefaultButton(QMessageBox::Yes);
            } else {
                box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
                // A question that would destroy something is not answered by a stray Enter.
                box.setDefaultButton(request.destructive ? QMessageBox::Cancel : QMessageBox::Ok);
            }
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        const int pressed = box.exec();
        answer = (pressed == QMessageBox::Ok || pressed == QMessageBox::Yes)
                     ? engine::BoxAnswer::Ok
                     : engine::BoxAnswer::Cancel;
    });
    return answer;
}

void WindowHost::reloadView(engine::HexView view)
{
    onWindowThread([&] { emit viewReloadRequested(view); });
}

void WindowHost::usedLengthChanged(std::int32_t usedLength)
{
    onWindowThread([&] { emit usedLengthUpdated(usedLength); });
}

void WindowHost::copyViewsBack(data::ImageSet& images)
{
    onWindowThread([&] {
        if (m_viewCopier)
            m_viewCopier(images);
    });
}

void WindowHost::commandRunning(bool running)
{
    onWindowThread([&] { emit commandRunningChanged(running); });
}

void WindowHost::icpStateChanged(bool active)
{
    onWindowThread([&] { emit icpStateUpdated(active); });
}

void WindowHost::icpButtonImage(bool on)
{
    onWindowThread([&] { emit icpButtonImageUpdated(on); });
}

void WindowHost::openOfflineHelp()
{
    onWindowThread([&] {
        if (m_offlineHelpHandler)
            m_offlineHelpHandler();
    });
}

void WindowHost::modelSelected(int modelIndex)
{
    onWindowThread([&] { emit modelChanged(modelIndex); });
}

void WindowHost::subVersionChanged()
{
    onWindowThread([&] { emit subVersionUpdated(); });
}

void WindowHost::advancedModeChanged(bool advanced, int loginLevel)
{
    onWindowThread([&] { emit advancedModeUpdated(advanced, loginLevel); });
}

void WindowHost::uidFieldsChanged(int modelIndex)
{
    onWindowThread([&] { emit uidFieldsUpdated(modelIndex); });
}

void WindowHost::startConnectTimer(int delayMs)
{
    // Device notices arrive on the notification thread; the timer belongs to the window thread.
    QMetaObject::invokeMethod(
        this,
        [this, delayMs] {
            if (!m_closing)
                m_connectTimer.start(delayMs);
        },
        Qt::QueuedConnection);
}

void WindowHost::startRemovalTimer(int delayMs)
{
    QMetaObject::invokeMethod(
        this,
        [this, delayMs] {
            if (!m_closing)
                m_removalTimer.start(delayMs);
        },
        Qt::QueuedConnection);
}

void WindowHost::offerFirmwareUpdate(bool manual, const engine::FirmwareVersion& programmerVersion)
{
    onWindowThread([&] {
        if (m_firmwareOfferHandler)
            m_firmwareOfferHandler(manual, programmerVersion);
    });
}

} // namespace kfp::ui
