// The right side of the window: the project pane on top, the memory pane in the middle and the
// log at the bottom, laid out by fixed proportions of the pane's height.
#pragma once

#include <QWidget>

namespace kfp::ui {

class CPaneRight : public QWidget {
    Q_OBJECT
public:
    CPaneRight(double scale, QWidget* parent = nullptr);

    void setPanes(QWidget* project, QWidget* memory, QWidget* log);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanes();

    double m_scale;
    QWidget* m_project = nullptr;
    QWidget* m_memory = nullptr;
    QWidget* m_log = nullptr;
};

} // namespace kfp::ui
