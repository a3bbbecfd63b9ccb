// Go to address, Find and the accessible interface of the hex views, with the shipped language
// tables.
#include "app/ui/hex/hex_edit.h"
#include "app/ui/hex/hex_search.h"
#include "app/ui/hex/hex_search_dialogs.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/testing/ui_fixture.h"
// After the Qt headers: moc reads this one only once they have set its language level.
#include "app/shell/message_format.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <numeric>
#include <optional>
#include <vector>

using kfp::ui::CHexEdit;
using kfp::ui::HexArea;
using kfp::ui::testing::UiFixture;
using Bytes = std::vector<std::uint8_t>;

// Registers the three optional types with Qt's meta-type system so that QTest::addColumn and
// QFETCH can store and fetch them in the data-driven rows below.
Q_DECLARE_METATYPE(std::optional<std::int64_t>)
Q_DECLARE_METATYPE(std::optional<Bytes>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The language text of `key` as the program shows it, integer arguments filled in.
QString shown(UiFixture& f, const char* key, std::initializer_list<kfp::shell::FormatArg> args = {})
{
    // A result equal to the key itself is read as a missing entry. This keeps a comparison from
    // passing on two identical fallback keys.
    const std::string text = f.localization->text(key);
    // qFatal ends the whole run, so a language table that lacks a key stops every test rather than
    // failing one comparison quietly.
    if (text == key)
        qFatal("the language table lacks %s", key);
    // formatMessage fills the integer arguments into the text. For example, hex_goto_range with
    // {0xF000, 0xF07F} gets the first and last address of the view.
    return QString::fromStdString(kfp::shell::formatMessage(text, args));
}

} // namespace

// Each private slot is a test function that QTEST_MAIN runs in turn; cleanup runs after every one
// of them.
class HexSearchTest : public QObject {
    Q_OBJECT

private:
    // Owns the localization that the view's text lookup reads. It is rebuilt by each makeView call
    // and released in cleanup.
    std::unique_ptr<UiFixture> m_fixture;
    // The view under test. Its text lookup holds a raw pointer to *m_fixture, so it must not
    // outlive the fixture.
    std::unique_ptr<CHexEdit> m_view;

    // A 16-per-row view of `bytes` shown at `offset`, with the fixture's language texts.
    CHexEdit& makeView(const Bytes& bytes, int offset = 0, bool editable = false)
    {
        m_fixture = std::make_unique<UiFixture>();
        m_view = std::make_unique<CHexEdit>();
        m_view->setOptions(true, true, false, false);
        // Sixteen bytes per row is what the cursor arithmetic below relies on: one Down key moves
        // the caret by 0x10, and a visible page spans 16 * linesPerPage() bytes from top().
        m_view->setBytesPerRow(16);
        // The offset only changes the addresses shown. Carets and selections stay zero-based
        // indexes, which is why goToAddress expects caret 0x5A for address F05A.
        m_view->setAddressOffset(offset);
        m_view->setData(bytes);
        m_view->setEditable(editable);
        UiFixture* fixture = m_fixture.get();
        // The lambda captures the fixture by raw pointer. It stays valid because cleanup destroys
        // the view before the fixture.
        m_view->setTextLookup(
            [fixture](std::string_view key) { return fixture->localization->text(key); });
        // The view is sized, shown, activated and focused, and then pending events are processed,
        // so the synthetic key clicks that follow reach a visible, focused widget.
        m_view->resize(500, 200);
        m_view->show();
        m_view->activateWindow();
        m_view->setFocus();
        QApplication::processEvents();
        return *m_view;
    }

    // Bytes 0, 1, 2 and so on, one per index. For example, counting(0x80) gives 0x00..0x7F, so
    // each byte's value equals its index.
    static Bytes counting(int count)
    {
        Bytes bytes(static_cast<std::size_t>(count));
        // The uint8_t start value makes iota count in bytes; past 255 the values would wrap to 0.
        std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
        return bytes;
    }

private slots:
    // The view goes first because its text lookup points into the fixture; releasing the fixture
    // first would leave that pointer dangling.
    void cleanup()
    {
        m_view.reset();
        m_fixture.reset();
    }

