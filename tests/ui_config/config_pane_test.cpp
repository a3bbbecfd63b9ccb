// The configuration panes with real clicks and keys over the engine's own option forms, on the
// virtual programmer.
#include "app/chips/catalogue.h"
#include "app/chips/nvr_access.h"
#include "app/chips/pane_configuration.h"
#include "app/engine/engine.h"
#include "app/ui/config/config_pane.h"
#include "app/ui/config/uid_spin.h"
#include "app/ui/skin.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window_host.h"

#include "tests/ui_config/pane_test_support.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

using kfp::ui::ConfigPane;
using kfp::ui::testing::clickAndWait;
using kfp::ui::testing::clickBox;
using kfp::ui::testing::control;
using kfp::ui::testing::itemsOf;
using kfp::ui::testing::pick;
using kfp::ui::testing::UiFixture;

namespace {

std::unique_ptr<ConfigPane> shownPane(UiFixture& f, int model)
{
    auto pane = std::make_unique<ConfigPane>(*f.host, model);
    // Only the width is fixed. The height stays whatever the pane chose, which
    // defaultsShownPerModel expects to equal its expanded height.
    pane->resize(660, pane->height());
    pane->show();
    // qWaitForWindowExposed returns false when the window never appears. qFatal then stops the
    // whole run, because no layout or visibility check that follows could mean anything.
    if (!QTest::qWaitForWindowExposed(pane.get()))
        qFatal("pane not exposed");
    return pane;
}

// Reads the visible text of the control with a given numeric id. controlName turns the id into an
// object name, and a label with that name is preferred. Otherwise the control must be a line edit,
// so one helper serves both the read-only displays and the UID fields.
QString textOf(QWidget* root, int id)
{
    if (auto* label = root->findChild<QLabel*>(kfp::ui::controlName(id)))
        return label->text();
    return control<QLineEdit>(root, id)->text();
}

// Replaces the whole content of a line edit the way a user would. It gives the edit focus, selects
// all with Ctrl+A, clears with Delete and then types each character as a key press, so the edit's
// filtering and length limit see every character and can refuse it.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    // Without selecting first, the new text would be inserted next to the old content instead of
    // replacing it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Programming mode is entered for the selected model.
void connectAsKr80m21k(UiFixture& f)
{
    // The model is selected in the engine before connecting, so the connection enters programming
    // mode for that model.
    f.engine->selectModel(kfp::chips::kModelKr80m21k);
    f.connect();
    // Every test that calls this helper needs programming mode active, so a failed connect ends
    // the run instead of producing misleading failures later.
    if (!f.engine->icpActive())
        qFatal("no programming mode");
}

// Reads count bytes of the connected device's NVR, starting at address, straight through the chip
// layer rather than the pane. This lets tests check what a write actually stored.
std::vector<std::uint8_t> nvr(const UiFixture& f, int address, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    // readNvr fills the vector in place and reports success; a failed read stops the run.
    const auto read = kfp::chips::readNvr(f.engine->deviceIndex(), address, bytes);
    if (!read)
        qFatal("NVR read failed");
    return bytes;
}

} // namespace

