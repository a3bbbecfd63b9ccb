#include "app/ui/window/window_keys.h"

#include "app/ui/hex/memory_pane.h"
#include "app/ui/window/main_window.h"

#include <QAction>
#include <QPoint>

#include <algorithm>
#include <QKeySequence>
#include <QShortcut>
#include <QTabBar>
#include <QWidget>

namespace kfp::ui {

namespace {

// Widgets of `region` that take the focus by Tab, in the region's own focus order.
QList<QWidget*> tabStopsOf(QWidget* region)
{
    QList<QWidget*> stops;
    if (region == nullptr)
        return stops;
    if (region->focusPolicy() & Qt::TabFocus)
        stops.append(region);
    // The focus chain runs through every widget of the window once; the region's descendants
    // keep the order it gives them.
    QWidget* widget = region->nextInFocusChain();
    while (widget != region && widget != nullptr) {
        if (region->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) &&
            widget->focusProxy() == nullptr && !stops.contains(widget))
            stops.append(widget);
        widget = widget->nextInFocusChain();
    }
    return stops;
}

} // namespace

void installWindowKeys(CDlgMain& window)
{
    const struct {
        int command;
        QKeySequence keys;
    } shortcuts[] = {
        {command::kOpen, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {command::kOpenProject, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {command::kSaveProject, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {command::kSaveProjectAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {command::kReadBoth, QKeySequence(Qt::Key_F5)},
        {command::kWriteBoth, QKeySequence(Qt::Key_F6)},
        {command::kHelp, QKeySequence(Qt::Key_F1)},
    };
    for (const auto& shortcut : shortcuts) {
        if (QAction* action = window.action(shortcut.command)) {
            action->setShortcut(shortcut.keys);
            action->setShortcutContext(Qt::WindowShortcut);
            // The menu bar is the window's child: its entries' keys work while it is closed.
            window.addAction(action);
        }
    }
    const auto switchTab = [&window](int step) {
        QTabBar* tabs = window.memoryPane()->tabs();
        if (tabs->count() > 0)
            tabs->setCurrentIndex((tabs->currentIndex() + step + tabs->count()) % tabs->count());
    };
    // Shift+Tab arrives as Backtab; both spellings are bound.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Tab)})
        QObject::connect(new QShortcut(keys, &window), &QShortcut::activated, &window,
                         [switchTab] { switchTab(1); });
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)})
        QObject::connect(new QShortcut(keys, &window), &QShortcut::activated, &window,
                         [switchTab] { switchTab(-1); });
}

void orderTabStops(const QList<QWidget*>& buttons, const QList<QWidget*>& regions,
                   const QList<QWidget*>& visual)
{
    QList<QWidget*> order = buttons;
    for (QWidget* region : regions) {
        QList<QWidget*> stops = tabStopsOf(region);
        if (visual.contains(region)) {
            // Read as the eye does: row by row, left to right.
            std::stable_sort(stops.begin(), stops.end(), [region](QWidget* a, QWidget* b) {
                const QPoint pa = a->mapTo(region, QPoint(0, 0));
                const QPoint pb = b->mapTo(region, QPoint(0, 0));
                return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
            });
        }
        for (QWidget* stop : stops) {
            if (!order.contains(stop))
                order.append(stop);
        }
    }
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace kfp::ui
