// Where things stand in a hex view: the columns, the rows that fit, and which byte a point hits.
// Every cell is as wide as the digit "0" of the view's fixed-pitch font and as high as its line.
#pragma once

#include "app/ui/hex/hex_cursor.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>

namespace kfp::ui {

struct HexOptions {
    bool showAddress = true;
    bool showHex = true;
    bool showAscii = false;
    bool wideAddress = true; // 8 address digits instead of 4
    int bytesPerRow = 8;
    int addressOffset = 0;
};

struct HexHit {
    int index = 0; // byte under the point, limited to the data
    HexArea area = HexArea::HighNibble;
    bool hexColumn = false;
};

class HexLayout {
public:
    // Lays out for the font, the options, the data length and the client height.
    void compute(const QFont& font, const HexOptions& options, int length, int clientHeight);

    int charWidth() const { return m_charWidth; }
    int lineHeight() const { return m_lineHeight; }
    int ascent() const { return m_ascent; }
    int linesPerPage() const { return m_linesPerPage; }
    int addressDigits() const { return m_addressDigits; }
    int addressX() const { return 0; }
    int hexX() const { return m_hexX; }
    int asciiX() const { return m_asciiX; }
    // Width of a whole row: address, hex and ASCII cells.
    int rowWidth() const { return m_rowWidth; }

    // The caret's rectangle in content coordinates for a view whose top row starts at `top`.
    QRect caretRect(int top, int caret, HexArea area) const;
    // The byte and area at a point in content coordinates (the horizontal scroll included).
    HexHit hit(QPoint point, int top, int length) const;

    // The address column text of the row whose first byte is `index`.
    QString addressText(int index) const;

private:
    HexOptions m_options;
    int m_charWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    int m_linesPerPage = 1;
    int m_addressDigits = 8;
    int m_hexX = 0;
    int m_asciiX = 0;
    int m_rowWidth = 0;
};

// Rows that fit the client height; for data shorter than that page, the rows the data needs.
int linesPerPageFor(int clientRows, int length, int bytesPerRow);

} // namespace kfp::ui
