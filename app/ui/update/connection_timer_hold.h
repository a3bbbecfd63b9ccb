// Holds the host's connect and removal timers while the firmware dialog is open. The firmware
// worker owns the link meanwhile, and the programmer's restart at the end of an update fires
// both timers: a connect run then would talk to the link beside the worker and, from inside the
// connect that offered the update, offer it once more. A timer that fires while held is stopped
// and remembered; when the hold ends, each remembered timer is started again after a short pause
// (the removal before the connect, as the device notices would have had it).
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace kfp::ui {

class WindowHost;

class ConnectionTimerHold : public QObject {
public:
    explicit ConnectionTimerHold(WindowHost& host);
    ~ConnectionTimerHold() override;
    ConnectionTimerHold(const ConnectionTimerHold&) = delete;
    ConnectionTimerHold& operator=(const ConnectionTimerHold&) = delete;

    // Ends the hold now and restarts what fired meanwhile; the destructor does it otherwise.
    void release();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QTimer> m_connect;
    QPointer<QTimer> m_removal;
    bool m_connectFired = false;
    bool m_removalFired = false;
    bool m_held = true;
};

} // namespace kfp::ui
