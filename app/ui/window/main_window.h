// The main window: nine command buttons and the menu bar on top, the model, configuration and
// file panes on the left, the project, memory and log panes on the right, the status text and
// progress bar at the bottom. It routes every command to the engine or the pane that carries it
// out and follows the engine's notices through the window host.
#pragma once

#include "app/engine/engine_host.h"
#include "app/engine/login.h"

#include <QHash>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QAction;
class QToolButton;

namespace kfp::ui {

class WindowHost;
class ConnectionTimerHold;
class LeftPane;
class MemoryPane;
class ProjectPane;
class SelectionPane;
class CPaneRight;
class CPaneRightBottom;
class CMySplitter;
class FileDrop;
class RecentFiles;
class StatusFields;

// The menu and button commands of the window.
namespace command {
inline constexpr int kOpen = 32771;
inline constexpr int kOpenFromPane = 1037;
inline constexpr int kSavePeeAs = 32792;
inline constexpr int kSaveDeeAs = 32793;
inline constexpr int kEditMode = 32806;
inline constexpr int kClear = 32807;
inline constexpr int kFill = 32808;
inline constexpr int kConnection = 32794;
inline constexpr int kFirmwareCheck = 32833;
inline constexpr int kKeil = 32827;
inline constexpr int kLogin = 32813;
inline constexpr int kHelp = 57670;
inline constexpr int kChinese = 32823;
inline constexpr int kEnglish = 32824;
inline constexpr int kSoftwareUpdate = 32834;
inline constexpr int kReadBoth = 32797;
inline constexpr int kWriteBoth = 32800;
// The project entries of the File menu (the project pane's buttons).
inline constexpr int kOpenProject = 40101;
inline constexpr int kSaveProject = 40102;
inline constexpr int kSaveProjectAs = 40103;
} // namespace command

class CDlgMain : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString startupFile;     // a project named on the command line
        QString programmerLabel; // what the status bar says about the programmer in use
        bool virtualProgrammer = false;
        bool checkSoftwareUpdate = true; // once, shortly after start-up
    };

    CDlgMain(WindowHost& host, Options options, QWidget* parent = nullptr);
    ~CDlgMain() override;

    // Everything the window does before it shows: history, panes, texts, timers, size. False when
    // the window cannot run (the history file is unusable); the reason was shown in a box.
    bool initialise();

    // Runs a command of the menu or a button.
    void runCommand(int id);
    // Closes down: waits for a running operation while still serving it, then leaves ICP mode
    // and closes the programmer.
    void shutDown();

    double scale() const { return m_scale; }
    int splitterPosition() const { return m_splitterPosition; }
    QToolButton* button(int id) const { return m_buttons.value(id); }
    QAction* action(int id) const { return m_actions.value(id); }
    QMenu* popup(int position) const;
    LeftPane* leftPane() const { return m_left; }
    CPaneRightBottom* logPane() const { return m_log; }
    CMySplitter* splitter() const { return m_splitter; }
    RecentFiles* recentFiles() const { return m_recent; }
    FileDrop* fileDrop() const { return m_drop; }
    QLabel* statusText() const { return m_status; }
    StatusFields* statusFields() const { return m_statusFields; }
    QProgressBar* progressBar() const { return m_progress; }
    ProjectPane* projectPane() const { return m_project; }
    SelectionPane* selectionPane() const { return m_selection; }
    MemoryPane* memoryPane() const { return m_memory; }
    QTimer& startupTimer() { return m_startupTimer; }

    // Applies the current language table to the window's own texts and the panes.
    void applyLanguage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createButtons();
    void createMenu();
    void createPanes();
    void connectHost();
    void layoutChildren();
    // The log's commands, the recent files and projects, and dropped files.
    void attachFilePanes();
    // The left pane's width: `preferred` where the right side keeps room for whole hex rows.
    int fittedLeftWidth(int preferred) const;
    // The connection's state on every control: status fields, ICP image, programming commands.
    void showConnectionState(const engine::ConnectionState& state);
    // The running command's phase and percentage on the progress bar.
    void showCommandProgress(const QString& phase, int percent);
    // The keyboard: shortcuts, Ctrl+Tab and the Tab order through the panes.
    void setUpKeyboard();
    // Before the window closes: unsaved buffer or project edits are saved, discarded or keep the
    // window open.
    bool mayClose();
    void onSplitterMoved(int x);
    void onIcpState(bool active);
    void onCommandRunning(bool running);
    void onModelChanged(int modelIndex);
    void startupSelection();
    void toggleLogin();
    void switchLanguage(const char* name);
    void openHelp();
    void sizeToScreen();

    WindowHost& m_host;
    Options m_options;
    engine::AdvancedLogin m_login;
    bool m_advanced = false;
    double m_scale = 1.0;
    int m_splitterPosition = 658;
    bool m_shutDown = false;
    std::string m_storedModelCode;

    QHash<int, QToolButton*> m_buttons;
    QHash<int, QAction*> m_actions;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_popups[5] = {};
    QMenu* m_languageMenu = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_programmerBadge = nullptr;
    StatusFields* m_statusFields = nullptr;
    LeftPane* m_left = nullptr;
    CPaneRight* m_right = nullptr;
    CPaneRightBottom* m_log = nullptr;
    MemoryPane* m_memory = nullptr;
    ProjectPane* m_project = nullptr;
    SelectionPane* m_selection = nullptr;
    CMySplitter* m_splitter = nullptr;
    RecentFiles* m_recent = nullptr;
    FileDrop* m_drop = nullptr;
    // Held while a launched command runs: the connect and removal timers wait for its end.
    std::unique_ptr<ConnectionTimerHold> m_commandHold;
    QTimer m_startupTimer; // the start-up model selection or project
    QTimer m_idleTimer;    // started at start-up; stops itself
    QTimer m_updateTimer;  // the software update check shortly after start-up
};

} // namespace kfp::ui
