#include "app/ui/config/wheel_guard.h"

#include "app/ui/config/uid_spin.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace kfp::ui {

namespace {

class WheelGuard : public QObject {
public:
    static constexpr const char* kName = "wheelGuard";

    explicit WheelGuard(QObject* parent) : QObject(parent)
    {
        setObjectName(QString::fromLatin1(kName));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto* control = qobject_cast<QWidget*>(watched);
        if (control == nullptr || control->hasFocus())
            return false;
        // Filtered out and not accepted: the application hands the wheel to the parents, up to
        // the scroll area.
        event->ignore();
        return true;
    }
};

bool takesTheWheel(const QWidget* widget)
{
    return qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const UidSpin*>(widget) != nullptr;
}

void guard(QWidget* control, WheelGuard* filter)
{
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(filter);
}

} // namespace

void guardWheel(QWidget* root)
{
    // One filter per root, kept as its child so it lives as long as the controls it watches.
    auto* filter = static_cast<WheelGuard*>(root->findChild<QObject*>(
        QString::fromLatin1(WheelGuard::kName), Qt::FindDirectChildrenOnly));
    if (filter == nullptr)
        filter = new WheelGuard(root);
    if (takesTheWheel(root))
        guard(root, filter);
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (takesTheWheel(widget))
            guard(widget, filter);
    }
}

} // namespace kfp::ui
