// CHexEdit driven by real key, mouse and wheel events.
#include "app/ui/hex/hex_clipboard.h"
#include "app/ui/hex/hex_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <numeric>
#include <vector>

using kfp::ui::CHexEdit;
using kfp::ui::HexArea;

Q_DECLARE_METATYPE(HexArea)
Q_DECLARE_METATYPE(Qt::Key)

namespace {

std::vector<std::uint8_t> counting(int count)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

std::vector<std::uint8_t> viewBytes(const CHexEdit& view)
{
    return {view.bytes().begin(), view.bytes().end()};
}

} // namespace

class HexEditTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CHexEdit> m_view;

    // A 16-per-row view of `count` counting bytes, shown and focused.
    CHexEdit& makeView(int count, bool editable, QSize size = {400, 200})
    {
        m_view = std::make_unique<CHexEdit>();
        m_view->setOptions(true, true, false, false);
        m_view->setBytesPerRow(16);
        const auto bytes = counting(count);
        m_view->setData(bytes);
        m_view->setEditable(editable);
        m_view->resize(size);
        m_view->show();
        m_view->activateWindow();
        m_view->setFocus();
        QApplication::processEvents();
        return *m_view;
    }

    void clickAt(CHexEdit& view, int index, HexArea area,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, view.cellCentre(index, area));
    }

