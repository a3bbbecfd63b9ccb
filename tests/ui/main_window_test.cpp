// The main window over a virtual programmer: start-up with and without a programmer, ICP state
// on the buttons and menu, language switch, login and logout, layout and splitter.
#include "app/chips/catalogue.h"
#include "app/engine/engine.h"
#include "app/engine/login.h"
#include "app/shell/ini_file.h"
#include "app/ui/config/left_pane.h"
#include "app/ui/hex/file_chooser.h"
#include "app/ui/hex/hex_edit.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/project_pane.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window/display_scale.h"
#include "app/ui/window/log_pane.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/splitter.h"
#include "app/ui/window_host.h"
#include "hid/hid_virtual.h"
#include "sim/chip.h"
#include "sim/virtual_programmer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using kfp::ui::CDlgMain;
using kfp::ui::testing::UiFixture;

namespace {

constexpr int kOperationButtons[] = {1009, 1013, 1017, 1010, 1011, 1012, 1015};

struct Window {
    explicit Window(UiFixture& f) : window(*f.host, options())
    {
        ok = window.initialise();
        // The window installs the real offline-download help; tests count it instead.
        f.host->setOfflineHelpHandler([&f] { ++f.offlineHelpShown; });
        window.show();
    }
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

bool operationsEnabled(const CDlgMain& window)
{
    for (const int id : kOperationButtons) {
        if (!window.button(id)->isEnabled())
            return false;
    }
    return true;
}

bool operationsGreyed(const CDlgMain& window)
{
    for (const int id : kOperationButtons) {
        if (window.button(id)->isEnabled())
            return false;
    }
    for (QAction* action : window.popup(2)->actions()) {
        if (action->isEnabled())
            return false;
    }
    return true;
}

QStringList modelEntries(const CDlgMain& window)
{
    QStringList entries;
    auto* list = window.leftPane()->findChild<QComboBox*>(QStringLiteral("id1106"));
    for (int i = 0; list != nullptr && i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startWithoutProgrammerLogsOneFailureAndGreysCommands()
    {
        UiFixture f("count=1", true);
        Window w(f);
        QVERIFY(w.ok);
        // The buttons are enabled until the first connect attempt says otherwise.
        QVERIFY(operationsEnabled(w.window));
        QTRY_VERIFY_WITH_TIMEOUT(operationsGreyed(w.window), 5000);
        const QString log = w.window.logPane()->plainText().trimmed();
        QCOMPARE(log.count(QLatin1Char('\n')), 0);
        QVERIFY(log.contains(QStringLiteral("2026")) || log.startsWith(QLatin1Char('[')));
        QVERIFY(w.window.logPane()->view()->toHtml().contains(QStringLiteral("#ff0000")));
        QVERIFY(f.boxes.empty());
        // Load and ICP stay usable.
        QVERIFY(w.window.button(1014)->isEnabled());
        QVERIFY(w.window.button(1016)->isEnabled());
    }

    void startWithVirtualProgrammerConnectsAndEnablesCommands()
    {
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        QTRY_VERIFY(operationsEnabled(w.window));
        QVERIFY(w.window.button(1016)->property("skinImage").toString() ==
                QStringLiteral("dlgmain.icp_on"));
        QVERIFY(w.window.logPane()->plainText().count(QLatin1Char('\n')) >= 2);

        // The ICP button leaves ICP mode and greys the commands; pressing it again re-enters.
        QTest::mouseClick(w.window.button(1016), Qt::LeftButton);
        QVERIFY(!f.engine->icpActive());
        QVERIFY(operationsGreyed(w.window));
        QCOMPARE(w.window.button(1016)->property("skinImage").toString(),
                 QStringLiteral("dlgmain.icp_off"));
        QTest::mouseClick(w.window.button(1016), Qt::LeftButton);
        QVERIFY(f.engine->icpActive());
        QVERIFY(operationsEnabled(w.window));
    }

    void launchedReadFromTheButtonKeepsTheWindowResponsive()
    {
        UiFixture f("count=1,latency=usb");
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        QTest::mouseClick(w.window.button(1009), Qt::LeftButton);
        QVERIFY(f.engine->busy());
        // The window still handles input: a second command is refused with the busy box.
        QTest::mouseClick(w.window.button(1013), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.boxes.empty(), 5000);
        QCOMPARE(f.boxes[0].request.text, f.localization->text("msg_busy"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
    }

    void languageSwitchRelabelsAndPersists()
    {
        UiFixture f;
        Window w(f);
        w.window.runCommand(kfp::ui::command::kEnglish);
        QCOMPARE(w.window.button(1009)->text(), f.host->text("read_flash"));
        QCOMPARE(w.window.button(1009)->text(), QStringLiteral("Read Flash"));
        QCOMPARE(w.window.button(1015)->toolTip(), f.host->text("write_all_tip"));
        QCOMPARE(w.window.action(32795)->text(), f.host->text("menu_pro_rpee"));
        QCOMPARE(w.window.popup(0)->title(), f.host->text("menu_file"));
        QVERIFY(w.window.action(kfp::ui::command::kEnglish)->isChecked());
        QVERIFY(!w.window.action(kfp::ui::command::kChinese)->isChecked());
        const auto stored = kfp::shell::readProfileString(
            f.settings.locations().languageSelectorFile(), "settings", "language", "");
        QCOMPARE(QString::fromStdString(stored), QStringLiteral("english"));

        w.window.runCommand(kfp::ui::command::kChinese);
        QCOMPARE(w.window.button(1009)->text(), QStringLiteral("读FLASH"));
        QVERIFY(w.window.action(kfp::ui::command::kChinese)->isChecked());
    }

    void loginAndLogoutChangeMenuAndModels()
    {
        UiFixture f;
        Window w(f);
        const auto secrets = kfp::engine::loadLoginSecrets(f.settings);
        QVERIFY(secrets.has_value());
        const QString password = QStringLiteral("ckylwvenb9877"); // hashed in the shipped file
        QVERIFY(!modelEntries(w.window).contains(QStringLiteral("KR80HQ09S")));

        // The login dialog is modal: fill it in once it shows.
        QTimer::singleShot(0, this, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog != nullptr);
            dialog->findChild<QLineEdit*>(QStringLiteral("id1012"))->setText(password);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("id1")),
                              Qt::LeftButton);
        });
        w.window.runCommand(kfp::ui::command::kLogin);
        QCOMPARE(w.window.action(kfp::ui::command::kLogin)->text(), f.host->text("menu_vip_exist"));
        QVERIFY(modelEntries(w.window).contains(QStringLiteral("KR80HQ09S")));

        f.engine->selectModel(kfp::chips::kModelKr80hq09s);
        w.window.runCommand(kfp::ui::command::kLogin);
        QCOMPARE(w.window.action(kfp::ui::command::kLogin)->text(), f.host->text("menu_vip"));
        QVERIFY(!modelEntries(w.window).contains(QStringLiteral("KR80HQ09S")));
        QCOMPARE(f.engine->modelIndex(), kfp::chips::kModelKr80m21k);
    }

