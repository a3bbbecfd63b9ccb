#include "app/ui/hex/hex_navigation.h"

#include <algorithm>

namespace kfp::ui {

namespace {

int rowStart(int index, int bytesPerRow)
{
    return index - index % bytesPerRow;
}

// The new caret state for the move, or nullopt when it would leave the data.
std::optional<HexCursor> moved(HexCursor cursor, HexMove move, const HexPage& page)
{
    const int row = page.bytesPerRow;
    switch (move) {
    case HexMove::Left:
        if (cursor.area == HexArea::Address)
            return cursor;
        if (cursor.area == HexArea::LowNibble) {
            cursor.area = HexArea::HighNibble;
            return cursor;
        }
        if (cursor.area == HexArea::HighNibble)
            cursor.area = HexArea::LowNibble;
        --cursor.caret;
        break;
    case HexMove::Right:
        if (cursor.area == HexArea::Address)
            return cursor;
        if (cursor.area == HexArea::HighNibble) {
            cursor.area = HexArea::LowNibble;
            return cursor;
        }
        if (cursor.area == HexArea::LowNibble)
            cursor.area = HexArea::HighNibble;
        ++cursor.caret;
        break;
    case HexMove::Up:
        cursor.caret -= row;
        break;
    case HexMove::Down:
        cursor.caret += row;
        break;
    case HexMove::PageUp:
        cursor.caret -= row * page.linesPerPage;
        break;
    case HexMove::PageDown:
        cursor.caret += row * page.linesPerPage;
        break;
    case HexMove::Home:
        cursor.caret = rowStart(cursor.caret, row);
        break;
    case HexMove::End:
        cursor.caret = std::min(rowStart(cursor.caret, row) + row - 1, page.length - 1);
        break;
    case HexMove::DataStart:
        cursor.caret = 0;
        break;
    case HexMove::DataEnd:
        cursor.caret = page.length - 1;
        break;
    }
    // Home and End go to a whole byte: in the hex column the caret lands on its first digit, so
    // that typing and pasting start at that byte rather than after it.
    const bool toByte = move == HexMove::Home || move == HexMove::End ||
                        move == HexMove::DataStart || move == HexMove::DataEnd;
    if (toByte && cursor.area == HexArea::LowNibble)
        cursor.area = HexArea::HighNibble;
    if (cursor.caret < 0 || cursor.caret >= page.length)
        return std::nullopt;
    return cursor;
}

} // namespace

int lastTop(const HexPage& page)
{
    const int rows = (page.length + page.bytesPerRow - 1) / page.bytesPerRow;
    return std::max(0, rows - page.linesPerPage) * page.bytesPerRow;
}

int topShowingCaret(int top, int caret, const HexPage& page)
{
    const int row = page.bytesPerRow;
    const int lines = std::max(1, page.linesPerPage);
    if (caret < top)
        top = rowStart(caret, row);
    else if (caret >= top + lines * row)
        top = rowStart(caret, row) - (lines - 1) * row;
    return std::clamp(top, 0, lastTop(page));
}

std::optional<int> moveCaret(HexCursor& cursor, HexMove move, bool extend, const HexPage& page)
{
    const int before = cursor.caret;
    if (const auto next = moved(cursor, move, page)) {
        cursor.caret = next->caret;
        cursor.area = next->area;
    }
    cursor.caretHidden = false;
    if (!extend) {
        cursor.clearSelection();
    } else {
        if (!cursor.hasSelection())
            cursor.selectionStart = before;
        const bool onePast =
            isHexArea(cursor.area) && (move == HexMove::Right || move == HexMove::Down);
        cursor.selectionEnd = cursor.caret + (onePast ? 1 : 0);
    }
    if (move == HexMove::DataStart)
        return 0;
    if (move == HexMove::DataEnd)
        return lastTop(page);
    return std::nullopt;
}

} // namespace kfp::ui
