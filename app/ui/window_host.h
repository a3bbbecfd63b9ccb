// The window's side of the engine: the EngineHost the Qt front end gives the engine, and the one
// object every pane of the window talks to (texts, log, boxes, images, history, edit mode).
//
// Threads. The engine calls the host from its worker threads as well as from the window thread.
// Every call is carried out on the window thread: a call from another thread blocks until the
// window thread has handled it (as a synchronous window message would), so log lines keep their
// order and a box's answer is known before the worker goes on. While the window is closing,
// calls from workers no longer wait for the window (they are dropped, boxes answer Cancel), so
// the window can wait for a running operation without deadlock.
//
// Modal things (message boxes, the offline-download help, the firmware dialog) go through
// replaceable handlers: the window installs real dialogs, tests install recorders.
#pragma once

#include "app/data/file_history.h"
#include "app/engine/engine_host.h"
#include "app/shell/localization.h"
#include "app/shell/settings.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kfp::engine {
class Engine;
}

namespace kfp::ui {

class WindowHost : public QObject, public engine::EngineHost {
    Q_OBJECT
public:
    WindowHost(shell::Settings settings, shell::Localization& localization,
               QObject* parent = nullptr);
    ~WindowHost() override;

    // The engine this host serves; set once, right after the engine is made.
    void attachEngine(engine::Engine* engine) { m_engine = engine; }
    engine::Engine& engine() const { return *m_engine; }
    bool hasEngine() const { return m_engine != nullptr; }

    const shell::Settings& settings() const { return m_settings; }
    shell::Localization& localization() const { return m_localization; }

    // The text of a language key as a QString (the key itself when the table lacks it).
    QString text(std::string_view key) const;
    // A text the window shows in Chinese exactly as `chinese`; in another language, the text of
    // `key` from the language table.
    QString fixedText(std::string_view key, std::string_view chinese) const;
    // The raw text, or an empty string when the table lacks the key (for the displays that are
    // skipped when their key is missing).
    std::optional<std::string> findText(std::string_view key) const;
    // `line` with each of the programmer's status words ("error.No_Device_Connected") followed by
    // what it means, in the current language (engine::explainLinkTokens). Every log line and
    // every box text passes through it; a text explained once stays as it is.
    QString explainLinkTokens(const QString& line) const;
    // Switches the language (writes the choice, loads the table), makes Qt's own texts follow
    // it and emits languageChanged.
    void switchLanguage(std::string_view name);
    // Whether Qt's own translation (standard buttons, file dialogs) is in use for the language.
    bool qtTranslated() const { return m_qtTranslated; }

    // The window (or dialog) that owns message boxes and dialogs.
    void setDialogOwner(QWidget* owner) { m_owner = owner; }
    QWidget* dialogOwner() const { return m_owner; }
    // Where a box is centred: the owner, or its nearest shown ancestor while it is not shown.
    QWidget* boxParent() const;

    // The file history and where it is kept (data.xml).
    data::FileHistory& history() { return m_history; }
    std::filesystem::path historyFile() const;

    // The folder a file dialog last used for a kind of file (a filter in Qt's form), kept in the
    // user's settings between runs; empty when none yet.
    QString lastFolder(const QString& kind) const;
    void setLastFolder(const QString& kind, const QString& folder);

    // Edit mode of the hex views ("Buffer > Edit"); the views start read-only.
    bool editMode() const { return m_editMode; }
    void setEditMode(bool on);

    // Whether the buffer holds edits (typing, Fill, Clear) that no save has written yet. Loading
    // a file or project and saving the project make it clean again.
    bool unsavedEdits() const { return m_unsavedEdits; }
    void setUnsavedEdits(bool unsaved) { m_unsavedEdits = unsaved; }
    // Before a file, a project or a history entry replaces the buffer: with unsaved edits, asks
    // Save / Discard / Cancel. Save runs the saver (the project pane's save) and goes on only
    // when it saved. True to go on.
    enum class UnsavedAnswer { Save, Discard, Cancel };
    using UnsavedHandler = std::function<UnsavedAnswer(const QString& text)>;
    void setUnsavedHandler(UnsavedHandler handler) { m_unsavedHandler = std::move(handler); }
    void setBufferSaver(std::function<bool()> saver) { m_bufferSaver = std::move(saver); }
    bool confirmBufferReplace();

    // The views copy their bytes back into the images when the engine asks (before transfers
    // and saves). The memory pane installs this; without it there is nothing to copy.
    void setViewCopier(std::function<void(data::ImageSet&)> copier);

    // Handlers of the modal things. Each default shows the real dialog owned by dialogOwner().
    using BoxHandler = std::function<engine::BoxAnswer(const engine::MessageBoxRequest&)>;
    using OfflineHelpHandler = std::function<void()>;
    using FirmwareOfferHandler =
        std::function<void(bool manual, const engine::FirmwareVersion& programmerVersion)>;
    void setBoxHandler(BoxHandler handler);
    void setOfflineHelpHandler(OfflineHelpHandler handler);
    void setFirmwareOfferHandler(FirmwareOfferHandler handler);

