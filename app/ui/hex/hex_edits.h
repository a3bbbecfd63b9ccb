// The edits of a hex view on its bytes and caret: typing, erase-left, insert, delete and the
// clipboard's byte and text forms. Length changes clear the selection and keep the caret inside
// the data.
#pragma once

#include "app/ui/hex/hex_cursor.h"
#include "app/ui/hex/hex_data.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kfp::ui {

// Removes [from, to); a caret beyond the new end goes to the last byte.
void deleteRange(HexData& data, HexCursor& cursor, int from, int to);

// Insert key: zero bytes at the caret, as many as the selection holds, else one.
void insertAtCaret(HexData& data, HexCursor& cursor);

// Delete key: the selection, else the byte at the caret.
void deleteAtCaret(HexData& data, HexCursor& cursor);

// Erase-left key: the byte before the caret, the caret moving onto its place.
void eraseLeft(HexData& data, HexCursor& cursor);

// A typed character (not Tab, not erase-left). In the ASCII column it replaces the byte at the
// caret; in the hex columns only "0"-"9" and "a"-"f" replace the nibble at the caret. The caret
// then moves right. Returns whether a byte changed.
bool typeCharacter(HexData& data, HexCursor& cursor, char32_t character);

// Paste: without a selection the bytes are inserted at the caret (after the caret's byte when it
// sits on a low nibble); with one they replace it. The caret index stays.
void pasteBytes(HexData& data, HexCursor& cursor, std::span<const std::uint8_t> bytes);

// The selected bytes, in order.
std::vector<std::uint8_t> selectedBytes(const HexData& data, const HexCursor& cursor);

// The plain-text form of copied bytes: in the ASCII column the characters with "." for every
// byte that does not print, elsewhere "XX " per byte.
std::string clipboardText(std::span<const std::uint8_t> bytes, HexArea area);

bool isPrintable(std::uint8_t byte);

} // namespace kfp::ui
