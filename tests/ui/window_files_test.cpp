// The window as desktop users handle it: the layout fits the screen at 96 dpi and at 1.5 and 2
// times the scale in both languages (the configuration pane's buttons in sight, five log lines,
// whole hex rows); files dropped onto the window; the recent files and projects of the File
// menu; the log's line limit and its copy, save, clear and failure filter.
#include "app/chips/catalogue.h"
#include "app/data/history_store.h"
#include "app/engine/engine.h"
#include "app/shell/log_model.h"
#include "app/ui/config/config_pane.h"
#include "app/ui/config/left_pane.h"
#include "app/ui/hex/file_chooser.h"
#include "app/ui/hex/hex_edit.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/project_pane.h"
#include "app/ui/hex/selection_pane.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window/file_drop.h"
#include "app/ui/window/log_commands.h"
#include "app/ui/window/log_pane.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/recent_files.h"
#include "app/ui/window_host.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <filesystem>
#include <fstream>

using kfp::ui::CDlgMain;
using kfp::ui::testing::UiFixture;
namespace fs = std::filesystem;

namespace {

// Builds the main window on the fixture's host with the options below, runs initialise() and shows
// the window; initialise's result is kept in `ok` so that a test can check it instead of failing
// inside the constructor.
struct Window {
    explicit Window(UiFixture& f) : window(*f.host, options())
    {
        ok = window.initialise();
        window.show();
    }
    // A virtual programmer with no software update check.
    static CDlgMain::Options options()
    {
        CDlgMain::Options o;
        o.programmerLabel = QStringLiteral("VIRTUAL PROGRAMMER");
        o.virtualProgrammer = true;
        o.checkSoftwareUpdate = false;
        return o;
    }
    CDlgMain window;
    bool ok = false;
};

// Whether `widget` is shown whole: inside each of its ancestors up to `top`, so no scroll area
// or pane between them cuts it off.
QString cutOff(QWidget* widget, QWidget* top)
{
    // A hidden widget is reported by its object name, with no geometry.
    if (!widget->isVisible())
        return QStringLiteral("%1 hidden").arg(widget->objectName());
    // The rect starts in the widget's own coordinates, and each step adds w->pos() to move it into
    // the parent's coordinates before the parent's rect is checked. For example, an 80x24 button
    // at (10,500) in a pane that is 300x480 is not contained, so it is reported. `top` must be one
    // of the widget's ancestors for the walk to end there.
    QRect rect = widget->rect();
    for (QWidget* w = widget; w != top; w = w->parentWidget()) {
        rect.translate(w->pos());
        QWidget* parent = w->parentWidget();
        if (!parent->rect().contains(rect))
            return QStringLiteral("%1 at (%2,%3 %4x%5) outside %6 (%7x%8)")
                .arg(widget->objectName())
                .arg(rect.x())
                .arg(rect.y())
                .arg(rect.width())
                .arg(rect.height())
                .arg(parent->objectName())
                .arg(parent->width())
                .arg(parent->height());
    }
    // Empty means the widget is shown whole.
    return {};
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    // The temporary stream is flushed and closed at the end of the statement; binary mode keeps
    // the \r\n of the hex records as they are.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file into a string; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Four bytes 01 02 03 04 at address 0.
const std::string kHex = ":0400000001020304F2\r\n:00000001FF\r\n";

// Sends a drag-enter and then a drop, both at the window's centre, as a real drag would. A failed
// QVERIFY here returns only from this helper, not from the calling test.
void dropOnto(QWidget& window, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at(window.width() / 2, window.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QVERIFY(drop.isAccepted());
    // The open follows the drop's return.
    QApplication::processEvents();
}

QUrl fileUrl(const fs::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

} // namespace

class WindowFilesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function and resets the file chooser, so a lambda that captures one
    // test's locals is never called by a later test.
    void cleanup() { kfp::ui::setFileChooser({}); }

    // The screen's size divided by the scale is the room the window gets at that scale.
    void layoutFitsTheScreen_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("screen");
        // Two languages times five sizes gives ten rows, named e.g. "english 1.5 on 1920x1080".
        for (const char* language : {"chinese", "english"}) {
            const auto row = [language](const char* what, double scale, QSize screen) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(
                    QString::fromLatin1(language), QString::fromLatin1(what))))
                    << QString::fromLatin1(language) << scale << screen;
            };
            row("96 dpi 1600x1000", 1.0, QSize(1600, 1000));
            row("96 dpi 1920x1080", 1.0, QSize(1920, 1080));
            row("1.5 on 1600x1000", 1.5, QSize(1600, 1000));
            row("1.5 on 1920x1080", 1.5, QSize(1920, 1080));
            row("2.0 on 2560x1440", 2.0, QSize(2560, 1440));
        }
    }
    void layoutFitsTheScreen()
    {
        QFETCH(QString, language);
        QFETCH(double, scale);
        QFETCH(QSize, screen);
        UiFixture f;
        Window w(f);
        QVERIFY(w.ok);
        // The start selects the stored model half a second after the window shows, and entering
        // ICP after the connection selects the model the chip in the socket identifies as. Both
        // happen on their own once the window is up; on a busy machine they could land between
        // two of the selections below, so the window is let settle first.
        QTRY_VERIFY_WITH_TIMEOUT(!w.window.startupTimer().isActive() && f.engine->icpActive() &&
                                     !f.engine->busy(),
                                 20000);
        QApplication::processEvents();
        w.window.runCommand(language == QStringLiteral("english") ? kfp::ui::command::kEnglish
                                                                : kfp::ui::command::kChinese);
        // A window as large as the screen allows (the default size is larger than these rooms).
        w.window.resize(qRound(screen.width() / scale), qRound(screen.height() / scale));
        // Each of the three models has its own configuration pane, and each pane is checked.
        for (const int model : {kfp::chips::kModelKr80m21k, kfp::chips::kModelKr80b10s,
                                kfp::chips::kModelKr80r20s}) {
            QVERIFY(w.window.leftPane()->selectModel(model));
            kfp::ui::ConfigPane* pane = w.window.leftPane()->configPane(model);
            // The pane shows, and its layout settles, through posted events: on a busy machine
            // one round of the event loop is not always enough.
            QTRY_VERIFY(pane->isVisible());
            QApplication::processEvents();
            // The three push buttons must be inside every ancestor up to the window and must not
            // sit in any scroll area.
            for (const char* name : {"id2040", "id2041", "id1038"}) {
                auto* button = pane->findChild<QPushButton*>(QString::fromLatin1(name));
                QVERIFY(button != nullptr);
                const QString cut = cutOff(button, &w.window);
                QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("model %1: ").arg(model) + cut));
                // Not inside a scroll area: nothing hides it until scrolled.
                for (QWidget* p = button->parentWidget(); p != nullptr; p = p->parentWidget())
                    QVERIFY2(qobject_cast<QScrollArea*>(p) == nullptr, name);
            }
            // The options scroll in their own area, which shows some of them.
            auto* options = pane->findChild<QScrollArea*>(QStringLiteral("optionsScroll"));
            // The options' viewport must show at least three lines of text.
            QVERIFY(options->viewport()->height() >= 3 * options->fontMetrics().height());
        }
        QTextEdit* log = w.window.logPane()->view();
        // Room for five log lines, measured by line spacing.
        QVERIFY2(log->viewport()->height() >= 5 * log->fontMetrics().lineSpacing(),
                 qPrintable(QStringLiteral("log %1 px").arg(log->viewport()->height())));
        // The log view itself must not be cut off by the panes around it.
        QVERIFY(cutOff(log, &w.window).isEmpty());
        for (kfp::ui::CHexEdit* view :
             {w.window.memoryPane()->peeView(), w.window.memoryPane()->deeView()}) {
            // A horizontal scroll bar maximum of 0 means each hex row fits its view in full, for
            // both memory views.
            QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
        }
        kfp::ui::CHexEdit* pee = w.window.memoryPane()->peeView();
        QVERIFY2(cutOff(pee, &w.window).isEmpty(), qPrintable(cutOff(pee, &w.window)));
        // At least four hex lines are shown at once.
        QVERIFY(pee->linesPerPage() >= 4);
    }

    void droppedFilesOpenByTheirKind()
    {
        UiFixture f;
        Window w(f);
        QApplication::processEvents();
        writeFile(f.folder / "dropped.hex", kHex);
        // A raw file of three bytes with no record format, read by its .dee suffix.
        writeFile(f.folder / "dropped.dee", std::string("\x11\x22\x33", 3));
        dropOnto(w.window, {fileUrl(f.folder / "dropped.hex")});
        // The hex file sets bytes 0-3 to 01 02 03 04; byte 4 is outside the file and still reads
        // 0xFF, the value of bytes that were not loaded.
        const auto& pee = f.engine->images().pee().bytes();
        QCOMPARE(std::vector<std::uint8_t>(pee.begin(), pee.begin() + 5),
                 (std::vector<std::uint8_t>{1, 2, 3, 4, 0xFF}));
        // The hex view shows the bytes that were dropped, not only the engine's buffer.
        QCOMPARE(w.window.memoryPane()->peeView()->bytes()[3], std::uint8_t{4});
        dropOnto(w.window, {fileUrl(f.folder / "dropped.dee")});
        const auto& dee = f.engine->images().dee().bytes();
        // The three raw bytes land at the start of the second buffer, and the fourth byte stays
        // 0xFF.
        QCOMPARE(std::vector<std::uint8_t>(dee.begin(), dee.begin() + 4),
                 (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0xFF}));
        // As an open through the menu: into the history and data.xml, with its log line.
        QCOMPARE(w.window.recentFiles()->recentFiles(),
                 (QStringList{QString::fromStdString((f.folder / "dropped.dee").string()),
                              QString::fromStdString((f.folder / "dropped.hex").string())}));
        // The history file on disk names the file that was dropped.
        QVERIFY(readFile(f.host->historyFile()).find("dropped.dee") != std::string::npos);
        QVERIFY(w.window.logPane()->plainText().contains(QStringLiteral("dropped.hex")));
        // Neither drop raised a message box.
        QVERIFY(f.boxes.empty());
    }

    void droppedProjectOpensAndBecomesRecent()
    {
        UiFixture f;
        Window w(f);
        // Saving the project waits for ICP to be active, for up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        const fs::path project = f.folder / "saved.prj";
        // The chooser answers the save dialog with the project path, so no dialog is shown.
        kfp::ui::setFileChooser(
            [&](const kfp::ui::FileRequest&) { return QString::fromStdString(project.string()); });
        QVERIFY(w.window.projectPane()->saveProjectAs());
        QCOMPARE(w.window.recentFiles()->recentProjects(),
                 QStringList{QString::fromStdString(project.string())});
        // The path field is cleared and byte 0 is changed, so only the drop can bring back the
        // saved path and the saved byte 0xFF.
        w.window.projectPane()->projectPath()->clear();
        f.engine->images().pee().bytes()[0] = 0x5A;
        dropOnto(w.window, {fileUrl(project)});
        QCOMPARE(w.window.projectPane()->projectPath()->text(),
                 QString::fromStdString(project.string()));
        QCOMPARE(f.engine->images().pee().bytes()[0], std::uint8_t{0xFF});
        // Kept in data.xml: a fresh list reads it back.
        kfp::data::FileHistory projects;
        // A fresh list read from the history file shows the project was written there, not only
        // kept in memory.
        kfp::data::loadProjectHistory(f.host->historyFile().string(), projects);
        QCOMPARE(projects.count(), 1);
        QCOMPARE(projects.row(0)->path, project.string());
    }

    void droppedFilesThatCannotOpenAreRefused_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("says");
        // Each row gives the files to drop and text that the single message box must contain.
        QTest::newRow("two files") << QStringList{"a.hex", "b.dee"} << "one file";
        QTest::newRow("unknown kind") << QStringList{"notes.txt"} << "notes.txt";
        QTest::newRow("capital suffix") << QStringList{"A.HEX"} << "A.HEX";
        QTest::newRow("folder") << QStringList{"folder.hex"} << "folder.hex";
    }
    void droppedFilesThatCannotOpenAreRefused()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, says);
        UiFixture f;
        f.host->switchLanguage("english");
        Window w(f);
        QApplication::processEvents();
        // folder.hex is a directory, created for every row; the loop below skips writing it so it
        // stays a directory.
        fs::create_directory(f.folder / "folder.hex");
        QList<QUrl> urls;
        for (const QString& name : names) {
            if (name != QStringLiteral("folder.hex"))
                writeFile(f.folder / name.toStdString(), kHex);
            urls << fileUrl(f.folder / name.toStdString());
        }
        // The history count before the drop, to show that a refused drop adds nothing.
        const int historyBefore = f.host->history().count();
        f.boxes.clear();
        dropOnto(w.window, urls);
        // Exactly one box, even for two files.
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QVERIFY2(QString::fromStdString(f.boxes[0].request.text).contains(says),
                 f.boxes[0].request.text.c_str());
        QCOMPARE(f.host->history().count(), historyBefore);
        // Nothing was loaded: byte 0 still holds the unloaded value.
        QCOMPARE(f.engine->images().pee().bytes()[0], std::uint8_t{0xFF});
    }

    void dropAsksBeforeUnsavedEditsAreReplaced()
    {
        UiFixture f;
        Window w(f);
        QApplication::processEvents();
        writeFile(f.folder / "dropped.hex", kHex);
        f.engine->images().pee().bytes()[0] = 0x77;
        // Marks the buffer as edited and answers Cancel to the question, so the drop must ask once
        // and then leave the byte, 0x77, and the recent list untouched.
        f.host->setUnsavedEdits(true);
        f.unsavedAnswer = kfp::ui::WindowHost::UnsavedAnswer::Cancel;
        dropOnto(w.window, {fileUrl(f.folder / "dropped.hex")});
        QCOMPARE(f.unsavedAsked, 1);
        QCOMPARE(f.engine->images().pee().bytes()[0], std::uint8_t{0x77});
        QVERIFY(w.window.recentFiles()->recentFiles().isEmpty());
    }

    void recentMenusOpenTheirEntries()
    {
        UiFixture f;
        f.host->switchLanguage("english");
        Window w(f);
        QApplication::processEvents();
        kfp::ui::RecentFiles& recent = *w.window.recentFiles();
        QMenu* files = recent.filesMenu();
        // The English titles carry '&' mnemonics.
        QCOMPARE(files->title(), QStringLiteral("Recent &Files"));
        QCOMPARE(recent.projectsMenu()->title(), QStringLiteral("Recent &Projects"));
        // Emitting aboutToShow rebuilds the submenu; with an empty list it holds a single disabled
        // entry.
        emit files->aboutToShow();
        QCOMPARE(files->actions().size(), 1);
        QVERIFY(!files->actions()[0]->isEnabled()); // "(none)"
        // one.hex is opened twice, so the list ends with two entries and one.hex first.
        for (const char* name : {"one.hex", "two.hex", "one.hex"}) {
            writeFile(f.folder / name, kHex);
            QVERIFY(w.window.selectionPane()->openImagePath(
                QString::fromStdString((f.folder / name).string())));
        }
        // Newest first, each path once.
        emit files->aboutToShow();
        QCOMPARE(files->actions().size(), 2);
        // Entries are numbered with an '&' mnemonic, newest as 1.
        QCOMPARE(files->actions()[0]->text(), QStringLiteral("&1 one.hex"));
        QCOMPARE(files->actions()[1]->data().toString(),
                 QString::fromStdString((f.folder / "two.hex").string()));
        // Picking one opens it.
        writeFile(f.folder / "two.hex", ":0100000042BD\r\n:00000001FF\r\n");
        files->actions()[1]->trigger();
        QCOMPARE(f.engine->images().pee().bytes()[0], std::uint8_t{0x42});
        // The entry that was picked moves to the front of the list.
        QCOMPARE(recent.recentFiles().front(),
                 QString::fromStdString((f.folder / "two.hex").string()));
        // The language switch renames the submenus.
        w.window.runCommand(kfp::ui::command::kChinese);
        // The same menu object is retitled by the switch; it is not replaced.
        QCOMPARE(files->title(), QString::fromUtf8("最近的文件(&F)"));
    }

    void missingRecentEntrySaysSoAndLeavesTheList()
    {
        UiFixture f;
        Window w(f);
        QApplication::processEvents();
        kfp::ui::RecentFiles& recent = *w.window.recentFiles();
        const fs::path kept = f.folder / "kept.hex";
        const fs::path gone = f.folder / "gone.hex";
        writeFile(kept, kHex);
        // gone.hex holds 0x42 and kept.hex holds 01 02 03 04; kept is opened last, so the buffer
        // ends up holding its bytes.
        writeFile(gone, ":0100000042BD\r\n:00000001FF\r\n");
        QVERIFY(w.window.selectionPane()->openImagePath(QString::fromStdString(gone.string())));
        QVERIFY(w.window.selectionPane()->openImagePath(QString::fromStdString(kept.string())));
        // A project is noted in the list without any file behind it.
        recent.noteProject(QString::fromStdString((f.folder / "gone.prj").string()));
        fs::remove(gone);
        f.boxes.clear();
        // Opening the deleted file gives one box naming its path and drops it from the recent
        // list, the history file and the selection pane's list.
        recent.openRecentFile(QString::fromStdString(gone.string()));
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QVERIFY(f.boxes[0].request.text.find(gone.string()) != std::string::npos);
        QCOMPARE(recent.recentFiles(), QStringList{QString::fromStdString(kept.string())});
        QVERIFY(readFile(f.host->historyFile()).find("gone.hex") == std::string::npos);
        QCOMPARE(w.window.selectionPane()->historyList()->count(), 1);
        // The buffer still holds the file loaded last.
        QCOMPARE(f.engine->images().pee().bytes()[0], std::uint8_t{1});
        // A project that is gone leaves its list too.
        recent.openRecentProject(QString::fromStdString((f.folder / "gone.prj").string()));
        // A second box, this one for the missing project.
        QCOMPARE(f.boxes.size(), std::size_t{2});
        QVERIFY(recent.recentProjects().isEmpty());
        kfp::data::FileHistory projects;
        kfp::data::loadProjectHistory(f.host->historyFile().string(), projects);
        QCOMPARE(projects.count(), 0);
    }

    void logKeepsTheNewestTenThousandLines()
    {
        // A log pane on its own, with no window or fixture.
        kfp::ui::CPaneRightBottom log;
        QString batch;
        int line = 0;
        // 101 texts of 100 lines each make 10,100 lines; the second argument alternates true and
        // false from one text to the next.
        for (int text = 0; text < 101; ++text) {
            batch.clear();
            for (int i = 0; i < 100; ++i)
                batch += QStringLiteral("line %1\r\n").arg(line++);
            log.append(batch, text % 2 == 0);
        }
        // 10,100 lines came; the oldest hundred (one whole text) went.
        const QStringList shown = log.plainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(shown.size(), 10000);
        QCOMPARE(shown.front(), QStringLiteral("line 100"));
        QCOMPARE(shown.back(), QStringLiteral("line 10099"));
        // With no filter set, the full text and the shown text are the same.
        QCOMPARE(log.fullText(), log.plainText() + QString());
    }

    void logCopiesSavesClearsAndFiltersFailures()
    {
        UiFixture f;
        kfp::ui::CPaneRightBottom log;
        log.append(QStringLiteral("[t] read ok\r\n"), true);
        log.append(QStringLiteral("[t] verify failed\r\n"), false);
        log.append(QStringLiteral("[t] written\r\n"), true);
        // With the filter on, only the lines appended with false remain shown, and the \r\n
        // endings are shown as \n.
        log.failuresOnlyAction()->trigger();
        QVERIFY(log.failuresOnly());
        QCOMPARE(log.plainText(), QStringLiteral("[t] verify failed\n"));
        // New lines follow the filter; the hidden ones are kept.
        log.append(QStringLiteral("[t] erased\r\n"), true);
        log.append(QStringLiteral("[t] no answer\r\n"), false);
        QCOMPARE(log.plainText(), QStringLiteral("[t] verify failed\n[t] no answer\n"));
        log.copyAction()->trigger();
        // Copy puts the shown text, not the full text, on the clipboard.
        QCOMPARE(QApplication::clipboard()->text(), log.plainText());

        // Saved as plain text, what is shown; a path that cannot be written leaves a file as it was.
        const QString path = QString::fromStdString((f.folder / "log.txt").string());
        QVERIFY(log.saveTo(path).ok);
        QCOMPARE(readFile(f.folder / "log.txt"), std::string("[t] verify failed\n[t] no answer\n"));
        // A folder that does not exist makes the save fail.
        QVERIFY(!log.saveTo(QString::fromStdString((f.folder / "none" / "log.txt").string())).ok);
        // Removes write permission from the folder; only when the save then fails is the file
        // checked to be unchanged.
        fs::permissions(f.folder, fs::perms::owner_write, fs::perm_options::remove);
        const bool readOnlyFolder = !log.saveTo(path).ok; // root ignores the permission
        // Permission is restored before the comparison, so a failing QCOMPARE cannot leave the
        // folder read-only.
        fs::permissions(f.folder, fs::perms::owner_write, fs::perm_options::add);
        if (readOnlyFolder)
            QCOMPARE(readFile(f.folder / "log.txt"),
                     std::string("[t] verify failed\n[t] no answer\n"));

        // Turning the filter off shows all five lines again, in the order they came.
        log.failuresOnlyAction()->trigger();
        QCOMPARE(log.plainText(), QStringLiteral("[t] read ok\n[t] verify failed\n[t] written\n"
                                                 "[t] erased\n[t] no answer\n"));
        // Colours survive the rebuild: the second line is red, the first grey.
        QTextCursor cursor(log.view()->document()->findBlockByNumber(1));
        // charFormat() gives the format of the character before the cursor, so the cursor moves
        // past the block's first character before the colour is read.
        cursor.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(0xFF, 0, 0));
        // Clearing empties both the shown text and the kept full text.
        log.clearAction()->trigger();
        QCOMPARE(log.plainText(), QString());
        QCOMPARE(log.fullText(), QString());
    }

    void logSaveCommandAsksForAPathAndSaysWhereTheLogWent()
    {
        UiFixture f;
        f.host->switchLanguage("english");
        Window w(f);
        QApplication::processEvents();
        kfp::ui::CPaneRightBottom& log = *w.window.logPane();
        // The action's text carries a mnemonic and an ellipsis; the chooser's title below is the
        // same text without the '&'.
        QCOMPARE(log.saveAction()->text(), QStringLiteral("&Save Log..."));
        log.append(QStringLiteral("[t] something failed\r\n"), false);
        const fs::path target = f.folder / "saved-log.txt";
        QString title;
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest& request) {
            title = request.title;
            return QString::fromStdString(target.string());
        });
        log.saveAction()->trigger();
        QCOMPARE(title, QStringLiteral("Save Log..."));
        QVERIFY(readFile(target).find("[t] something failed\n") != std::string::npos);
        // After a save, a line with the target path is appended to the log.
        QVERIFY(log.plainText().contains(QStringLiteral("Log saved to ") +
                                         QString::fromStdString(target.string())));
        // A path that cannot be written: an error box, no line.
        f.boxes.clear();
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) {
            return QString::fromStdString((f.folder / "none" / "log.txt").string());
        });
        // A folder that does not exist makes the save fail, which gives one error box and no "Log
        // saved to" line.
        log.saveAction()->trigger();
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QVERIFY(f.boxes[0].request.text.find("could not be saved") != std::string::npos);
    }
};

QTEST_MAIN(WindowFilesTest)
#include "window_files_test.moc"
