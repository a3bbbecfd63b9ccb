// The main window's desktop habits: the keyboard (Tab order, Ctrl+Tab, shortcuts, Alt letters),
// closing with unsaved edits, and the connection's state and a command's progress as shown.
#include "app/engine/engine.h"
#include "app/ui/config/config_pane.h"
#include "app/ui/hex/hex_edit.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/project_pane.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/status_fields.h"
#include "app/ui/window_host.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

using kfp::ui::CDlgMain;
using kfp::ui::WindowHost;
using kfp::ui::testing::UiFixture;
namespace command = kfp::ui::command;

namespace {

constexpr int kOperationButtons[] = {1009, 1013, 1017, 1010, 1011, 1012, 1015};

struct Window {
    explicit Window(UiFixture& f) : window(*f.host, options())
    {
        ok = window.initialise();
        window.show();
        QApplication::setActiveWindow(&window);
    }
    static CDlgMain::Options options()
    {
        CDlgMain::Options o;
        o.checkSoftwareUpdate = false;
        return o;
    }
    CDlgMain window;
    bool ok = false;
};

// Whether every programming command is enabled (true) or greyed (false); nullopt when mixed.
std::optional<bool> operationsState(const CDlgMain& window)
{
    std::optional<bool> state;
    const auto take = [&](bool enabled) {
        if (!state)
            state = enabled;
        return *state == enabled;
    };
    for (const int id : kOperationButtons)
        if (!take(window.button(id)->isEnabled()))
            return std::nullopt;
    for (QAction* action : window.popup(2)->actions())
        if (!action->isSeparator() && !take(action->isEnabled()))
            return std::nullopt;
    return state;
}

QString icpImage(const CDlgMain& window)
{
    return window.button(1016)->property("skinImage").toString();
}

} // namespace

class WindowHabitsTest : public QObject {
    Q_OBJECT

private slots:
    // Tab leaves the hex view after its ASCII column, Shift+Tab leaves it before its hex column,
    // Ctrl+Tab and Ctrl+Shift+Tab switch the memory tabs from inside it, and forward Tab from
    // the command buttons reaches the project pane's buttons.
    void tabOrderAndMemoryTabs()
    {
        UiFixture f;
        Window w(f);
        QVERIFY(w.ok);
        kfp::ui::CHexEdit* view = w.window.memoryPane()->peeView();
        view->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
        QTest::keyClick(view, Qt::Key_Tab); // hex column -> ASCII column
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != view);