// Each slot builds its own UiFixture, so the window host, the engine and the message boxes
// collected in f.boxes start fresh for each test or loop case.
class ConfigPaneTest : public QObject {
    Q_OBJECT

private slots:
    // Opens a fresh pane for each of the four models and checks its default state: object name,
    // title, bytes display, zeroed UID fields, clock list entries and default choice, and the
    // three button captions. It also checks that the advanced group and the lock warning start
    // hidden.
    void defaultsShownPerModel()
    {
        // Control ids differ between models, so each row carries the ids to read together with the
        // texts expected in them.
        struct Case {
            int model;
            const char* dialog;
            const char* title;
            int display;
            const char* displayText;
            int uidCounter;
            int uidSecond;
            int hircList;
            QStringList hircItems;
            int hircIndex;
            int advancedGroup; // 0: none
        };
        const Case cases[] = {
            {0,
             "dialog156",
             "MCU芯片配置 - KR80M21K",
             1126,
             "(C7-C0):00-00-00-FF-FF-82-00-FD",
             1258,
             1264,
             2001,
             {"4MHz", "8MHz", "12MHz"},
             1,
             1263},
            {1,
             "dialog163",
             "MCU芯片配置 - KR80B10S",
             1126,
             "(C12-C0):08-80-78-08-00-00-00-06-FF-FF-92-10-C2",
             1256,
             1012,
             2001,
             {"4MHz", "8MHz", "8MHz_DIV", "12MHz"},
             2,
             1258},
            {2,
             "dialog171",
             "MCU芯片配置 - KR80R20S",
             1126,
             "(C12-C0):08-80-78-08-00-00-00-06-FF-FF-92-10-C2",
             1256,
             1012,
             2001,
             {"4MHz", "8MHz", "8MHz_DIV", "12MHz"},
             2,
             1258},
            {3,
             "dialog172",
             "MCU芯片配置 - KR80HQ09S",
             1316,
             "(C6-C0)00-18-10-08-02-92-C0",
             1288,
             1289,
             1301,
             {"4MHz", "8MHz", "12MHz", "16MHz"},
             0,
             0},
        };
        // A new fixture per case keeps one model's pane and engine state from leaking into the
        // next case.
        for (const Case& c : cases) {
            UiFixture f;
            auto pane = shownPane(f, c.model);
            QCOMPARE(pane->objectName(), QString::fromLatin1(c.dialog));
            QCOMPARE(textOf(pane.get(), 1225), QString::fromUtf8(c.title));
            // A freshly shown pane must not start folded: its height equals the expanded height it
            // reports.
            QCOMPARE(pane->height(), pane->expandedHeight());
            QCOMPARE(textOf(pane.get(), c.display), QString::fromLatin1(c.displayText));
            // The counter field starts with 8 zero digits and the second field with 20, together
            // the 28 digits the UID refusal text asks for.
            QCOMPARE(textOf(pane.get(), c.uidCounter), QStringLiteral("00000000"));
            QCOMPARE(textOf(pane.get(), c.uidSecond), QStringLiteral("00000000000000000000"));
            auto* hirc = control<QComboBox>(pane.get(), c.hircList);
            QCOMPARE(itemsOf(hirc), c.hircItems);
            QCOMPARE(hirc->currentIndex(), c.hircIndex);
            QVERIFY(hirc->isEnabled());
            QCOMPARE(control<QPushButton>(pane.get(), 2040)->text(),
                     QString::fromUtf8("恢复默认配置(&U)"));
            QCOMPARE(control<QPushButton>(pane.get(), 2041)->text(),
                     QString::fromUtf8("从MCU读取配置(&M)"));
            QCOMPARE(control<QPushButton>(pane.get(), 1038)->text(),
                     QString::fromUtf8("烧写配置到MCU(&O)"));
            if (c.advancedGroup != 0)
                QVERIFY(!control<QGroupBox>(pane.get(), c.advancedGroup)->isVisibleTo(pane.get()));
            // isVisibleTo checks visibility relative to the pane rather than the screen, so the
            // check holds even while the pane's parents are being laid out.
            QVERIFY(!pane->findChild<QLabel*>("lockWarning")->isVisibleTo(pane.get()));
        }
    }

    // Clicks the XTAL source on the KR80M21K pane and checks that the form's enabling rules, the
    // bytes display and the checksum follow. It then checks that the two source boxes act as a
    // pair that cannot be left empty, and that the function lists enable their thresholds.
    void clockSourceClickFollowsTheForm()
    {
        UiFixture f;
        f.engine->selectModel(kfp::chips::kModelKr80m21k);
        auto pane = shownPane(f, 0);
        QWidget* p = pane.get();
        // Captured before any click, so the later comparison proves the checksum changed together
        // with the bytes.
        const QString checksumBefore = textOf(p, 1259);

        // clickBox sends a real mouse click; checking 1229 unchecks 1226, so the two act like
        // radio buttons.
        clickBox(control<QCheckBox>(p, 1229)); // XTAL
        QVERIFY(control<QCheckBox>(p, 1229)->isChecked());
        QVERIFY(!control<QCheckBox>(p, 1226)->isChecked());
        // After the switch, the ids in the first set must be enabled and those in the second set
        // disabled; QVERIFY2 prints the id of any control that fails.
        for (int id : {2003, 1245, 1243, 2022})
            QVERIFY2(control<QWidget>(p, id)->isEnabled(), qPrintable(QString::number(id)));
        for (int id : {2001, 2002, 2004})
            QVERIFY2(!control<QWidget>(p, id)->isEnabled(), qPrintable(QString::number(id)));
        // Only the last byte changes, from FD in the defaults to FA once XTAL is chosen.
        QCOMPARE(textOf(p, 1126), QStringLiteral("(C7-C0):00-00-00-FF-FF-82-00-FA"));
        // The checksum box shows the engine's checksum word as four hex digits, zero-padded on the
        // left; a word of 0x3a5, for example, reads "03a5".
        QCOMPARE(textOf(p, 1259),
                 QStringLiteral("%1").arg(f.engine->checksumWord(), 4, 16, QLatin1Char('0')));
        QVERIFY(textOf(p, 1259) != checksumBefore);

        // Clicking the checked source keeps it; "Use RES" off disables the range list.
        clickBox(control<QCheckBox>(p, 1229));
        QVERIFY(control<QCheckBox>(p, 1229)->isChecked());
        clickBox(control<QCheckBox>(p, 1243));
        QVERIFY(!control<QWidget>(p, 2022)->isEnabled());

        // A function list switches its threshold.
        pick(control<QComboBox>(p, 2019), 1); // LPD Enable
        QVERIFY(control<QWidget>(p, 2020)->isEnabled());
        pick(control<QComboBox>(p, 2009), 0); // LVR Disable
        QVERIFY(!control<QWidget>(p, 2010)->isEnabled());

        // Clicking the other box of the pair switches back, and the enabling follows the source
        // again.
        clickBox(control<QCheckBox>(p, 1226)); // back to HIRC
        QVERIFY(control<QWidget>(p, 2001)->isEnabled());
        QVERIFY(!control<QWidget>(p, 2003)->isEnabled());
    }

