// The caret moves of the navigation keys, with and without Shift.
#pragma once

#include "app/ui/hex/hex_cursor.h"

#include <optional>

namespace kfp::ui {

enum class HexMove { Left, Right, Up, Down, PageUp, PageDown, Home, End, DataStart, DataEnd };

struct HexPage {
    int length = 0;
    int bytesPerRow = 16;
    int linesPerPage = 1;
};

// Moves the caret; a move that would leave 0 .. length - 1 is not taken. Without `extend` the
// selection is cleared; with it the caret before the move starts a selection when there is none,
// and the selection ends at the caret after the move (one past it for Right and Down in the hex
// columns). Returns the top row's first byte when the move sets it (DataStart, DataEnd).
std::optional<int> moveCaret(HexCursor& cursor, HexMove move, bool extend, const HexPage& page);

// The first byte of the top row that keeps the caret in view, moving the view as little as
// possible.
int topShowingCaret(int top, int caret, const HexPage& page);

// The largest first byte of the top row.
int lastTop(const HexPage& page);

} // namespace kfp::ui
