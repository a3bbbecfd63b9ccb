#include "app/ui/hex/busy_gate.h"

#include "app/engine/engine.h"

#include <QWidget>

namespace kfp::ui {

bool refuseWhileBusy(WindowHost& host)
{
    if (!host.engine().busy())
        return false;
    host.showError(host.text("msg_busy"));
    return true;
}

void greyWhileBusy(WindowHost& host, QWidget* widget)
{
    widget->setEnabled(!host.engine().busy());
    QObject::connect(&host, &WindowHost::commandRunningChanged, widget,
                     [widget](bool running) { widget->setEnabled(!running); });
}

} // namespace kfp::ui