    void parseAddress_data()
    {
        // Each row pairs a typed text with the expected parse; an empty optional means the text is
        // refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<std::int64_t>>("address");
        using A = std::optional<std::int64_t>;
        QTest::newRow("digits") << QStringLiteral("f010") << A{0xF010};
        // Blanks at both ends and a 0x prefix are accepted around the digits.
        QTest::newRow("prefix and blanks") << QStringLiteral("  0x1A ") << A{0x1A};
        // FFFFFFFF is the largest accepted value and 100000000, one more, is refused, so results
        // stay within 32 bits even though the return type is 64-bit.
        QTest::newRow("eight digits") << QStringLiteral("FFFFFFFF") << A{0xFFFFFFFF};
        QTest::newRow("nine digits") << QStringLiteral("100000000") << A{};
        QTest::newRow("empty") << QString() << A{};
        // A prefix with no digits after it is refused rather than read as zero.
        QTest::newRow("prefix only") << QStringLiteral("0x") << A{};
        QTest::newRow("not hex") << QStringLiteral("12G") << A{};
        QTest::newRow("negative") << QStringLiteral("-1") << A{};
        // Blanks are trimmed only at the ends, as "prefix and blanks" shows; a blank between
        // digits is refused.
        QTest::newRow("inner blank") << QStringLiteral("1 0") << A{};
    }