        view->setFocus();
        QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier); // ASCII -> hex column
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
        QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(QApplication::focusWidget() != view);

        QTabBar* tabs = w.window.memoryPane()->tabs();
        view->setFocus();
        QCOMPARE(tabs->currentIndex(), 0);
        QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(tabs->currentIndex(), 0);

        // Forward from the first command button: the project pane's three buttons all come before the focus gets back to where it started.
        QWidget* first = w.window.button(1014);
        first->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), first);
        QStringList reached;
        for (int i = 0; i < 400 && (i == 0 || QApplication::focusWidget() != first); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (w.window.projectPane()->isAncestorOf(focus))
                reached << focus->objectName();
        }
        QCOMPARE(QApplication::focusWidget(), first);
        reached.removeDuplicates();
        reached.sort();
        QCOMPARE(reached.filter(QRegularExpression(QStringLiteral("^id10(14|40|41)$"))),
                 (QStringList{QStringLiteral("id1014"), QStringLiteral("id1040"),
                              QStringLiteral("id1041")}));
    }

    // The standard keys are on the menu entries (so the menus show them) and every menu and
    // command button carries an Alt letter, in both languages.
    void shortcutsAndAltLettersInBothLanguages()
    {
        UiFixture f;
        Window w(f);
        const struct {
            int command;
            QKeySequence keys;
        } expected[] = {
            {command::kOpen, QKeySequence(QStringLiteral("Ctrl+O"))},
            {command::kOpenProject, QKeySequence(QStringLiteral("Ctrl+Shift+O"))},
            {command::kSaveProject, QKeySequence(QStringLiteral("Ctrl+S"))},
            {command::kSaveProjectAs, QKeySequence(QStringLiteral("Ctrl+Shift+S"))},
            {command::kReadBoth, QKeySequence(QStringLiteral("F5"))},
            {command::kWriteBoth, QKeySequence(QStringLiteral("F6"))},
            {command::kHelp, QKeySequence(QStringLiteral("F1"))},
        };
        for (const auto& e : expected)
            QCOMPARE(w.window.action(e.command)->shortcut(), e.keys);
        for (const int language : {command::kEnglish, command::kChinese}) {
            w.window.runCommand(language);
            for (int popup = 0; popup < 5; ++popup) {
                QMenu* menu = w.window.popup(popup);
                QVERIFY2(menu->title().contains(QLatin1Char('&')), qPrintable(menu->title()));
                QSet<QChar> letters;
                for (QAction* action : menu->actions()) {
                    if (action->isSeparator())
                        continue;
                    const QString text = action->text();
                    const qsizetype amp = text.indexOf(QLatin1Char('&'));
                    QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(text));
                    // One letter per entry in a menu, or Alt+letter would be ambiguous.
                    QVERIFY2(!letters.contains(text[amp + 1].toUpper()), qPrintable(text));
                    letters.insert(text[amp + 1].toUpper());
                }
            }
            for (const int id : {1014, 1009, 1013, 1017, 1010, 1011, 1012, 1015, 1016})
                QVERIFY2(w.window.button(id)->text().contains(QLatin1Char('&')),
                         qPrintable(w.window.button(id)->text()));
            // The configuration pane's buttons have letters too, and no two captions the window
            // shows at once (menu titles and buttons of every pane) share one, or Alt+letter
            // would only move the focus between them.
            QHash<QKeySequence, QString> owners;
            const auto take = [&owners](const QString& text) {
                const QKeySequence letter = QKeySequence::mnemonic(text);
                QVERIFY2(!owners.contains(letter) || letter.isEmpty(),
                         qPrintable(text + QStringLiteral(" and ") + owners.value(letter)));
                owners.insert(letter, text);
            };
            for (QAction* title : w.window.findChild<QMenuBar*>()->actions())
                take(title->text());
            for (QAbstractButton* button : w.window.findChildren<QAbstractButton*>()) {
                if (button->isVisibleTo(&w.window) && !button->text().isEmpty())
                    take(button->text());
            }
            int paneButtons = 0;
            for (auto* pane : w.window.findChildren<kfp::ui::ConfigPane*>()) {
                if (!pane->isVisibleTo(&w.window))
                    continue;
                for (const char* id : {"id2040", "id2041", "id1038"}) {
                    auto* button = pane->findChild<QAbstractButton*>(QLatin1String(id));
                    QVERIFY2(button != nullptr, id);
                    QVERIFY2(!QKeySequence::mnemonic(button->text()).isEmpty(),
                             qPrintable(button->text()));
                    ++paneButtons;
                }
            }
            QCOMPARE(paneButtons, 3);
        }
    }

    // Closing with unsaved edits asks; Cancel keeps the window, Discard closes it; without
    // edits nothing is asked.
    void closingWithEditsAsks()
    {
        const struct {
            WindowHost::UnsavedAnswer answer;
            bool edited;
            bool closes;
            int asked;
        } cases[] = {
            {WindowHost::UnsavedAnswer::Cancel, true, false, 1},
            {WindowHost::UnsavedAnswer::Discard, true, true, 1},
            {WindowHost::UnsavedAnswer::Cancel, false, true, 0},
        };
        for (const auto& c : cases) {
            UiFixture f;
            f.unsavedAnswer = c.answer;
            Window w(f);
            f.host->setUnsavedEdits(c.edited);
            QCOMPARE(w.window.close(), c.closes);
            QCOMPARE(f.unsavedAsked, c.asked);
            QCOMPARE(w.window.isVisible(), !c.closes);
        }
    }

    // Save closes only once the save went through: a refused save keeps the window.
    void closingWithSaveThatFailsStaysOpen()
    {
        UiFixture f;
        f.unsavedAnswer = WindowHost::UnsavedAnswer::Save;
        Window w(f);
        int saves = 0;
        f.host->setBufferSaver([&] {
            ++saves;
            return false;
        });
        f.host->setUnsavedEdits(true);
        QVERIFY(!w.window.close());
        QCOMPARE(saves, 1);
        f.host->setBufferSaver([&] {
            ++saves;
            f.host->setUnsavedEdits(false);
            return true;
        });
        QVERIFY(w.window.close());
        QCOMPARE(saves, 2);
    }

    // After the connection dialog's Cancel every control shows the disconnect; the ICP button
    // then connects again rather than entering ICP on a programmer counted as gone. An unplug
    // shows the same.
    void cancelAndUnplugShowTheTrueState()
    {
        UiFixture f("count=1,chip=KR80B10S");
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        kfp::ui::StatusFields* fields = w.window.statusFields();
        QCOMPARE(operationsState(w.window), std::optional<bool>(true));
        QCOMPARE(icpImage(w.window), QStringLiteral("dlgmain.icp_on"));
        QCOMPARE(fields->programmer()->text(),
                 QString::fromStdString(f.host->language()->format("status_programmer", {0})));
        QVERIFY(fields->firmware()->text().contains(QLatin1Char('.')));
        QCOMPARE(fields->icp()->text(), f.host->text("status_icp_on"));
        QVERIFY(fields->chip()->text().contains(QStringLiteral("KR80B10S")));

        f.engine->cancelConnectionDialog(); // what the dialog's Cancel runs
        QVERIFY(!f.engine->connected());
        QVERIFY(!f.engine->icpActive());
        QCOMPARE(operationsState(w.window), std::optional<bool>(false));
        QCOMPARE(icpImage(w.window), QStringLiteral("dlgmain.icp_off"));
        QCOMPARE(fields->programmer()->text(), f.host->text("status_no_programmer"));
        QCOMPARE(fields->icp()->text(), f.host->text("status_icp_off"));
        QCOMPARE(fields->chip()->text(), f.host->text("status_no_chip"));
        QVERIFY(fields->firmware()->text().isEmpty());

        QTest::mouseClick(w.window.button(1016), Qt::LeftButton);
        QVERIFY(f.engine->connected());
        QVERIFY(f.engine->icpActive());
        QCOMPARE(operationsState(w.window), std::optional<bool>(true));
        QCOMPARE(fields->icp()->text(), f.host->text("status_icp_on"));

        f.engine->removal(); // what the removal timer runs after an unplug
        QCOMPARE(operationsState(w.window), std::optional<bool>(false));
        QCOMPARE(icpImage(w.window), QStringLiteral("dlgmain.icp_off"));
        QCOMPARE(fields->programmer()->text(), f.host->text("status_no_programmer"));
        QCOMPARE(fields->chip()->text(), f.host->text("status_no_chip"));
    }

    // Write Flash runs a write and a verify pass: the bar names each phase and its percentage
    // rises across both, never restarting.
    void progressRisesAcrossWriteAndVerify()
    {
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        QSignalSpy progress(f.host.get(), &WindowHost::commandProgressChanged);
        QStringList formats;
        connect(f.host.get(), &WindowHost::commandProgressChanged, this,
                [&] { formats << w.window.progressBar()->format(); });
        f.engine->command(kfp::engine::Command::WritePee);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 30000);
        QVERIFY(f.boxes.empty());
        QVERIFY(progress.size() > 4);
        int last = -1;
        QStringList phases;
        for (const auto& call : progress) {
            const int percent = call[1].toInt();
            QVERIFY2(percent >= last, qPrintable(QString::number(percent)));
            last = percent;
            if (phases.isEmpty() || phases.back() != call[0].toString())
                phases << call[0].toString();
        }
        QCOMPARE(last, 100);
        QCOMPARE(phases, (QStringList{f.host->text("phase_write_pee"),
                                      f.host->text("phase_verify_pee")}));
        // Halfway is where the write ends and the verify begins.
        for (const auto& call : progress)
            if (call[0].toString() == phases[1]) {
                QCOMPARE(call[1].toInt(), 50);
                break;
            }
        QVERIFY(formats.contains(f.host->text("phase_verify_pee") + QStringLiteral(" %p%")));
    }
};

QTEST_MAIN(WindowHabitsTest)
#include "window_habits_test.moc"
