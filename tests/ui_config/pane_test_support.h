// Finding the panes' controls by their ids and working them with real mouse and key events.
#pragma once

#include "app/ui/config/control_names.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>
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

inline QStringList itemsOf(QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

} // namespace kfp::ui::testing
