// Files dropped onto the window open as the open commands open them: a ".hex" or ".bin" file
// into the program memory buffer, a ".dee" file into the data EEPROM buffer (both through the
// file history, with the unsaved-edits question and the same checks as "Open"), a ".prj" file as
// a project. Suffixes are told apart in lower case, as the file history tells a file's kind.
// One file at a time: several files, a folder or another kind of file are refused
// with a box that says why, and nothing changes.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace kfp::ui {

class ProjectPane;
class SelectionPane;
class WindowHost;

class FileDrop : public QObject {
    Q_OBJECT
public:
    // Makes `window` take drops of files anywhere no child takes them itself.
    FileDrop(WindowHost& host, SelectionPane& selection, ProjectPane& project, QWidget& window);

    enum class Kind { image, project, refused };
    // What a drop of these URLs would open; `why` gets the refusal's text.
    Kind classify(const QList<QUrl>& urls, QString* why = nullptr) const;
    // Opens (or refuses) a drop of these URLs. True when something was opened.
    bool drop(const QList<QUrl>& urls);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowHost& m_host;
    SelectionPane& m_selection;
    ProjectPane& m_project;
};

} // namespace kfp::ui
