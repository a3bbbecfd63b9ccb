// CHexEdit: a view that shows bytes as rows of hexadecimal pairs with an address column and lets
// the user move a caret, select ranges, type, insert and delete bytes and use the clipboard.
// It works on its own copy of the bytes: `setData` loads it, `getData` copies it back out.
//
// The pieces: HexData holds the bytes, hex_edits and hex_navigation change them and the caret,
// HexLayout places the columns, HexPainter draws the visible rows off-screen; this class ties
// them to the scroll bars and to the key, mouse and clipboard events (hex_edit_input.cpp).
#pragma once

#include "app/ui/hex/hex_cursor.h"
#include "app/ui/hex/hex_data.h"
#include "app/ui/hex/hex_layout.h"
#include "app/ui/hex/hex_navigation.h"
#include "app/ui/hex/hex_painter.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <cstdint>
#include <span>

namespace kfp::ui {

// The edit commands a menu or accelerator sends to the view.
enum HexCommand : int {
    kHexCommandDeleteSelection = 57632,
    kHexCommandCopy = 57634,
    kHexCommandCut = 57635,
    kHexCommandPaste = 57637,
    kHexCommandSelectAll = 57642,
    kHexCommandUndo = 57643,
};

class CHexEdit : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CHexEdit(QWidget* parent = nullptr);

    void setOptions(bool showAddress, bool showHex, bool showAscii, bool wideAddress);
    void setBytesPerRow(int bytesPerRow);
    void setAddressOffset(int offset);
    // Copies the bytes; clears the selection, caret to byte 0 on its high nibble, top row 0.
    void setData(std::span<const std::uint8_t> bytes);
    // Copies min(destination size, length) bytes out; returns the length.
    int getData(std::span<std::uint8_t> destination) const;

    void setEditable(bool editable) { m_editable = editable; }
    bool isEditable() const { return m_editable; }

    int length() const { return m_data.length(); }
    std::span<const std::uint8_t> bytes() const { return m_data.bytes(); }
    const HexCursor& cursor() const { return m_cursor; }
    const HexOptions& options() const { return m_options; }
    int top() const { return m_top; }
    int linesPerPage();
    // Height of a row and width of a character cell, in pixels.
    int lineHeight();
    int charWidth();
    // The address column text of the row at `row` rows below the top.
    QString rowAddress(int row);
    // Centre of the cell of `index` in `area`, in viewport coordinates (for pointing at a byte).
    QPoint cellCentre(int index, HexArea area);

    // Runs one of the edit commands; false for a number the view does not know.
    bool runCommand(int command);

public slots:
    void copy();
    void cut();
    void paste();
    void deleteSelection();
    void selectAll();
    void undo() {}

signals:
    // The bytes changed through the view (typing, insert, delete, paste).
    void edited();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void invalidateLayout();
    void ensureLayout();
    HexPage page();
    // Sets the top row without moving the caret (key handling).
    void setTop(int top);
    void showCaretRow();
    void afterLengthChange();
    void onVerticalScroll(int value);
    bool handleNavigationKey(QKeyEvent* event);
    bool handleEditKey(QKeyEvent* event);
    void typeText(const QString& text);
    void dragTo(QPoint viewportPoint);
    HexHit hitAt(QPoint viewportPoint);

    HexData m_data;
    HexCursor m_cursor;
    HexOptions m_options;
    HexLayout m_layout;
    HexPainter m_painter;
    QFont m_font;
    int m_top = 0;
    bool m_editable = false;
    bool m_layoutDirty = true;
    bool m_settingScroll = false;
    int m_wheelRemainder = 0;

    // Mouse: the left button is down; it has moved since (a selection is being dragged).
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressPoint;
};

} // namespace kfp::ui
