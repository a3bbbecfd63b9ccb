// The bar between the left and right panes. Dragging it shows where it would go; it only moves
// inside its range (a forbidden cursor outside), and on release it moves there and reports the
// new position. Vertical bars move left and right, horizontal ones up and down.
#pragma once

#include <QWidget>

namespace kfp::ui {

class CMySplitter : public QWidget {
    Q_OBJECT
public:
    CMySplitter(Qt::Orientation orientation, QWidget* parent);

    // Positions in the parent's coordinates strictly between `low` and `high` are allowed.
    void setRange(int low, int high);
    int low() const { return m_low; }
    int high() const { return m_high; }
    bool tracking() const { return m_tracker != nullptr; }

signals:
    // The bar was dropped at x (vertical bar) or y (horizontal bar), in the parent's coordinates.
    void moved(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool inRange(int position) const { return position > m_low && position < m_high; }

    Qt::Orientation m_orientation;
    int m_low = 0;
    int m_high = 0;
    QWidget* m_tracker = nullptr; // the rectangle that follows the mouse while dragging
};

} // namespace kfp::ui
