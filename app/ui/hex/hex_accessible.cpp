#include "app/ui/hex/hex_accessible.h"

#include "app/ui/hex/hex_edit.h"

#include <QAccessible>

namespace kfp::ui {

namespace {

QAccessibleInterface* hexEditFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(CHexEdit::staticMetaObject.className())) {
        if (auto* view = qobject_cast<CHexEdit*>(object))
            return new HexEditAccessible(view);
    }
    return nullptr;
}

} // namespace

void installHexEditAccessibility()
{
    // Widgets are made on the main thread only, so a function-local static is enough.
    static const bool installed = [] {
        QAccessible::installFactory(&hexEditFactory);
        return true;
    }();
    (void)installed;
}

HexEditAccessible::HexEditAccessible(CHexEdit* view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

CHexEdit* HexEditAccessible::view() const
{
    return static_cast<CHexEdit*>(widget());
}

void* HexEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State HexEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = view()->isEditable();
    state.readOnly = !view()->isEditable();
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString HexEditAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name: {
        const QString name = view()->accessibleName();
        return name.isEmpty() ? view()->uiText("hex_view_name") : name;
    }
    case QAccessible::Value:
    case QAccessible::Description:
        return view()->caretText();
    default:
        return QAccessibleWidget::text(kind);
    }
}

QVariant HexEditAccessible::currentValue() const
{
    const CHexEdit* hex = view();
    if (hex->length() == 0)
        return {};
    const int caret = std::clamp(hex->cursor().caret, 0, hex->length() - 1);
    return int{hex->bytes()[static_cast<std::size_t>(caret)]};
}

void HexEditAccessible::setCurrentValue(const QVariant& value)
{
    bool ok = false;
    const int byte = value.toInt(&ok);
    // Anything but a byte value is refused; a read-only view refuses every value.
    if (ok && byte >= 0 && byte <= 0xFF)
        view()->setCaretByte(static_cast<std::uint8_t>(byte));
}

QVariant HexEditAccessible::maximumValue() const
{
    return 0xFF;
}

QVariant HexEditAccessible::minimumValue() const
{
    return 0;
}

QVariant HexEditAccessible::minimumStepSize() const
{
    return 1;
}

void HexEditAccessible::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

QString HexEditAccessible::text(int startOffset, int endOffset) const
{
    const QString line = view()->caretText();
    const int from = std::clamp(startOffset, 0, static_cast<int>(line.size()));
    const int to = endOffset < 0 ? static_cast<int>(line.size())
                                 : std::clamp(endOffset, from, static_cast<int>(line.size()));
    return line.mid(from, to - from);
}

int HexEditAccessible::characterCount() const
{
    return static_cast<int>(view()->caretText().size());
}

QRect HexEditAccessible::characterRect(int) const
{
    // The line is about the caret: every character of it stands where the caret is.
    CHexEdit* hex = view();
    if (hex->length() == 0)
        return {};
    const QPoint centre = hex->cellCentre(hex->cursor().caret, hex->cursor().area);
    const int height = hex->lineHeight();
    const int width = hex->charWidth();
    const QPoint topLeft = hex->viewport()->mapToGlobal(centre - QPoint(width / 2, height / 2));
    return {topLeft, QSize(width, height)};
}

int HexEditAccessible::offsetAtPoint(const QPoint&) const
{
    return -1;
}

QString HexEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return {};
}

void CHexEdit::announceCaret()
{
    const QString now = caretText();
    if (now == m_announced)
        return;
    const QString before = m_announced;
    m_announced = now;
    emit caretTextChanged(now);
    if (!QAccessible::isActive())
        return;
    if (m_data.length() > 0) {
        const int caret = std::clamp(m_cursor.caret, 0, m_data.length() - 1);
        QAccessibleValueChangeEvent value(this, int{m_data.at(caret)});
        QAccessible::updateAccessibility(&value);
    }
    QAccessibleTextUpdateEvent text(this, 0, before, now);
    QAccessible::updateAccessibility(&text);
    QAccessibleEvent description(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
}

} // namespace kfp::ui
