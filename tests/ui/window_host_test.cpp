// The window's engine host: worker calls reach the window thread in order and wait for it, the
// connect and removal timers, and the connection sequence as the window sees it.
#include "app/engine/engine.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

using kfp::ui::WindowHost;
using kfp::ui::testing::UiFixture;

class WindowHostTest : public QObject {
    Q_OBJECT

private slots:
    // Twenty lines are logged from a plain std::thread while the slot records each text and the
    // thread it ran on. The lines are checked right after the join, with no further event
    // processing, so all twenty must already have been delivered by the time the worker finished
    // its loop.
    void workerCallsRunOnWindowThreadInOrder()
    {
        UiFixture f;
        QStringList lines;
        QList<Qt::HANDLE> threads;
        connect(f.host.get(), &WindowHost::logAppended, this, [&](const QString& text, bool) {
            lines << text;
            threads << QThread::currentThreadId();
        });
        // Atomic because the worker writes it and this thread polls it.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 0; i < 20; ++i)
                f.host->log("line " + std::to_string(i) + "\r\n", true);
            done = true;
        });
        // QTRY_VERIFY_WITH_TIMEOUT processes events while it waits, which lets the worker's calls
        // be served on this thread; the join comes only after done, so it cannot block while the
        // worker still needs this thread.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
        worker.join();
        QCOMPARE(lines.size(), 20);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(lines[i], QStringLiteral("line %1\r\n").arg(i));
            // Each delivery ran on the test's own thread, the window thread, and never on the
            // worker.
            QCOMPARE(threads[i], QThread::currentThreadId());
        }
    }

    // With boxAnswer set, the fixture answers every box with Cancel and records the request in
    // f.boxes. The worker's messageBox returns that answer across threads; -1 marks that it has
    // not returned yet.
    void workerBoxWaitsForTheAnswer()
    {
        UiFixture f;
        f.boxAnswer = kfp::engine::BoxAnswer::Cancel;
        std::atomic<int> answer{-1};
        std::thread worker([&] {
            kfp::engine::MessageBoxRequest request;
            request.text = "question";
            request.buttons = kfp::engine::BoxButtons::OkCancel;
            answer = static_cast<int>(f.host->messageBox(request));
        });
        // The wait processes events, so the fixture can answer the box on this thread while the
        // worker is blocked in messageBox.
        QTRY_VERIFY_WITH_TIMEOUT(answer.load() != -1, 5000);
        worker.join();
        QCOMPARE(answer.load(), static_cast<int>(kfp::engine::BoxAnswer::Cancel));
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(f.boxes[0].request.text), QStringLiteral("question"));
    }

    // An empty handler makes the host show a real QMessageBox. The request asks for Yes/No wording
    // over OkCancel, and clicking Yes must come back as BoxAnswer::Ok. The text holds markup, and
    // the box must show it literally in PlainText.
    void realBoxShowsPlainTextAndAnswersOk()
    {
        UiFixture f;
        f.host->setBoxHandler({});
        QString shownText;
        Qt::TextFormat format = Qt::AutoText;
        // messageBox blocks this thread in the box's own event loop, so a zero-delay timer is the
        // only way to reach the box. It fires inside that loop, reads the box and clicks Yes to
        // end it.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            shownText = box->text();
            format = box->textFormat();
            box->button(QMessageBox::Yes)->click();
        });
        kfp::engine::MessageBoxRequest request;
        request.text = "clear <b>all</b>?";
        request.buttons = kfp::engine::BoxButtons::OkCancel;
        request.yesNo = true;
        QCOMPARE(f.host->messageBox(request), kfp::engine::BoxAnswer::Ok);
        QCOMPARE(shownText, QStringLiteral("clear <b>all</b>?"));
        QCOMPARE(format, Qt::PlainText);
    }

    // Qt's own texts follow the language: a standard button of a message box reads Chinese in
    // Chinese mode and English after a switch to English.
    void standardButtonsFollowTheLanguage()
    {
        // The fixture starts in Chinese with Qt's own translation loaded. Switching to English
        // must drop it.
        UiFixture f;
        QCOMPARE(f.host->localization().languageName(), std::string("chinese"));
        QVERIFY(f.host->qtTranslated());
        // A fresh box is built on each call so its standard buttons take the translation active at
        // that moment.
        const auto buttonTexts = [] {
            QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                            QMessageBox::Ok | QMessageBox::Cancel);
            return std::pair(box.button(QMessageBox::Ok)->text(),
                             box.button(QMessageBox::Cancel)->text());
        };
        const auto [ok, cancel] = buttonTexts();
        QCOMPARE(ok, QString::fromUtf8("确定"));
        QCOMPARE(cancel, QString::fromUtf8("取消"));

        f.host->switchLanguage("english");
        QVERIFY(!f.host->qtTranslated());
        const auto [okEnglish, cancelEnglish] = buttonTexts();
        QCOMPARE(okEnglish, QStringLiteral("OK"));
        // The English Cancel may carry an & mnemonic, so it is removed before the comparison.
        QCOMPARE(QString(cancelEnglish).remove(QLatin1Char('&')), QStringLiteral("Cancel"));
    }

    // After beginClosing, a worker's log line and box must return without the window thread
    // serving them. The line is not delivered, no box is recorded, and the box answers Cancel.
    void closingReleasesWaitingWorkers()
    {
        UiFixture f;
        QSignalSpy lines(f.host.get(), &WindowHost::logAppended);
        f.host->beginClosing();
        // The window thread serves no events here: a worker's line and box must not wait for it.
        std::atomic<int> answer{-1};
        std::thread worker([&] {
            f.host->log("late line\r\n", true);
            kfp::engine::MessageBoxRequest request;
            request.text = "late question";
            request.buttons = kfp::engine::BoxButtons::OkCancel;
            answer = static_cast<int>(f.host->messageBox(request));
        });
        bool released = false;
        // Polling with sleep rather than QTRY keeps this thread from processing events for up to
        // 1000 × 10 ms. A worker that still needs the window thread stays blocked, and released
        // stays false.
        for (int i = 0; i < 1000 && !released; ++i) {
            released = answer.load() != -1;
            if (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A worker still waiting is served now, so the test fails instead of hanging.
        while (answer.load() == -1)
            QCoreApplication::processEvents();
        worker.join();
        QVERIFY2(released, "a worker waited for the window while it was closing");
        QCOMPARE(lines.size(), 0);
        QCOMPARE(f.boxes.size(), std::size_t{0});
        QCOMPARE(answer.load(), static_cast<int>(kfp::engine::BoxAnswer::Cancel));
    }

    // A successful result shows nothing. A failed one shows one box with the Error icon, the
    // msg_error caption and the message unchanged as its text.
    void failedResultShowsErrorBoxSuccessDoesNot()
    {
        UiFixture f;
        f.host->operationResult(true, "fine");
        QCOMPARE(f.boxes.size(), std::size_t{0});
        f.host->operationResult(false, "read failed");
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QCOMPARE(f.boxes[0].request.text, std::string("read failed"));
        QCOMPARE(f.boxes[0].request.caption, f.localization->text("msg_error"));
        QCOMPARE(f.boxes[0].request.icon, kfp::engine::BoxIcon::Error);
    }

    // Each run uses a new fixture so the explanations come in that language. An explanation is put
    // in parentheses right after its status word, before trailing punctuation and before the line
    // ending. "error." with no word after it is left alone.
    void linkStatusWordsAreExplainedInTheCurrentLanguage()
    {
        for (const char* language : {"chinese", "english"}) {
            UiFixture f;
            f.host->switchLanguage(language);
            QSignalSpy lines(f.host.get(), &WindowHost::logAppended);
            f.host->log("[T]连接失败，error.No_Device_Connected\r\n", false);
            f.host->log("x error.Target_Board_No_Ack,error.Read_Code_Error! error. done", false);
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0][0].toString(),
                     QStringLiteral("[T]连接失败，error.No_Device_Connected (") +
                         f.host->text("link_no_device") + QStringLiteral(")\r\n"));
            QCOMPARE(lines[1][0].toString(),
                     QStringLiteral("x error.Target_Board_No_Ack (") + f.host->text("link_no_ack") +
                         QStringLiteral("),error.Read_Code_Error (") +
                         f.host->text("link_error_other") + QStringLiteral(")! error. done"));
            // The box of a failed command explains them as well; other texts stay as they are.
            f.host->operationResult(false, "read failed, error.usb_commumication_error");
            // A failed result with no status word keeps its text exactly.
            f.host->operationResult(false, "read failed");
            QCOMPARE(f.boxes.size(), std::size_t{2});
            QCOMPARE(QString::fromStdString(f.boxes[0].request.text),
                     QStringLiteral("read failed, error.usb_commumication_error (") +
                         f.host->text("link_usb_error") + QLatin1Char(')'));
            QCOMPARE(f.boxes[1].request.text, std::string("read failed"));

            // Every box does (a configuration failure comes as a plain box), and a text
            // explained once stays as it is.
            const QString noAck =
                QStringLiteral(" (") + f.host->text("link_no_ack") + QLatin1Char(')');
            const QString usb =
                QStringLiteral(" (") + f.host->text("link_usb_error") + QLatin1Char(')');
            const QString noDevice =
                QStringLiteral(" (") + f.host->text("link_no_device") + QLatin1Char(')');
            // Here the command's word Write_NVR_Error gets no explanation of its own. Only the
            // reason after it does, even though that reason has no "error." prefix. Its
            // explanation goes before the closing '!'.
            f.host->showError(QStringLiteral(
                "Update Config Fail:Write NVR error!\nerror.Write_NVR_Error,Target_Board_No_Ack!"));
            QCOMPARE(QString::fromStdString(f.boxes[2].request.text),
                     QStringLiteral("Update Config Fail:Write NVR error!\n"
                                    "error.Write_NVR_Error,Target_Board_No_Ack") +
                         noAck + QLatin1Char('!'));
            const struct {
                QString line;
                QString explained;
            } cases[] = {
                // A command's word with the reason after it: the reason decides.
                {QStringLiteral("Read Config Fail \nerror.Read_NVR_Error:Target_Board_No_Ack"),
                 QStringLiteral("Read Config Fail \nerror.Read_NVR_Error:Target_Board_No_Ack") +
                     noAck},
                // The exchange's own texts are sentences; the time-out's comma is full-width.
                {QStringLiteral("x error.read data from usb fail，overtime!"),
                 QStringLiteral("x error.read data from usb fail") + usb +
                     QStringLiteral("，overtime!")},
                {QStringLiteral("error.device maybe not connnected!"),
                 QStringLiteral("error.device maybe not connnected") + noDevice + QLatin1Char('!')},
                // File names are no status words.
                {QStringLiteral("/tmp/error.log, build_error.txt and error.hex"),
                 QStringLiteral("/tmp/error.log, build_error.txt and error.hex")},
            };
            // Each line is explained twice. The second pass runs on already explained text and
            // must change nothing.
            for (const auto& c : cases) {
                QCOMPARE(f.host->explainLinkTokens(c.line), c.explained);
                QCOMPARE(f.host->explainLinkTokens(c.explained), c.explained);
            }
        }
    }

    // With this setup, connecting logs exactly one line whose flag argument is false, reports ICP
    // off once, and shows no box.
    void noProgrammerLogsOneFailureAndGreysCommands()
    {
        UiFixture f("count=1", true);
        QSignalSpy lines(f.host.get(), &WindowHost::logAppended);
        QSignalSpy icp(f.host.get(), &WindowHost::icpStateUpdated);
        f.connect();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0][1].toBool(), false);
        QCOMPARE(icp.size(), 1);
        QCOMPARE(icp[0][0].toBool(), false);
        QCOMPARE(f.boxes.size(), std::size_t{0});
    }

    // The default fixture connects and enters ICP. The first log line's flag is true, and the last
    // ICP state and button image are both on.
    void virtualProgrammerConnectsAndEntersIcp()
    {
        UiFixture f;
        QSignalSpy lines(f.host.get(), &WindowHost::logAppended);
        QSignalSpy icp(f.host.get(), &WindowHost::icpStateUpdated);
        QSignalSpy image(f.host.get(), &WindowHost::icpButtonImageUpdated);
        f.connect();
        QVERIFY(f.engine->connected());
        QVERIFY(f.engine->icpActive());
        // At least two lines are logged, so the connection is logged in more than one step.
        QVERIFY(lines.size() >= 2);
        QVERIFY(lines[0][1].toBool());
        QVERIFY(!icp.isEmpty());
        QCOMPARE(icp.last()[0].toBool(), true);
        QCOMPARE(image.last()[0].toBool(), true);
    }

    void deviceNoticesStartTheirTimers()
    {
        UiFixture f;
        // Notice 1 for this device starts the connect timer as a single 500 ms shot.
        f.engine->deviceNotice(1, "\\\\?\\hid#vid_10c4&pid_8468#7&1");
        QTRY_VERIFY(f.host->connectTimer().isActive());
        QCOMPARE(f.host->connectTimer().interval(), 500);
        QVERIFY(f.host->connectTimer().isSingleShot());
        // Another device's notice is ignored.
        f.host->connectTimer().stop();
        f.engine->deviceNotice(1, "\\\\?\\hid#vid_046d&pid_c077#7&1");
        // The wait gives a queued reaction to the other device's notice time to run before the
        // check.
        QTest::qWait(50);
        QVERIFY(!f.host->connectTimer().isActive());

        // Notice 2 for the same device starts the removal timer, with a 100 ms interval.
        f.engine->deviceNotice(2, "\\\\?\\hid#vid_10c4&pid_8468#7&1");
        QTRY_VERIFY(f.host->removalTimer().isActive());
        QCOMPARE(f.host->removalTimer().interval(), 100);

        // When the connect timer fires the engine connects.
        QSignalSpy icp(f.host.get(), &WindowHost::icpStateUpdated);
        // The removal timer is stopped so it cannot fire and undo the connection. The connect
        // timer is then restarted at 1 ms to run its handler now.
        f.host->removalTimer().stop();
        f.host->connectTimer().start(1);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->connected(), 5000);
        QTRY_VERIFY(!icp.isEmpty());
    }

    void removalLogsAndDropsIcp()
    {
        UiFixture f;
        f.connect();
        QSignalSpy lines(f.host.get(), &WindowHost::logAppended);
        QSignalSpy icp(f.host.get(), &WindowHost::icpStateUpdated);
        // Firing the removal timer logs a line ending in an empty line, disconnects the engine,
        // and reports ICP off last.
        f.host->removalTimer().start(1);
        QTRY_VERIFY(!lines.isEmpty());
        QVERIFY(lines[0][0].toString().endsWith(QStringLiteral("\r\n\r\n")));
        QVERIFY(!f.engine->connected());
        QCOMPARE(icp.last()[0].toBool(), false);
    }

    void launchedReadKeepsWindowResponsive()
    {
        // A 5 ms timer counts ticks while ReadPee runs. More than three ticks shows the event loop
        // kept running during the read.
        UiFixture f("count=1,latency=usb");
        f.connect();
        QSignalSpy progress(f.host.get(), &WindowHost::progressPositionChanged);
        QSignalSpy running(f.host.get(), &WindowHost::commandRunningChanged);
        int timerTicks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { ++timerTicks; });
        tick.start(5);
        f.engine->command(kfp::engine::Command::ReadPee);
        // command returns at once with the engine busy, so the read runs on a worker.
        QVERIFY(f.engine->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        // The window thread kept handling events while the worker read the chip.
        QVERIFY(timerTicks > 3);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(f.boxes.size(), std::size_t{0});
        // The running state changes exactly twice, true at the start and false at the end.
        QCOMPARE(running.size(), 2);
        QCOMPARE(running[0][0].toBool(), true);
        QCOMPARE(running[1][0].toBool(), false);
    }

    void refusedCommandsShowTheirBoxes()
    {
        // Each refusal is checked alone: boxes is cleared before each case, so its count covers
        // that command only. Not connected gives the msg_no_conn box, and ICP off gives a box
        // flagged plain.
        UiFixture f;
        // Not connected.
        f.engine->command(kfp::engine::Command::ReadPee);
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QCOMPARE(f.boxes.back().request.text, f.localization->text("msg_no_conn"));

        // ICP off.
        f.connect();
        f.engine->toggleIcp();
        QVERIFY(!f.engine->icpActive());
        f.boxes.clear();
        f.engine->command(kfp::engine::Command::ReadPee);
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QVERIFY(f.boxes.back().request.plain);

        // Busy: a second command while the first runs.
        f.engine->toggleIcp();
        QVERIFY(f.engine->icpActive());
        f.boxes.clear();
        // ReadDee is issued while ReadPee still runs, so the first box recorded is msg_busy.
        f.engine->command(kfp::engine::Command::ReadPee);
        f.engine->command(kfp::engine::Command::ReadDee);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        QVERIFY(!f.boxes.empty());
        QCOMPARE(f.boxes.front().request.text, f.localization->text("msg_busy"));
    }
};

QTEST_MAIN(WindowHostTest)
#include "window_host_test.moc"
