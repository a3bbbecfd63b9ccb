// Where the caret of a hex view stands and what is selected.
#pragma once

#include <algorithm>

namespace kfp::ui {

// The numbers are the ones the view's state has always used: 0 address column, 1 ASCII column,
// 2 high nibble and 3 low nibble of a hex byte.
enum class HexArea : int { Address = 0, Ascii = 1, HighNibble = 2, LowNibble = 3 };

inline bool isHexArea(HexArea area)
{
    return area == HexArea::HighNibble || area == HexArea::LowNibble;
}

struct HexCursor {
    int caret = 0;
    HexArea area = HexArea::HighNibble;
    // The selected range [start, end) as the user made it (end may lie before start); -1 = none.
    int selectionStart = -1;
    int selectionEnd = -1;
    bool caretHidden = false;

    bool hasSelection() const
    {
        return selectionStart >= 0 && selectionEnd >= 0 && selectionStart != selectionEnd;
    }
    int selectionLow() const { return std::min(selectionStart, selectionEnd); }
    int selectionHigh() const { return std::max(selectionStart, selectionEnd); }
    int selectionSize() const { return hasSelection() ? selectionHigh() - selectionLow() : 0; }
    bool isSelected(int index) const
    {
        return hasSelection() && index >= selectionLow() && index < selectionHigh();
    }
    void clearSelection()
    {
        selectionStart = -1;
        selectionEnd = -1;
    }
};

} // namespace kfp::ui