    // A screen reader toggles a check box through its accessibility action, which toggles the
    // box without a click: the form takes it exactly as a click, bytes and checksum included.
    void accessibilityToggleChangesTheBytes()
    {
        UiFixture f;
        f.engine->selectModel(kfp::chips::kModelKr80m21k);
        auto pane = shownPane(f, 0);
        QWidget* p = pane.get();
        // Drives a check box through its accessibility toggle action instead of the mouse. The
        // lambda first verifies that the box exposes an interface, an action interface and a
        // toggle action.
        const auto toggle = [](QWidget* box) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
            QVERIFY(accessible != nullptr);
            QAccessibleActionInterface* actions = accessible->actionInterface();
            QVERIFY(actions != nullptr);
            QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
            actions->doAction(QAccessibleActionInterface::toggleAction());
        };
        // The checksum comparison below shows that the accessibility path recomputes the checksum
        // just as a click does.
        const QString checksumBefore = textOf(p, 1259);

        toggle(control<QCheckBox>(p, 1229)); // XTAL
        QVERIFY(control<QCheckBox>(p, 1229)->isChecked());
        QVERIFY(!control<QCheckBox>(p, 1226)->isChecked());
        QCOMPARE(textOf(p, 1126), QStringLiteral("(C7-C0):00-00-00-FF-FF-82-00-FA"));
        QVERIFY(textOf(p, 1259) != checksumBefore);
        QVERIFY(control<QWidget>(p, 2003)->isEnabled());
        // Toggling the checked clock source keeps it checked, as a click does.
        toggle(control<QCheckBox>(p, 1229));
        QVERIFY(control<QCheckBox>(p, 1229)->isChecked());
        QCOMPARE(textOf(p, 1126), QStringLiteral("(C7-C0):00-00-00-FF-FF-82-00-FA"));
        // Back through the other box of the pair.
        toggle(control<QCheckBox>(p, 1226)); // HIRC
        // Toggling the HIRC box restores the default last byte, FD.
        QCOMPARE(textOf(p, 1126), QStringLiteral("(C7-C0):00-00-00-FF-FF-82-00-FD"));

