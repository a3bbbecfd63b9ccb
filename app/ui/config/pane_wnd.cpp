#include "app/ui/config/pane_wnd.h"

#include "app/ui/config/control_names.h"
#include "app/ui/config/pane_layouts.h"
#include "app/ui/skin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace kfp::ui {

namespace {

constexpr int kIconSize = 16;

void showIcon(QLabel* icon, bool collapsed)
{
    icon->setPixmap(skinImage(QStringLiteral("panel_ico"),
                              collapsed ? QStringLiteral("panel.up") : QStringLiteral("panel.down"),
                              kIconSize));
}

} // namespace

CPaneWnd::CPaneWnd(int expandedHeight, int keepHeightAbove, QWidget* parent)
    : QWidget(parent), m_expandedHeight(expandedHeight), m_keepHeightAbove(keepHeightAbove)
{
    skinWindow(this, kSkinPane, "PaneLeft_Child");

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("titleStrip"));
    strip->setFixedHeight(kTitleStripHeight);
    // Presses on the strip belong to the pane.
    strip->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 0, 8, 0);
    m_icon = new QLabel(strip);
    m_icon->setObjectName(QStringLiteral("titleIcon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_title = new QLabel(strip);
    m_title->setObjectName(controlName(kTitleLabelId));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    stripLayout->addWidget(m_icon);
    stripLayout->addWidget(m_title, 1);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(strip);
    showIcon(m_icon, false);
    applyHeight(m_expandedHeight);
}

void CPaneWnd::setTitle(const QString& title)
{
    m_title->setText(title);
}

void CPaneWnd::setBody(QWidget* body)
{
    m_body = body;
    m_layout->addWidget(body, 1);
    body->setVisible(!m_collapsed);
}

void CPaneWnd::setFillsHeight(bool fills)
{
    m_fillsHeight = fills;
    applyHeight(m_collapsed ? kCollapsedHeight : m_expandedHeight);
}

void CPaneWnd::applyHeight(int height)
{
    if (m_fillsHeight && !m_collapsed) {
        // As low as its layout allows: the body's own scroll area gives way first, so a low
        // window still shows the pane's title, warning, bytes and buttons.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    setFixedHeight(height);
}

void CPaneWnd::toggleCollapsed()
{
    m_collapsed = height() > kCollapsedHeight;
    if (m_body != nullptr)
        m_body->setVisible(!m_collapsed);
    applyHeight(m_collapsed ? kCollapsedHeight : m_expandedHeight);
    showIcon(m_icon, m_collapsed);
    emit heightToggled(m_collapsed);
}

void CPaneWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < kTitleStripHeight + 1) {
        toggleCollapsed();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CPaneWnd::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A filling pane's height follows its layout; taking it as the least height would keep the
    // pane from ever getting smaller again.
    if (!m_fillsHeight && height() > m_keepHeightAbove)
        m_expandedHeight = height();
}

} // namespace kfp::ui
