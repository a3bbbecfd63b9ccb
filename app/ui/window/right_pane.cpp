#include "app/ui/window/right_pane.h"

#include "app/ui/skin.h"
#include "app/ui/window/display_scale.h"

namespace kfp::ui {

CPaneRight::CPaneRight(double scale, QWidget* parent) : QWidget(parent), m_scale(scale)
{
    setObjectName(QStringLiteral("dialog138"));
    skinWindow(this, kSkinPane, "PaneRight");
}

void CPaneRight::setPanes(QWidget* project, QWidget* memory, QWidget* log)
{
    m_project = project;
    m_memory = memory;
    m_log = log;
    for (QWidget* pane : {project, memory, log}) {
        if (pane != nullptr)
            pane->setParent(this);
    }
    layoutPanes();
}

void CPaneRight::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPanes();
}

void CPaneRight::layoutPanes()
{
    const int w = width();
    const int h = height();
    const int project = scaled(130, m_scale);
    const int memoryTop = project + 40;
    const int memoryHeight = h / 2;
    const int logTop = memoryTop + memoryHeight + 10;
    const int logHeight = h - h / 2 - memoryTop - 20;
    if (m_project != nullptr)
        m_project->setGeometry(0, 30, w, project);
    if (m_memory != nullptr)
        m_memory->setGeometry(0, memoryTop, w, memoryHeight);
    if (m_log != nullptr)
        m_log->setGeometry(0, logTop, w, qMax(0, logHeight));
}

} // namespace kfp::ui
