#include "app/ui/hex/hex_edit.h"

#include "app/ui/hex/hex_accessible.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace kfp::ui {

namespace {

// A byte column of the hex part is three characters wide (two digits and a space).
constexpr int kCharactersPerByteColumn = 3;
constexpr int kFontPoints = 11;
// A narrow view takes a smaller face, down to this size, so that a whole row of 16 byte columns
// still shows without scrolling sideways.
constexpr int kSmallestFontPoints = 8;

QFont hexFont(int points = kFontPoints)
{
    QFont font(QStringLiteral("Courier New"), points);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

} // namespace

CHexEdit::CHexEdit(QWidget* parent) : QAbstractScrollArea(parent), m_font(hexFont())
{
    installHexEditAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CHexEdit::onVerticalScroll);
}

void CHexEdit::setOptions(bool showAddress, bool showHex, bool showAscii, bool wideAddress)
{
    m_options.showAddress = showAddress;
    m_options.showHex = showHex;
    m_options.showAscii = showAscii;
    m_options.wideAddress = wideAddress;
    invalidateLayout();
}

void CHexEdit::setBytesPerRow(int bytesPerRow)
{
    m_options.bytesPerRow = std::max(1, bytesPerRow);
    m_top -= m_top % m_options.bytesPerRow;
    invalidateLayout();
}

void CHexEdit::setAddressOffset(int offset)
{
    m_options.addressOffset = offset;
    invalidateLayout();
}

void CHexEdit::setData(std::span<const std::uint8_t> bytes)
{
    m_data.assign(bytes);
    m_cursor = HexCursor{};
    m_top = 0;
    invalidateLayout();
    announceCaret();
}

int CHexEdit::getData(std::span<std::uint8_t> destination) const
{
    return m_data.copyOut(destination);
}

int CHexEdit::linesPerPage()
{
    ensureLayout();
    return m_layout.linesPerPage();
}

int CHexEdit::lineHeight()
{
    ensureLayout();
    return m_layout.lineHeight();
}

int CHexEdit::charWidth()
{
    ensureLayout();
    return m_layout.charWidth();
}

QString CHexEdit::rowAddress(int row)
{
    ensureLayout();
    return m_layout.addressText(m_top + row * m_options.bytesPerRow);
}

QPoint CHexEdit::cellCentre(int index, HexArea area)
{
    ensureLayout();
    const QRect rect = m_layout.caretRect(m_top, index, area);
    return rect.center() - QPoint(horizontalScrollBar()->value(), 0);
}

void CHexEdit::invalidateLayout()
{
    m_layoutDirty = true;
    viewport()->update();
}

HexPage CHexEdit::page()
{
    ensureLayout();
    return {m_data.length(), m_options.bytesPerRow, m_layout.linesPerPage()};
}

// Recomputes the columns, the rows per page and the scroll ranges after a size change, an
// option change or new data.
void CHexEdit::ensureLayout()
{
    if (!m_layoutDirty)
        return;
    m_layoutDirty = false;
    // A hidden view has not laid out its viewport yet; its frame's inside is the best guess.
    const int clientHeight = isVisible() ? viewport()->height() : maximumViewportSize().height();
    const int clientWidth = isVisible() ? viewport()->width() : maximumViewportSize().width();
    for (int points = kFontPoints; points >= kSmallestFontPoints; --points) {
        m_font = hexFont(points);
        m_layout.compute(m_font, m_options, m_data.length(), clientHeight);
        if (m_layout.rowWidth() <= clientWidth)
            break;
    }
    const HexPage current{m_data.length(), m_options.bytesPerRow, m_layout.linesPerPage()};
    m_top = std::clamp(m_top, 0, lastTop(current));

    m_settingScroll = true;
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, lastTop(current) / m_options.bytesPerRow);
    vertical->setPageStep(std::max(1, m_layout.linesPerPage()));
    vertical->setSingleStep(1);
    vertical->setValue(m_top / m_options.bytesPerRow);
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, m_layout.rowWidth() - viewport()->width()));
    horizontal->setPageStep(std::max(1, viewport()->width()));
    // The arrows and the wheel move the row by one byte column.
    horizontal->setSingleStep(kCharactersPerByteColumn * m_layout.charWidth());
    m_settingScroll = false;
}

void CHexEdit::setTop(int top)
{
    const HexPage current = page();
    m_top = std::clamp(top - top % current.bytesPerRow, 0, lastTop(current));
    m_settingScroll = true;
    verticalScrollBar()->setValue(m_top / current.bytesPerRow);
    m_settingScroll = false;
    viewport()->update();
}

void CHexEdit::showCaretRow()
{
    setTop(topShowingCaret(m_top, m_cursor.caret, page()));
}

void CHexEdit::afterLengthChange()
{
    // An insert, delete or paste shows the caret again after Select all hid it.
    m_cursor.caretHidden = false;
    invalidateLayout();
    ensureLayout();
    showCaretRow();
    announceCaret();
    emit edited();
}

// Scrolling from the bar or the wheel moves the caret by as many bytes as the top row moved.
void CHexEdit::onVerticalScroll(int value)
{
    if (m_settingScroll)
        return;
    const int top = value * m_options.bytesPerRow;
    const int moved = top - m_top;
    m_top = top;
    if (m_data.length() > 0)
        m_cursor.caret = std::clamp(m_cursor.caret + moved, 0, m_data.length() - 1);
    viewport()->update();
    announceCaret();
}

void CHexEdit::scrollContentsBy(int, int)
{
    viewport()->update();
}

void CHexEdit::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    invalidateLayout();
}

void CHexEdit::paintEvent(QPaintEvent*)
{
    ensureLayout();
    const QPalette& colours = palette();
    const HexColours hexColours{colours.color(QPalette::Text), colours.color(QPalette::Highlight),
                                colours.color(QPalette::HighlightedText)};
    const HexFrame frame{m_data, m_cursor, m_layout, m_options, m_top, hasFocus() && !m_dragging};
    const int scrollX = horizontalScrollBar()->value();
    const QImage& image = m_painter.render(frame, m_font, hexColours, viewport()->width() + scrollX,
                                           viewport()->height());
    QPainter painter(viewport());
    painter.drawImage(QPoint(0, 0), image,
                      QRect(scrollX, 0, viewport()->width(), viewport()->height()));
}

} // namespace kfp::ui
