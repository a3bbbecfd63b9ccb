// CHexEdit: a view that shows bytes as rows of hexadecimal pairs with an address column and lets
// the user move a caret, select ranges, type, insert and delete bytes and use the clipboard.
// It works on its own copy of the bytes: `setData` loads it, `getData` copies it back out.
//
// The pieces: HexData holds the bytes, hex_edits and hex_navigation change them and the caret,
// HexLayout places the columns, HexPainter draws the visible rows off-screen; this class ties
// them to the scroll bars and to the key, mouse and clipboard events (hex_edit_input.cpp).
// Go to address and Find (hex_edit_search.cpp) move the caret by what the user types in their
// small dialogs; hex_accessible.cpp shows the view to screen readers.
#pragma once

#include "app/ui/hex/hex_cursor.h"
#include "app/ui/hex/hex_data.h"
#include "app/ui/hex/hex_layout.h"
#include "app/ui/hex/hex_navigation.h"
#include "app/ui/hex/hex_painter.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

class HexGoToDialog;
class HexFindDialog;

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

    // Where the view's own texts (Go to, Find, what screen readers hear) come from: a lookup of
    // language keys. Without one the keys themselves show.
    using TextLookup = std::function<std::string(std::string_view key)>;
    void setTextLookup(TextLookup lookup);
    QString uiText(std::string_view key) const;
    // Takes the lookup's texts again (after a change of language).
    void refreshTexts();

    // The address the view shows for byte `index` (address offset added).
    int addressOf(int index) const { return index + m_options.addressOffset; }
    // Moves the caret to the byte shown at `address` (hexadecimal, as the address column shows
    // it), on its high nibble in the hex column, clears the selection and shows its row. Returns
    // why it cannot (not hexadecimal, outside the view's addresses; nothing moves then), or an
    // empty text when the caret moved.
    QString goToAddress(const QString& address);
    // Looks for `pattern` from the caret on (from one past the selection's start when there is a
    // selection, so that a repeated search moves on), wrapping around to byte 0. A match is
    // selected, the caret on its first byte, and shown. Remembers the pattern for findAgain().
    std::optional<int> find(std::span<const std::uint8_t> pattern);
    // The last pattern again; nullopt when there was none or it is not found.
    std::optional<int> findAgain();
    bool hasFindPattern() const { return !m_findPattern.empty(); }
    // "Found at <address>." or "Not found." in the current language.
    QString findResultText(std::optional<int> found) const;
    // The address and the value of the byte at the caret, as screen readers get it.
    QString caretText() const;
    // Replaces the byte at the caret (editable views with bytes only; false otherwise).
    bool setCaretByte(std::uint8_t value);

    // The dialogs once made (null before their first use).
    HexGoToDialog* goToDialog() const { return m_goToDialog; }
    HexFindDialog* findDialog() const { return m_findDialog; }

public slots:
    void copy();
    void cut();
    void paste();
    void deleteSelection();
    void selectAll();
    void undo() {}
    // Ctrl+G, Ctrl+F and F3: open Go to or Find, or search again (F3 opens Find when there is
    // nothing to search for yet and shows it with its answer when nothing is found).
    void showGoTo();
    void showFind();
    void findNext();

signals:
    // The bytes changed through the view (typing, insert, delete, paste).
    void edited();
    // The caret moved to another byte or the byte under it changed: caretText() now says this
    // (screen readers get the same through the accessibility events).
    void caretTextChanged(const QString& text);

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
    void placeCaret(int index);
    // Tells screen readers about a new caret position or byte value (when one listens).
    void announceCaret();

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

    TextLookup m_textLookup;
    std::vector<std::uint8_t> m_findPattern;
    HexGoToDialog* m_goToDialog = nullptr;
    HexFindDialog* m_findDialog = nullptr;
    QString m_announced;
};

} // namespace kfp::ui
