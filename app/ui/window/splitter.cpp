#include "app/ui/window/splitter.h"

#include <QMouseEvent>
#include <QPainter>

namespace kfp::ui {

CMySplitter::CMySplitter(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), m_orientation(orientation)
{
    setObjectName(QStringLiteral("id1080"));
    setCursor(orientation == Qt::Vertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

void CMySplitter::setRange(int low, int high)
{
    m_low = low;
    m_high = high;
}

void CMySplitter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xE6, 0xE6, 0xED));
}

void CMySplitter::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || parentWidget() == nullptr)
        return;
    m_tracker = new QWidget(parentWidget());
    m_tracker->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tracker->setAutoFillBackground(true);
    QPalette palette = m_tracker->palette();
    palette.setColor(QPalette::Window, QColor(0x50, 0x50, 0x50, 0x90));
    m_tracker->setPalette(palette);
    m_tracker->setGeometry(geometry());
    m_tracker->show();
    m_tracker->raise();
}

void CMySplitter::mouseMoveEvent(QMouseEvent* event)
{
    if (m_tracker == nullptr)
        return;
    const QPoint inParent = mapToParent(event->position().toPoint());
    const int position = m_orientation == Qt::Vertical ? inParent.x() : inParent.y();
    if (!inRange(position)) {
        setCursor(Qt::ForbiddenCursor);
        return;
    }
    setCursor(m_orientation == Qt::Vertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    QRect tracked = m_tracker->geometry();
    if (m_orientation == Qt::Vertical)
        tracked.moveLeft(position);
    else
        tracked.moveTop(position);
    m_tracker->setGeometry(tracked);
}

void CMySplitter::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_tracker == nullptr || event->button() != Qt::LeftButton)
        return;
    const QRect dropped = m_tracker->geometry();
    delete m_tracker;
    m_tracker = nullptr;
    setCursor(m_orientation == Qt::Vertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    if (dropped == geometry())
        return;
    setGeometry(dropped);
    emit moved(dropped.x(), dropped.y());
}

} // namespace kfp::ui
