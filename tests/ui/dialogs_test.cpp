// The window's own dialogs and panes: connection dialog, login dialog, log pane, splitter bar,
// display scale and the offline-download help.
#include "app/engine/engine.h"
#include "app/engine/login.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window/connection_dialog.h"
#include "app/ui/window/display_scale.h"
#include "app/ui/window/log_pane.h"
#include "app/ui/window/login_dialog.h"
#include "app/ui/window/offline_help_dialog.h"
#include "app/ui/window/splitter.h"
#include "app/ui/window_host.h"
#include "hid/hid_device.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

using kfp::ui::testing::UiFixture;

// Each slot builds its own fixture or widgets, so no slot depends on state left by another.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void connectionDialogListsAndOpensTheChosenProgrammer()
    {
        UiFixture f("count=3");
        kfp::ui::CFrmConn dialog(*f.host);
        QVERIFY(dialog.prepare());
        QComboBox* list = dialog.findChild<QComboBox*>(QStringLiteral("id1013"));
        QVERIFY(list != nullptr);
        // The count option of "3" must give exactly three entries, with the first one preselected.
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentIndex(), 0);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(list->itemData(i).toString(), QStringLiteral("USB:%1\r\n").arg(i));
        list->setCurrentIndex(1);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(f.engine->connected());
        // The accepted choice decides which programmer the engine opens: entry 1 here.
        QCOMPARE(f.engine->deviceIndex(), 1);
        // Opening a programmer this way shows no message box.
        QVERIFY(f.boxes.empty());
    }

    void connectionDialogWithoutProgrammersSaysWhyAndCancelDisconnects()
    {
        UiFixture empty("count=1", true);
        kfp::ui::CFrmConn none(*empty.host);
        // With no programmer to list, prepare() fails and shows exactly one box.
        QVERIFY(!none.prepare());
        QCOMPARE(empty.boxes.size(), std::size_t{1});
        // The box shows the log line without its time stamp.
        QVERIFY(!QString::fromStdString(empty.boxes[0].request.text).startsWith(QLatin1Char('[')));

        UiFixture f("count=2");
        f.connect();
        kfp::ui::CFrmConn dialog(*f.host);
        QVERIFY(dialog.prepare());
        // Cancelling the dialog drops the connection made just before.
        dialog.reject();
        QVERIFY(!f.engine->connected());
        f.engine->command(kfp::engine::Command::ReadPee);
        // After the cancel, a device command is refused with the not-connected message.
        QCOMPARE(f.boxes.back().request.text, f.localization->text("msg_no_conn"));
    }

    void loginDialogChecksTrimmedPassword()
    {
        UiFixture f;
        const auto secrets = kfp::engine::loadLoginSecrets(f.settings);
        // The login secrets must load from the fixture's settings before any password can be
        // checked.
        QVERIFY(secrets.has_value());
        // The level-1 password whose hash the shipped file holds.
        const std::string password = "wklxco2988";
        kfp::engine::AdvancedLogin login(f.settings);
        QSignalSpy advanced(f.host.get(), &kfp::ui::WindowHost::advancedModeUpdated);

        kfp::ui::CFrmLogin dialog(*f.host, login);
        QLineEdit* field = dialog.findChild<QLineEdit*>(QStringLiteral("id1012"));
        QVERIFY(field != nullptr);
        dialog.accept();
        // An empty field gets its own message, distinct from a wrong password.
        QCOMPARE(f.boxes.back().request.text, f.localization->text("login_pwd_empty"));
        field->setText(QStringLiteral("wrong"));
        dialog.accept();
        QCOMPARE(f.boxes.back().request.text, f.localization->text("login_pwd_error"));
        QCOMPARE(dialog.result(), 0);
        // Failed attempts leave the dialog open and send no advanced-mode signal.
        QVERIFY(advanced.isEmpty());

        // Spaces around the password are trimmed before the check, so the padded text is accepted.
        field->setText(QStringLiteral("  ") + QString::fromStdString(password) +
                       QStringLiteral(" "));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(login.level(), 1);
        // A successful login emits the signal once, carrying true.
        QCOMPARE(advanced.size(), 1);
        QCOMPARE(advanced[0][0].toBool(), true);
    }

    void logPaneColoursLines()
    {
        // Each line in its own colour: dark grey for success, red for failure, in any order.
        kfp::ui::CPaneRightBottom pane;
        pane.append(QStringLiteral("first done\r\n"), true);
        pane.append(QStringLiteral("second failed\r\n"), false);
        pane.append(QStringLiteral("third done\r\n"), true);
        // Looks up the first occurrence of the text. A missing line gives an invalid colour, which
        // matches neither expected colour, so the comparison fails.
        const auto colourOf = [&](const QString& text) {
            const QTextCursor found = pane.view()->document()->find(text);
            return found.isNull() ? QColor() : found.charFormat().foreground().color();
        };
        const QColor grey(0x46, 0x46, 0x46);
        const QColor red(0xFF, 0x00, 0x00);
        QCOMPARE(colourOf(QStringLiteral("first done")), grey);
        QCOMPARE(colourOf(QStringLiteral("second failed")), red);
        QCOMPARE(colourOf(QStringLiteral("third done")), grey);
    }

    // The scale steps at 120 dpi. 119 stays at 1.0 while 120 gives 1.25, so values below a step
    // round down to the lower scale.
    void displayScaleFollowsDensity_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<double>("scale");
        QTest::newRow("72") << 72 << 1.0;
        QTest::newRow("96") << 96 << 1.0;
        QTest::newRow("119") << 119 << 1.0;
        QTest::newRow("120") << 120 << 1.25;
        QTest::newRow("144") << 144 << 1.5;
        QTest::newRow("192") << 192 << 2.0;
    }
    void displayScaleFollowsDensity()
    {
        QFETCH(int, dpi);
        QFETCH(double, scale);
        QCOMPARE(kfp::ui::displayScale(dpi, dpi), scale);
    }

    void splitterMovesOnlyInsideItsRange()
    {
        QWidget parent;
        parent.resize(1600, 600);
        kfp::ui::CMySplitter bar(Qt::Vertical, &parent);
        bar.setGeometry(664, 135, 5, 400);
        bar.setRange(658, 1500);
        // The bar starts at x 664, inside its range of 658 to 1500.
        parent.show();
        QSignalSpy moved(&bar, &kfp::ui::CMySplitter::moved);

        // Positions are given in the parent's coordinates and converted to the bar's own. The move
        // event is built by hand so it carries the held left button.
        auto drag = [&](int toX) {
            QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(2, 10));
            QMouseEvent move(QEvent::MouseMove, QPointF(toX - bar.x(), 10),
                             bar.mapToGlobal(QPointF(toX - bar.x(), 10)), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(&bar, &move);
            QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(toX - bar.x(), 10));
        };
        // A drag to 900, inside the range, emits moved once with 900 and moves the bar there.
        drag(900);
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved[0][0].toInt(), 900);
        QCOMPARE(bar.x(), 900);
        drag(600);  // below the range: the bar stays
        // 1500 is refused like 600, so the range excludes its upper end. The bar stays at 900 and
        // the signal count stays at one.
        drag(1500); // the upper bound itself is outside
        QCOMPARE(moved.size(), 1);
        QCOMPARE(bar.x(), 900);
    }

    void offlineHelpShowsItsStepsAndTouchesNothing()
    {
        UiFixture f;
        // Built without a host. Its title is checked in Chinese.
        kfp::ui::CR20SHelpDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("KR80R20S脱机程序下载流程"));
        QVERIFY(dialog.findChild<QWidget*>(QStringLiteral("id1340")) != nullptr);
        QVERIFY(dialog.findChild<QWidget*>(QStringLiteral("id1341")) != nullptr);
        QPushButton* ok = dialog.findChild<QPushButton*>(QStringLiteral("id1"));
        QVERIFY(ok != nullptr);
        dialog.show();
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Accepting the help dialog opens no connection.
        QVERIFY(!f.engine->connected());
    }
};

// The moc include is needed because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