    void layoutFollowsScaleAndSplitterResetsOnResize()
    {
        UiFixture f;
        Window w(f);
        const double s = w.window.scale();
        const QRect screen = w.window.screen()->availableGeometry();
        QCOMPARE(w.window.width(), qMin(kfp::ui::scaled(1100, s), screen.width()));
        QCOMPARE(w.window.height(), qMin(kfp::ui::scaled(800, s), screen.height()));
        QCOMPARE(w.window.splitter()->low(), 658);
        QCOMPARE(w.window.splitter()->high(), kfp::ui::scaled(1000, s));

        w.window.resize(1300, 800);
        QCOMPARE(w.window.leftPane()->geometry(), QRect(5, 140, 658, 800 - 180));
        emit w.window.splitter()->moved(800, 135);
        QCOMPARE(w.window.leftPane()->width(), 800 - 6);
        w.window.resize(1280, 790);
        QCOMPARE(w.window.leftPane()->geometry(), QRect(5, 140, 658, 790 - 180));
        QCOMPARE(w.window.splitter()->x(), 658 + 6);
    }

    void editModeTogglesCheckMark()
    {
        UiFixture f;
        Window w(f);
        QVERIFY(!f.host->editMode());
        w.window.runCommand(kfp::ui::command::kEditMode);
        QVERIFY(f.host->editMode());
        QVERIFY(w.window.action(kfp::ui::command::kEditMode)->isChecked());
        w.window.runCommand(kfp::ui::command::kEditMode);
        QVERIFY(!f.host->editMode());
    }

    void ctrlSSavesTheProjectFromAnywhere()
    {
        UiFixture f;
        Window w(f);
        // A KR80B10S project needs the identified chip.
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        const QString path = QString::fromStdString((f.folder / "saved.prj").string());
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) { return path; });
        w.window.projectPane()->saveProjectAs();
        kfp::ui::setFileChooser({});
        QVERIFY(QFile::exists(path));
        QVERIFY(QFile::remove(path));
        QTest::keyClick(w.window.logPane()->view(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QFile::exists(path));
        QCOMPARE(f.offlineHelpShown, 0);
    }

    void editedByteReachesTheChip()
    {
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        w.window.runCommand(kfp::ui::command::kEditMode);
        kfp::ui::CHexEdit* view = w.window.memoryPane()->peeView();
        view->setFocus();
        // The caret starts on the first byte's high nibble: typing "5a" makes it 0x5A.
        QTest::keyClicks(view, QStringLiteral("5a"));
        QTest::mouseClick(w.window.button(1011), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        QVERIFY(f.boxes.empty());
        const auto programmer = std::dynamic_pointer_cast<kfp::sim::VirtualProgrammer>(
            kfp::hid::VirtualBus::instance().devices().at(0));
        std::uint8_t first = 0;
        programmer->withChip(
            [&](kfp::sim::Chip& chip) { first = chip.memory(kfp::sim::Memory::Pee)[0]; });
        QCOMPARE(first, std::uint8_t{0x5A});
        QCOMPARE(f.engine->images().pee().bytes()[0], std::uint8_t{0x5A});
    }

    void startupSelectsTheStoredModel_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("model");
        QTest::newRow("3") << "3" << kfp::chips::kModelKr80m21k;
        QTest::newRow("6") << "6" << kfp::chips::kModelKr80r20s;
        // "7" selects KR80HQ09S only with the first login; otherwise KR80B10S.
        QTest::newRow("7") << "7" << kfp::chips::kModelKr80b10s;
        QTest::newRow("unknown") << "x" << kfp::chips::kModelKr80r20s;
    }
    void startupSelectsTheStoredModel()
    {
        QFETCH(QString, stored);
        QFETCH(int, model);
        UiFixture f("count=1", true);
        (void)f.settings.write(kfp::shell::setting::kMcuType, stored.toStdString());
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(!w.window.startupTimer().isActive(), 3000);
        QCOMPARE(f.engine->modelIndex(), model);
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
