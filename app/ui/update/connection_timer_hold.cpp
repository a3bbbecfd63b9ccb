#include "app/ui/update/connection_timer_hold.h"

#include "app/engine/engine_delays.h"
#include "app/ui/window_host.h"

#include <QEvent>

namespace kfp::ui {

ConnectionTimerHold::ConnectionTimerHold(WindowHost& host)
    : m_connect(&host.connectTimer()), m_removal(&host.removalTimer())
{
    // The timers deliver their shots as timer events to themselves: a filter on them sees each
    // shot before the timer turns it into a connect or a removal.
    m_connect->installEventFilter(this);
    m_removal->installEventFilter(this);
}

ConnectionTimerHold::~ConnectionTimerHold()
{
    release();
}

void ConnectionTimerHold::release()
{
    if (!m_held)
        return;
    m_held = false;
    if (m_connect.isNull() || m_removal.isNull())
        return; // the host is gone, and its timers with it
    m_connect->removeEventFilter(this);
    m_removal->removeEventFilter(this);
    // A timer started again meanwhile keeps its own pending shot.
    if (m_removalFired && !m_removal->isActive())
        m_removal->start(engine::kRemovalDelayMs);
    if (m_connectFired && !m_connect->isActive())
        m_connect->start(engine::kConnectDelayAfterArrivalMs);
}

bool ConnectionTimerHold::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Timer || (watched != m_connect && watched != m_removal))
        return false;
    auto* timer = static_cast<QTimer*>(watched);
    // Only the timer's own shot; stopping it keeps a swallowed one-shot from firing again.
    if (static_cast<QTimerEvent*>(event)->timerId() != timer->timerId())
        return false;
    timer->stop();
    (timer == m_connect ? m_connectFired : m_removalFired) = true;
    return true;
}

} // namespace kfp::ui
