// The main window over a virtual programmer: start-up with and without a programmer, ICP state
// on the buttons and menu, language switch, login and logout, layout and splitter.
#include "app/chips/catalogue.h"
#include "app/engine/engine.h"
#include "app/engine/erase_all_copy.h"
#include "app/engine/login.h"
#include "app/engine/message_text.h"
#include "app/shell/ini_file.h"
#include "app/ui/config/left_pane.h"
#include "app/ui/hex/file_chooser.h"
#include "app/ui/hex/hex_edit.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/project_pane.h"
#include "app/ui/hex/selection_pane.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window/connection_dialog.h"
#include "app/ui/window/display_scale.h"
#include "app/ui/window/log_pane.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/splitter.h"
#include "app/ui/window_host.h"
#include "app/update/update_source.h"
#include "hid/hid_virtual.h"
#include "sim/chip.h"
#include "sim/virtual_programmer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <fstream>
#include <unistd.h>

using kfp::ui::CDlgMain;
using kfp::ui::testing::UiFixture;

namespace {

// The seven command buttons that both helpers below check together. Button 1014 and the ICP button
// 1016 are left out, because a start without a programmer keeps them usable while these grey.
constexpr int kOperationButtons[] = {1009, 1013, 1017, 1010, 1011, 1012, 1015};

// Builds, initialises and shows a main window on the fixture's host, so each test starts from a
// visible window. Declaring `window` before `ok` makes sure the window exists before
// `initialise()` is stored.
struct Window {
    explicit Window(UiFixture& f) : window(*f.host, options())
    {
        // `initialise()` runs before the handler is swapped, so the counting handler replaces
        // whatever the window installed. Tests read `ok` themselves; a failed start does not stop
        // construction.
        ok = window.initialise();
        // The window installs the real offline-download help; tests count it instead.
        f.host->setOfflineHelpHandler([&f] { ++f.offlineHelpShown; });
        // Shown so that focus, key clicks, modal dialogs and geometry checks behave as for an
        // on-screen window.
        window.show();
    }
    // Options shared by every window here: a fixed programmer label, the virtual programmer, and
    // no software-update check, so no network lookup runs during a test.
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

// True only when every button in `kOperationButtons` is enabled. The menu is not looked at, so
// this is not the exact opposite of `operationsGreyed`.
bool operationsEnabled(const CDlgMain& window)
{
    for (const int id : kOperationButtons) {
        if (!window.button(id)->isEnabled())
            return false;
    }
    return true;
}

// Stricter than the enabled check: every listed button must be disabled, and so must every action
// in the window's third popup menu (index 2).
bool operationsGreyed(const CDlgMain& window)
{
    for (const int id : kOperationButtons) {
        if (window.button(id)->isEnabled())
            return false;
    }
    // Each action in the popup counts, separators included, so one enabled entry is enough to make
    // this false.
    for (QAction* action : window.popup(2)->actions()) {
        if (action->isEnabled())
            return false;
    }
    return true;
}

// Lists the model names in the left pane's combo box, in combo order. If no combo named "id1106"
// is found, the loop's null test ends it at once and the list comes back empty.
QStringList modelEntries(const CDlgMain& window)
{
    QStringList entries;
    auto* list = window.leftPane()->findChild<QComboBox*>(QStringLiteral("id1106"));
    for (int i = 0; list != nullptr && i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

// Looks up the virtual bus device at `index`. `at` throws if the bus has fewer devices, and the
// cast yields null for a device that is not a `VirtualProgrammer`.
std::shared_ptr<kfp::sim::VirtualProgrammer> programmer(std::size_t index = 0)
{
    return std::dynamic_pointer_cast<kfp::sim::VirtualProgrammer>(
        kfp::hid::VirtualBus::instance().devices().at(index));
}

// From now on every frame with one of `codes` meets `kind` (faults count frames from the
// programmer's start, so the next hundred are covered).
void failFrames(std::initializer_list<std::uint8_t> codes, kfp::sim::FaultKind kind)
{
    // Registers one fault per code for frame numbers 1 to 100, so three codes add 300 faults.
    // Frames beyond the hundredth are not affected.
    for (const std::uint8_t code : codes) {
        for (unsigned n = 1; n <= 100; ++n)
            programmer()->addFault({code, n, kind});
    }
}

// Copies a span into a vector. The snapshot then survives later writes to the buffer it came from,
// and `QCOMPARE` can compare it by value.
std::vector<std::uint8_t> bytesOf(std::span<const std::uint8_t> bytes)
{
    return {bytes.begin(), bytes.end()};
}

// An Intel HEX data record of `data` at `address`, with its checksum.
std::string hexRecord(unsigned address, const std::vector<std::uint8_t>& data)
{
    // The record header is the byte count, the high and low address bytes, and type 0 (data). Only
    // the low 16 bits of `address` survive the casts, so 0x10000 would write as 0x0000.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address), 0};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t b : bytes)
        sum += b;
    // The checksum is the two's complement of the byte sum, kept to its low byte. For
    // `hexRecord(0, {0x11})` the sum is 0x01+0x11 = 0x12, so the checksum is 0xEE and the line is
    // ":0100000011EE\r\n".
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    QString line = QStringLiteral(":");
    for (const std::uint8_t b : bytes)
        line += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return line.toStdString() + "\r\n";
}

// Writes `records` and then the end-of-file record into the fixture's folder, and returns the
// path. With empty `records` the file holds only the end-of-file line, which is how the empty file
// used later is made.
QString writeHexFile(const UiFixture& f, const char* name, const std::string& records)
{
    const auto path = f.folder / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to the window.
    std::ofstream(path, std::ios::binary) << records << ":00000001FF\r\n";
    return QString::fromStdString(path.string());
}

// The error lines the log received.
QStringList errorLines(const QSignalSpy& logged)
{
    QStringList lines;
    // Each spied `logAppended` call carries the text at index 0 and a flag at index 1. A false
    // flag marks the line as an error here, and lines are kept in the order they were logged.
    for (const QList<QVariant>& call : logged)
        if (!call[1].toBool())
            lines << call[0].toString();
    return lines;
}

} // namespace

// Each slot builds its own fixture and window, so no state carries from one test to the next
// beyond the global virtual bus and the file chooser. Tests that replace the chooser reset it.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startWithoutProgrammerLogsOneFailureAndGreysCommands()
    {
        // One configured device, with the fixture's second argument set. The log below must show a
        // connect failure.
        UiFixture f("count=1", true);
        Window w(f);
        QVERIFY(w.ok);
        // The buttons are enabled until the first connect attempt says otherwise.
        QVERIFY(operationsEnabled(w.window));
        // The greying comes from an asynchronous connect attempt, so it is polled for up to five
        // seconds rather than checked once.
        QTRY_VERIFY_WITH_TIMEOUT(operationsGreyed(w.window), 5000);
        const QString log = w.window.logPane()->plainText().trimmed();
        // After trimming, the log must hold exactly one line. The HTML check that follows requires
        // that line to be drawn in red.
        QCOMPARE(log.count(QLatin1Char('\n')), 0);
        QVERIFY(log.contains(QStringLiteral("2026")) || log.startsWith(QLatin1Char('[')));
        QVERIFY(w.window.logPane()->view()->toHtml().contains(QStringLiteral("#ff0000")));
        // The failure is only logged; it raises no message box.
        QVERIFY(f.boxes.empty());
        // Load and ICP stay usable.
        QVERIFY(w.window.button(1014)->isEnabled());
        QVERIFY(w.window.button(1016)->isEnabled());
    }

    // A chip whose trim reference was overwritten fails its check at every ICP entry: the window
    // offers the whole-chip erase in a question box, and OK brings the chip back into ICP.
    void chipFailingItsCheckIsOfferedTheWayBack()
    {
        // A KR80B10S chip is chosen so the configuration area and offsets below apply. The chip is
        // altered before the window exists, so the first connect already sees it.
        UiFixture f("count=1,chip=KR80B10S");
        const auto devices = kfp::hid::VirtualBus::instance().devices();
        QVERIFY(!devices.empty());
        auto chip = std::dynamic_pointer_cast<kfp::sim::VirtualProgrammer>(devices.front());
        QVERIFY(chip != nullptr);
        chip->withChip([](kfp::sim::Chip& c) { c.memory(kfp::sim::Memory::Nvr)[63] = 0xFD; });
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        // The box text has its placeholders filled in, so it is matched by the localized text up
        // to the first '%'.
        const QString question = f.host->text("recovery_question").section(QLatin1Char('%'), 0, 0);
        // Only a box marked destructive counts, which tells the recovery question apart from any
        // other box with similar wording.
        const bool asked = std::any_of(f.boxes.begin(), f.boxes.end(), [&](const auto& box) {
            return box.request.destructive &&
                   QString::fromStdString(box.request.text).startsWith(question);
        });
        QVERIFY(asked);
        std::uint8_t reference = 0;
        chip->withChip([&](kfp::sim::Chip& c) { reference = c.memory(kfp::sim::Memory::Nvr)[63]; });
        // Once the fixture's answer to the box has been taken, the byte the test had overwritten
        // must read 0x84 again.
        QCOMPARE(int{reference}, 0x84);
        QTRY_VERIFY(operationsEnabled(w.window));
    }

    // An Erase All of a locked chip that was cut short left the chip without its trim and UID
    // and their copy on disk: connecting asks to write the copy back, and OK brings the chip back
    // into ICP with its own trim and UID.
    void chipOfAnUnfinishedEraseIsOfferedItsSavedCopy()
    {
        // Sets up the state a cut-short Erase All leaves: a saved copy on disk and a blank
        // configuration area on the chip.
        UiFixture f("count=1,chip=KR80B10S");
        const auto devices = kfp::hid::VirtualBus::instance().devices();
        QVERIFY(!devices.empty());
        auto chip = std::dynamic_pointer_cast<kfp::sim::VirtualProgrammer>(devices.front());
        QVERIFY(chip != nullptr);
        kfp::engine::SavedChipCopy copy;
        copy.model = kfp::chips::kModelKr80b10s;
        chip->withChip([&](kfp::sim::Chip& c) {
            auto nvr = c.memory(kfp::sim::Memory::Nvr);
            // Gives bytes 64 to 110 recognisable values, kept to their low byte: 64*7 = 448
            // becomes 0xC0. The rest of the user area keeps its earlier contents.
            for (std::size_t at = 64; at < 111; ++at)
                nvr[at] = static_cast<std::uint8_t>(at * 7);
            // The copy takes the first 64 bytes as the factory area and the next 64 as the user
            // area, both read before the blanking below.
            std::copy_n(nvr.begin(), 64, copy.factoryArea.begin());
            std::copy_n(nvr.begin() + 64, 64, copy.userArea.begin());
            // What the erase leaves: the whole configuration area blank.
            std::fill(nvr.begin() + 64, nvr.end(), std::uint8_t{0xFF});
        });
        // The copy goes into the settings' erase-all copy folder, which the window checks when it
        // connects.
        QVERIFY(kfp::engine::saveCopy(f.settings.locations().eraseAllCopyDir(), copy).ok);

        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        const QString question =
            f.host->text("eraseall_copy_question").section(QLatin1Char('%'), 0, 0);
        const bool asked = std::any_of(f.boxes.begin(), f.boxes.end(), [&](const auto& box) {
            // Unlike the trim recovery, this question must not be marked destructive.
            return !box.request.destructive &&
                   QString::fromStdString(box.request.text).startsWith(question);
        });
        QVERIFY(asked);
        std::array<std::uint8_t, 64> userArea{};
        chip->withChip([&](kfp::sim::Chip& c) {
            std::copy_n(c.memory(kfp::sim::Memory::Nvr).begin() + 64, 64, userArea.begin());
        });
        // The 47 bytes the test set must be back exactly as saved.
        QVERIFY(std::equal(userArea.begin(), userArea.begin() + 47, copy.userArea.begin()));
        // Index 52 of the user area is NVR byte 116, which must read 0x84 after the restore.
        QCOMPARE(int{userArea[116 - 64]}, 0x84);
        // After a successful restore the saved copy's file is gone from disk.
        QVERIFY(!std::filesystem::exists(copy.file));
        QTRY_VERIFY(operationsEnabled(w.window));
    }

    void startWithVirtualProgrammerConnectsAndEnablesCommands()
    {
        UiFixture f;
        Window w(f);
        // The asynchronous connect enters ICP first; the buttons follow on a later update, so each
        // is polled.
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        QTRY_VERIFY(operationsEnabled(w.window));
        QVERIFY(w.window.button(1016)->property("skinImage").toString() ==
                QStringLiteral("dlgmain.icp_on"));
        // A connect writes at least three log lines, so the text holds at least two newlines.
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
        // The latency option slows the simulated programmer, so the read is still running when the
        // second click arrives.
        UiFixture f("count=1,latency=usb");
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        QTest::mouseClick(w.window.button(1009), Qt::LeftButton);
        // The click only launches the read. `busy()` is already true on return, which shows the
        // event loop was not blocked.
        QVERIFY(f.engine->busy());
        // The window still handles input: a second command is refused with the busy box.
        QTest::mouseClick(w.window.button(1013), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.boxes.empty(), 5000);
        // The busy box carries exactly the localized busy message.
        QCOMPARE(f.boxes[0].request.text, f.localization->text("msg_busy"));
        // Waiting for the read to end keeps it from running into the fixture's teardown.
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
    }

    void languageSwitchRelabelsAndPersists()
    {
        UiFixture f;
        Window w(f);
        // Runs the menu command directly, without opening the menu.
        w.window.runCommand(kfp::ui::command::kEnglish);
        QCOMPARE(w.window.button(1009)->text(), f.host->text("read_flash"));
        // Pins the English label to a literal as well, so a wrong language file fails here even if
        // `text()` agrees with the button.
        QCOMPARE(w.window.button(1009)->text(), QStringLiteral("&Read Flash"));
        QCOMPARE(w.window.button(1015)->toolTip(), f.host->text("write_all_tip"));
        QCOMPARE(w.window.action(32795)->text(), f.host->text("menu_pro_rpee"));
        QCOMPARE(w.window.popup(0)->title(), f.host->text("menu_file"));
        QVERIFY(w.window.action(kfp::ui::command::kEnglish)->isChecked());
        QVERIFY(!w.window.action(kfp::ui::command::kChinese)->isChecked());
        // The choice is stored in the language selector file under section "settings", key
        // "language". An empty default makes a missing key fail the comparison.
        const auto stored = kfp::shell::readProfileString(
            f.settings.locations().languageSelectorFile(), "settings", "language", "");
        QCOMPARE(QString::fromStdString(stored), QStringLiteral("english"));

        w.window.runCommand(kfp::ui::command::kChinese);
        QCOMPARE(w.window.button(1009)->text(), QStringLiteral("读FLASH(&R)"));
        QVERIFY(w.window.action(kfp::ui::command::kChinese)->isChecked());
    }

    // At start the window takes the saved language, else the locale's, which it then saves so
    // that later starts keep it whatever the locale is by then.
    void startLanguageIsTheSavedOneElseTheLocales()
    {
        // Each case gives a locale, an optional saved language, and whether English is expected.
        // The third case shows a saved "english" winning over a Chinese locale.
        const struct {
            const char* lang;
            const char* saved;
            bool english;
        } cases[] = {
            {"zh_CN.UTF-8", nullptr, false},
            {"en_US.UTF-8", nullptr, true},
            {"zh_CN.UTF-8", "english", true},
        };
        for (const auto& c : cases) {
            // A fresh fixture per case, so a language saved by one case cannot leak into the next.
            UiFixture f;
            if (c.saved)
                QVERIFY(f.settings.write(kfp::shell::setting::kLanguage, c.saved));
            const std::string lang = c.lang;
            // The lookup answers only "LANG" and reports every other variable as unset. The window
            // therefore sees only the case's locale.
            f.localization->applyAtStart(
                [lang](const char* name) {
                    return std::string_view(name) == "LANG" ? std::optional<std::string>(lang)
                                                            : std::nullopt;
                },
                kfp::shell::KeepLocaleLanguage::Yes);
            Window w(f);
            QCOMPARE(w.window.button(1009)->text(),
                     c.english ? QStringLiteral("&Read Flash") : QStringLiteral("读FLASH(&R)"));
            QCOMPARE(w.window.action(kfp::ui::command::kEnglish)->isChecked(), c.english);
            QCOMPARE(w.window.action(kfp::ui::command::kChinese)->isChecked(), !c.english);
            // The saved value is written back whether it came from the saved setting or from the
            // locale.
            QCOMPARE(kfp::shell::readProfileString(f.settings.locations().languageSelectorFile(),
                                                   "settings", "language", ""),
                     std::string(c.english ? "english" : "chinese"));
        }
    }

    void loginAndLogoutChangeMenuAndModels()
    {
        UiFixture f;
        Window w(f);
        const auto secrets = kfp::engine::loadLoginSecrets(f.settings);
        QVERIFY(secrets.has_value());
        const QString password = QStringLiteral("ckylwvenb9877"); // hashed in the shipped file
        // Before login, the model list does not offer the KR80HQ09S.
        QVERIFY(!modelEntries(w.window).contains(QStringLiteral("KR80HQ09S")));

        // The login dialog is modal: fill it in once it shows.
        QTimer::singleShot(0, this, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog != nullptr);
            // Enters the shipped password in the dialog's password field, then presses its OK
            // button.
            dialog->findChild<QLineEdit*>(QStringLiteral("id1012"))->setText(password);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("id1")),
                              Qt::LeftButton);
        });
        w.window.runCommand(kfp::ui::command::kLogin);
        // Once logged in, the menu entry switches to its logout label and the extra model appears.
        QCOMPARE(w.window.action(kfp::ui::command::kLogin)->text(), f.host->text("menu_vip_exist"));
        QVERIFY(modelEntries(w.window).contains(QStringLiteral("KR80HQ09S")));

        f.engine->selectModel(kfp::chips::kModelKr80hq09s);
        // A second login command logs out. Because KR80HQ09S was selected, logging out must also
        // move the selection to KR80M21K.
        w.window.runCommand(kfp::ui::command::kLogin);
        QCOMPARE(w.window.action(kfp::ui::command::kLogin)->text(), f.host->text("menu_vip"));
        QVERIFY(!modelEntries(w.window).contains(QStringLiteral("KR80HQ09S")));
        QCOMPARE(f.engine->modelIndex(), kfp::chips::kModelKr80m21k);
    }

    void advancedLoginWorksFromACleanCopyOfTheProgramFolder()
    {
        // A program folder as users get it: the program's folder is writable, so the user's
        // DEFAULTCONFIG.ini goes beside the program (a copy of the shipped one, as a portable
        // copy carries it), and the shipped files sit in ../share/kfp. Nothing comes from the
        // source tree.
        namespace fs = std::filesystem;
        // The process id keeps parallel runs from sharing a folder. Removing the folder first
        // clears any leftover tree from an earlier run.
        const fs::path root = fs::path(QDir::tempPath().toStdString()) /
                              ("kfp-portable-" + std::to_string(::getpid()));
        fs::remove_all(root);
        const fs::path program = root / "bin";
        const fs::path shipped = root / "share" / "kfp";
        fs::create_directories(program);
        fs::create_directories(shipped);
        const fs::path shippedConfig = fs::path(KFP_UI_SHIPPED_DIR) / "DEFAULTCONFIG.ini";
        fs::copy_file(shippedConfig, shipped / "DEFAULTCONFIG.ini");
        // The user's own configuration file starts as a copy of the shipped one.
        fs::copy_file(shippedConfig, program / "DEFAULTCONFIG.ini");
        fs::copy(fs::path(KFP_UI_SOURCE_DIR) / "language", shipped / "language",
                 fs::copy_options::recursive);
        // The lookup reports every environment variable as unset, so only the program folder
        // decides the locations. A writable program folder gives a portable layout.
        const auto locations = kfp::shell::chooseSettingsLocations(
            program, true, [](const char*) { return std::optional<std::string>{}; });
        QVERIFY(locations.portable);

        {
            // The inner scope destroys the window and fixture before the folder is removed.
            UiFixture f("count=1", locations);
            // References written into the user's own file grant nothing.
            const std::array<std::uint8_t, 16> salt{1, 2, 3};
            // A login reference built for a made-up password goes into the user's file. The login
            // below must still refuse that password.
            QVERIFY(f.settings.write(kfp::engine::setting::kLoginReference1,
                                     kfp::engine::loginReference("forged", salt, 1000)));
            Window w(f);
            QVERIFY(w.ok);
            const auto attempt = [&](const QString& password) {
                // Captures `password` by reference. That is sound because the timer fires inside
                // `runCommand`, while `attempt`'s parameter is still alive.
                QTimer::singleShot(0, this, [&] {
                    QWidget* dialog = QApplication::activeModalWidget();
                    QVERIFY(dialog != nullptr);
                    dialog->findChild<QLineEdit*>(QStringLiteral("id1012"))->setText(password);
                    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("id1")),
                                      Qt::LeftButton);
                    // A refused password leaves the dialog open behind its box: close it.
                    if (QWidget* still = QApplication::activeModalWidget())
                        still->close();
                });
                w.window.runCommand(kfp::ui::command::kLogin);
            };
            attempt(QStringLiteral("forged"));
            // The last box shown is the password error, and the menu entry stays on its login
            // label.
            QCOMPARE(f.boxes.back().request.text, f.localization->text("login_pwd_error"));
            QCOMPARE(w.window.action(kfp::ui::command::kLogin)->text(), f.host->text("menu_vip"));

            // The shipped password, checked against the shipped configuration rather than the
            // user's file, must log in.
            attempt(QStringLiteral("ckylwvenb9877")); // hashed in the shipped file
            QCOMPARE(w.window.action(kfp::ui::command::kLogin)->text(),
                     f.host->text("menu_vip_exist"));
            QVERIFY(modelEntries(w.window).contains(QStringLiteral("KR80HQ09S")));
        }
        fs::remove_all(root);
    }

    void layoutFollowsScaleAndSplitterResetsOnResize()
    {
        UiFixture f;
        Window w(f);
        // The window's size is the scaled default, capped by the screen's available area.
        const double s = w.window.scale();
        const QRect screen = w.window.screen()->availableGeometry();
        QCOMPARE(w.window.width(), qMin(kfp::ui::scaled(1100, s), screen.width()));
        QCOMPARE(w.window.height(), qMin(kfp::ui::scaled(800, s), screen.height()));
        // The splitter's lower bound is a fixed 658; its upper bound is 1000 scaled by the
        // window's scale.
        QCOMPARE(w.window.splitter()->low(), 658);
        QCOMPARE(w.window.splitter()->high(), kfp::ui::scaled(1000, s));

        w.window.resize(1300, 800);
        // After a resize the left pane sits at (5, 140) with the lower bound as its width. Its
        // height is the window height less 180: 800 gives 620.
        QCOMPARE(w.window.leftPane()->geometry(), QRect(5, 140, 658, 800 - 180));
        // Emitting `moved` stands in for a drag to x = 800. The pane then takes 800 - 6 = 794 of
        // width.
        emit w.window.splitter()->moved(800, 135);
        QCOMPARE(w.window.leftPane()->width(), 800 - 6);
        // A later resize drops the dragged position. The pane returns to 658 wide and 790 - 180 =
        // 610 high, and the splitter returns to 658 + 6 = 664.
        w.window.resize(1280, 790);
        QCOMPARE(w.window.leftPane()->geometry(), QRect(5, 140, 658, 790 - 180));
        QCOMPARE(w.window.splitter()->x(), 658 + 6);
    }

    void barBetweenMemoryAndLogGivesTheLogMoreLines()
    {
        UiFixture f;
        Window w(f);
        QWidget* log = w.window.logPane();
        QWidget* memory = w.window.memoryPane();
        auto* bar =
            log->parentWidget()->findChild<kfp::ui::CMySplitter*>(QStringLiteral("logSplitter"));
        QVERIFY(bar != nullptr);
        QTextEdit* view = w.window.logPane()->view();
        // Lengths are counted in lines of the log's font, so the check holds at any font size or
        // scale.
        const int line = view->fontMetrics().lineSpacing();
        const int before = view->viewport()->height();

        // Dragged up by the mouse as a user does: the log takes the height the memory pane gives.
        const int dragBy = 12 * line;
        // The press lands 2 pixels inside the bar. Moving the same point up by twelve lines drags
        // it as a user would.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(20, 2));
        QTest::mouseMove(bar, QPoint(20, 2 - dragBy));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(20, 2 - dragBy));
        // The viewport must gain at least eleven of the twelve lines, a one-line margin for layout
        // rounding.
        QVERIFY(view->viewport()->height() >= before + 11 * line);
        // The memory pane, the bar and the log must still be stacked in that order without
        // overlap.
        QVERIFY(memory->geometry().bottom() < bar->geometry().top());
        QVERIFY(bar->geometry().bottom() < log->geometry().top());

        // The chosen height outlives a resize; it never pushes the memory pane out of sight.
        const int chosen = log->height();
        w.window.resize(w.window.width() + 40, w.window.height() + 60);
        QCOMPARE(log->height(), chosen);
        // Shrinking to 560 high must leave at least 80 pixels for memory and 40 for the log, still
        // without overlap.
        w.window.resize(w.window.width(), 560);
        QVERIFY(memory->height() >= 80);
        QVERIFY(log->height() >= 40);
        QVERIFY(memory->geometry().bottom() < log->geometry().top());
    }

    void hexViewsShowWholeRowsAtTheDefaultSize()
    {
        // The default size where the screen allows it (the test screen is smaller).
        UiFixture f;
        Window w(f);
        // Resizes to the default size, then lets pending layout events run so the views have their
        // final widths before they are measured.
        w.window.resize(1100, 800);
        QApplication::processEvents();
        // Both views, the one under the hidden tab included, show all 16 byte columns.
        for (kfp::ui::CHexEdit* view :
             {w.window.memoryPane()->peeView(), w.window.memoryPane()->deeView()}) {
            // A horizontal scroll maximum of 0 means all 16 byte columns fit without scrolling.
            QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
        }
    }

    void editModeTogglesCheckMark()
    {
        UiFixture f;
        Window w(f);
        // Edit mode starts off. Each run of the command flips both the host's state and the menu
        // check mark.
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
        // The chooser returns `path` for any request. It is reset right after use so later tests
        // do not receive this path.
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) { return path; });
        w.window.projectPane()->saveProjectAs();
        kfp::ui::setFileChooser({});
        QVERIFY(QFile::exists(path));
        // Removing the file first means the next check can only pass if Ctrl+S writes it again.
        QVERIFY(QFile::remove(path));
        // The key is sent to the log view, away from the project pane, and no chooser is set.
        // Ctrl+S must reuse the project's last path.
        QTest::keyClick(w.window.logPane()->view(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QFile::exists(path));
        // The shortcut must not bring up the offline help, which the window's handler would count.
        QCOMPARE(f.offlineHelpShown, 0);
    }

    // While a launched write runs, the ICP button and the connection entry are greyed and a
    // device arrival's connect waits: no frame of theirs reaches the programmer between the
    // write's, the chip gets exactly the image, and the states shown afterwards are true.
    void icpButtonAndArrivalWaitForALaunchedWrite()
    {
        UiFixture f("count=1,latency=usb");
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        // Fills the active program buffer with a pattern whose low bytes repeat only every 256
        // bytes. The copy in `image` is what the chip must end up holding.
        const auto pee = f.engine->images().pee().active();
        for (std::size_t i = 0; i < pee.size(); ++i)
            pee[i] = static_cast<std::uint8_t>(i * 13 + 7);
        const std::vector<std::uint8_t> image(pee.begin(), pee.end());
        // Reloading the view makes the window show the pattern before the write starts.
        f.host->reloadView(kfp::engine::HexView::Pee);
        // The connect-success message is reduced to the text after its first "%d", with any
        // literal "\r\n" escape removed. Counting that text in the log counts connects.
        const QString connected = QString::fromStdString(f.localization->text("msg_conn_ok"))
                                      .section(QStringLiteral("%d"), 1)
                                      .remove(QStringLiteral("\\r\\n"))
                                      .trimmed();
        const auto connects = [&] { return w.window.logPane()->plainText().count(connected); };
        const auto connectsBefore = connects();

        QTest::mouseClick(w.window.button(1011), Qt::LeftButton);
        QVERIFY(f.engine->busy());
        QVERIFY(!w.window.button(1016)->isEnabled());
        QVERIFY(!w.window.action(kfp::ui::command::kConnection)->isEnabled());
        // Clicking a disabled button delivers nothing, so ICP state must stay as it is.
        QTest::mouseClick(w.window.button(1016), Qt::LeftButton); // greyed: nothing happens
        // Announces an arrival as the system would, with a device path. The window would normally
        // connect after a delay.
        f.engine->deviceNotice(KFP_HID_ARRIVAL, "\\\\?\\hid#vid_10c4&pid_8468#7&1");
        // Past the arrival's connect delay, still writing: the connect waits.
        QTest::qWait(800);
        QVERIFY(f.engine->busy());
        // No connect has run, and ICP is still reported as active.
        QCOMPARE(connects(), connectsBefore);
        QVERIFY(f.engine->icpActive());

        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 30000);
        // The write finished with no box, which means no interleaved frame disturbed it.
        QVERIFY(f.boxes.empty());
        const auto programmer = std::dynamic_pointer_cast<kfp::sim::VirtualProgrammer>(
            kfp::hid::VirtualBus::instance().devices().at(0));
        std::vector<std::uint8_t> chip;
        programmer->withChip([&](kfp::sim::Chip& c) {
            const auto memory = c.memory(kfp::sim::Memory::Pee);
            chip.assign(memory.begin(), memory.end());
        });
        QVERIFY(chip == image);
        QVERIFY(w.window.button(1016)->isEnabled());
        QVERIFY(w.window.action(kfp::ui::command::kConnection)->isEnabled());
        // The held connect runs once the write has ended, and what is shown is the truth.
        QTRY_COMPARE_WITH_TIMEOUT(connects(), connectsBefore + 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        QCOMPARE(w.window.button(1016)->property("skinImage").toString(),
                 QStringLiteral("dlgmain.icp_on"));
        QVERIFY(operationsEnabled(w.window));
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
        // Both the chip and the engine's buffer must hold the typed byte.
        QCOMPARE(f.engine->images().pee().bytes()[0], std::uint8_t{0x5A});
    }

    void startupSelectsTheStoredModel_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("model");
        // Each row gives a stored value and the model expected at start. An unknown value gives
        // the same model as "6".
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
        // Model selection is final once the start-up timer stops, so the check waits for that.
        QTRY_VERIFY_WITH_TIMEOUT(!w.window.startupTimer().isActive(), 3000);
        QCOMPARE(f.engine->modelIndex(), model);
    }
    void failedReadLeavesTheBufferAsItWas_data()
    {
        QTest::addColumn<int>("button");
        // The two rows click the flash read and the EEPROM read buttons.
        QTest::newRow("flash") << 1009;
        QTest::newRow("eeprom") << 1013;
    }
    void failedReadLeavesTheBufferAsItWas()
    {
        QFETCH(int, button);
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        // The user's data in the buffer; then every read frame fails, from the first block on.
        auto& images = f.engine->images();
        // Fills both buffers with patterns kept to their low byte, so they differ from a blank or
        // a read image.
        for (std::size_t i = 0; i < images.pee().bytes().size(); ++i)
            images.pee().bytes()[i] = static_cast<std::uint8_t>(i * 7 + 1);
        for (std::size_t i = 0; i < images.dee().bytes().size(); ++i)
            images.dee().bytes()[i] = static_cast<std::uint8_t>(i * 5 + 3);
        f.host->reloadView(kfp::engine::HexView::Pee);
        f.host->reloadView(kfp::engine::HexView::Dee);
        // Rescans the used length after the direct writes, so `usedLength()` describes the data
        // just set and the later comparison means something.
        images.rescanUsedLength();
        const auto pee = bytesOf(images.pee().bytes());
        const auto dee = bytesOf(images.dee().bytes());
        const int used = images.usedLength();
        // NoAck on these frame codes makes the read fail from its first block, whichever button is
        // pressed.
        failFrames({0xA2, 0xA5, 0xAD}, kfp::sim::FaultKind::NoAck);
        // The spy starts after the setup, so it records only what the read logs.
        QSignalSpy logged(f.host.get(), &kfp::ui::WindowHost::logAppended);

        QTest::mouseClick(w.window.button(button), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 10000);
        QVERIFY(f.engine->failed());
        // Buffers, used length and both views must be exactly as they were before the failed read.
        QCOMPARE(bytesOf(images.pee().bytes()), pee);
        QCOMPARE(bytesOf(images.dee().bytes()), dee);
        QCOMPARE(images.usedLength(), used);
        QCOMPARE(bytesOf(w.window.memoryPane()->peeView()->bytes()),
                 bytesOf(images.pee().active()));
        QCOMPARE(bytesOf(w.window.memoryPane()->deeView()->bytes()),
                 bytesOf(images.dee().active()));
        // The failure line says the buffer is unchanged; so does the box.
        const QStringList errors = errorLines(logged);
        // Exactly one error line and one box, each mentioning that the buffer was kept.
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].contains(f.host->text("read_buffer_kept")));
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        QVERIFY(QString::fromStdString(f.boxes[0].request.text)
                    .contains(f.host->text("read_buffer_kept")));
    }

    void failedOneKeyRunEndsWithARedLineAndOneBox_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("kind");
        // Code and kind are stored as plain ints for the data table and cast back in the test.
        QTest::newRow("write refused") << 0xA1 << static_cast<int>(kfp::sim::FaultKind::NoAck);
        // A verify mismatch after writing sends no result of its own.
        QTest::newRow("verify mismatch") << 0xA2 << static_cast<int>(kfp::sim::FaultKind::Corrupt);
    }
    void failedOneKeyRunEndsWithARedLineAndOneBox()
    {
        QFETCH(int, code);
        QFETCH(int, kind);
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        // Installs the row's fault before the one-key run starts.
        failFrames({static_cast<std::uint8_t>(code)}, static_cast<kfp::sim::FaultKind>(kind));
        QSignalSpy logged(f.host.get(), &kfp::ui::WindowHost::logAppended);
        // Button 1015 starts the one-key run.
        QTest::mouseClick(w.window.button(1015), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        QVERIFY(f.engine->failed());
        QVERIFY(!logged.isEmpty());
        // The run's final log line must be an error naming the one-key failure.
        const QList<QVariant> last = logged.last();
        QVERIFY(!last[1].toBool());
        QVERIFY(last[0].toString().contains(f.host->text("func_wall_err")));
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        const QString box = QString::fromStdString(f.boxes[0].request.text);
        QVERIFY(box.startsWith(f.host->text("func_wall_err")));
        QCOMPARE(f.boxes[0].request.icon, kfp::engine::BoxIcon::Error);
        // The box names the step's failure too (the line before the final one).
        const QStringList errors = errorLines(logged);
        QVERIFY(errors.size() >= 2);
        // The second-to-last error line is the failing step's own line. The text after its first
        // ']' must appear in the box; a line with no ']' is used whole.
        const QString cause = errors[errors.size() - 2];
        QVERIFY(box.contains(cause.mid(cause.indexOf(QLatin1Char(']')) + 1).trimmed()));
    }

    // Verify (button or menu) over a chip that matches the buffer ends quietly; a mismatch ends
    // with a red line and one error box naming the first difference.
    void verifyShowsABoxOnlyWhenItFails_data()
    {
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("match, button") << false << false;
        QTest::newRow("mismatch, button") << true << false;
        QTest::newRow("mismatch, menu") << true << true;
    }
    void verifyShowsABoxOnlyWhenItFails()
    {
        QFETCH(bool, corrupt);
        QFETCH(bool, fromMenu);
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        // The chip takes the options of the form; its memories are as blank as the buffer.
        f.engine->command(kfp::engine::Command::WriteConfiguration);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        // Waiting for the operation as well as for `busy()` to drop makes sure the write has fully
        // ended before the verify starts.
        f.engine->waitForOperation();
        QVERIFY(!f.engine->failed());
        if (corrupt)
            failFrames({0xA2}, kfp::sim::FaultKind::Corrupt);
        QSignalSpy logged(f.host.get(), &kfp::ui::WindowHost::logAppended);
        if (fromMenu)
            w.window.runCommand(32805);
        else
            QTest::mouseClick(w.window.button(1010), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        f.engine->waitForOperation();
        QCOMPARE(f.engine->failed(), corrupt);
        // On a match: no box and no error line, so the rest of the checks are skipped.
        if (!corrupt) {
            QVERIFY(f.boxes.empty());
            QVERIFY(errorLines(logged).isEmpty());
            return;
        }
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        QCOMPARE(f.boxes[0].request.icon, kfp::engine::BoxIcon::Error);
        const QString box = QString::fromStdString(f.boxes[0].request.text);
        QVERIFY2(box.startsWith(f.host->text("func_verify_err")), qPrintable(box));
        // The box must say more than the failure prefix plus one character, so it carries the
        // first difference.
        QVERIFY2(box.size() > f.host->text("func_verify_err").size() + 1, qPrintable(box));
        QVERIFY(!logged.isEmpty());
        QVERIFY(!logged.last()[1].toBool());
        QVERIFY(logged.last()[0].toString().contains(f.host->text("func_verify_err")));
    }

    void unsavedEditsAreReplacedOnlyWhenTheUserSaysSo()
    {
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        const QString fileA = writeHexFile(f, "a.hex", hexRecord(0, {0x11}));
        const QString fileB = writeHexFile(f, "b.hex", hexRecord(0, {0x22}));
        const QString project = QString::fromStdString((f.folder / "kept.prj").string());
        QString chosen;
        // Captures `chosen` by reference, so each open returns whatever `chosen` holds at that
        // moment.
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) { return chosen; });
        int asked = 0;
        auto answer = kfp::ui::WindowHost::UnsavedAnswer::Cancel;
        f.host->setUnsavedHandler([&](const QString& text) {
            ++asked;
            // Runs `QCOMPARE` in a void lambda because it returns on failure and cannot do so from
            // a handler that must return an answer.
            [&] { QCOMPARE(text, f.host->text("msg_unsaved_edits")); }();
            return answer;
        });
        kfp::ui::CHexEdit* view = w.window.memoryPane()->peeView();
        const auto first = [&] { return view->bytes()[0]; };

        // Nothing edited: files load without a question.
        chosen = fileA;
        w.window.runCommand(kfp::ui::command::kOpen);
        chosen = fileB;
        w.window.runCommand(kfp::ui::command::kOpen);
        QCOMPARE(first(), std::uint8_t{0x22});
        QCOMPARE(asked, 0);

        w.window.runCommand(kfp::ui::command::kEditMode);
        view->setFocus();
        // Edit mode is turned on before typing. "5a" then sets the first byte and marks the buffer
        // as having unsaved edits.
        QTest::keyClicks(view, QStringLiteral("5a"));
        QVERIFY(f.host->unsavedEdits());

        // Cancel: neither a file, a project nor a history entry replaces the edits.
        chosen = fileA;
        // Cancel answers each of three attempts: the file open, the project open, and the history
        // change.
        w.window.runCommand(kfp::ui::command::kOpen);
        w.window.projectPane()->openProjectFile(project);
        QListWidget* history = w.window.selectionPane()->historyList();
        // The two earlier opens made two history entries; row 1 is the one opened first.
        QCOMPARE(history->count(), 2);
        history->setCurrentRow(1);
        QCOMPARE(asked, 3);
        QCOMPARE(first(), std::uint8_t{0x5A});
        // After Cancel, the edited byte is kept and the history list snaps back to row 0.
        QCOMPARE(history->currentRow(), 0);

        // Save: the project is written (here under a new name), then the entry loads.
        answer = kfp::ui::WindowHost::UnsavedAnswer::Save;
        // The chooser now returns the project path, so the answer Save writes the project there
        // before row 1 (a.hex, byte 0x11) loads.
        chosen = project;
        history->setCurrentRow(1);
        QCOMPARE(asked, 4);
        QVERIFY(QFile::exists(project));
        QCOMPARE(first(), std::uint8_t{0x11});
        QVERIFY(!f.host->unsavedEdits());

        // Discard: the edits go.
        QTest::keyClicks(view, QStringLiteral("77"));
        answer = kfp::ui::WindowHost::UnsavedAnswer::Discard;
        w.window.projectPane()->openProjectFile(project);
        QCOMPARE(asked, 5);
        // Discarding loads the project saved above. It holds the earlier 0x5A, not the discarded
        // "77".
        QCOMPARE(first(), std::uint8_t{0x5A});
        kfp::ui::setFileChooser({});
    }

    void projectSavedAfterAnEditReopensWithoutMismatch()
    {
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        const QString path = QString::fromStdString((f.folder / "edited.prj").string());
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) { return path; });
        QVERIFY(w.window.projectPane()->saveProjectAs());
        kfp::ui::setFileChooser({});
        // The checksum shown for the saved project, kept to confirm later that the edit changed
        // it.
        const QString savedWord = w.window.projectPane()->checksumField()->text();

        w.window.runCommand(kfp::ui::command::kEditMode);
        kfp::ui::CHexEdit* view = w.window.memoryPane()->peeView();
        view->setFocus();
        QTest::keyClicks(view, QStringLiteral("12"));
        // Ctrl+S saves to the same project path, since the project already has one.
        QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
        const QString editedWord = w.window.projectPane()->checksumField()->text();
        QVERIFY(editedWord != savedWord);

        QSignalSpy logged(f.host.get(), &kfp::ui::WindowHost::logAppended);
        w.window.projectPane()->openProjectFile(path);
        // Reopening must log no error, which shows the stored checksum matches the stored data.
        QCOMPARE(errorLines(logged), QStringList());
        QCOMPARE(w.window.projectPane()->checksumField()->text(), editedWord);
        QCOMPARE(view->bytes()[0], std::uint8_t{0x12});
    }

    void hexDataBeyondTheChipIsReported()
    {
        UiFixture f;
        Window w(f);
        // KR80B10S holds 16 KB: the second record lies beyond it.
        const QString file = writeHexFile(f, "far.hex",
                                          hexRecord(0, {1, 2}) +
                                              hexRecord(0x8000, std::vector<std::uint8_t>(16, 9)));
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) { return file; });
        QSignalSpy logged(f.host.get(), &kfp::ui::WindowHost::logAppended);
        w.window.runCommand(kfp::ui::command::kOpen);
        kfp::ui::setFileChooser({});
        const QStringList errors = errorLines(logged);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].contains(QStringLiteral("0x8000-0x800F")));
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        QVERIFY(QString::fromStdString(f.boxes[0].request.text)
                    .contains(QStringLiteral("0x8000-0x800F")));
        // What fits was loaded.
        QCOMPARE(w.window.memoryPane()->peeView()->bytes()[1], std::uint8_t{2});

        // A file that fits loads quietly.
        const QString near = writeHexFile(f, "near.hex", hexRecord(0x3FF0, {5}));
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) { return near; });
        w.window.runCommand(kfp::ui::command::kOpen);
        kfp::ui::setFileChooser({});
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
    }

    // The window asks before it writes an image whose last loaded file put data outside the chip
    // or held none; Cancel writes nothing. Once the image holds something else (here a read
    // from the chip) it writes without asking.
    void writeOfAFileThatDoesNotFitTheChipAsksFirst()
    {
        UiFixture f;
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        const auto chipPee = [] {
            std::vector<std::uint8_t> bytes;
            programmer()->withChip(
                [&](kfp::sim::Chip& c) { bytes = bytesOf(c.memory(kfp::sim::Memory::Pee)); });
            return bytes;
        };
        // Gives the chip a known pattern so that any write done under Cancel would show up as a
        // change.
        programmer()->withChip([](kfp::sim::Chip& c) {
            const auto pee = c.memory(kfp::sim::Memory::Pee);
            for (std::size_t i = 0; i < pee.size(); ++i)
                pee[i] = static_cast<std::uint8_t>(i * 5 + 3);
        });
        const std::vector<std::uint8_t> before = chipPee();
        // Linear address 0x0001: the two bytes after it lie at 0x10000, beyond the KR80B10S.
        const QString outside = writeHexFile(
            f, "page1.hex", hexRecord(0, {0xAA}) + ":020000040001F9\r\n" + hexRecord(0, {1, 2}));
        const QString empty = writeHexFile(f, "empty.hex", "");
        // The expected question is the message for 0x10000 and the chip's range, followed by a
        // blank line and the "write anyway" prompt.
        const QString outsideText =
            QString::fromStdString(kfp::engine::messageText(
                kfp::data::Message::fromKey(
                    "write_outside_pee",
                    {std::int64_t{0x10000}, std::string("KR80B10S"), std::string("0x0000-0x3FFF")}),
                *f.host->language())) +
            QStringLiteral("\n\n") + f.host->text("write_anyway");
        const QString emptyText =
            f.host->text("write_empty_pee") + QStringLiteral("\n\n") + f.host->text("write_anyway");

        f.boxAnswer = kfp::engine::BoxAnswer::Cancel;
        // The same checks run for the file with data outside the chip and for the file with no
        // data.
        for (const auto& [file, question] : {std::pair{outside, outsideText}, {empty, emptyText}}) {
            kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) { return file; });
            w.window.runCommand(kfp::ui::command::kOpen);
            kfp::ui::setFileChooser({});
            f.boxes.clear(); // the loader's own notice of data beyond the chip
            // Write Flash, write both (menu) and one-key programming each ask; Cancel stops them.
            for (const int id : {32798, 32800, 32816}) {
                w.window.runCommand(id);
                QVERIFY(!f.engine->busy());
                // Each of the three commands raises exactly one OK/Cancel box with the expected
                // question, and Cancel leaves the engine idle.
                QCOMPARE(static_cast<int>(f.boxes.size()), 1);
                QCOMPARE(QString::fromStdString(f.boxes[0].request.text), question);
                QCOMPARE(f.boxes[0].request.buttons, kfp::engine::BoxButtons::OkCancel);
                f.boxes.clear();
            }
            // Writing the data EEPROM does not concern the program file.
            QVERIFY(w.window.selectionPane()->confirmWrite(false, true));
            QVERIFY(f.boxes.empty());
            QVERIFY(chipPee() == before);
        }

        // OK writes what the buffer holds: the part of page1.hex inside the chip.
        kfp::ui::setFileChooser([&](const kfp::ui::FileRequest&) { return outside; });
        w.window.runCommand(kfp::ui::command::kOpen);
        kfp::ui::setFileChooser({});
        f.boxes.clear();
        f.boxAnswer = kfp::engine::BoxAnswer::Ok;
        QTest::mouseClick(w.window.button(1011), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        // With OK, the chip's whole program memory takes the buffer: 0xAA at address 0 and 0xFF
        // everywhere nothing was loaded.
        std::vector<std::uint8_t> written(before.size(), 0xFF);
        written[0] = 0xAA;
        QVERIFY(chipPee() == written);

        // After a read from the chip the buffer no longer holds the file: no question.
        f.boxes.clear();
        QTest::mouseClick(w.window.button(1009), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->busy(), 20000);
        // After the read, even a write covering both memories is allowed without a box.
        QVERIFY(w.window.selectionPane()->confirmWrite(true, true));
        QVERIFY(f.boxes.empty());
    }

    void titleShowsTheBuildVersion()
    {
        UiFixture f("count=1", true);
        Window w(f);
        // The version the program reports must be the build's version, and the title must hold it
        // in exactly this form, leading space included.
        QCOMPARE(QString::fromStdString(kfp::update::ownVersion()),
                 QString::fromLatin1(KFP_TEST_PROJECT_VERSION));
        QCOMPARE(
            w.window.windowTitle(),
            QStringLiteral(" Korvex-ICP(v%1)").arg(QString::fromLatin1(KFP_TEST_PROJECT_VERSION)));
    }

    void choosingAnotherProgrammerShowsItOutOfIcp()
    {
        // Two virtual programmers, so the connection dialog has a second entry to pick.
        UiFixture f("count=2");
        Window w(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->icpActive(), 5000);
        QCOMPARE(w.window.button(1016)->property("skinImage").toString(),
                 QStringLiteral("dlgmain.icp_on"));
        // The timer fires inside the modal connection dialog, picks entry 1 and accepts it.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<kfp::ui::CFrmConn*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            dialog->list()->setCurrentIndex(1);
            dialog->accept();
        });
        w.window.runCommand(kfp::ui::command::kConnection);
        // Switching to the second programmer leaves ICP off: the icon shows off and the commands
        // are greyed.
        QCOMPARE(f.engine->deviceIndex(), 1);
        QVERIFY(!f.engine->icpActive());
        QCOMPARE(w.window.button(1016)->property("skinImage").toString(),
                 QStringLiteral("dlgmain.icp_off"));
        QVERIFY(operationsGreyed(w.window));
    }

    void noProgrammerBoxIsCentredOnTheWindow()
    {
        UiFixture f("count=1", true);
        Window w(f);
        QWidget* boxParent = nullptr;
        // Records the host's box parent at the moment the box is raised, and answers OK.
        f.host->setBoxHandler([&](const kfp::engine::MessageBoxRequest&) {
            boxParent = f.host->boxParent();
            return kfp::engine::BoxAnswer::Ok;
        });
        w.window.runCommand(kfp::ui::command::kConnection);
        QCOMPARE(boxParent, static_cast<QWidget*>(&w.window));
        // A dialog that is not shown never places a box: its shown owner does.
        QDialog hidden(&w.window);
        f.host->setDialogOwner(&hidden);
        QCOMPARE(f.host->boxParent(), static_cast<QWidget*>(&w.window));
        f.host->setDialogOwner(&w.window);
    }

    void icpIconIsTrueWhileTheFirmwareOfferIsOpen()
    {
        // A firmware version that the test expects to trigger the offer.
        UiFixture f("fw=1.0.0.0");
        Window w(f);
        QString iconDuringOffer;
        // The handler runs while the offer is open and records the ICP icon at that moment.
        f.host->setFirmwareOfferHandler([&](bool, const kfp::engine::FirmwareVersion&) {
            iconDuringOffer = w.window.button(1016)->property("skinImage").toString();
        });
        // Polling until the handler has run, so the comparison sees the value captured during the
        // offer.
        QTRY_VERIFY_WITH_TIMEOUT(!iconDuringOffer.isEmpty(), 5000);
        QCOMPARE(iconDuringOffer, QStringLiteral("dlgmain.icp_on"));
    }
};

// Generates `main`, which creates the `QApplication` and runs every private slot. The moc include
// that follows is needed because this `Q_OBJECT` class is defined in a .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