        // The UID's "Auto" box reaches the form too.
        const int autoId = pane->configuration().form().paneIds().autoIncrement;
        auto* autoBox = control<QCheckBox>(p, autoId);
        // The form's own record of the box is read before and after, which shows the toggle
        // reached the form and not only the widget.
        const bool autoBefore = pane->configuration().form().control(autoId)->checked;
        toggle(autoBox);
        QCOMPARE(pane->configuration().form().control(autoId)->checked, !autoBefore);
        QCOMPARE(autoBox->isChecked(), !autoBefore);
        // A click still counts once, not twice (clicked and toggled).
        clickBox(autoBox);
        // After one toggle and one click, the form must be back at autoBefore. If the click
        // counted twice, the state would flip twice and stay at !autoBefore.
        QCOMPARE(pane->configuration().form().control(autoId)->checked, autoBefore);
    }

    // Checks, on three models, that options which lock the chip show the lock warning and that its
    // text names what will be locked. The warning must follow a language switch and hide again
    // when the option is cleared.
    void lockWarningShowsWhileTheOptionsLockTheChip()
    {
        UiFixture f;
        auto m21k = shownPane(f, 0);
        auto* warning = m21k->findChild<QLabel*>("lockWarning");
        clickBox(control<QCheckBox>(m21k.get(), 1246)); // Lock All
        QVERIFY(warning->isVisibleTo(m21k.get()));
        QVERIFY(warning->text().contains(QStringLiteral("Flash + EEPROM")));
        // With Lock All checked, the last byte becomes 3D instead of the default FD.
        QCOMPARE(textOf(m21k.get(), 1126), QStringLiteral("(C7-C0):00-00-00-FF-FF-82-00-3D"));
        // The same label object gets a new text after the host switches language; the warning
        // pointer taken earlier stays valid.
        f.host->switchLanguage("english");
        QVERIFY(warning->text().startsWith(QStringLiteral("Writing this configuration locks")));
        clickBox(control<QCheckBox>(m21k.get(), 1246));
        QVERIFY(!warning->isVisibleTo(m21k.get()));

        auto hq09s = shownPane(f, 3);
        warning = hq09s->findChild<QLabel*>("lockWarning");
        clickBox(control<QCheckBox>(hq09s.get(), 1298)); // Lock EEPROM only
        QVERIFY(warning->isVisibleTo(hq09s.get()));
        QVERIFY(warning->text().contains(QStringLiteral("EEPROM")));
        // Flash must not be named here, so the warning text differs with which memory the options
        // lock.
        QVERIFY(!warning->text().contains(QStringLiteral("Flash")));

        auto b10s = shownPane(f, 1);
        clickBox(control<QCheckBox>(b10s.get(), 1234)); // ChipLock
        QVERIFY(b10s->findChild<QLabel*>("lockWarning")->isVisibleTo(b10s.get()));
    }

    // Checks the hex-only filtering of the UID fields and the spin that steps the counter field as
    // a hexadecimal number, including the wrap from the top and the refusal of a short counter.
    void uidFieldsTakeHexOnlyAndTheSpinSteps()
    {
        UiFixture f;
        auto pane = shownPane(f, 0);
        QWidget* p = pane.get();
        auto* counter = control<QLineEdit>(p, 1258);
        auto* second = control<QLineEdit>(p, 1264);
        auto* spin = control<kfp::ui::UidSpin>(p, 1260);

        // From "000zz00-00Ag12", the characters z, - and g are refused. The accepted digits
        // 0,0,0,0,0,0,0,A fill the 8 places, so the trailing 1 and 2 are dropped.
        typeInto(counter, QStringLiteral("000zz00-00Ag12"));
        QCOMPARE(counter->text(), QStringLiteral("0000000A")); // non-hex refused, 8 at most
        // The second field keeps its first 20 characters with their case as typed; the extra
        // "EF99" is cut.
        typeInto(second, QStringLiteral("0123456789abcdefABCDEF99"));
        QCOMPARE(second->text(), QStringLiteral("0123456789abcdefABCD"));

        // Up adds one to the counter (A to B), and two downs subtract two (B to 9); the second
        // field is never touched by the spin.
        QTest::mouseClick(spin->upButton(), Qt::LeftButton);
        QCOMPARE(counter->text(), QStringLiteral("0000000B"));
        QTest::mouseClick(spin->downButton(), Qt::LeftButton);
        QTest::mouseClick(spin->downButton(), Qt::LeftButton);
        QCOMPARE(counter->text(), QStringLiteral("00000009"));
        QCOMPARE(second->text(), QStringLiteral("0123456789abcdefABCD"));

        // Stepping up from FFFFFFFF wraps to 00000000 instead of growing to nine digits.
        typeInto(counter, QStringLiteral("FFFFFFFF"));
        QTest::mouseClick(spin->upButton(), Qt::LeftButton);
        QCOMPARE(counter->text(), QStringLiteral("00000000"));

        // A short counter is no UID: the box says why and nothing steps.
        typeInto(counter, QStringLiteral("ABC"));
        QTest::mouseClick(spin->upButton(), Qt::LeftButton);
        QCOMPARE(counter->text(), QStringLiteral("ABC"));
        // The refusal arrives as exactly one message box captured by the fixture, and the counter
        // keeps the text as typed.
        QCOMPARE(f.boxes.size(), std::size_t{1});
    }

    // Texts the panes show fixed in Chinese: byte for byte in Chinese, English in English.
    void fixedTextsFollowTheLanguage()
    {
        // Runs the same checks once with the Chinese texts and once with the English ones, each in
        // a fresh fixture so no box from the first pass is counted in the second.
        for (const bool english : {false, true}) {
            UiFixture f;
            f.host->switchLanguage(english ? "english" : "chinese");
            auto m21k = shownPane(f, 0);
            // The UID refusal box.
            typeInto(control<QLineEdit>(m21k.get(), 1258), QStringLiteral("ABC"));
            QTest::mouseClick(control<kfp::ui::UidSpin>(m21k.get(), 1260)->upButton(),
                              Qt::LeftButton);
            QCOMPARE(f.boxes.size(), std::size_t{1});
            // The box text is the host's translated "conf_pid_err" text, then a newline, then a
            // fixed sentence in the current language that itself ends in a newline.
            QCOMPARE(QString::fromStdString(f.boxes[0].request.text),
                     f.host->text("conf_pid_err") + QStringLiteral("\n") +
                         (english ? QStringLiteral("Invalid UID: enter 28 hexadecimal digits!\n")
                                  : QString::fromUtf8("UID输入不合法,需要输入28个字符!\n")));
            // The caption comes from the host's "msg_error" text, so it follows the language too.
            QCOMPARE(QString::fromStdString(f.boxes[0].request.caption), f.host->text("msg_error"));
            // The lock warning.
            clickBox(control<QCheckBox>(m21k.get(), 1246)); // Lock All
            QCOMPARE(m21k->findChild<QLabel*>("lockWarning")->text(),
                     english ? QStringLiteral("Writing this configuration locks the chip (Flash + "
                                              "EEPROM lock): the locked memory can no longer be "
                                              "read back.")
                             : QString::fromUtf8("写入此配置将锁定芯片（Flash + EEPROM "
                                                 "加锁）：锁定后的存储区将无法再读出。"));
            // Drop-down entries with a unit the tables write in Chinese.
            auto hq09s = shownPane(f, 3);
            // Each of the 16 entries in this list carries a unit: "s" or "min" in English, 秒 or 分
            // in Chinese. Only the first and last entries are compared.
            const QStringList troll = itemsOf(control<QComboBox>(hq09s.get(), 1312));
            QCOMPARE(troll.size(), 16);
            QCOMPARE(troll.first(),
                     english ? QStringLiteral("0.1099 s") : QString::fromUtf8("0.1099秒"));
            QCOMPARE(troll.last(), english ? QStringLiteral("60 min") : QString::fromUtf8("60分"));
        }
    }

    // With the chip connected, turns programming mode off through the engine. The read and write
    // buttons must grey out, while restore stays usable and resets the form to its defaults
    // without raising any box.
    void icpOffDisablesReadAndWriteButNotRestore()
    {
        // The fixture argument sets up the virtual programmer with a KR80M21K chip, so
        // connectAsKr80m21k can enter programming mode.
        UiFixture f("count=1,chip=KR80M21K");
        connectAsKr80m21k(f);
        auto pane = shownPane(f, 0);
        QWidget* p = pane.get();
        QVERIFY(control<QPushButton>(p, 2041)->isEnabled());
        QVERIFY(control<QPushButton>(p, 1038)->isEnabled());

        // The buttons follow the engine's state change directly; no click or repaint is needed to
        // update them.
        f.engine->setIcpState(false);
        QVERIFY(!control<QPushButton>(p, 2041)->isEnabled());
        QVERIFY(!control<QPushButton>(p, 1038)->isEnabled());
        QVERIFY(control<QPushButton>(p, 2040)->isEnabled());

        clickBox(control<QCheckBox>(p, 1230)); // ECLK
        typeInto(control<QLineEdit>(p, 1258), QStringLiteral("12345678"));
        // Restore works without the chip: it puts the source back to HIRC, the counter to zeros
        // and the bytes display to the defaults ending in FD.
        QTest::mouseClick(control<QPushButton>(p, 2040), Qt::LeftButton);
        QVERIFY(control<QCheckBox>(p, 1226)->isChecked());
        QVERIFY(!control<QCheckBox>(p, 1230)->isChecked());
        QCOMPARE(textOf(p, 1258), QStringLiteral("00000000"));
        QCOMPARE(textOf(p, 1126), QStringLiteral("(C7-C0):00-00-00-FF-FF-82-00-FD"));
        QVERIFY(f.boxes.empty());

        // Turning programming mode back on enables the read button again.
        f.engine->setIcpState(true);
        QVERIFY(control<QPushButton>(p, 2041)->isEnabled());
    }

    // Starts a chip command and, while it runs, clicks all three pane buttons. The buttons must be
    // greyed, nothing may be written to the NVR, and the form change made beforehand must survive.
    void chipButtonsWaitWhileACommandRuns()
    {
        UiFixture f("count=1,chip=KR80M21K");
        connectAsKr80m21k(f);
        auto pane = shownPane(f, 0);
        // These 16 bytes from address 48 are read before the clicks and compared afterwards, which
        // shows the write button stored nothing.
        const auto before = nvr(f, 48, 16);
        // The XTAL click changes the form first. A write that slipped through would then have
        // changed the NVR bytes, and a restore that slipped through would have undone the click.
        clickBox(control<QCheckBox>(pane.get(), 1229));
        // The command's worker waits for the window to take its first log line, so it is still
        // running when the buttons are pressed; they are greyed and do nothing.
        f.engine->command(kfp::engine::Command::ReadPee);
        QVERIFY(f.engine->busy());
        for (const int id : {1038, 2041, 2040}) {
            QVERIFY(!control<QPushButton>(pane.get(), id)->isEnabled());
            QTest::mouseClick(control<QPushButton>(pane.get(), id), Qt::LeftButton);
        }
        // QTRY_VERIFY processes events while it polls, which lets the window take the log line the
        // worker is waiting for, so the command can finish.
        QTRY_VERIFY(!f.engine->busy());
        // waitForOperation makes sure the worker's operation is fully over before the NVR is read
        // again.
        f.engine->waitForOperation();
        QVERIFY(f.boxes.empty());
        QCOMPARE(nvr(f, 48, 16), before);
        QVERIFY(control<QCheckBox>(pane.get(), 1229)->isChecked());
        for (const int id : {1038, 2041, 2040})
            QVERIFY(control<QPushButton>(pane.get(), id)->isEnabled());
    }

    // The write runs on the engine's worker: while the link waits out a reply that never comes,
    // the window keeps answering and the pane's inputs stay greyed; then the failure arrives as
    // a red log line and a box.
    void writeLeavesTheWindowAnsweringWhileTheLinkTimesOut()
    {
        // The configuration's first NVR write is never answered: the link waits its whole
        // time-out (2 s).
        UiFixture f("count=1,chip=KR80M21K,fail=AC@1:timeout");
        connectAsKr80m21k(f);
        auto pane = shownPane(f, 0);
        QWidget* p = pane.get();
        // The spy records every log line the host appends. The check below looks for the failure
        // text in a line whose second argument is false.
        QSignalSpy lines(f.host.get(), &kfp::ui::WindowHost::logAppended);

        // The probe fires every 20 ms on the GUI thread, and the largest gap between two firings
        // measures how long the event loop was blocked. If the window stalled for the whole 2 s
        // time-out, the gap would be about 2000 ms and fail the bound of 1000.
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 largestGap = 0;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            largestGap = std::max(largestGap, now - lastTick);
            lastTick = now;
        });
        clock.start();
        probe.start();
        // The engine must already be busy when the click returns, so the write runs in the
        // background rather than inside the click handler.
        QTest::mouseClick(control<QPushButton>(p, 1038), Qt::LeftButton);
        QVERIFY(f.engine->busy());
        // The option controls, the UID field and all three buttons stay disabled for as long as
        // the command runs.
        for (const int id : {2010, 1229, 1258, 2040, 2041, 1038})
            QVERIFY2(!control<QWidget>(p, id)->isEnabled(), qPrintable(QString::number(id)));
        // Allows up to 20 s for the failing write to finish. The event loop keeps running during
        // this wait, which is what lets the probe fire.
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        const qint64 ran = clock.elapsed();
        probe.stop();
        f.engine->waitForOperation();

        // The command did wait for the link (longer than the bound), and the window answered
        // all along.
        QVERIFY2(ran >= 1000, qPrintable(QString::number(ran)));
        QVERIFY2(largestGap < 1000, qPrintable(QString::number(largestGap)));

        // The box text must begin with this cause line; more text may follow it, hence startsWith.
        const QString cause = QStringLiteral("Update Config Fail:Write CODE0_1_2 error!");
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(f.boxes[0].request.text).startsWith(cause));
        QCOMPARE(f.boxes[0].request.icon, kfp::engine::BoxIcon::Error);
        QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QList<QVariant>& line) {
            return line[0].toString().contains(cause) && !line[1].toBool();
        }));
        // Once the failure has been reported, every input comes back enabled.
        for (const int id : {2010, 1229, 1258, 2040, 2041, 1038})
            QVERIFY(control<QWidget>(p, id)->isEnabled());
    }

    // A failed configuration transfer names the programmer's status word and says what it
    // means, in the log line and in the box, in either language.
    void failureTextsExplainTheStatusWord()
    {
        // The same failure is injected in each language. This time the first NVR write of the
        // configuration is answered with no acknowledgement instead of timing out.
        for (const char* language : {"chinese", "english"}) {
            UiFixture f("count=1,chip=KR80M21K,fail=AC@1:noack");
            f.host->switchLanguage(language);
            connectAsKr80m21k(f);
            auto pane = shownPane(f, 0);
            QSignalSpy lines(f.host.get(), &kfp::ui::WindowHost::logAppended);
            // Clicks the write button and waits for the engine's command to end.
            QVERIFY(clickAndWait(control<QPushButton>(pane.get(), 1038), *f.engine));

            // The expected explanation is the status-word names followed, in parentheses, by the
            // host's translated "link_no_ack" text, so only the part in parentheses changes with
            // the language.
            const QString explained =
                QStringLiteral("error.Write_NVR_Error,Target_Board_No_Ack (") +
                f.host->text("link_no_ack") + QStringLiteral(")!");
            QCOMPARE(f.boxes.size(), std::size_t{1});
            // The box holds the fixed cause line, a newline and then the explanation, nothing
            // more.
            QCOMPARE(QString::fromStdString(f.boxes[0].request.text),
                     QStringLiteral("Update Config Fail:Write CODE0_1_2 error!\n") + explained);
            QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QList<QVariant>& line) {
                return line[0].toString().contains(explained) && !line[1].toBool();
            }));
        }
    }

    // Clicks the pane's title strip to fold it down to 30 pixels and unfold it again. It checks
    // the height, the arrow icon and that the buttons are hidden while folded.
    void titleStripClickCollapsesAndExpands()
    {
        UiFixture f;
        auto pane = shownPane(f, 1);
        // The KR80B10S pane is 460 pixels high when expanded.
        QCOMPARE(pane->height(), 460);
        auto* icon = pane->findChild<QLabel*>("titleIcon");
        // Compares the title icon's pixels with the named skin image at 16 pixels, so the check
        // does not depend on pixmap identity.
        const auto iconIs = [&](const char* name) {
            return icon->pixmap().toImage() ==
                   kfp::ui::skinImage("panel_ico", QString::fromLatin1(name), 16).toImage();
        };
        QVERIFY(iconIs("panel.down"));

        // y 29 lies inside the 30-pixel strip, while the press at y 31 further below lies outside
        // it.
        QTest::mouseClick(pane.get(), Qt::LeftButton, {}, QPoint(200, 29));
        QCOMPARE(pane->height(), 30);
        QVERIFY(pane->collapsed());
        QVERIFY(iconIs("panel.up"));
        // isVisible is used here, not isVisibleTo, because folded, the buttons must be hidden on
        // screen.
        QVERIFY(!control<QPushButton>(pane.get(), 2040)->isVisible());

        // A press on the title text counts as well.
        QTest::mouseClick(control<QLabel>(pane.get(), 1225), Qt::LeftButton);
        QCOMPARE(pane->height(), 460);
        QVERIFY(iconIs("panel.down"));
        QVERIFY(control<QPushButton>(pane.get(), 2040)->isVisible());

        // Below the strip a press is no toggle.
        QTest::mouseClick(pane.get(), Qt::LeftButton, {}, QPoint(200, 31));
        QCOMPARE(pane->height(), 460);
    }

    // Writes chosen configuration bytes and a UID straight into the chip's NVR, then reads them
    // through the pane. The options, UID fields, bytes display and lock warning must all show what
    // was written.
    void readFromTheChipShowsItsConfiguration()
    {
        UiFixture f("count=1,chip=KR80M21K");
        connectAsKr80m21k(f);
        const int device = f.engine->deviceIndex();
        // CODE5..CODE0 end the block at 48; CODE0 0x7D: flash locked, HIRC 8MHz.
        const std::array<std::uint8_t, 6> codes{0x10, 0x00, 0x00, 0x82, 0x00, 0x7D};
        // The six code bytes occupy addresses 58 to 63.
        QVERIFY(kfp::chips::writeNvr(device, 58, codes));
        const std::array<std::uint8_t, 14> uid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
        // The 14 UID bytes occupy addresses 32 to 45. The first four show in the counter field and
        // the other ten in the second field as 20 digits.
        QVERIFY(kfp::chips::writeNvr(device, 32, uid));

        auto pane = shownPane(f, 0);
        QWidget* p = pane.get();
        QVERIFY(clickAndWait(control<QPushButton>(p, 2041), *f.engine));
        QVERIFY(f.boxes.empty());
        QVERIFY(control<QCheckBox>(p, 1246)->isChecked()); // Lock All
        QCOMPARE(control<QComboBox>(p, 2001)->currentIndex(), 1);
        QCOMPARE(textOf(p, 1258), QStringLiteral("01020304"));
        QCOMPARE(textOf(p, 1264), QStringLiteral("05060708090A0B0C0D0E"));
        // C5, C2 and C0 show the written 10, 82 and 7D.
        QCOMPARE(textOf(p, 1126), QStringLiteral("(C7-C0):00-00-10-FF-FF-82-00-7D"));
        auto* warning = p->findChild<QLabel*>("lockWarning");
        QVERIFY(warning->isVisibleTo(p));
        QVERIFY(warning->text().contains(QStringLiteral("Flash")));
        // Only Flash is named, matching the comment on the written codes that only flash is
        // locked.
        QVERIFY(!warning->text().contains(QStringLiteral("EEPROM")));
    }

    // Sets several options and both UID fields, writes them to the chip and checks the NVR bytes
    // directly. It then restores the defaults and reads back, expecting every option, field and
    // the bytes display exactly as written.
    void writeThenReadRoundTrip()
    {
        UiFixture f("count=1,chip=KR80M21K");
        connectAsKr80m21k(f);
        auto pane = shownPane(f, 0);
        QWidget* p = pane.get();
        clickBox(control<QCheckBox>(p, 1229)); // XTAL
        pick(control<QComboBox>(p, 2003), 1);  // Ceramic Resonator
        pick(control<QComboBox>(p, 2005), 2);  // Timeout 12ms
        pick(control<QComboBox>(p, 2019), 1);  // LPD Enable
        typeInto(control<QLineEdit>(p, 1258), QStringLiteral("0000ABCD"));
        typeInto(control<QLineEdit>(p, 1264), QStringLiteral("00112233445566778899"));
        // The bytes display is saved before the write; after the restore and the read it must
        // match exactly.
        const QString written = textOf(p, 1126);

        QVERIFY(clickAndWait(control<QPushButton>(p, 1038), *f.engine));
        QVERIFY(f.boxes.empty());
        // CODE4..CODE0 at 59..63, the UID at 32, most significant byte first.
        const auto codes = f.engine->pane(kfp::chips::kModelKr80m21k).codes();
        QCOMPARE(codes[0] & 0x07, 3); // the ceramic resonator reached the bytes
        QCOMPARE(nvr(f, 59, 5),
                 (std::vector<std::uint8_t>{codes[4], codes[3], codes[2], codes[1], codes[0]}));
        // The counter 0000ABCD becomes 00 00 AB CD, and the 20-digit second field becomes the next
        // ten bytes, one byte per pair of digits.
        QCOMPARE(nvr(f, 32, 14),
                 (std::vector<std::uint8_t>{0x00, 0x00, 0xAB, 0xCD, 0x00, 0x11, 0x22, 0x33, 0x44,
                                            0x55, 0x66, 0x77, 0x88, 0x99}));

        // Restoring first means the values read back cannot be leftovers of the form state.
        QTest::mouseClick(control<QPushButton>(p, 2040), Qt::LeftButton);
        QVERIFY(control<QCheckBox>(p, 1226)->isChecked());
        QVERIFY(clickAndWait(control<QPushButton>(p, 2041), *f.engine));
        QVERIFY(f.boxes.empty());
        QVERIFY(control<QCheckBox>(p, 1229)->isChecked());
        QCOMPARE(control<QComboBox>(p, 2003)->currentIndex(), 1);
        QCOMPARE(control<QComboBox>(p, 2005)->currentIndex(), 2);
        QCOMPARE(control<QComboBox>(p, 2019)->currentIndex(), 1);
        // Reading back LPD enabled also brings back the enabling of its threshold list.
        QVERIFY(control<QWidget>(p, 2020)->isEnabled());
        QCOMPARE(textOf(p, 1258), QStringLiteral("0000ABCD"));
        QCOMPARE(textOf(p, 1264), QStringLiteral("00112233445566778899"));
        QCOMPARE(textOf(p, 1126), written);
    }
};

// QTEST_MAIN creates the application object the widgets need and runs each private slot as a test.
// The moc include supplies the meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_MAIN(ConfigPaneTest)
#include "config_pane_test.moc"
