#include "app/ui/hex/hex_layout.h"

#include <QFontMetrics>

#include <algorithm>

namespace kfp::ui {

namespace {

constexpr int kWideAddressCells = 9;
constexpr int kNarrowAddressCells = 5;
constexpr int kHexCellsPerByte = 3;

} // namespace

int linesPerPageFor(int clientRows, int length, int bytesPerRow)
{
    if (length >= clientRows * bytesPerRow)
        return clientRows;
    int lines = (bytesPerRow / 2 + length) / bytesPerRow;
    if (length % bytesPerRow != 0)
        ++lines;
    return lines;
}

void HexLayout::compute(const QFont& font, const HexOptions& options, int length, int clientHeight)
{
    m_options = options;
    const QFontMetrics metrics(font);
    m_charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    m_lineHeight = std::max(1, metrics.height());
    m_ascent = metrics.ascent();
    m_addressDigits = options.wideAddress ? 8 : 4;
    const int addressCells =
        options.showAddress ? (options.wideAddress ? kWideAddressCells : kNarrowAddressCells) : 0;
    const int hexCells = options.showHex ? kHexCellsPerByte * options.bytesPerRow : 0;
    const int asciiCells = options.showAscii ? options.bytesPerRow : 0;
    m_hexX = addressCells * m_charWidth;
    m_asciiX = m_hexX + hexCells * m_charWidth;
    m_rowWidth = m_asciiX + asciiCells * m_charWidth;
    m_linesPerPage = linesPerPageFor(clientHeight / m_lineHeight, length, options.bytesPerRow);
}

QRect HexLayout::caretRect(int top, int caret, HexArea area) const
{
    const int row = (caret - top) / m_options.bytesPerRow;
    const int column = (caret - top) % m_options.bytesPerRow;
    const int y = row * m_lineHeight;
    switch (area) {
    case HexArea::Address:
        return {addressX(), y, m_addressDigits * m_charWidth, m_lineHeight};
    case HexArea::Ascii:
        return {m_asciiX + column * m_charWidth, y, m_charWidth, m_lineHeight};
    case HexArea::HighNibble:
    case HexArea::LowNibble: {
        const int cell = column * kHexCellsPerByte + (area == HexArea::LowNibble ? 1 : 0);
        return {m_hexX + cell * m_charWidth, y, m_charWidth, m_lineHeight};
    }
    }
    return {};
}

HexHit HexLayout::hit(QPoint point, int top, int length) const
{
    const int perRow = m_options.bytesPerRow;
    const int row = std::max(0, point.y()) / m_lineHeight;
    const int rowFirst = top + row * perRow;
    const int x = std::max(0, point.x());
    HexHit result;
    int column = 0;
    if (m_options.showAddress && x < m_hexX) {
        result.area = HexArea::Address;
    } else if (m_options.showHex && x < m_asciiX) {
        const int cell = (x - m_hexX) / m_charWidth;
        column = cell / kHexCellsPerByte;
        result.hexColumn = true;
        switch (cell % kHexCellsPerByte) {
        case 0:
            result.area = HexArea::HighNibble;
            break;
        case 1:
            result.area = HexArea::LowNibble;
            break;
        default: // the blank after a byte belongs to the next byte's high nibble
            result.area = HexArea::HighNibble;
            ++column;
            break;
        }
    } else if (m_options.showAscii) {
        column = std::min(perRow - 1, (x - m_asciiX) / m_charWidth);
        result.area = HexArea::Ascii;
    }
    result.index = std::clamp(rowFirst + column, 0, std::max(0, length - 1));
    return result;
}

QString HexLayout::addressText(int index) const
{
    const auto address = static_cast<unsigned>(index + m_options.addressOffset);
    QString text = QString::number(address, 16).toUpper().rightJustified(m_addressDigits, u'0');
    if (text.size() > m_addressDigits)
        text = text.right(m_addressDigits);
    return text;
}

} // namespace kfp::ui
