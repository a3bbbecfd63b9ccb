// What screen readers see of a hex view: an editable text (read-only while editing is off) named
// after its memory, whose value is the byte at the caret (0..255, settable in editable views)
// and whose text says the caret's address and value ("Address 0010, value 5A"). The view sends a
// value change and a text update whenever the caret moves or the byte under it changes.
#pragma once

#include <QAccessibleWidget>

namespace kfp::ui {

class CHexEdit;

class HexEditAccessible : public QAccessibleWidget,
                          public QAccessibleValueInterface,
                          public QAccessibleTextInterface {
public:
    explicit HexEditAccessible(CHexEdit* view);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;

    // QAccessibleValueInterface: the byte at the caret.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    // QAccessibleTextInterface: the one line that says where the caret is and what it reads.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    CHexEdit* view() const;
};

// Makes Qt's accessibility ask HexEditAccessible for every CHexEdit (once per program).
void installHexEditAccessibility();

} // namespace kfp::ui
