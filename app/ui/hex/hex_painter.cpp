#include "app/ui/hex/hex_painter.h"

#include "app/ui/hex/hex_edits.h"

#include <QPainter>

#include <algorithm>

namespace kfp::ui {

namespace {

constexpr char16_t kDigits[] = u"0123456789ABCDEF";

struct RowTexts {
    QString hex;
    QString ascii;
};

void fillRowTexts(RowTexts& texts, const HexData& data, int first, int perRow)
{
    texts.hex.resize(perRow * 3);
    texts.ascii.resize(perRow);
    QChar* hex = texts.hex.data();
    QChar* ascii = texts.ascii.data();
    for (int column = 0; column < perRow; ++column) {
        const int index = first + column;
        if (index < data.length()) {
            const std::uint8_t byte = data.at(index);
            hex[column * 3] = QChar(kDigits[byte >> 4]);
            hex[column * 3 + 1] = QChar(kDigits[byte & 0x0F]);
            ascii[column] = isPrintable(byte) ? QChar(byte) : QChar(u'.');
        } else {
            hex[column * 3] = QChar(u' ');
            hex[column * 3 + 1] = QChar(u' ');
            ascii[column] = QChar(u' ');
        }
        hex[column * 3 + 2] = QChar(u' ');
    }
}

// Redraws the selected cells of one row in the highlight colours.
void drawSelection(QPainter& painter, const HexFrame& frame, const HexColours& colours,
                   const RowTexts& texts, int first, int y)
{
    const HexCursor& cursor = frame.cursor;
    const int perRow = frame.options.bytesPerRow;
    const int from = std::max(cursor.selectionLow(), first) - first;
    const int to = std::min({cursor.selectionHigh(), first + perRow, frame.data.length()}) - first;
    if (from >= to)
        return;
    const HexLayout& layout = frame.layout;
    const int cw = layout.charWidth();
    int x = 0;
    QString text;
    if (cursor.area == HexArea::Ascii) {
        if (!frame.options.showAscii)
            return;
        x = layout.asciiX() + from * cw;
        text = texts.ascii.mid(from, to - from);
    } else if (isHexArea(cursor.area)) {
        if (!frame.options.showHex)
            return;
        x = layout.hexX() + from * 3 * cw;
        text = texts.hex.mid(from * 3, (to - from) * 3 - 1);
    } else {
        return;
    }
    painter.fillRect(QRect(x, y, static_cast<int>(text.size()) * cw, layout.lineHeight()),
                     colours.highlight);
    painter.setPen(colours.highlightedText);
    painter.drawText(x, y + layout.ascent(), text);
    painter.setPen(colours.text);
}

} // namespace

const QImage& HexPainter::render(const HexFrame& frame, const QFont& font,
                                 const HexColours& colours, int width, int height)
{
    const HexLayout& layout = frame.layout;
    const QSize size(std::max({1, width, layout.rowWidth()}), std::max(1, height));
    if (m_buffer.size() != size)
        m_buffer = QImage(size, QImage::Format_RGB32);
    m_buffer.fill(Qt::white);

    QPainter painter(&m_buffer);
    painter.setFont(font);
    painter.setPen(colours.text);
    const int perRow = frame.options.bytesPerRow;
    const int lineHeight = layout.lineHeight();
    const int rows = (size.height() + lineHeight - 1) / lineHeight;
    RowTexts texts;
    for (int row = 0; row < rows; ++row) {
        const int first = frame.top + row * perRow;
        if (first >= frame.data.length())
            break;
        const int y = row * lineHeight;
        const int baseline = y + layout.ascent();
        if (frame.options.showAddress)
            painter.drawText(layout.addressX(), baseline, layout.addressText(first));
        fillRowTexts(texts, frame.data, first, perRow);
        if (frame.options.showHex)
            painter.drawText(layout.hexX(), baseline, texts.hex);
        if (frame.options.showAscii)
            painter.drawText(layout.asciiX(), baseline, texts.ascii);
        if (frame.cursor.hasSelection())
            drawSelection(painter, frame, colours, texts, first, y);
    }

    const HexCursor& cursor = frame.cursor;
    if (frame.showCaret && !cursor.caretHidden && cursor.caret >= frame.top &&
        cursor.caret < frame.top + rows * perRow) {
        // A block caret that inverts what it covers, like the system's solid caret.
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        painter.fillRect(layout.caretRect(frame.top, cursor.caret, cursor.area), Qt::white);
    }
    return m_buffer;
}

} // namespace kfp::ui
