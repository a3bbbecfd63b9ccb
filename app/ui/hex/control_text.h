// Puts a language text on the controls of a pane found by their control id (object name).
#pragma once

#include <QString>
#include <QWidget>

namespace kfp::ui {

// Sets the text of every label, button or group box below `parent` named `objectName`.
void setControlText(QWidget& parent, const char* objectName, const QString& text);

} // namespace kfp::ui
