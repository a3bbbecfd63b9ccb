// The log pane: every step of the program as a coloured line, newest at the bottom. It keeps the
// newest shell::kLogLineLimit lines (older ones go first). Its context menu copies the lines
// shown, saves them to a file, clears the log and shows only the failures (red lines).
#pragma once

#include "app/shell/result.h"

#include <QSize>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <deque>
#include <memory>

class QAction;
class QMenu;

namespace kfp::shell {
class LogModel;
}

namespace kfp::ui {

class CPaneRightBottom : public QWidget {
    Q_OBJECT
public:
    // The captions of the context menu's commands, in the window's language.
    struct Texts {
        QString copyAll = QStringLiteral("Copy All");
        QString save = QStringLiteral("Save Log...");
        QString clear = QStringLiteral("Clear Log");
        QString failuresOnly = QStringLiteral("Failures Only");
    };
    // The lines the pane keeps in sight at its least height.
    static constexpr int kMinimumLines = 5;

    explicit CPaneRightBottom(QWidget* parent = nullptr);
    ~CPaneRightBottom() override;

    // Adds a text that carries its own line ends, in the success or failure colour. Window
    // thread only: the window host brings worker lines here.
    void append(const QString& text, bool success);

    QTextEdit* view() const { return m_view; }
    // The plain text shown, with line ends as "\n".
    QString plainText() const { return m_view->toPlainText(); }
    // Every line the log keeps (also those the failure filter hides), with line ends as "\n".
    QString fullText() const;

    // Only the failure lines, or every line again.
    void setFailuresOnly(bool on);
    bool failuresOnly() const { return m_failuresOnly; }
    // The lines shown onto the clipboard as plain text.
    void copyAll();
    // Empties the log.
    void clear();
    // Writes the lines shown as UTF-8 plain text, "\n" line ends, replacing `path` atomically:
    // a failed save leaves an existing file as it was.
    shell::Result saveTo(const QString& path) const;

    void setTexts(const Texts& texts);
    // The context menu of the view (its commands, for tests and the window).
    QMenu* contextMenu() const { return m_menu; }
    QAction* copyAction() const { return m_copy; }
    QAction* saveAction() const { return m_save; }
    QAction* clearAction() const { return m_clear; }
    QAction* failuresOnlyAction() const { return m_failures; }

    // Room for kMinimumLines lines of the log's font with the pane's margins.
    QSize minimumSizeHint() const override;

signals:
    // "Save Log..." was chosen: whoever owns the pane asks for a path and calls saveTo.
    void saveRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show(const QString& text, bool success);
    void rebuildView();
    // Removes the first `count` kept texts from the view (those the log model dropped).
    void dropOldest(std::size_t count);

    QTextEdit* m_view;
    // Counts lines exactly as the text arrives (CR LF, CR, LF) and drops the oldest texts.
    std::unique_ptr<shell::LogModel> m_lines;
    // For each kept text, the characters it takes in the view (0 when the filter hides it).
    std::deque<int> m_shownLengths;
    bool m_failuresOnly = false;
    QMenu* m_menu = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_save = nullptr;
    QAction* m_clear = nullptr;
    QAction* m_failures = nullptr;
};

} // namespace kfp::ui
