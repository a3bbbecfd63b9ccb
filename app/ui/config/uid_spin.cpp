#include "app/ui/config/uid_spin.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace kfp::ui {

namespace {

QToolButton* arrowButton(Qt::ArrowType arrow, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    button->setFixedSize(18, 12);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

UidSpin::UidSpin(QWidget* parent)
    : QWidget(parent), m_up(arrowButton(Qt::UpArrow, QStringLiteral("up"), this)),
      m_down(arrowButton(Qt::DownArrow, QStringLiteral("down"), this))
{
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_up);
    layout->addWidget(m_down);
    connect(m_up, &QToolButton::clicked, this, [this] { emit stepped(-1); });
    connect(m_down, &QToolButton::clicked, this, [this] { emit stepped(+1); });
}

void UidSpin::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up) {
        emit stepped(-1);
    } else if (event->key() == Qt::Key_Down) {
        emit stepped(+1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

} // namespace kfp::ui
