// The memory, fill, selection and project panes on a window host with the virtual programmer.
#include "app/chips/catalogue.h"
#include "app/data/file_history.h"
#include "app/data/history_store.h"
#include "app/engine/engine.h"
#include "app/shell/message_format.h"
#include "app/ui/hex/buffer_commands.h"
#include "app/ui/hex/file_chooser.h"
#include "app/ui/hex/fill_dialog.h"
#include "app/ui/hex/hex_clipboard.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/project_pane.h"
#include "app/ui/hex/selection_pane.h"
#include "app/ui/testing/ui_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <iterator>

using namespace kfp;
using kfp::ui::testing::UiFixture;

namespace {

// The model index selected in every Window, and the one a refused project open must leave in
// place.
constexpr int kKr80m21k = 0;

// One logAppended emission: the text and whether it was reported as a success.
struct LogLine {
    QString text;
    bool success;
};

// Reads the whole file as raw bytes. A missing file gives an empty vector, because a failed stream
// yields an empty iterator range.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes exactly these bytes; std::ofstream truncates any existing file first.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A host with the KR80M21K selected, a memory pane, and the log recorded.
struct Window {
    // Declared first, so it is built before the pane and the chooser that use its host and folder.
    UiFixture fixture;
    std::vector<LogLine> log;
    std::unique_ptr<ui::MemoryPane> memory;
    // Every request the file chooser received, in order, recorded before it answers.
    std::vector<ui::FileRequest> requests;
    // Consumed from the front. When none are left the chooser returns an empty string, which the
    // panes take as a cancelled dialog (see the cancelled openProject call in
    // projectSaveAsSaveAndOpen).
    std::vector<QString> answers; // paths the file dialogs return, in order

    // The programmer string configures the fixture's virtual programmer; some tests pass a chip or
    // latency in it.
    explicit Window(const std::string& programmer = "count=1") : fixture(programmer)
    {
        QObject::connect(fixture.host.get(), &ui::WindowHost::logAppended,
                         [this](const QString& text, bool success) {
                             log.push_back({text, success});
                         });
        memory = std::make_unique<ui::MemoryPane>(*fixture.host);
        memory->resize(700, 400);
        memory->show();
        // The model is selected after the pane exists; the pane's views then show that model's
        // sizes, as memoryPaneFollowsTheModel checks.
        fixture.engine->selectModel(kKr80m21k);
        // setFileChooser is process-wide, so this lambda answers every file dialog until the
        // destructor clears it.
        ui::setFileChooser([this](const ui::FileRequest& request) {
            requests.push_back(request);
            if (answers.empty())
                return QString();
            const QString next = answers.front();
            answers.erase(answers.begin());
            return next;
        });
    }
    // Clearing the chooser lets code after this Window use real file dialogs again.
    ~Window() { ui::setFileChooser({}); }

