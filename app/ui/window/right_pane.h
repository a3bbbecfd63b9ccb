// The right side of the window: the project pane on top, the memory pane in the middle and the
// log at the bottom. The memory pane takes half the height until the user drags the bar between
// it and the log; then the log keeps the height the user gave it. The log never gets less than
// its pane's least height while the memory pane can keep its own.
#pragma once

#include <QWidget>

namespace kfp::ui {

class CMySplitter;

class CPaneRight : public QWidget {
    Q_OBJECT
public:
    CPaneRight(double scale, QWidget* parent = nullptr);

    void setPanes(QWidget* project, QWidget* memory, QWidget* log);
    CMySplitter* logSplitter() const { return m_logSplitter; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanes();
    // The log's least height: the lines its pane asks to keep in sight.
    int minimumLogHeight() const;
    void onLogSplitterMoved(int y);

    double m_scale;
    QWidget* m_project = nullptr;
    QWidget* m_memory = nullptr;
    QWidget* m_log = nullptr;
    CMySplitter* m_logSplitter = nullptr;
    int m_logHeight = -1; // chosen by dragging the bar; -1 while the default share holds
};

} // namespace kfp::ui
