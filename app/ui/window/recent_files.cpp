/*
 * Keeps two recent lists for the File menu: files from the host's history, and projects from a
 * project history read from the same history file. A project becomes the newest whenever the
 * project pane's path field changes to a non-empty text or a project is opened, and the list is
 * saved each time. Both submenus are rebuilt before they show and on a language change. Opening an
 * entry first checks that the file still exists; a missing path is removed from both lists, the
 * lists are saved, and the user is told.
 */
#include "app/ui/window/recent_files.h"

#include "app/data/history_store.h"
#include "app/shell/message_format.h"
#include "app/ui/hex/notice_output.h"
#include "app/ui/hex/project_pane.h"
#include "app/ui/hex/selection_pane.h"
#include "app/ui/window_host.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>

#include <functional>

namespace kfp::ui {

namespace {

// Newest first, each path once, at most `limit`.
QStringList distinctNewestFirst(const data::FileHistory& history, int limit)
{
    QStringList paths;
    // Duplicates are skipped and the loop stops at `limit` distinct paths: rows a, b, a, c with a
    // limit of 2 give a, b.
    for (int row = 0; row < history.count() && paths.size() < limit; ++row) {
        const QString path = QString::fromStdString(history.row(row)->path);
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

void fillMenu(QMenu& menu, const QStringList& paths, const QString& emptyText,
              const std::function<void(const QString&)>& open)
{
    menu.clear();
    if (paths.isEmpty()) {
        // A disabled placeholder makes it clear that the list is empty.
        menu.addAction(emptyText)->setEnabled(false);
        return;
    }
    int number = 1;
    for (const QString& path : paths) {
        // "&1 name" for the first nine; the full path as the tip. A "&" of the name is shown.
        QString name = QFileInfo(path).fileName();
        // Doubling makes Qt show a literal "&" rather than take it as a mnemonic.
        name.replace(QLatin1Char('&'), QLatin1String("&&"));
        // Entry 3 named "a&b.hex" becomes "&3 a&&b.hex"; from the tenth on, entries have no number
        // and no mnemonic.
        const QString text = number <= 9 ? QStringLiteral("&%1 %2").arg(number).arg(name) : name;
        QAction* action = menu.addAction(text);
        action->setToolTip(path);
        action->setData(path);
        // The path is captured by value, so each action keeps its own path after the list is gone.
        QObject::connect(action, &QAction::triggered, &menu, [open, path] { open(path); });
        ++number;
    }
}

} // namespace

RecentFiles::RecentFiles(WindowHost& host, SelectionPane& selection, ProjectPane& project,
                         QObject* parent)
    : QObject(parent), m_host(host), m_selection(selection), m_project(project)
{
    // The project list is loaded before the connections below, so the first change already updates
    // the stored list.
    data::loadProjectHistory(m_host.historyFile().string(), m_projects);
    // The path field shows the project the buffer came from or was saved as; an open of the
    // same project again changes no text but makes it the newest all the same.
    connect(m_project.projectPath(), &QLineEdit::textChanged, this, [this](const QString& path) {
        // A cleared field is not recorded.
        if (!path.isEmpty())
            noteProject(path);
    });
    connect(&m_project, &ProjectPane::projectOpened, this,
            [this] { noteProject(m_project.projectPath()->text()); });
    connect(&m_host, &WindowHost::languageChanged, this, &RecentFiles::refreshTexts);
}

void RecentFiles::addMenus(QMenu& fileMenu)
{
    fileMenu.addSeparator();
    m_filesMenu = fileMenu.addMenu(QString());
    m_filesMenu->setObjectName(QStringLiteral("recentFiles"));
    m_projectsMenu = fileMenu.addMenu(QString());
    m_projectsMenu->setObjectName(QStringLiteral("recentProjects"));
    connect(m_filesMenu, &QMenu::aboutToShow, this, &RecentFiles::fillFilesMenu);
    connect(m_projectsMenu, &QMenu::aboutToShow, this, &RecentFiles::fillProjectsMenu);
    // Before this call, refreshTexts returns at once because the menus do not exist yet.
    refreshTexts();
}

void RecentFiles::refreshTexts()
{
    if (m_filesMenu == nullptr)
        return;
    m_filesMenu->setTitle(m_host.fixedText("menu_recent_files", "最近的文件(&F)"));
    m_projectsMenu->setTitle(m_host.fixedText("menu_recent_projects", "最近的工程(&P)"));
    // The menus are refilled because the empty-list text also depends on the language.
    fillFilesMenu();
    fillProjectsMenu();
}

QStringList RecentFiles::recentFiles() const
{
    return distinctNewestFirst(m_host.history(), kShown);
}

QStringList RecentFiles::recentProjects() const
{
    return distinctNewestFirst(m_projects, kShown);
}

void RecentFiles::fillFilesMenu()
{
    fillMenu(*m_filesMenu, recentFiles(), m_host.fixedText("recent_empty", "（无）"),
             [this](const QString& path) { openRecentFile(path); });
}

void RecentFiles::fillProjectsMenu()
{
    fillMenu(*m_projectsMenu, recentProjects(), m_host.fixedText("recent_empty", "（无）"),
             [this](const QString& path) { openRecentProject(path); });
}

void RecentFiles::noteProject(const QString& path)
{
    const std::string file = path.toStdString();
    // Skipping the newest path avoids rewriting the file on each repeated notice.
    if (m_projects.count() > 0 && m_projects.row(0)->path == file)
        return; // the newest already
    // Removing first keeps each path in the list only once.
    m_projects.remove(file);
    m_projects.add(data::makeFileEntry(file));
    // The list is a convenience: a data.xml that cannot be written costs only the list.
    showNotices(m_host, data::saveProjectHistory(m_host.historyFile().string(), m_projects).notices);
}

bool RecentFiles::reportMissing(const QString& path)
{
    // An existing file changes nothing, and false lets the caller open it.
    if (QFileInfo(path).isFile())
        return false;
    const std::string file = path.toStdString();
    // The history is saved and the selection pane's rows are rebuilt only when something was
    // actually removed.
    if (m_host.history().remove(file) > 0) {
        showNotices(m_host, data::saveHistory(m_host.historyFile().string(), m_host.history()).notices);
        m_selection.rebuildHistoryRows();
    }
    if (m_projects.remove(file) > 0)
        showNotices(m_host,
                    data::saveProjectHistory(m_host.historyFile().string(), m_projects).notices);
    const QString format = m_host.fixedText("recent_missing", "文件 \"%s\" 已不存在，已从最近列表中移除。");
    // formatMessage fills the message's %s with the path.
    m_host.showError(QString::fromStdString(shell::formatMessage(format.toStdString(), {file})));
    // True tells the caller not to open the path.
    return true;
}

void RecentFiles::openRecentFile(const QString& path)
{
    if (!reportMissing(path))
        m_selection.openImagePath(path);
}

void RecentFiles::openRecentProject(const QString& path)
{
    if (!reportMissing(path))
        m_project.openProjectFile(path);
}

} // namespace kfp::ui