    data::ImageSet& images() { return fixture.engine->images(); }
    // Goes through the host, so the text is in the host's current language.
    std::string text(const char* key) { return fixture.host->text(key).toStdString(); }
    QString path(const char* name)
    {
        return QString::fromStdString((fixture.folder / name).string());
    }
    // The fixed part of a key's log text: after its time stamp, before its line end.
    std::string body(const char* key)
    {
        // The raw table text still has its time stamp and placeholders. For a text of the form
        // "[stamp] body %s" the result is "body ".
        std::string all = text(key);
        const auto open = all.find("] ");
        // Without "] " nothing is cut at the front.
        if (open != std::string::npos)
            all.erase(0, open + 2);
        // The cut is at the first '%' or at the two characters backslash and r, which is how the
        // table stores a line end. If neither occurs, min gives npos and substr keeps the whole
        // text.
        return all.substr(0, std::min(all.find('%'), all.find("\\r")));
    }
    bool logged(const std::string& needle, bool success)
    {
        // True when any recorded line has the wanted success flag and contains the needle anywhere
        // in its text.
        for (const LogLine& line : log)
            if (line.success == success &&
                line.text.toStdString().find(needle) != std::string::npos)
                return true;
        return false;
    }
    // Shows the PEE view focused and editable.
    ui::CHexEdit& editablePeeView()
    {
        // Edit mode is set on the host, which passes it to both views.
        fixture.host->setEditMode(true);
        ui::CHexEdit& view = *memory->peeView();
        memory->show();
        view.setFocus();
        // The queued show and focus events are processed, so key clicks sent next go to the view.
        QApplication::processEvents();
        return view;
    }
};

// Sets every active PEE byte to a pattern and loads the view.
void fillPattern(Window& window)
{
    // active() covers the model's active length, 4096 bytes here. Each byte gets i*7+3 cut to 8
    // bits, so byte 0 is 3 and byte 1 is 10.
    auto pee = window.images().pee().active();
    for (std::size_t i = 0; i < pee.size(); ++i)
        pee[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The view keeps its own copy of the bytes; without reloading it would still show the old
    // image.
    window.memory->reloadView(engine::HexView::Pee);
}

} // namespace

class PanesTest : public QObject {
    Q_OBJECT

private slots:
    void memoryPaneFollowsTheModel()
    {
        Window window;
        ui::CHexEdit& dee = *window.memory->deeView();
        // 128 DEE bytes at 16 per row make 8 rows, F000 through F070. PEE has 4096 bytes starting
        // at 0000, so its second row is 0010.
        QCOMPARE(dee.length(), 128);
        QCOMPARE(dee.options().bytesPerRow, 16);
        QCOMPARE(dee.linesPerPage(), 8);
        QCOMPARE(dee.rowAddress(0), QStringLiteral("F000"));
        QCOMPARE(dee.rowAddress(7), QStringLiteral("F070"));
        QCOMPARE(window.memory->peeView()->length(), 4096);
        QCOMPARE(window.memory->peeView()->rowAddress(1), QStringLiteral("0010"));

        // The caption is found by object name. Its text is area_pee formatted with 0 and 4096.
        auto* caption = window.memory->findChild<QLabel*>(QStringLiteral("id1029"));
        const std::string expected =
            shell::formatMessage(*window.fixture.host->findText("area_pee"), {0, 4096});
        QCOMPARE(caption->text().toStdString(), expected);

        // Switching tabs shows the other memory; edit mode reaches both views.
        window.memory->show();
        // Tab 1 holds the DEE view, so showing it hides the PEE view.
        window.memory->tabs()->setCurrentIndex(1);
        QVERIFY(dee.isVisible());
        QVERIFY(!window.memory->peeView()->isVisible());
        window.fixture.host->setEditMode(true);
        QVERIFY(dee.isEditable() && window.memory->peeView()->isEditable());
    }

    void deletedFirstByteSavesShifted()
    {
        Window window;
        fillPattern(window);
        // A copy of the image as it was, for comparing the saved file against.
        const std::vector<std::uint8_t> before(window.images().pee().active().begin(),
                                               window.images().pee().active().end());
        ui::CHexEdit& view = window.editablePeeView();
        // Delete at caret 0 removes the first byte from the view only, leaving 4095 bytes.
        QTest::keyClick(&view, Qt::Key_Delete);
        QCOMPARE(view.length(), 4095);

        window.answers = {window.path("out.bin")};
        ui::savePeeAs(*window.fixture.host);
        // The chooser is asked with hex as the default suffix.
        QCOMPARE(window.requests.at(0).defaultSuffix, QStringLiteral("hex"));
        const auto saved = readFile(window.fixture.folder / "out.bin");
        QCOMPARE(saved.size(), std::size_t{4096});
        // The save still writes 4096 bytes. The first 4095 are the view's, shifted down by one
        // (saved[0] is the old byte 1, 10), and the last is taken from the image.
        QVERIFY(std::equal(saved.begin(), saved.end() - 1, before.begin() + 1));
        QCOMPARE(saved.back(), before.back()); // the image's last byte keeps its value
        // The logged line ends with a real CR LF where the table text holds the escaped form that
        // body cut off.
        QVERIFY(window.logged(window.body("msg_pee_save_ok") + "\r\n", true));
    }

    void pastedBytesBeyondTheActiveLengthStayInTheView()
    {
        Window window;
        fillPattern(window);
        auto mime = std::make_unique<QMimeData>();
        // The clipboard carries the view's binary format, four bytes 01 02 03 04.
        mime->setData(ui::binaryDataFormat(), QByteArray("\x01\x02\x03\x04", 4));
        QApplication::clipboard()->setMimeData(mime.release());
        ui::CHexEdit& view = window.editablePeeView();
        // Pasting at caret 0 inserts rather than overwrites, so the view grows from 4096 to 4100
        // bytes.
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(view.length(), 4100);

        const std::uint8_t old4092 = window.images().pee().bytes()[4092];
        // copyViewsBack writes the view's bytes into the image, up to the image's active length.
        window.fixture.host->copyViewsBack(window.images());
        const auto pee = window.images().pee().bytes();
        QCOMPARE(pee[0], 1);
        // The paste pushed the old bytes four places up. pee[4] is old byte 0 (3), and pee[4095]
        // is old byte 4091.
        QCOMPARE(pee[4], 3); // the old byte 0
        QCOMPARE(pee[4095], static_cast<std::uint8_t>(4091 * 7 + 3));
        // bytes() reaches past the active length. Index 4096 is not written, so the four bytes
        // pushed past 4095 are dropped there.
        QCOMPARE(pee[4096], data::kBlankByte); // beyond the active length: untouched
        QVERIFY(old4092 != pee[4096] || old4092 == data::kBlankByte);
    }

