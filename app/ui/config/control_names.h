// Widgets that stand for a numbered control of a dialog carry its id as their object name, so the
// window and its tests find them the same way: "id1106", "dialog137".
#pragma once

#include <QString>

namespace kfp::ui {

inline QString controlName(int id)
{
    return QStringLiteral("id%1").arg(id);
}

inline QString dialogName(int dialog)
{
    return QStringLiteral("dialog%1").arg(dialog);
}

} // namespace kfp::ui