    // The connect and removal timers (one-shot; a restart replaces the pending shot). When one
    // fires, the engine's connect or removal runs on the window thread.
    QTimer& connectTimer() { return m_connectTimer; }
    QTimer& removalTimer() { return m_removalTimer; }

    // From now on, calls from worker threads no longer wait for the window.
    void beginClosing() { m_closing = true; }

    // Convenience for the panes: the error box of a command (titled with msg_error).
    void showError(const QString& text);
    // A question with OK/Cancel (or Yes/No when `yesNo`), titled with msg_info; true to proceed.
    bool ask(const QString& text, bool yesNo);

    // --- engine::EngineHost (any thread) ------------------------------------------------------
    std::shared_ptr<const shell::LanguageTable> language() const override;
    void log(std::string_view text, bool success) override;
    void progressShow(bool visible) override;
    void progressRange(int maximum) override;
    void progressPosition(int position) override;
    void operationResult(bool success, std::string_view text) override;
    void checksumRefresh(std::uint16_t checksumWord) override;
    engine::BoxAnswer messageBox(const engine::MessageBoxRequest& request) override;
    void reloadView(engine::HexView view) override;
    void usedLengthChanged(std::int32_t usedLength) override;
    void copyViewsBack(data::ImageSet& images) override;
    void commandRunning(bool running) override;
    void connectionStateChanged(const engine::ConnectionState& state) override;
    void commandProgress(const engine::CommandProgress& progress) override;
    void icpStateChanged(bool active) override;
    void icpButtonImage(bool on) override;
    void openOfflineHelp() override;
    void modelSelected(int modelIndex) override;
    void subVersionChanged() override;
    void advancedModeChanged(bool advanced, int loginLevel) override;
    void uidFieldsChanged(int modelIndex) override;
    void startConnectTimer(int delayMs) override;
    void startRemovalTimer(int delayMs) override;
    void offerFirmwareUpdate(bool manual,
                             const engine::FirmwareVersion& programmerVersion) override;

signals:
    // Everything below is emitted on the window thread.
    void logAppended(const QString& text, bool success);
    void progressVisibilityChanged(bool visible);
    void progressRangeChanged(int maximum);
    void progressPositionChanged(int position);
    // The running command as a whole: its phase in the current language and its percentage.
    void commandProgressChanged(const QString& phase, int percent);
    // The connection, firmware, ICP or identified chip changed.
    void connectionStateUpdated(const kfp::engine::ConnectionState& state);
    void checksumChanged(quint16 checksumWord);
    void viewReloadRequested(kfp::engine::HexView view);
    void usedLengthUpdated(int usedLength);
    void icpStateUpdated(bool active);
    // A launched command started or ended: controls that change the images or the options are
    // greyed meanwhile, so the worker never sees them change under it.
    void commandRunningChanged(bool running);
    void icpButtonImageUpdated(bool on);
    void modelChanged(int modelIndex);
    void subVersionUpdated();
    void advancedModeUpdated(bool advanced, int loginLevel);
    void uidFieldsUpdated(int modelIndex);
    void languageChanged();
    void editModeChanged(bool on);

private:
    // Runs `work` on the window thread; from another thread, waits until it has run. While
    // closing, work from other threads is dropped and false returned.
    bool onWindowThread(const std::function<void()>& work);
    // Installs Qt's Chinese translation (qtbase_zh_CN from Qt's translations folder) in Chinese
    // mode and removes it otherwise; without the file, Qt's texts stay English.
    void followLanguageInQt();

    shell::Settings m_settings;
    shell::Localization& m_localization;
    engine::Engine* m_engine = nullptr;
    QPointer<QWidget> m_owner;
    data::FileHistory m_history;
    bool m_editMode = false;
    bool m_unsavedEdits = false;
    UnsavedHandler m_unsavedHandler;
    std::function<bool()> m_bufferSaver;
    std::atomic<bool> m_closing{false};

    std::function<void(data::ImageSet&)> m_viewCopier;
    BoxHandler m_boxHandler;
    OfflineHelpHandler m_offlineHelpHandler;
    FirmwareOfferHandler m_firmwareOfferHandler;

    QTimer m_connectTimer;
    QTimer m_removalTimer;
    QTranslator m_qtTranslator;
    bool m_qtTranslated = false;
};

// Makes a dialog the owner of boxes while it is open (boxes then stay in front of it).
class ScopedDialogOwner {
public:
    ScopedDialogOwner(WindowHost& host, QWidget* dialog)
        : m_host(host), m_previous(host.dialogOwner())
    {
        host.setDialogOwner(dialog);
    }
    ~ScopedDialogOwner() { m_host.setDialogOwner(m_previous); }
    ScopedDialogOwner(const ScopedDialogOwner&) = delete;
    ScopedDialogOwner& operator=(const ScopedDialogOwner&) = delete;

private:
    WindowHost& m_host;
    QPointer<QWidget> m_previous;
};

} // namespace kfp::ui