    void fillDialog()
    {
        Window window;
        ui::FillDialog* dialog = ui::showFillDialog(*window.fixture.host);
        // A second call returns the dialog already open rather than a new one.
        QCOMPARE(ui::showFillDialog(*window.fixture.host), dialog);
        const auto edit = [&](const char* name) {
            return dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
        };
        const auto type = [&](const char* name, const char* text) {
            edit(name)->clear();
            QTest::keyClicks(edit(name), QString::fromLatin1(text));
        };
        const auto press = [&](const char* name) {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(name)),
                              Qt::LeftButton);
        };

        // Only hex digits get in; the clipboard keys are discarded.
        type("id1014", "xz5g-A");
        QCOMPARE(edit("id1014")->text(), QStringLiteral("5A"));
        QApplication::clipboard()->setText(QStringLiteral("77"));
        QTest::keyClick(edit("id1014"), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit("id1014")->text(), QStringLiteral("5A"));
        // Nor do undo (Ctrl+Z as the keyboard sends it) and drops change what was typed.
        QTest::sendKeyEvent(QTest::Click, edit("id1014"), Qt::Key_Z, QString(QChar(0x1A)),
                            Qt::ControlModifier);
        QCOMPARE(edit("id1014")->text(), QStringLiteral("5A"));
        edit("id1014")->clear();
        QMimeData dropped;
        dropped.setText(QStringLiteral("7"));
        // A full drag-enter and drop of "7" must leave the cleared field empty.
        QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &dropped, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(edit("id1014"), &enter);
        QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit("id1014"), &drop);
        QCOMPARE(edit("id1014")->text(), QString());
        type("id1014", "5A");

        // 0x0FF0 + 0x100 writes only up to the active length.
        type("id1012", "0ff0");
        type("id1013", "100");
        press("id1031");
        const auto pee = window.images().pee().bytes();
        // The count runs over all of bytes(), including past the active length, so exactly 16
        // bytes of 0x5A exist anywhere.
        QCOMPARE(std::count(pee.begin(), pee.end(), 0x5A), 16);
        QCOMPARE(pee[0x0FF0], 0x5A);
        QCOMPARE(pee[0x0FFF], 0x5A);
        // Filling up to the last active byte makes the used length the whole 0x1000.
        QCOMPARE(window.images().usedLength(), 0x1000);
        QCOMPARE(window.memory->peeView()->bytes()[0x0FF0], 0x5A);
        QVERIFY(window.logged(window.text("buf_fill_peeok"), true));
        // A clipped fill is not an error: no message box appears.
        QVERIFY(window.fixture.boxes.empty());

        // A start at the active length is refused with the focus on the start edit.
        type("id1012", "1000");
        edit("id1013")->setFocus();
        press("id1031");
        QCOMPARE(window.fixture.boxes.size(), std::size_t{1});
        QCOMPARE(window.fixture.boxes[0].request.text, window.text("buf_addr_err2"));
        QCOMPARE(dialog->focusWidget(), edit("id1012"));
        // An empty count is refused before the fill byte is looked at.
        type("id1012", "0");
        // With start 0 and both count and fill byte empty, the count error is the one reported,
        // and the focus goes to the count field.
        type("id1013", "");
        type("id1014", "");
        press("id1031");
        QCOMPARE(window.fixture.boxes.back().request.text, window.text("buf_len_err"));
        QCOMPARE(dialog->focusWidget(), edit("id1013"));

        // The DEE side counts one byte by default.
        type("id1017", "00");
        press("id1032");
        const auto dee = window.images().dee().active();
        QCOMPARE(dee[0], 0x00);
        QCOMPARE(std::count(dee.begin(), dee.end(), 0xFF), 127);
        // The dialog stays open after a fill.
        QVERIFY(dialog->isVisible());
    }

    // A byte typed into the view survives a fill elsewhere in the image, in the view and in the
    // image (the fill reloads the view from the image).
    void fillKeepsEditsInTheView()
    {
        Window window;
        fillPattern(window);
        ui::CHexEdit& view = window.editablePeeView();
        // "c4" typed at caret 0 sets byte 0 to 0xC4 in the view.
        QTest::keyClicks(&view, "c4");
        QCOMPARE(view.bytes()[0], 0xC4);
        ui::FillDialog* dialog = ui::showFillDialog(*window.fixture.host);
        const auto type = [&](const char* name, const char* text) {
            auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
            edit->clear();
            QTest::keyClicks(edit, QString::fromLatin1(text));
        };
        // The fill covers 0x10..0x13; 0x14 keeps its pattern value, 0x14*7+3 = 0x8F.
        type("id1012", "10");
        type("id1013", "4");
        type("id1014", "5A");
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("id1031")), Qt::LeftButton);
        const auto pee = window.images().pee().bytes();
        // The typed byte is in the image after the fill, so the fill carries the view's edits into
        // the image before it reloads the view.
        QCOMPARE(pee[0], 0xC4);
        QCOMPARE(pee[0x10], 0x5A);
        QCOMPARE(pee[0x14], static_cast<std::uint8_t>(0x14 * 7 + 3));
        QCOMPARE(window.memory->peeView()->bytes()[0], 0xC4);
        QCOMPARE(window.memory->peeView()->bytes()[0x13], 0x5A);
    }

    void clearAsksFirst()
    {
        Window window;
        fillPattern(window);
        // The used length is recomputed from the pattern, so the zero checked after clearing is a
        // change.
        window.images().rescanUsedLength();
        // With Cancel the clear is dropped, and byte 0 keeps the pattern's 3.
        window.fixture.boxAnswer = engine::BoxAnswer::Cancel;
        ui::clearImages(*window.fixture.host);
        QCOMPARE(window.images().pee().bytes()[0], 3);
        QCOMPARE(window.fixture.boxes.at(0).request.text, window.text("msg_clear_buf"));
        // The question is a yes/no box.
        QVERIFY(window.fixture.boxes.at(0).request.yesNo);

        window.fixture.boxAnswer = engine::BoxAnswer::Ok;
        ui::clearImages(*window.fixture.host);
        const auto pee = window.images().pee().active();
        // After Ok every active byte is 0xFF, the used length is 0 and the view shows the cleared
        // image.
        QVERIFY(std::all_of(pee.begin(), pee.end(), [](auto b) { return b == 0xFF; }));
        QCOMPARE(window.images().usedLength(), 0);
        QCOMPARE(window.memory->peeView()->bytes()[0], 0xFF);
    }

    // While a launched command runs, nothing on the window thread changes the images: the
    // controls are greyed and the commands refused with the busy box.
    // "File loaded" only for a file that was loaded; a file of no image kind or a malformed one
    // gets a failure line instead.
    void loadLineOnlyForALoadedFile()
    {
        // The chip in the programmer string gives this virtual programmer that chip.
        Window window("count=1,chip=KR80M21K");
        ui::SelectionPane pane(*window.fixture.host);
        // Three files: a .txt of no image kind, a .hex whose content is not a valid record, and a
        // one-byte DEE file.
        writeFile(window.fixture.folder / "notes.txt", {0x41});
        writeFile(window.fixture.folder / "bad.hex", {':', 'Z', 'Z'});
        writeFile(window.fixture.folder / "good.dee", {0x42});
        const std::string loaded = window.body("msg_load_file_ok");
        const std::string notLoaded = window.body("file_not_loaded");
        // The body is pinned to the shipped table's text for file_not_loaded in the language
        // loaded by default.
        QCOMPARE(QString::fromStdString(notLoaded), QString::fromUtf8("文件未载入："));
        for (const char* name : {"notes.txt", "bad.hex"}) {
            window.log.clear();
            window.answers = {window.path(name)};
            pane.openImageFile(ui::SelectionPane::kProgramFiles);
            // QVERIFY2 adds the file name to the failure message, so a failing entry can be told
            // apart.
            QVERIFY2(!window.logged(loaded, true), name);
            QVERIFY2(window.logged(notLoaded, false), name);
        }
        window.log.clear();
        window.answers = {window.path("good.dee")};
        pane.openImageFile(ui::SelectionPane::kDeeFiles);
        QVERIFY(window.logged(loaded, true));
        QVERIFY(!window.logged(notLoaded, false));
    }

    // Save-as with a name of no kind the save writes: an error line, no "saved" line.
    void saveAsWithAnUnwritableNameSaysSo()
    {
        Window window("count=1,chip=KR80M21K");
        // A .txt name is not a kind the save writes: an error line, no saved line, and no file
        // created.
        window.answers = {window.path("dump.txt")};
        ui::savePeeAs(*window.fixture.host);
        QVERIFY(!window.logged(window.body("msg_pee_save_ok"), true));
        QVERIFY(window.logged(window.body("save_bad_suffix"), false));
        QVERIFY(!std::filesystem::exists(window.fixture.folder / "dump.txt"));
    }

    void imagesStayWhileACommandRuns()
    {
        // The latency option makes the command take long enough to be seen busy; the QTRY below
        // waits up to 20 s for it to end.
        Window window("count=1,chip=KR80M21K,latency=usb");
        ui::WindowHost& host = *window.fixture.host;
        ui::SelectionPane pane(host);
        ui::ProjectPane project(host);
        writeFile(window.fixture.folder / "a.dee", {0x42});
        writeFile(window.fixture.folder / "b.dee", {0x43});
        // Two DEE opens put b.dee last, so its 0x43 is loaded, and both names enter the history.
        window.answers = {window.path("a.dee"), window.path("b.dee")};
        pane.openImageFile(ui::SelectionPane::kDeeFiles);
        pane.openImageFile(ui::SelectionPane::kDeeFiles);
        QCOMPARE(window.images().dee().bytes()[0], 0x43);
        ui::FillDialog* dialog = ui::showFillDialog(host);
        auto* fillValue = dialog->findChild<QLineEdit*>(QStringLiteral("id1017"));
        QTest::keyClicks(fillValue, QStringLiteral("00"));
        const auto button = [](QWidget& parent, const char* name) {
            return parent.findChild<QPushButton*>(QString::fromLatin1(name));
        };
        // The two fill buttons, two selection-pane buttons, the project button and the history
        // list, all expected greyed while busy.
        const std::vector<QWidget*> greyed{button(*dialog, "id1031"), button(*dialog, "id1032"),
                                           button(pane, "id1037"),    button(pane, "id1038"),
                                           button(project, "id1014"), pane.historyList()};

        window.fixture.connect();
        QVERIFY(window.fixture.engine->icpActive());
        // Earlier boxes are dropped, so the count below is only of busy refusals.
        window.fixture.boxes.clear();
        window.fixture.engine->command(engine::Command::ReadPee);
        QVERIFY(window.fixture.engine->busy());
        // Four attempts follow while ReadPee runs: clear, DEE fill, picking a history row and
        // opening a file. Each must be refused with its own box.
        ui::clearImages(host);
        dialog->fill(data::MemoryTarget::dee);
        // Row 0 is the newest entry, b.dee, so row 1 is a.dee; loading it would change DEE byte 0.
        pane.historyList()->setCurrentRow(1); // a.dee
        window.answers = {window.path("a.dee")};
        pane.openImageFile(ui::SelectionPane::kDeeFiles);
        QVERIFY(window.fixture.engine->busy());
        QCOMPARE(window.images().dee().bytes()[0], 0x43);
        // The two requests are from the opens above. A busy open is refused before the chooser is
        // asked, so its answer stays unused.
        QCOMPARE(window.requests.size(), std::size_t{2}); // no open dialog while busy
        QCOMPARE(window.fixture.boxes.size(), std::size_t{4});
        for (const auto& box : window.fixture.boxes)
            QCOMPARE(box.request.text, window.text("msg_busy"));
        for (QWidget* widget : greyed)
            QVERIFY(!widget->isEnabled());

        // QTRY processes events while polling, which lets the command finish and the controls come
        // back.
        QTRY_VERIFY_WITH_TIMEOUT(!window.fixture.engine->busy(), 20000);
        for (QWidget* widget : greyed)
            QVERIFY(widget->isEnabled());
        dialog->fill(data::MemoryTarget::dee);
        // The same fill now runs, using the 00 typed earlier.
        QCOMPARE(window.images().dee().bytes()[0], 0x00);
    }

    // A save name that only got its suffix after the dialog is asked about before it replaces a
    // file; a name the dialog returned whole was the dialog's to confirm.
    void addedSuffixAsksBeforeReplacing()
    {
        Window window;
        fillPattern(window);
        const auto old = window.fixture.folder / "old.hex";
        writeFile(old, {1, 2, 3});
        window.fixture.boxAnswer = engine::BoxAnswer::Cancel;
        // "old" has no suffix; the save adds .hex, giving the existing old.hex, so it must ask
        // first.
        window.answers = {window.path("old")};
        ui::savePeeAs(*window.fixture.host);
        QCOMPARE(window.fixture.boxes.size(), std::size_t{1});
        QVERIFY(window.fixture.boxes[0].request.yesNo);
        // The question names the completed file name, and Cancel leaves the 3-byte file as it was.
        QVERIFY(window.fixture.boxes[0].request.text.find("old.hex") != std::string::npos);
        QCOMPARE(readFile(old).size(), std::size_t{3});

        window.fixture.boxAnswer = engine::BoxAnswer::Ok;
        window.answers = {window.path("old")};
        ui::savePeeAs(*window.fixture.host);
        QVERIFY(readFile(old).size() > 3);

        window.fixture.boxes.clear();
        writeFile(old, {1, 2, 3});
        // A name returned already complete is written without a question; the box list stays
        // empty.
        window.answers = {window.path("old.hex")};
        ui::savePeeAs(*window.fixture.host);
        QVERIFY(window.fixture.boxes.empty());
        QVERIFY(readFile(old).size() > 3);
    }

    // The save filter's "*.hex" is a pattern, not a name the save dialog should start with.
    void saveDialogStartsWithoutAPatternName()
    {
        Window window;
        // The chooser is cleared so savePeeAs opens a real QFileDialog.
        ui::setFileChooser({});
        QString shownName = QStringLiteral("no dialog");
        QTimer poll;
        // The timer polls every 10 ms for a modal file dialog, reads its name field by the object
        // name fileNameEdit and rejects the dialog. If no dialog is found, shownName keeps "no
        // dialog".
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            shownName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            dialog->reject();
        });
        poll.start(10);
        ui::savePeeAs(*window.fixture.host);
        QCOMPARE(shownName, QString());
    }

    // Opening a KR80R20S project while KR80B10S is selected: the project's UID and options reach
    // the KR80R20S pane only.
    void projectReachesOnlyItsModelsPane()
    {
        Window window;
        ui::ProjectPane project(*window.fixture.host);
        engine::Engine& engine = *window.fixture.engine;
        chips::PaneConfiguration& b10s = engine.pane(chips::kModelKr80b10s);
        chips::PaneConfiguration& r20s = engine.pane(chips::kModelKr80r20s);

        // The current chip is given sub-type 1, the value the inline comment ties to KR80R20S,
        // before the project is saved.
        engine.chip().chipSubType = 1; // a KR80R20S chip, so the project may be saved
        engine.selectModel(chips::kModelKr80r20s);
        const chips::UidFields projectUid{"11223344", "5566778899AABBCCDDEE"};
        r20s.setUidFields(projectUid);
        // Enabled, visible checkboxes are clicked one at a time until the R20S options differ from
        // the B10S ones, so a wrong pane receiving them would show.
        for (const chips::Control& control : r20s.form().controls()) {
            if (control.kind != chips::ControlKind::CheckBox || !control.enabled ||
                !control.visible)
                continue;
            r20s.form().click(control.id);
            if (r20s.form().encodeOptions() != b10s.form().encodeOptions())
                break;
        }
        QVERIFY(r20s.form().encodeOptions() != b10s.form().encodeOptions());
        window.answers = {window.path("r20s.prj")};
        // The chooser answers with r20s.prj, and the project is written there.
        project.saveProjectAs();
        QVERIFY(std::filesystem::exists(window.fixture.folder / "r20s.prj"));
        const std::vector<std::uint8_t> projectOptions = r20s.form().encodeOptions();

        engine.selectModel(chips::kModelKr80b10s);
        const chips::UidFields ownUid{"00000001", "00000000000000000002"};
        b10s.setUidFields(ownUid);
        // This parse of the B10S UID fields must return false.
        QVERIFY(!b10s.parseUid());
        const std::string ownUidText = b10s.uid().text();
        const std::vector<std::uint8_t> ownOptions = b10s.form().encodeOptions();
        // The R20S pane is reset, so the matching options and UID after opening can only come from
        // the file.
        r20s.restoreDefaults();

        project.openProjectFile(window.path("r20s.prj"));
        // Opening the project switches the model to the project's KR80R20S.
        QCOMPARE(engine.modelIndex(), chips::kModelKr80r20s);
        // The B10S pane keeps its own UID fields, UID text and options.
        QVERIFY(b10s.uidFields() == ownUid);
        QCOMPARE(b10s.uid().text(), ownUidText);
        QVERIFY(b10s.form().encodeOptions() == ownOptions);
        QVERIFY(r20s.uidFields() == projectUid);
        // The UID text is the two fields joined: 11223344 followed by 5566778899AABBCCDDEE.
        QCOMPARE(r20s.uid().text(), std::string("112233445566778899AABBCCDDEE"));
        QVERIFY(r20s.form().encodeOptions() == projectOptions);
    }

    void historyKeepsTheLastTwentyOpens()
    {
        Window window;
        ui::SelectionPane pane(*window.fixture.host);
        pane.resize(400, 200);
        // 21 files, each holding its own number as its only byte. The last answer is repeated,
        // giving 22 opens.
        for (int i = 1; i <= 21; ++i) {
            const std::string name = "file" + std::to_string(i) + ".bin";
            writeFile(window.fixture.folder / name, {static_cast<std::uint8_t>(i)});
            window.answers.push_back(window.path(name.c_str()));
        }
        window.answers.push_back(window.answers.back()); // the last file once more
        for (int i = 0; i < 22; ++i)
            pane.openImageFile(ui::SelectionPane::kProgramFiles);

        data::FileHistory stored;
        QVERIFY(data::loadHistory(window.fixture.host->historyFile().string(), stored).ok);
        // Only 20 entries are kept. file1 and file2, the two oldest, are dropped; the stored order
        // is oldest first.
        QCOMPARE(stored.count(), 20);
        QCOMPARE(QString::fromStdString(stored.entry(0).name), QStringLiteral("file3.bin"));
        QCOMPARE(QString::fromStdString(stored.entry(18).name), QStringLiteral("file21.bin"));
        // The repeated open adds a second entry instead of merging with the first.
        QCOMPARE(QString::fromStdString(stored.entry(19).name), QStringLiteral("file21.bin"));

        QListWidget* list = pane.historyList();
        QCOMPARE(list->count(), 20);
        // The list shows the newest first, with row 0 current.
        QCOMPARE(list->item(0)->text(), QStringLiteral("file21.bin"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("file21.bin"));
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(window.images().pee().bytes()[0], 21);
        QCOMPARE(pane.programPath()->text(), window.path("file21.bin"));
        // The chooser filter uses the '|'-separated form that ends in "||".
        QCOMPARE(window.requests.at(0).filter,
                 QStringLiteral("Hex Files (*.hex)|*.hex|Bin Files(*.bin)|*.bin||"));
        QVERIFY(window.logged(window.path("file21.bin").toStdString(), true));

        // Picking an older row loads it; the list starts hidden and toggles.
        list->setCurrentRow(19);
        QCOMPARE(window.images().pee().bytes()[0], 3);
        QVERIFY(list->isHidden());
        QSignalSpy toggled(&pane, &ui::SelectionPane::historyToggled);
        // The button with object name id1039 toggles the hidden list. It emits historyToggled
        // once, with true as the list appears.
        QTest::mouseClick(pane.findChild<QPushButton*>(QStringLiteral("id1039")), Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QVERIFY(!list->isHidden());
    }

    // A damaged project is not opened: a box and a red line name the field, and the buffer, the
    // project path and the model stay as they were.
    void damagedProjectIsRefusedAndTheBufferKept()
    {
        Window window;
        ui::ProjectPane project(*window.fixture.host);
        fillPattern(window);
        window.answers = {window.path("good.prj")};
        QVERIFY(project.saveProjectAs());
        auto bytes = readFile(window.fixture.folder / "good.prj");
        // Image data starts at offset 16 in the project file, so this flips one bit of image byte
        // 5 and breaks the stored checksum.
        bytes[16 + 5] ^= 0x01; // a program image byte
        writeFile(window.fixture.folder / "bad.prj", bytes);

        // The buffer and view are changed to 0x99, so keeping them unchanged is visible after the
        // refused open.
        window.images().pee().bytes()[0] = 0x99;
        window.memory->reloadView(engine::HexView::Pee);
        const int boxesBefore = static_cast<int>(window.fixture.boxes.size());
        window.log.clear();
        project.openProjectFile(window.path("bad.prj"));
        QCOMPARE(static_cast<int>(window.fixture.boxes.size()), boxesBefore + 1);
        const std::string field = window.text("prj_bad_checksum");
        // The part of the checksum text before its first placeholder is what both the box and the
        // red log line must contain.
        const std::string named = field.substr(0, field.find('%'));
        QVERIFY(window.fixture.boxes.back().request.text.find(named) != std::string::npos);
        QVERIFY(window.logged(named, false));
        QVERIFY(!window.logged(window.body("prj_open_ok"), true));
        QCOMPARE(window.images().pee().bytes()[0], 0x99);
        QCOMPARE(window.memory->peeView()->bytes()[0], 0x99);
        QCOMPARE(window.images().modelIndex(), kKr80m21k);
        QCOMPARE(project.projectPath()->text(), window.path("good.prj"));
    }

    void projectSaveAsSaveAndOpen()
    {
        Window window;
        ui::ProjectPane project(*window.fixture.host);
        ui::SelectionPane selection(*window.fixture.host);
        // Linking the panes makes opening one kind of file empty the other pane's path, as checked
        // below.
        ui::linkFilePanes(project, selection);
        fillPattern(window);
        window.fixture.engine->recomputeChecksum();
        const quint16 word = window.images().checksumWord();
        // The checksum field shows the word as four lower-case, zero-padded hex digits.
        QCOMPARE(project.checksumField()->text(),
                 QStringLiteral("%1").arg(word, 4, 16, QLatin1Char('0')));

        // Save without a path: refused.
        project.saveProject();
        // A save with no project path yet is refused with a box.
        QCOMPARE(window.fixture.boxes.at(0).request.text, window.text("prj_save_error"));

        // The answer has no suffix; the project path becomes first.prj.
        window.answers = {window.path("first")};
        QTest::mouseClick(project.findChild<QPushButton*>(QStringLiteral("id1041")),
                          Qt::LeftButton);
        const ui::FileRequest& request = window.requests.at(0);
        // The initial name is the model name, the checksum word in at least two lower-case hex
        // digits, and an underscore.
        QCOMPARE(request.initialName,
                 QStringLiteral("KR80M21K_%1_").arg(word, 2, 16, QLatin1Char('0')));
        QCOMPARE(project.projectPath()->text(), window.path("first.prj"));
        const auto bytes = readFile(window.fixture.folder / "first.prj");
        // 4272 bytes for the 4096-byte image; bytes[16] is the pattern's first byte, 3.
        QCOMPARE(bytes.size(), std::size_t{4272});
        QCOMPARE(bytes[16], 3);

        // An edit in the view: the save recomputes the word, so the project stays consistent.
        ui::CHexEdit& view = window.editablePeeView();
        // "12" typed at caret 0 makes byte 0 0x12 in the view. The save takes the view's bytes and
        // computes the checksum word from them.
        QTest::keyClicks(&view, "12");
        QVERIFY(project.saveProject());
        const auto saved = readFile(window.fixture.folder / "first.prj");
        QCOMPARE(saved[16], 0x12);
        // The word is stored big-endian in bytes 3 and 4.
        const int storedWord = saved[3] << 8 | saved[4];
        QVERIFY(storedWord != word);

        // A stale program path and a zeroed image byte show the open replacing both.
        selection.programPath()->setText(QStringLiteral("stale"));
        window.images().pee().bytes()[0] = 0;
        window.log.clear();
        project.openProjectFile(window.path("first.prj"));
        QCOMPARE(window.images().pee().bytes()[0], 0x12);
        QCOMPARE(view.bytes()[0], 0x12);
        // Opening a project empties the linked selection pane's program path.
        QVERIFY(selection.programPath()->text().isEmpty());
        QVERIFY(!window.logged(window.body("prj_io_checksum_fail"), false));
        // After the open, the word in memory equals the one stored in the file, so the file's
        // checksum was accepted.
        QCOMPARE(static_cast<int>(window.images().checksumWord()), storedWord);
        QVERIFY(window.logged(window.body("prj_open_ok"), true));
        QVERIFY(window.images().checksumWord() != word);
        QCOMPARE(project.checksumField()->text(),
                 QStringLiteral("%1").arg(window.images().checksumWord(), 4, 16, QLatin1Char('0')));

        // Loading an image file empties the project path.
        writeFile(window.fixture.folder / "a.dee", {0x42});
        window.answers = {window.path("a.dee")};
        selection.openImageFile(ui::SelectionPane::kDeeFiles);
        QVERIFY(project.projectPath()->text().isEmpty());
        QCOMPARE(selection.deePath()->text(), window.path("a.dee"));

        // Each kind of file has its dialog open in the folder last used for it.
        const QString folder = QFileInfo(window.path("first.prj")).absolutePath();
        // The first request of all had no folder, and neither did the first DEE open.
        QVERIFY(window.requests.front().directory.isEmpty());
        QVERIFY(window.requests.back().directory.isEmpty()); // the first DEE file
        // No answers are left, so the chooser returns empty and the open is cancelled; the request
        // still carries the folder of the saved project.
        project.openProject();                               // cancelled
        QCOMPARE(window.requests.back().directory, folder);
        selection.openImageFile(ui::SelectionPane::kProgramFiles);
        // Each kind keeps its own folder: no program file was ever chosen, so its request has
        // none.
        QVERIFY(window.requests.back().directory.isEmpty()); // no program file chosen yet
        selection.openImageFile(ui::SelectionPane::kDeeFiles);
        QCOMPARE(window.requests.back().directory, folder);

        // The folders are kept in the user's settings: the next run over the same settings
        // opens each kind in the folder the first used, and a kind never chosen in none.
        UiFixture next("count=1", window.fixture.settings.locations());
        ui::SelectionPane nextSelection(*next.host);
        nextSelection.openImageFile(ui::SelectionPane::kDeeFiles);
        QCOMPARE(window.requests.back().directory, folder);
        nextSelection.openImageFile(ui::SelectionPane::kProgramFiles);
        QVERIFY(window.requests.back().directory.isEmpty());
        ui::ProjectPane nextProject(*next.host);
        nextProject.openProject();
        QCOMPARE(window.requests.back().directory, folder);
    }
};

QTEST_MAIN(PanesTest)
#include "panes_test.moc"
