#include "app/ui/window/right_pane.h"

#include "app/ui/skin.h"
#include "app/ui/window/display_scale.h"
#include "app/ui/window/splitter.h"

namespace kfp::ui {

CPaneRight::CPaneRight(double scale, QWidget* parent) : QWidget(parent), m_scale(scale)
{
    setObjectName(QStringLiteral("dialog138"));
    skinWindow(this, kSkinPane, "PaneRight");
    m_logSplitter = new CMySplitter(Qt::Horizontal, this);
    m_logSplitter->setObjectName(QStringLiteral("logSplitter"));
    connect(m_logSplitter, &CMySplitter::moved, this,
            [this](int, int y) { onLogSplitterMoved(y); });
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

namespace {

constexpr int kGap = 10; // between the memory pane and the log, the bar in its middle
constexpr int kBarHeight = 5;
constexpr int kMinimumMemory = 80; // the tabs, the caption and a few rows stay visible
constexpr int kMinimumLog = 40;

} // namespace

int CPaneRight::minimumLogHeight() const
{
    // The log pane knows how high its least number of lines is.
    return m_log != nullptr ? qMax(kMinimumLog, m_log->minimumSizeHint().height()) : kMinimumLog;
}

void CPaneRight::layoutPanes()
{
    const int w = width();
    const int h = height();
    const int project = scaled(130, m_scale);
    const int memoryTop = project + 40;
    const int bottom = h - 10;
    int logHeight = m_logHeight >= 0 ? m_logHeight : h - h / 2 - memoryTop - 20;
    // The memory pane keeps its least height before the log does.
    logHeight = qMin(logHeight, bottom - memoryTop - kMinimumMemory - kGap);
    const int minimumLog = minimumLogHeight();
    logHeight = qMax(logHeight, qMin(minimumLog, bottom - memoryTop - kGap));
    logHeight = qMax(0, logHeight);
    const int logTop = bottom - logHeight;
    const int memoryHeight = qMax(0, logTop - kGap - memoryTop);
    if (m_project != nullptr)
        m_project->setGeometry(0, 30, w, project);
    if (m_memory != nullptr)
        m_memory->setGeometry(0, memoryTop, w, memoryHeight);
    if (m_log != nullptr)
        m_log->setGeometry(0, logTop, w, logHeight);
    m_logSplitter->setGeometry(0, logTop - (kGap + kBarHeight) / 2, w, kBarHeight);
    m_logSplitter->setRange(memoryTop + kMinimumMemory, bottom - minimumLog);
    m_logSplitter->raise();
}

void CPaneRight::onLogSplitterMoved(int y)
{
    // The bar was dropped at y (its top edge): the log starts just below it.
    m_logHeight = qMax(0, height() - 10 - (y + (kGap + kBarHeight) / 2));
    layoutPanes();
}

} // namespace kfp::ui
