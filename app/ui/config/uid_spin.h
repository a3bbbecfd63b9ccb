// The up-down control beside the UID counter: two arrow buttons that report a delta the way an
// up-down control does, -1 for the up arrow and +1 for the down arrow (keys Up and Down too).
#pragma once

#include <QWidget>

class QToolButton;

namespace kfp::ui {

class UidSpin : public QWidget {
    Q_OBJECT
public:
    explicit UidSpin(QWidget* parent = nullptr);

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

signals:
    void stepped(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QToolButton* m_up;
    QToolButton* m_down;
};

} // namespace kfp::ui
