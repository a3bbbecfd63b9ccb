#include "app/ui/hex/hex_edits.h"

#include <optional>

namespace kfp::ui {

namespace {

void keepCaretInside(const HexData& data, HexCursor& cursor)
{
    cursor.caret = std::clamp(cursor.caret, 0, std::max(0, data.length() - 1));
}

std::optional<int> hexDigitValue(char32_t character)
{
    // Upper- and lower-case digits are the same nibbles.
    if (character >= U'0' && character <= U'9')
        return static_cast<int>(character - U'0');
    if (character >= U'a' && character <= U'f')
        return static_cast<int>(character - U'a') + 10;
    if (character >= U'A' && character <= U'F')
        return static_cast<int>(character - U'A') + 10;
    return std::nullopt;
}

// One step to the right after typing; a step past the last byte is not taken.
void stepRight(const HexData& data, HexCursor& cursor)
{
    if (cursor.area == HexArea::HighNibble) {
        cursor.area = HexArea::LowNibble;
        return;
    }
    if (cursor.caret + 1 >= data.length())
        return;
    ++cursor.caret;
    if (cursor.area == HexArea::LowNibble)
        cursor.area = HexArea::HighNibble;
}

} // namespace

void deleteRange(HexData& data, HexCursor& cursor, int from, int to)
{
    data.remove(from, to);
    cursor.clearSelection();
    keepCaretInside(data, cursor);
}

void insertAtCaret(HexData& data, HexCursor& cursor)
{
    const int count = cursor.hasSelection() ? cursor.selectionSize() : 1;
    data.insertZeros(cursor.caret, count);
    cursor.clearSelection();
    keepCaretInside(data, cursor);
}

void deleteAtCaret(HexData& data, HexCursor& cursor)
{
    if (cursor.hasSelection())
        deleteRange(data, cursor, cursor.selectionLow(), cursor.selectionHigh());
    else if (cursor.caret < data.length())
        deleteRange(data, cursor, cursor.caret, cursor.caret + 1);
}

void eraseLeft(HexData& data, HexCursor& cursor)
{
    if (cursor.caret <= 0 || cursor.caret > data.length())
        return;
    --cursor.caret;
    deleteRange(data, cursor, cursor.caret, cursor.caret + 1);
}

bool typeCharacter(HexData& data, HexCursor& cursor, char32_t character)
{
    cursor.clearSelection();
    if (cursor.caret < 0 || cursor.caret >= data.length())
        return false;
    switch (cursor.area) {
    case HexArea::Address:
        return false;
    case HexArea::Ascii:
        if (character > 0xFF)
            return false;
        data.set(cursor.caret, static_cast<std::uint8_t>(character));
        stepRight(data, cursor);
        return true;
    case HexArea::HighNibble:
    case HexArea::LowNibble: {
        const auto digit = hexDigitValue(character);
        if (!digit)
            return false;
        const int old = data.at(cursor.caret);
        const int value = cursor.area == HexArea::HighNibble ? (old & 0x0F) | (*digit << 4)
                                                             : (old & 0xF0) | *digit;
        data.set(cursor.caret, static_cast<std::uint8_t>(value));
        stepRight(data, cursor);
        return true;
    }
    }
    return false;
}

void pasteBytes(HexData& data, HexCursor& cursor, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    const int count = static_cast<int>(bytes.size());
    const int caret = cursor.caret;
    int at = caret;
    if (cursor.hasSelection()) {
        at = cursor.selectionLow();
        data.remove(at, cursor.selectionHigh());
    } else if (cursor.area == HexArea::LowNibble) {
        at = std::min(caret + 1, data.length());
    }
    data.insertZeros(at, count);
    data.write(at, bytes);
    cursor.clearSelection();
    cursor.caret = caret;
    keepCaretInside(data, cursor);
}

std::vector<std::uint8_t> selectedBytes(const HexData& data, const HexCursor& cursor)
{
    if (!cursor.hasSelection())
        return {};
    const auto range = data.range(cursor.selectionLow(), cursor.selectionHigh());
    return {range.begin(), range.end()};
}

bool isPrintable(std::uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7F;
}

std::string clipboardText(std::span<const std::uint8_t> bytes, HexArea area)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (area == HexArea::Ascii) {
        for (std::uint8_t byte : bytes)
            text.push_back(isPrintable(byte) ? static_cast<char>(byte) : '.');
        return text;
    }
    text.reserve(bytes.size() * 3);
    for (std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
        text.push_back(' ');
    }
    return text;
}

} // namespace kfp::ui
