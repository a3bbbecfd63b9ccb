#include "app/ui/hex/control_text.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>

namespace kfp::ui {

void setControlText(QWidget& parent, const char* objectName, const QString& text)
{
    for (QWidget* widget : parent.findChildren<QWidget*>(QString::fromLatin1(objectName))) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(text);
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            group->setTitle(text);
    }
}

} // namespace kfp::ui
