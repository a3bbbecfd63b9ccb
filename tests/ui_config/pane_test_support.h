// Finding the panes' controls by their ids and working them with real mouse and key events.
#pragma once

#include "app/engine/engine.h"
#include "app/ui/config/control_names.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

namespace kfp::ui::testing {

template <class T> T* control(QWidget* root, int id)
{
    T* found = root->findChild<T*>(controlName(id));
    if (found == nullptr)
        qFatal("no control %d", id);
    return found;
}

// Clicks the box's indicator (a stretched check box does not react beside its text).
inline void clickBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Walks the drop-down to `index` with the keyboard, as a user would.
inline void pick(QComboBox* list, int index)
{
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

// Clicks a button that launches an engine command (Read from MCU, Write to MCU) and serves the
// window until the command has ended and the window has shown its outcome. False when it does
// not end within `timeoutMs`.
inline bool clickAndWait(QAbstractButton* button, engine::Engine& engine, int timeoutMs = 20000)
{
    QTest::mouseClick(button, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !engine.busy(); }, timeoutMs))
        return false;
    engine.waitForOperation();
    return true;
}

// One notch of the mouse wheel (down: towards the user) over the middle of `widget`. Whether
// the widget took it.
inline bool wheelNotch(QWidget* widget, bool down = true)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

inline QStringList itemsOf(QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

} // namespace kfp::ui::testing
