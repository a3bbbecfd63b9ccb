// Draws the visible rows of a hex view into an off-screen image: white ground, address, hex and
// ASCII columns, the selection in the column of the caret, and the caret itself.
#pragma once

#include "app/ui/hex/hex_cursor.h"
#include "app/ui/hex/hex_data.h"
#include "app/ui/hex/hex_layout.h"

#include <QColor>
#include <QFont>
#include <QImage>

namespace kfp::ui {

struct HexColours {
    QColor text;
    QColor highlight;
    QColor highlightedText;
};

struct HexFrame {
    const HexData& data;
    const HexCursor& cursor;
    const HexLayout& layout;
    const HexOptions& options;
    int top = 0;
    bool showCaret = false;
};

class HexPainter {
public:
    // Draws the rows from `frame.top` on that fit `height` into the buffer, which is made at
    // least `width` and the row width wide; returns the buffer.
    const QImage& render(const HexFrame& frame, const QFont& font, const HexColours& colours,
                         int width, int height);

private:
    QImage m_buffer;
};

} // namespace kfp::ui