private slots:
    void cleanup() { m_view.reset(); }

    void readOnlyViewTakesNoEditingKey()
    {
        CHexEdit& view = makeView(4, false);
        int edits = 0;
        connect(&view, &CHexEdit::edited, this, [&edits] { ++edits; });
        QTest::keyClicks(&view, "a5");
        QTest::keyClick(&view, Qt::Key_Backspace);
        QTest::keyClick(&view, Qt::Key_Delete);
        QTest::keyClick(&view, Qt::Key_Insert);
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(viewBytes(view), counting(4));
        QCOMPARE(edits, 0);
    }

    void typingHexDigits()
    {
        CHexEdit& view = makeView(4, true);
        QTest::keyClicks(&view, "a5");
        QCOMPARE(view.bytes()[0], 0xA5);
        QCOMPARE(view.cursor().caret, 1);
        QCOMPARE(view.cursor().area, HexArea::HighNibble);
        // Upper-case digits are the same nibbles; other characters are not hex digits.
        QTest::keyClicks(&view, "G ");
        QCOMPARE(view.bytes()[1], 1);
        QCOMPARE(view.cursor().caret, 1);
        QTest::keyClicks(&view, "Bc");
        QCOMPARE(view.bytes()[1], 0xBC);
        QCOMPARE(view.cursor().caret, 2);
        // In the ASCII column any character replaces the byte.
        view.setOptions(true, true, true, false);
        QTest::keyClick(&view, Qt::Key_Tab);
        QCOMPARE(view.cursor().area, HexArea::Ascii);
        QTest::keyClicks(&view, "Z");
        QCOMPARE(view.bytes()[2], 'Z');
        QCOMPARE(view.cursor().caret, 3);
        // Typing at the last byte's low nibble keeps the caret there (Shift+Tab: back to hex).
        QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_End);
        QTest::keyClicks(&view, "ff");
        QCOMPARE(view.bytes()[3], 0xFF);
        QCOMPARE(view.cursor().caret, 3);
        QCOMPARE(view.cursor().area, HexArea::LowNibble);
    }

    void eraseLeftAndDelete()
    {
        CHexEdit& view = makeView(6, true);
        QTest::keyClick(&view, Qt::Key_Backspace); // at byte 0: nothing
        QCOMPARE(view.length(), 6);
        clickAt(view, 3, HexArea::HighNibble);
        QTest::keyClick(&view, Qt::Key_Backspace);
        QCOMPARE(viewBytes(view), (std::vector<std::uint8_t>{0, 1, 3, 4, 5}));
        QCOMPARE(view.cursor().caret, 2);
        QTest::keyClick(&view, Qt::Key_Delete);
        QCOMPARE(viewBytes(view), (std::vector<std::uint8_t>{0, 1, 4, 5}));
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Delete);
        QCOMPARE(viewBytes(view), (std::vector<std::uint8_t>{0, 1}));
        QCOMPARE(view.cursor().caret, 1); // beyond the new end: on the last byte
        QVERIFY(!view.cursor().hasSelection());
    }

    void navigationKeys_data()
    {
        QTest::addColumn<int>("caret");
        QTest::addColumn<HexArea>("area");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expectedCaret");
        QTest::addColumn<HexArea>("expectedArea");
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionEnd");
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        const int ctrl = Qt::ControlModifier;
        const auto high = HexArea::HighNibble;
        const auto low = HexArea::LowNibble;
        QTest::newRow("shift right from low nibble")
            << 5 << low << Qt::Key_Right << shift << 6 << high << 5 << 7;
        QTest::newRow("left crosses to previous low nibble")
            << 5 << high << Qt::Key_Left << none << 4 << low << -1 << -1;
        QTest::newRow("left at byte 0 is undone")
            << 0 << high << Qt::Key_Left << none << 0 << high << -1 << -1;
        QTest::newRow("right past the end is undone")
            << 99 << low << Qt::Key_Right << none << 99 << low << -1 << -1;
        QTest::newRow("down one row")
            << 5 << high << Qt::Key_Down << none << 21 << high << -1 << -1;
        QTest::newRow("shift down") << 5 << high << Qt::Key_Down << shift << 21 << high << 5 << 22;
        QTest::newRow("shift up") << 21 << high << Qt::Key_Up << shift << 5 << high << 21 << 5;
        QTest::newRow("down past the end is undone")
            << 90 << high << Qt::Key_Down << none << 90 << high << -1 << -1;
        QTest::newRow("home") << 37 << high << Qt::Key_Home << none << 32 << high << -1 << -1;
        QTest::newRow("end of a full row")
            << 37 << high << Qt::Key_End << none << 47 << high << -1 << -1;
        QTest::newRow("end of the short last row")
            << 97 << high << Qt::Key_End << none << 99 << high << -1 << -1;
        // Home and End go to whole bytes: from a low nibble they land on the high one.
        QTest::newRow("home from a low nibble")
            << 37 << low << Qt::Key_Home << none << 32 << high << -1 << -1;
        QTest::newRow("shift home from a low nibble")
            << 37 << low << Qt::Key_Home << shift << 32 << high << 37 << 32;
        QTest::newRow("end from a low nibble")
            << 37 << low << Qt::Key_End << none << 47 << high << -1 << -1;
        QTest::newRow("ctrl end from a low nibble")
            << 3 << low << Qt::Key_End << ctrl << 99 << high << -1 << -1;
        QTest::newRow("ctrl home from a low nibble")
            << 70 << low << Qt::Key_Home << ctrl << 0 << high << -1 << -1;
        QTest::newRow("ctrl home") << 70 << high << Qt::Key_Home << ctrl << 0 << high << -1 << -1;
        QTest::newRow("ctrl end") << 3 << high << Qt::Key_End << ctrl << 99 << high << -1 << -1;
        QTest::newRow("tab to ascii")
            << 3 << low << Qt::Key_Tab << none << 3 << HexArea::Ascii << -1 << -1;
        QTest::newRow("page down")
            << 3 << high << Qt::Key_PageDown << none << 51 << high << -1 << -1;
    }

    void navigationKeys()
    {
        QFETCH(int, caret);
        QFETCH(HexArea, area);
        QFETCH(Qt::Key, key);
        QFETCH(int, modifiers);
        // 100 bytes, 16 a row, 3 rows a page (the view is made that high).
        CHexEdit& view = makeView(100, false);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Wide first: the face (and so the line height) follows the width.
        view.resize(800, view.height());
        QApplication::processEvents();
        const int frame = view.height() - view.viewport()->height();
        view.resize(800, frame + view.lineHeight() * 3 + view.lineHeight() / 2);
        QApplication::processEvents();
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < caret / 16; ++i)
            QTest::keyClick(&view, Qt::Key_Down);
        for (int i = 0; i < caret % 16; ++i) {
            QTest::keyClick(&view, Qt::Key_Right);
            QTest::keyClick(&view, Qt::Key_Right);
        }
        if (area == HexArea::LowNibble)
            QTest::keyClick(&view, Qt::Key_Right);
        QCOMPARE(view.cursor().caret, caret);
        QCOMPARE(view.cursor().area, area);
        QCOMPARE(view.linesPerPage(), 3);

        QTest::keyClick(&view, key, Qt::KeyboardModifiers(modifiers));
        QTEST(view.cursor().caret, "expectedCaret");
        QTEST(view.cursor().area, "expectedArea");
        QTEST(view.cursor().selectionStart, "selectionStart");
        QTEST(view.cursor().selectionEnd, "selectionEnd");
        // The caret stays in view.
        QVERIFY(view.cursor().caret >= view.top());
        QVERIFY(view.cursor().caret < view.top() + 16 * view.linesPerPage());
    }

    void mousePlacesCaretAndDragsSelection()
    {
        CHexEdit& view = makeView(64, false);
        clickAt(view, 5, HexArea::LowNibble);
        QCOMPARE(view.cursor().caret, 5);
        QCOMPARE(view.cursor().area, HexArea::LowNibble);
        // The blank after a byte belongs to the next byte's high nibble.
        QPoint blank = view.cellCentre(5, HexArea::LowNibble);
        blank.rx() += view.charWidth();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, blank);
        QCOMPARE(view.cursor().caret, 6);
        QCOMPARE(view.cursor().area, HexArea::HighNibble);
        // The address column puts the caret on the row's first byte.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(2, view.cellCentre(20, HexArea::HighNibble).y()));
        QCOMPARE(view.cursor().caret, 16);
        QCOMPARE(view.cursor().area, HexArea::Address);

        // Press on byte 2, drag to byte 9: [2, 10).
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                          view.cellCentre(2, HexArea::HighNibble));
        QTest::mouseMove(view.viewport(), view.cellCentre(9, HexArea::HighNibble));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                            view.cellCentre(9, HexArea::HighNibble));
        QCOMPARE(view.cursor().selectionStart, 2);
        QCOMPARE(view.cursor().selectionEnd, 10);
        // A click without moving clears it; Shift+click selects from the old caret.
        clickAt(view, 4, HexArea::HighNibble);
        QVERIFY(!view.cursor().hasSelection());
        clickAt(view, 7, HexArea::HighNibble, Qt::ShiftModifier);
        QCOMPARE(view.cursor().selectionStart, 4);
        QCOMPARE(view.cursor().selectionEnd, 8);
    }

    void wheelScrollsRowsAndMovesCaret()
    {
        CHexEdit& view = makeView(16 * 100, false);
        QTest::keyClick(&view, Qt::Key_Down);
        const QPoint centre = view.viewport()->rect().center();
        QWheelEvent down(centre, view.viewport()->mapToGlobal(centre), QPoint(), QPoint(0, -240),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &down);
        QCOMPARE(view.top(), 32);
        QCOMPARE(view.cursor().caret, 48);
        QCOMPARE(view.verticalScrollBar()->value(), 2);
        // Dragging the bar moves the top and the caret alike.
        view.verticalScrollBar()->setValue(10);
        QCOMPARE(view.top(), 160);
        QCOMPARE(view.cursor().caret, 176);
    }

    void clipboardRoundTrip()
    {
        CHexEdit& view = makeView(8, true);
        const std::vector<std::uint8_t> bytes{0x41, 0x00, 0x7F, 0x42, 4, 5, 6, 7};
        view.setData(bytes);
        view.setOptions(true, true, true, false);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier); // [0, 3)
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied != nullptr);
        QCOMPARE(copied->data(kfp::ui::binaryDataFormat()), QByteArray("\x41\x00\x7F", 3));
        QCOMPARE(copied->text(), QStringLiteral("41 00 7F "));

        // Pasting "BinaryData" at the low nibble of byte 4 inserts after that byte.
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < 9; ++i)
            QTest::keyClick(&view, Qt::Key_Right);
        QCOMPARE(view.cursor().caret, 4);
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(viewBytes(view),
                 (std::vector<std::uint8_t>{0x41, 0, 0x7F, 0x42, 4, 0x41, 0, 0x7F, 5, 6, 7}));
        QCOMPARE(view.cursor().caret, 4);

        // In the ASCII column the text form shows "." for what does not print; Ctrl+X cuts.
        QTest::keyClick(&view, Qt::Key_Tab);
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier); // [0, 4)
        QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("A..B"));
        QCOMPARE(view.length(), 7);

        // Plain text alone is pasted as its bytes, replacing a selection.
        QApplication::clipboard()->setText(QStringLiteral("xyz"));
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier); // [0, 1)
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(viewBytes(view),
                 (std::vector<std::uint8_t>{'x', 'y', 'z', 0x41, 0, 0x7F, 5, 6, 7}));
        QVERIFY(!view.cursor().hasSelection());
    }

    // Copying changes nothing, so a read-only view copies (key and command); pasting and
    // cutting stay refused there.
    void readOnlyViewCopies()
    {
        CHexEdit& view = makeView(8, false);
        int edits = 0;
        connect(&view, &CHexEdit::edited, this, [&edits] { ++edits; });
        QApplication::clipboard()->clear();
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier); // [0, 3)
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied != nullptr);
        QCOMPARE(copied->data(kfp::ui::binaryDataFormat()), QByteArray("\x00\x01\x02", 3));
        QCOMPARE(copied->text(), QStringLiteral("00 01 02 "));

        QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier); // [0, 7)
        QVERIFY(view.runCommand(kfp::ui::kHexCommandCopy));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("00 01 02 03 04 05 06 "));

        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
        QVERIFY(view.runCommand(kfp::ui::kHexCommandPaste));
        QCOMPARE(viewBytes(view), counting(8));
        QCOMPARE(edits, 0);
    }

    // The caret placed on a low nibble by the mouse, a selection with Shift+Right, a row down and
    // Home: the paste goes in at the row's first byte, not after it.
    void pasteAfterHomeLandsAtTheRowStart()
    {
        CHexEdit& view = makeView(64, true);
        clickAt(view, 0, HexArea::LowNibble);
        QCOMPARE(view.cursor().area, HexArea::LowNibble);
        for (int i = 0; i < 8; ++i)
            QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Home);
        QCOMPARE(view.cursor().caret, 0x10);
        auto mime = std::make_unique<QMimeData>();
        mime->setData(kfp::ui::binaryDataFormat(), QByteArray("\xAA\xBB", 2));
        QApplication::clipboard()->setMimeData(mime.release());
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(view.length(), 66);
        QCOMPARE(view.bytes()[0x0F], 0x0F);
        QCOMPARE(view.bytes()[0x10], 0xAA);
        QCOMPARE(view.bytes()[0x11], 0xBB);
        QCOMPARE(view.bytes()[0x12], 0x10);
        // Typed digits after End replace the row's last byte from its first digit.
        QTest::keyClick(&view, Qt::Key_End);
        QTest::keyClicks(&view, "c");
        QCOMPARE(view.bytes()[0x1F], 0xCD); // was 0x1D, shifted two places by the paste
    }

    void commandsAndSelectAll()
    {
        CHexEdit& view = makeView(5, true);
        QVERIFY(view.runCommand(kfp::ui::kHexCommandSelectAll));
        QCOMPARE(view.cursor().selectionStart, 0);
        QCOMPARE(view.cursor().selectionEnd, 5);
        QVERIFY(view.cursor().caretHidden);
        QTest::keyClick(&view, Qt::Key_Insert); // five zero bytes at the caret
        QCOMPARE(view.length(), 10);
        QVERIFY(view.runCommand(kfp::ui::kHexCommandUndo));
        QCOMPARE(view.length(), 10);
        QVERIFY(!view.runCommand(57636));
    }

    void horizontalScrollMovesByAByteColumn()
    {
        CHexEdit& view = makeView(64, false, {120, 200});
        QScrollBar* bar = view.horizontalScrollBar();
        QVERIFY(bar->maximum() > 0);
        const int column = view.cellCentre(1, HexArea::HighNibble).x() -
                           view.cellCentre(0, HexArea::HighNibble).x();
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(bar->value(), column);
    }

    // Select all hides the caret; any edit after it shows the caret again.
    void editShowsTheCaretAgain_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("modifiers");
        const int none = Qt::NoModifier;
        QTest::newRow("typed digit") << Qt::Key_1 << none;
        QTest::newRow("insert") << Qt::Key_Insert << none;
        QTest::newRow("delete") << Qt::Key_Delete << none;
        QTest::newRow("erase left") << Qt::Key_Backspace << none;
        QTest::newRow("paste") << Qt::Key_V << int{Qt::ControlModifier};
    }

    void editShowsTheCaretAgain()
    {
        QFETCH(Qt::Key, key);
        QFETCH(int, modifiers);
        auto mime = std::make_unique<QMimeData>();
        mime->setData(kfp::ui::binaryDataFormat(), QByteArray("\x09", 1));
        QApplication::clipboard()->setMimeData(mime.release());
        CHexEdit& view = makeView(5, true);
        QVERIFY(view.runCommand(kfp::ui::kHexCommandSelectAll));
        QVERIFY(view.cursor().caretHidden);
        QTest::keyClick(&view, key, Qt::KeyboardModifiers(modifiers));
        QVERIFY(!view.cursor().caretHidden);
    }
};

QTEST_MAIN(HexEditTest)
#include "hex_edit_test.moc"
