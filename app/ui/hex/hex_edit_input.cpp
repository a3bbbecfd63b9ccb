// Key, mouse, wheel and clipboard handling of CHexEdit.
#include "app/ui/hex/hex_edit.h"

#include "app/ui/hex/hex_clipboard.h"
#include "app/ui/hex/hex_edits.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <optional>

namespace kfp::ui {

namespace {

constexpr int kWheelNotch = 120;

std::optional<HexMove> moveOfKey(int key, bool control)
{
    switch (key) {
    case Qt::Key_Left:
        return HexMove::Left;
    case Qt::Key_Right:
        return HexMove::Right;
    case Qt::Key_Up:
        return HexMove::Up;
    case Qt::Key_Down:
        return HexMove::Down;
    case Qt::Key_PageUp:
        return HexMove::PageUp;
    case Qt::Key_PageDown:
        return HexMove::PageDown;
    case Qt::Key_Home:
        return control ? HexMove::DataStart : HexMove::Home;
    case Qt::Key_End:
        return control ? HexMove::DataEnd : HexMove::End;
    default:
        return std::nullopt;
    }
}

bool isClipboardKey(const QKeyEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_C:
    case Qt::Key_X:
    case Qt::Key_V:
    case Qt::Key_Z:
        return true;
    default:
        return false;
    }
}

// Ctrl+G (Go to), Ctrl+F (Find) and F3 (find again).
bool isSearchKey(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (modifiers == Qt::ControlModifier)
        return event->key() == Qt::Key_G || event->key() == Qt::Key_F;
    return modifiers == Qt::NoModifier && event->key() == Qt::Key_F3;
}

} // namespace