    void parseAddress()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<std::int64_t>, address);
        // Comparing optionals checks both that a value is present and what it is, so a refused row
        // must give an empty result and not zero.
        QCOMPARE(kfp::ui::parseHexAddress(text), address);
    }

    void parseBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Bytes>>("bytes");
        using B = std::optional<Bytes>;
        // Pairs can be separated by blanks, by commas with 0x prefixes, or not at all. A run such
        // as 12ab0f is read two digits at a time as 12, ab, 0f.
        QTest::newRow("pairs") << QStringLiteral("12 AB") << B{Bytes{0x12, 0xAB}};
        QTest::newRow("run of digits") << QStringLiteral("12ab0f") << B{Bytes{0x12, 0xAB, 0x0F}};
        QTest::newRow("commas and prefixes") << QStringLiteral("0x12, 0xab") << B{Bytes{0x12, 0xAB}};
        // A group with an odd number of digits is refused; "A" is not padded to 0A.
        QTest::newRow("odd group") << QStringLiteral("12 A") << B{};
        QTest::newRow("not hex") << QStringLiteral("1G") << B{};
        // Input that is only blanks gives no bytes and is refused.
        QTest::newRow("blank") << QStringLiteral("   ") << B{};
    }

    void parseBytes()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<Bytes>, bytes);
        QCOMPARE(kfp::ui::parseHexBytes(text), bytes);
    }

    void findBytesWraps_data()
    {
        // findBytes(data, pattern, from) returns the index of the first match at or after from.
        // When there is none before the end, it wraps to the start of the data.
        QTest::addColumn<Bytes>("pattern");
        QTest::addColumn<int>("from");
        QTest::addColumn<std::optional<int>>("found");
        using F = std::optional<int>;
        // Data: 1 2 3 1 2 3 9
        QTest::newRow("at the start") << Bytes{1, 2} << 0 << F{0};
        // From 1 the match at index 0 is behind, so the next one is found at 3.
        QTest::newRow("after from") << Bytes{1, 2} << 1 << F{3};
        // From 4 there is no 1 2 left (indexes 4..6 hold 2 3 9), so the search wraps and finds
        // index 0.
        QTest::newRow("wraps to the start") << Bytes{1, 2} << 4 << F{0};
        // A match ending exactly on the last byte counts: 3 9 occupies indexes 5 and 6.
        QTest::newRow("at the end") << Bytes{3, 9} << 0 << F{5};
        QTest::newRow("past the end") << Bytes{9, 9} << 0 << F{};
        // Eight bytes cannot fit in seven, and an empty pattern is refused rather than matching
        // everywhere.
        QTest::newRow("longer than the data") << Bytes(8, 1) << 0 << F{};
        QTest::newRow("empty pattern") << Bytes{} << 0 << F{};
        // A start beyond the data still gives a result: the only 9, at index 6, is found.
        QTest::newRow("from beyond the data") << Bytes{9} << 99 << F{6};
    }

    void findBytesWraps()
    {
        QFETCH(Bytes, pattern);
        QFETCH(int, from);
        QFETCH(std::optional<int>, found);
        const Bytes data{1, 2, 3, 1, 2, 3, 9};
        QCOMPARE(kfp::ui::findBytes(data, pattern, from), found);
    }

    // Ctrl+G on an EEPROM-like view (addresses F000..F07F): a valid address moves the caret to
    // that byte's high nibble and closes; anything else says why and moves nothing.
    void goToAddress_data()
    {
        QTest::addColumn<QString>("typed");
        // A caret of -1 marks a row the dialog must refuse; the refusal column then holds the
        // language key of the status it must show.
        QTest::addColumn<int>("caret"); // -1: refused
        QTest::addColumn<QString>("refusal");
        QTest::newRow("first") << QStringLiteral("F000") << 0 << QString();
        // Address F05A minus the view offset F000 gives caret index 0x5A, and lower-case digits
        // are accepted.
        QTest::newRow("lower case") << QStringLiteral("f05a") << 0x5A << QString();
        QTest::newRow("last") << QStringLiteral("0xF07F") << 0x7F << QString();
        // EFFF is one below the first address. F080 is one past the last, since 0x80 bytes from
        // F000 end at F07F.
        QTest::newRow("below") << QStringLiteral("EFFF") << -1 << QStringLiteral("hex_goto_range");
        QTest::newRow("above") << QStringLiteral("F080") << -1 << QStringLiteral("hex_goto_range");
        // "10" parses as 0x10, a valid index. Because it is taken as an address and lies below
        // F000, it is refused for range.
        QTest::newRow("index not address")
            << QStringLiteral("10") << -1 << QStringLiteral("hex_goto_range");
        QTest::newRow("not hex") << QStringLiteral("F0G0") << -1
                                 << QStringLiteral("hex_goto_not_hex");
        // An empty entry gets the not-hex refusal, not the range one.
        QTest::newRow("empty") << QString() << -1 << QStringLiteral("hex_goto_not_hex");
    }

    void goToAddress()
    {
        QFETCH(QString, typed);
        QFETCH(int, caret);
        QFETCH(QString, refusal);
        // 0x80 counting bytes at offset F000 give the addresses F000..F07F that the data rows are
        // built around.
        CHexEdit& view = makeView(counting(0x80), 0xF000);
        // Start from a low nibble with a selection: the move lands on a whole byte.
        QTest::keyClick(&view, Qt::Key_Down);
        // After Down the caret is on byte 0x10's high nibble. Right goes to its low nibble, and
        // Shift+Right extends a selection onto byte 0x11. That is why the dialog opens on F011.
        QTest::keyClick(&view, Qt::Key_Right);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_G, Qt::ControlModifier);
        kfp::ui::HexGoToDialog* dialog = view.goToDialog();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), shown(*m_fixture, "hex_goto_title"));
        // It opens on the caret's address.
        QCOMPARE(dialog->addressEdit()->text(), QStringLiteral("F011"));
        // The cursor is recorded before the attempt, so a refused entry can be shown to leave
        // every cursor field unchanged.
        const auto before = view.cursor();

        dialog->addressEdit()->setFocus();
        // The field is cleared first because it opens holding the caret's address, and the typed
        // text must replace it rather than extend it.
        dialog->addressEdit()->clear();
        QTest::keyClicks(dialog->addressEdit(), typed);
        // The Go button is found by its object name; the dialog must give it that name.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("go")), Qt::LeftButton);
        if (caret >= 0) {
            QVERIFY(!dialog->isVisible());
            QCOMPARE(view.cursor().caret, caret);
            QCOMPARE(view.cursor().area, HexArea::HighNibble);
            QVERIFY(!view.cursor().hasSelection());
            // The target must land within the visible page: at or after top() and before top()
            // plus 16 bytes times the lines shown.
            QVERIFY(view.cursor().caret >= view.top());
            QVERIFY(view.cursor().caret < view.top() + 16 * view.linesPerPage());
        } else {
            QVERIFY(dialog->isVisible());
            const QByteArray key = refusal.toLatin1();
            // Only the range refusal takes arguments, the first and last address. The not-hex text
            // is shown as it stands.
            const QString expected = refusal == QStringLiteral("hex_goto_range")
                                         ? shown(*m_fixture, key.constData(), {0xF000, 0xF07F})
                                         : shown(*m_fixture, key.constData());
            QCOMPARE(dialog->status(), expected);
            QCOMPARE(view.cursor().caret, before.caret);
            QCOMPARE(view.cursor().area, before.area);
            QCOMPARE(view.cursor().selectionStart, before.selectionStart);
            QCOMPARE(view.cursor().selectionEnd, before.selectionEnd);
        }
    }

    // Ctrl+F: hex bytes and text, found matches selected in turn, wrapping around; F3 again;
    // what is not there or not hexadecimal is said in the status line and moves nothing.
    void findHexAndTextAndNext()
    {
        // 64 zero bytes with 12 AB at 0x05, 0x21 and 0x3E. The last pair fills 0x3E..0x3F, so the
        // third match ends on the final byte.
        Bytes data(64, 0);
        for (const int at : {0x05, 0x21, 0x3E}) {
            data[static_cast<std::size_t>(at)] = 0x12;
            data[static_cast<std::size_t>(at + 1)] = 0xAB;
        }
        const std::string word = "KR80";
        // "KR80" occupies 0x30..0x33, clear of every 12 AB pair.
        std::copy(word.begin(), word.end(), data.begin() + 0x30);
        CHexEdit& view = makeView(data);
        QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
        kfp::ui::HexFindDialog* dialog = view.findDialog();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        // Find opens in hex mode.
        QVERIFY(dialog->hexMode()->isChecked());
        auto* next = dialog->findChild<QPushButton*>(QStringLiteral("findNext"));
        QCOMPARE(next->text(), shown(*m_fixture, "hex_find_next"));

        QTest::keyClicks(dialog->patternEdit(), QStringLiteral("12 ab"));
        // Four clicks walk through the three matches and wrap back to 0x05 on the fourth.
        for (const int expected : {0x05, 0x21, 0x3E, 0x05}) {
            QTest::mouseClick(next, Qt::LeftButton);
            QCOMPARE(view.cursor().caret, expected);
            QCOMPARE(view.cursor().selectionLow(), expected);
            // selectionHigh is one past the last selected byte: the two-byte match at 0x05 gives
            // low 5 and high 7.
            QCOMPARE(view.cursor().selectionHigh(), expected + 2);
            // The found status is formatted with the match position; with offset 0 that position
            // equals the index.
            QCOMPARE(dialog->status(), shown(*m_fixture, "hex_find_found", {expected}));
        }
        // F3 in the view goes on with the same bytes.
        dialog->close();
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_F3);
        // After the wrap the caret sits on the match at 0x05. F3 moves on to 0x21, so finding
        // again starts past the current match rather than at it.
        QCOMPARE(view.cursor().caret, 0x21);

        // Text.
        QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
        QTest::mouseClick(dialog->textMode(), Qt::LeftButton);
        QVERIFY(dialog->textMode()->isChecked());
        dialog->patternEdit()->clear();
        QTest::keyClicks(dialog->patternEdit(), QStringLiteral("KR80"));
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(view.cursor().caret, 0x30);
        // The four text bytes give a selection from 0x30 up to 0x34, one past the last.
        QCOMPARE(view.cursor().selectionHigh(), 0x34);

        // Not found: said, nothing moves; the same for F3 with the dialog closed.
        dialog->patternEdit()->clear();
        // The pattern kr81 is absent whatever the letter case, so the search must fail.
        QTest::keyClicks(dialog->patternEdit(), QStringLiteral("kr81"));
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(dialog->status(), shown(*m_fixture, "hex_find_not_found"));
        // A failed search keeps the previous match selected.
        QCOMPARE(view.cursor().caret, 0x30);
        QCOMPARE(view.cursor().selectionHigh(), 0x34);
        dialog->close();
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_F3);
        // F3 after a failed search brings the closed dialog back with the not-found status,
        // instead of searching silently.
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->status(), shown(*m_fixture, "hex_find_not_found"));
        QCOMPARE(view.cursor().caret, 0x30);

        // Refused entries.
        QTest::mouseClick(dialog->hexMode(), Qt::LeftButton);
        // An odd group and non-hex letters share one refusal. An empty pattern has a refusal of
        // its own.
        for (const auto& [typed, key] : {std::pair{"12 A", "hex_find_not_hex"},
                                         std::pair{"zz", "hex_find_not_hex"},
                                         std::pair{"", "hex_find_empty"}}) {
            dialog->patternEdit()->clear();
            QTest::keyClicks(dialog->patternEdit(), QString::fromLatin1(typed));
            QTest::mouseClick(next, Qt::LeftButton);
            QCOMPARE(dialog->status(), shown(*m_fixture, key));
            QCOMPARE(view.cursor().caret, 0x30);
        }
    }

    // F3 before anything was searched opens Find.
    void findAgainWithoutPatternOpensFind()
    {
        CHexEdit& view = makeView(counting(16));
        // With no pattern yet there is nothing to repeat, so F3 only opens Find and the caret
        // stays at 0.
        QTest::keyClick(&view, Qt::Key_F3);
        QVERIFY(view.findDialog() != nullptr);
        QVERIFY(view.findDialog()->isVisible());
        QCOMPARE(view.cursor().caret, 0);
    }

    // Screen readers see an editable text named after the memory, whose value is the byte at
    // the caret and whose text says the caret's address and value; each caret move is sent.
    void accessibleInterface()
    {
        Bytes data = counting(0x40);
        // Byte 0x13 is set to 0x5A so the reported value cannot be confused with counting's own
        // 0x13.
        data[0x13] = 0x5A;
        CHexEdit& view = makeView(data, 0xF000);
        view.setAccessibleName(QStringLiteral("EEPROM"));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("EEPROM"));
        // The view is read-only here because makeView leaves it non-editable by default.
        QVERIFY(accessible->state().readOnly);
        QVERIFY(accessible->state().focusable);
        // The caret starts at index 0, which is address F000 holding 0x00.
        QCOMPARE(accessible->text(QAccessible::Value),
                 shown(*m_fixture, "hex_caret", {0xF000, 0x00}));

        QAccessibleValueInterface* value = accessible->valueInterface();
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY(value != nullptr);
        QVERIFY(text != nullptr);
        // Each move to another byte is told once (a nibble move within a byte is not).
        QSignalSpy told(&view, &CHexEdit::caretTextChanged);
        QTest::keyClick(&view, Qt::Key_Down);
        // Down gives the first emission, at byte 0x10. The six Rights step through 0x10 low, 0x11
        // high, 0x11 low, 0x12 high, 0x12 low and 0x13 high, adding three byte changes, four in
        // all.
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(&view, Qt::Key_Right); // three bytes on: 0x13
        QCOMPARE(told.count(), 4);
        const QString caret = shown(*m_fixture, "hex_caret", {0xF013, 0x5A});
        // The signal's first argument carries the new caret text.
        QCOMPARE(told.last().at(0).toString(), caret);
        QCOMPARE(accessible->text(QAccessible::Value), caret);
        QCOMPARE(accessible->text(QAccessible::Description), caret);
        // The text interface exposes the same caret text as its whole content, from 0 to
        // characterCount().
        QCOMPARE(text->text(0, text->characterCount()), caret);
        QCOMPARE(value->currentValue().toInt(), 0x5A);
        // The value interface reports byte values up to 0xFF.
        QCOMPARE(value->maximumValue().toInt(), 0xFF);

        // A read-only view refuses a value; an editable one takes it as an edit.
        value->setCurrentValue(0x33);
        // While the view is read-only, setCurrentValue is ignored and the byte keeps 0x5A.
        QCOMPARE(view.bytes()[0x13], 0x5A);
        int edits = 0;
        connect(&view, &CHexEdit::edited, this, [&edits] { ++edits; });
        view.setEditable(true);
        // Making the view editable flips both accessible states: editable on, readOnly off.
        QVERIFY(accessible->state().editable);
        QVERIFY(!accessible->state().readOnly);
        // 0x133 is out of byte range and "x" is not a number; both are refused without an edit
        // signal, so edits stays at 0 until the valid value.
        value->setCurrentValue(0x133); // not a byte
        value->setCurrentValue(QStringLiteral("x"));
        QCOMPARE(view.bytes()[0x13], 0x5A);
        value->setCurrentValue(0x33);
        QCOMPARE(view.bytes()[0x13], 0x33);
        // Exactly one edited signal for one accepted value.
        QCOMPARE(edits, 1);
        QCOMPARE(accessible->text(QAccessible::Value),
                 shown(*m_fixture, "hex_caret", {0xF013, 0x33}));

        // Without a name of its own the view is a hex view.
        view.setAccessibleName({});
        // With an empty accessible name, the name falls back to the hex_view_name text.
        QCOMPARE(accessible->text(QAccessible::Name), shown(*m_fixture, "hex_view_name"));
    }

    // The memory pane names its views and gives them the host's language texts.
    void memoryPaneNamesItsViews()
    {
        UiFixture f;
        kfp::ui::MemoryPane pane(*f.host);
        QAccessibleInterface* pee = QAccessible::queryAccessibleInterface(pane.peeView());
        QAccessibleInterface* dee = QAccessible::queryAccessibleInterface(pane.deeView());
        QCOMPARE(pee->text(QAccessible::Name), shown(f, "hex_view_flash"));
        QCOMPARE(dee->text(QAccessible::Name), shown(f, "hex_view_eeprom"));
        // The byte is turned into an int, so formatMessage receives an integer argument. The caret
        // starts at index 0, address F000.
        QCOMPARE(dee->text(QAccessible::Value),
                 shown(f, "hex_caret", {0xF000, int{pane.deeView()->bytes()[0]}}));
        // Holds the name in whichever language is loaded first; the switch below picks the other
        // of english and chinese.
        const QString englishName = pee->text(QAccessible::Name);
        f.host->switchLanguage(f.localization->languageName() == "english" ? "chinese"
                                                                            : "english");
        // The name must differ after the switch, so the view reads its name again from the new
        // table rather than keeping the first text.
        QVERIFY(pee->text(QAccessible::Name) != englishName);
        QCOMPARE(pee->text(QAccessible::Name), shown(f, "hex_view_flash"));
        // uiText goes through the view's own lookup. It matching the host's current table shows
        // the pane wired its views to the host's language.
        QCOMPARE(pane.peeView()->uiText("hex_find_title"), shown(f, "hex_find_title"));
    }
};

// QTEST_MAIN provides main and the QApplication that widgets need. The moc include supplies the
// Q_OBJECT code for a class declared in this source file.
QTEST_MAIN(HexSearchTest)
#include "hex_search_test.moc"
