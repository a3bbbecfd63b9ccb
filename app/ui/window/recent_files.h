// "Recent files" and "Recent projects" in the File menu. The files come from the file history
// (newest first, each path once); the projects are kept beside it in data.xml and follow every
// project that is opened or saved. Picking an entry opens it as the open commands do (the
// unsaved-edits question first); an entry whose file is gone says so and leaves the list.
#pragma once

#include "app/data/file_history.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QMenu;

namespace kfp::ui {

class ProjectPane;
class SelectionPane;
class WindowHost;

class RecentFiles : public QObject {
    Q_OBJECT
public:
    // The most entries a submenu shows.
    static constexpr int kShown = 10;

    // Reads the recent projects from data.xml and follows the project pane's opens and saves.
    RecentFiles(WindowHost& host, SelectionPane& selection, ProjectPane& project,
                QObject* parent = nullptr);

    // Adds the two submenus at the end of `fileMenu`; they fill themselves each time they open.
    void addMenus(QMenu& fileMenu);
    QMenu* filesMenu() const { return m_filesMenu; }
    QMenu* projectsMenu() const { return m_projectsMenu; }

    // The paths the submenus list, newest first.
    QStringList recentFiles() const;
    QStringList recentProjects() const;

    // A project was opened or saved under `path`: it becomes the newest recent project.
    void noteProject(const QString& path);
    // What picking an entry does.
    void openRecentFile(const QString& path);
    void openRecentProject(const QString& path);

private:
    void fillFilesMenu();
    void fillProjectsMenu();
    void refreshTexts();
    // The box that says the file is gone; true when it is (the entry was removed by then).
    bool reportMissing(const QString& path);

    WindowHost& m_host;
    SelectionPane& m_selection;
    ProjectPane& m_project;
    data::FileHistory m_projects;
    QMenu* m_filesMenu = nullptr;
    QMenu* m_projectsMenu = nullptr;
};

} // namespace kfp::ui