// The view takes its editing keys and the clipboard and search keys before any shortcut does;
// Ctrl+Tab and Ctrl+Shift+Tab are left to the window (they switch the memory tabs).
bool CHexEdit::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                         !(key->modifiers() & Qt::ControlModifier);
        if (isClipboardKey(key) || isSearchKey(key) || moveOfKey(key->key(), false) || tab ||
            key->key() == Qt::Key_Insert ||
            key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Tab goes from the hex column to the ASCII column and from there on to the next control;
// Shift+Tab goes back the same way, so both columns are stops of the window's Tab order.
bool CHexEdit::focusNextPrevChild(bool next)
{
    const bool hex = isHexArea(m_cursor.area);
    if (next && hex) {
        m_cursor.area = HexArea::Ascii;
    } else if (!next && !hex) {
        m_cursor.area = HexArea::HighNibble;
    } else {
        return QAbstractScrollArea::focusNextPrevChild(next);
    }
    viewport()->update();
    return true;
}

void CHexEdit::keyPressEvent(QKeyEvent* event)
{
    if (isSearchKey(event)) {
        event->accept();
        if (event->key() == Qt::Key_G)
            showGoTo();
        else if (event->key() == Qt::Key_F)
            showFind();
        else
            findNext();
        return;
    }
    if (handleNavigationKey(event) || handleEditKey(event)) {
        event->accept();
        viewport()->update();
        announceCaret();
        return;
    }
    event->ignore();
}

bool CHexEdit::handleNavigationKey(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const int key = event->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return false; // plain Tab went through focusNextPrevChild; Ctrl+Tab is the window's
    if (const auto move = moveOfKey(key, control)) {
        const auto top = moveCaret(m_cursor, *move, shift, page());
        if (top)
            setTop(*top);
        showCaretRow();
        return true;
    }
    if (key == Qt::Key_Insert) {
        // A read-only view takes the key and changes nothing.
        if (m_editable) {
            insertAtCaret(m_data, m_cursor);
            afterLengthChange();
        }
        return true;
    }
    if (key == Qt::Key_Delete) {
        if (m_editable)
            deleteSelection();
        return true;
    }
    return false;
}

bool CHexEdit::handleEditKey(QKeyEvent* event)
{
    // Copying changes nothing: read-only views copy too.
    if (isClipboardKey(event) && event->key() == Qt::Key_C) {
        copy();
        return true;
    }
    if (!m_editable)
        return false;
    if (isClipboardKey(event)) {
        switch (event->key()) {
        case Qt::Key_X:
            cut();
            break;
        case Qt::Key_V:
            paste();
            break;
        default: // Ctrl+Z: nothing to undo
            break;
        }
        return true;
    }
    if (event->key() == Qt::Key_Backspace) {
        m_cursor.caretHidden = false;
        const int before = m_data.length();
        eraseLeft(m_data, m_cursor);
        if (m_data.length() != before)
            afterLengthChange();
        return true;
    }
    // Characters typed with Ctrl held are commands, not bytes.
    if (event->modifiers() & Qt::ControlModifier)
        return false;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    typeText(text);
    return true;
}

void CHexEdit::typeText(const QString& text)
{
    // Select all hides the caret until the user edits again.
    m_cursor.caretHidden = false;
    bool changed = false;
    for (const char32_t character : text.toUcs4())
        changed = typeCharacter(m_data, m_cursor, character) || changed;
    showCaretRow();
    if (changed)
        emit edited();
}

bool CHexEdit::runCommand(int command)
{
    switch (command) {
    case kHexCommandDeleteSelection:
        deleteSelection();
        return true;
    case kHexCommandCopy:
        copy();
        return true;
    case kHexCommandCut:
        cut();
        return true;
    case kHexCommandPaste:
        paste();
        return true;
    case kHexCommandSelectAll:
        selectAll();
        return true;
    case kHexCommandUndo:
        undo();
        return true;
    default:
        return false;
    }
}

void CHexEdit::copy()
{
    if (!m_cursor.hasSelection())
        return;
    const std::vector<std::uint8_t> bytes = selectedBytes(m_data, m_cursor);
    QApplication::clipboard()->setMimeData(makeClipboardData(bytes, m_cursor.area).release());
}

void CHexEdit::cut()
{
    if (!m_cursor.hasSelection())
        return;
    copy();
    if (m_editable)
        deleteSelection();
}

void CHexEdit::paste()
{
    if (!m_editable)
        return;
    const std::vector<std::uint8_t> bytes = clipboardBytes(QApplication::clipboard()->mimeData());
    if (bytes.empty())
        return;
    pasteBytes(m_data, m_cursor, bytes);
    afterLengthChange();
}

void CHexEdit::deleteSelection()
{
    if (!m_editable || m_data.length() == 0)
        return;
    deleteAtCaret(m_data, m_cursor);
    afterLengthChange();
}

void CHexEdit::selectAll()
{
    m_cursor.selectionStart = 0;
    m_cursor.selectionEnd = m_data.length();
    m_cursor.caretHidden = true;
    viewport()->update();
}

// --- mouse ---------------------------------------------------------------------------------

HexHit CHexEdit::hitAt(QPoint viewportPoint)
{
    ensureLayout();
    return m_layout.hit(viewportPoint + QPoint(horizontalScrollBar()->value(), 0), m_top,
                        m_data.length());
}

void CHexEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const HexHit hit = hitAt(event->position().toPoint());
    const int oldCaret = m_cursor.caret;
    m_cursor.caret = hit.index;
    m_cursor.area = hit.area;
    m_cursor.caretHidden = false;
    if (event->modifiers() & Qt::ShiftModifier) {
        m_cursor.selectionStart = oldCaret;
        m_cursor.selectionEnd = hit.index + (hit.hexColumn ? 1 : 0);
    } else {
        m_cursor.clearSelection();
    }
    m_pressed = true;
    m_dragging = false;
    m_pressPoint = event->position().toPoint();
    viewport()->update();
    announceCaret();
}

void CHexEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    if (!m_dragging && point == m_pressPoint)
        return;
    m_dragging = true;
    dragTo(point);
}

void CHexEdit::dragTo(QPoint viewportPoint)
{
    // Leaving the window at the top or bottom scrolls one row.
    if (viewportPoint.y() < 0)
        setTop(m_top - m_options.bytesPerRow);
    else if (viewportPoint.y() >= viewport()->height())
        setTop(m_top + m_options.bytesPerRow);
    const QPoint inside(viewportPoint.x(),
                        std::clamp(viewportPoint.y(), 0, std::max(0, viewport()->height() - 1)));
    const HexHit hit = hitAt(inside);
    if (m_cursor.selectionStart < 0)
        m_cursor.selectionStart = m_cursor.caret;
    m_cursor.selectionEnd = hit.index + (hit.hexColumn ? 1 : 0);
    viewport()->update();
}

void CHexEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    m_dragging = false;
    viewport()->update();
}

void CHexEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void CHexEdit::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
}

void CHexEdit::wheelEvent(QWheelEvent* event)
{
    m_wheelRemainder += event->angleDelta().y();
    const int notches = m_wheelRemainder / kWheelNotch;
    m_wheelRemainder -= notches * kWheelNotch;
    if (notches != 0) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() - notches);
    }
    event->accept();
}

void CHexEdit::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void CHexEdit::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

} // namespace kfp::ui
