// Go to address, Find and the texts of CHexEdit.
#include "app/ui/hex/hex_edit.h"

#include "app/shell/message_format.h"
#include "app/ui/hex/hex_search.h"
#include "app/ui/hex/hex_search_dialogs.h"

#include <QLineEdit>

namespace kfp::ui {

void CHexEdit::setTextLookup(TextLookup lookup)
{
    m_textLookup = std::move(lookup);
    refreshTexts();
}

void CHexEdit::refreshTexts()
{
    if (m_goToDialog != nullptr)
        m_goToDialog->refreshTexts();
    if (m_findDialog != nullptr)
        m_findDialog->refreshTexts();
    announceCaret();
}

QString CHexEdit::uiText(std::string_view key) const
{
    if (m_textLookup)
        return QString::fromStdString(m_textLookup(key));
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

namespace {

// A language text used as a format with integer arguments.
QString formatted(const QString& format, std::initializer_list<shell::FormatArg> args)
{
    return QString::fromStdString(shell::formatMessage(format.toStdString(), args));
}

} // namespace

QString CHexEdit::goToAddress(const QString& address)
{
    const auto text = [this](std::string_view key) { return uiText(key); };
    if (m_data.length() == 0)
        return text("hex_view_empty");
    const auto value = parseHexAddress(address);
    if (!value)
        return text("hex_goto_not_hex");
    const int first = addressOf(0);
    const int last = addressOf(m_data.length() - 1);
    if (*value < first || *value > last)
        return formatted(text("hex_goto_range"), {first, last});
    placeCaret(static_cast<int>(*value - first));
    return {};
}

void CHexEdit::placeCaret(int index)
{
    m_cursor.caret = index;
    // The caret lands on the byte: on its first digit in the hex column.
    if (m_cursor.area != HexArea::Ascii)
        m_cursor.area = HexArea::HighNibble;
    m_cursor.clearSelection();
    m_cursor.caretHidden = false;
    showCaretRow();
    viewport()->update();
    announceCaret();
}

std::optional<int> CHexEdit::find(std::span<const std::uint8_t> pattern)
{
    if (pattern.empty())
        return std::nullopt;
    m_findPattern.assign(pattern.begin(), pattern.end());
    const int from = m_cursor.hasSelection() ? m_cursor.selectionLow() + 1 : m_cursor.caret;
    const auto found = findBytes(m_data.bytes(), m_findPattern, from);
    if (!found)
        return std::nullopt;
    placeCaret(*found);
    m_cursor.selectionStart = *found;
    m_cursor.selectionEnd = *found + static_cast<int>(m_findPattern.size());
    viewport()->update();
    return found;
}

std::optional<int> CHexEdit::findAgain()
{
    if (m_findPattern.empty())
        return std::nullopt;
    const std::vector<std::uint8_t> pattern = m_findPattern;
    return find(pattern);
}

QString CHexEdit::findResultText(std::optional<int> found) const
{
    const auto text = [this](std::string_view key) { return uiText(key); };
    if (!found)
        return text("hex_find_not_found");
    return formatted(text("hex_find_found"), {addressOf(*found)});
}

QString CHexEdit::caretText() const
{
    const auto text = [this](std::string_view key) { return uiText(key); };
    if (m_data.length() == 0)
        return text("hex_view_empty");
    const int caret = std::clamp(m_cursor.caret, 0, m_data.length() - 1);
    return formatted(text("hex_caret"), {addressOf(caret), int{m_data.at(caret)}});
}

bool CHexEdit::setCaretByte(std::uint8_t value)
{
    if (!m_editable || m_data.length() == 0)
        return false;
    m_data.set(std::clamp(m_cursor.caret, 0, m_data.length() - 1), value);
    viewport()->update();
    announceCaret();
    emit edited();
    return true;
}

void CHexEdit::showGoTo()
{
    if (m_goToDialog == nullptr)
        m_goToDialog = new HexGoToDialog(*this);
    m_goToDialog->refreshTexts();
    m_goToDialog->addressEdit()->setText(
        QStringLiteral("%1").arg(addressOf(m_cursor.caret), m_options.wideAddress ? 8 : 4, 16,
                                 QLatin1Char('0')).toUpper());
    m_goToDialog->addressEdit()->selectAll();
    m_goToDialog->show();
    m_goToDialog->raise();
    m_goToDialog->activateWindow();
    m_goToDialog->addressEdit()->setFocus();
}

void CHexEdit::showFind()
{
    if (m_findDialog == nullptr)
        m_findDialog = new HexFindDialog(*this);
    m_findDialog->refreshTexts();
    m_findDialog->showStatus({});
    m_findDialog->patternEdit()->selectAll();
    m_findDialog->show();
    m_findDialog->raise();
    m_findDialog->activateWindow();
    m_findDialog->patternEdit()->setFocus();
}

void CHexEdit::findNext()
{
    if (!hasFindPattern()) {
        showFind();
        return;
    }
    const auto found = findAgain();
    if (!found) {
        showFind();
        m_findDialog->showStatus(findResultText(found));
    } else if (m_findDialog != nullptr && m_findDialog->isVisible()) {
        m_findDialog->showStatus(findResultText(found));
    }
}

} // namespace kfp::ui
