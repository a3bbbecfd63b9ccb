// The update dialogs and commands in the window: the firmware dialog on the virtual programmer,
// the software update dialog against an HTTP server on 127.0.0.1, and the Keil installer on a
// folder tree.
#include "app/engine/engine.h"
#include "app/shell/atomic_file.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/update/firmware_update_dialog.h"
#include "app/ui/update/software_update_dialog.h"
#include "app/ui/update/update_commands.h"
#include "app/ui/update/update_texts.h"
#include "app/update/update_source.h"
#include "link/hidlink.h"
#include "tests/update/firmware_hex.h"
#include "tests/update/http_test_server.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <fstream>
#include <openssl/evp.h>

using kfp::ui::testing::UiFixture;
namespace fs = std::filesystem;
namespace text = kfp::ui::update_text;

namespace {

QString fixed(std::string_view t)
{
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

// Whether a text holds Chinese characters or full-width punctuation.
bool hasChinese(const QString& t)
{
    return std::any_of(t.begin(), t.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) ||
               (u >= 0xFF00 && u <= 0xFFEF);
    });
}

template <typename T> T* child(QWidget& parent, const char* name)
{
    return parent.findChild<T*>(QString::fromLatin1(name));
}

std::unique_ptr<kfp::update::FirmwareImage> imageOf(std::size_t size)
{
    auto image = std::make_unique<kfp::update::FirmwareImage>();
    for (std::size_t i = 0; i < size; ++i)
        image->bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
    image->end = size;
    return image;
}

std::string sha256Of(const std::string& bytes)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(value), length).toHex().toStdString();
}

void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The smallest firmware file taken (16 blocks), as a vendor writes it: no mark, no version.
const std::string kFirmwareHex = kfp::test::vendorFirmwareHex(kfp::update::kFirmwareMinimumBytes);

template <typename T> QList<T*> visibleWindows()
{
    QList<T*> found;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* typed = qobject_cast<T*>(window); typed != nullptr && typed->isVisible())
            found.append(typed);
    return found;
}

// The log lines (their places) that carry the last fixed part of a language text such as
// "[%s] Programmer %d connected".
QList<int> linesWith(const QSignalSpy& logged, const QString& format)
{
    QString fixedPart;
    // The tables write line ends as the escapes \r\n.
    for (const QString& piece : format.split(QRegularExpression(QStringLiteral(R"(%[sd]|\\[rn])"))))
        if (!piece.trimmed().isEmpty())
            fixedPart = piece.trimmed();
    QList<int> found;
    for (qsizetype i = 0; i < logged.size(); ++i)
        if (logged[i][0].toString().contains(fixedPart))
            found.append(static_cast<int>(i));
    return found;
}

} // namespace

class UpdateDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        kfp::ui::setKeilFolderChooser({});
        kfp::ui::setInstallerStarter({});
    }

    // --- programmer firmware ------------------------------------------------------------------

    void firmwareCheckOffersOnDifferenceAndHonoursTheOptOut()
    {
        struct Case {
            const char* programmer;
            const char* notify;
            bool manual;
            int offers;
            int boxes;
        };
        const Case cases[] = {
            {"fw=1.0.0.1", "1", true, 0, 1},  {"fw=1.0.0.1", "1", false, 0, 0},
            {"fw=1.0.0.2", "1", false, 1, 0}, {"fw=1.0.0.0", "1", false, 1, 0},
            {"fw=1.0.0.0", "0", false, 0, 0}, {"fw=1.0.0.0", "0", true, 1, 0},
        };
        for (const Case& c : cases) {
            UiFixture f(c.programmer);
            f.settings.write(kfp::shell::setting::kFirmwareNotifyUser, c.notify);
            int offers = 0;
            f.host->setFirmwareOfferHandler(
                [&](bool, const kfp::engine::FirmwareVersion&) { ++offers; });
            f.connect();
            f.boxes.clear();
            offers = 0;
            f.engine->checkFirmware(c.manual);
            QCOMPARE(offers, c.offers);
            QCOMPARE(static_cast<int>(f.boxes.size()), c.boxes);
            if (c.boxes == 1)
                QCOMPARE(QString::fromStdString(f.boxes[0].request.text),
                         QString::fromUtf8("当前固件版本(v 1.0.0.1)已是最新版本."));
        }
    }

    void firmwareDialogShowsVersionsAndRunsTheUpdate()
    {
        UiFixture f("fw=1.0.0.0,restart=0");
        f.connect();
        kfp::ui::FirmwareUpdateDialog dialog(*f.host, false, {1, 0, 0, 0}, imageOf(0x1010));
        dialog.setBlockPause(std::chrono::milliseconds(0));
        dialog.show();
        QCOMPARE(child<QLabel>(dialog, "id1327")->text(),
                 QString::fromUtf8("最新版本: (v 1.0.0.1)"));
        QCOMPARE(child<QLabel>(dialog, "id1328")->text(),
                 QString::fromUtf8("当前版本: (v 1.0.0.0)"));
        QVERIFY(child<QCheckBox>(dialog, "id1034")->isVisible());
        QVERIFY(child<QPushButton>(dialog, "id2")->isVisible());
        QVERIFY(!child<QLabel>(dialog, "id1325")->isVisible());

        QTest::mouseClick(child<QPushButton>(dialog, "id1"), Qt::LeftButton);
        QVERIFY(!child<QPushButton>(dialog, "id1")->isVisible());
        QVERIFY(!child<QPushButton>(dialog, "id2")->isVisible());
        QVERIFY(child<QLabel>(dialog, "id1325")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "id1325")->text(),
                                  fixed(text::kFirmwareDone), 20000);
        QCOMPARE(child<QProgressBar>(dialog, "id1326")->maximum(), 65);
        auto* confirm = child<QPushButton>(dialog, "id2");
        QVERIFY(confirm->isVisible());
        QCOMPARE(confirm->text(), fixed(text::kConfirm));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }

    void firmwareDialogFailureTexts()
    {
        // 0x5A frames: the version query while connecting, the start mark, 3 writes, 3 reads,
        // the end mark.
        const std::pair<const char*, std::string_view> cases[] = {
            {"fail=5A@2:refuse", text::kFirmwareFailed},
            {"fail=5A@4:refuse", text::kWriteFailed},
            {"fail=5A@7:refuse", text::kVerifyFailed},
            {"fail=5A@9:refuse", text::kFirmwareFailed},
        };
        for (const auto& [fault, expected] : cases) {
            UiFixture f(fault);
            f.connect();
            kfp::ui::FirmwareUpdateDialog dialog(*f.host, true, {1, 0, 0, 1}, imageOf(3 * 64));
            dialog.setBlockPause(std::chrono::milliseconds(0));
            dialog.show();
            QTest::mouseClick(child<QPushButton>(dialog, "id1"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "id1325")->text(), fixed(expected),
                                      10000);
            // A failed update leaves a way out, and closing it asks nothing more.
            QVERIFY(child<QPushButton>(dialog, "id2")->isVisible());
            QTRY_VERIFY(!dialog.updateRunning());
            QTest::mouseClick(child<QPushButton>(dialog, "id2"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            QVERIFY(f.boxes.empty());
        }
    }

    void firmwareDialogManualFormAndTheOptOut()
    {
        UiFixture f;
        f.connect();
        {
            // Opened from the menu, it has a Close button besides Escape.
            kfp::ui::FirmwareUpdateDialog manual(*f.host, true, {1, 0, 0, 2}, imageOf(64));
            manual.show();
            auto* close = child<QPushButton>(manual, "id2");
            QVERIFY(close->isVisible());
            QCOMPARE(close->text(), f.host->text("close"));
            QVERIFY(!child<QCheckBox>(manual, "id1034")->isVisible());
            QTest::mouseClick(close, Qt::LeftButton);
            QVERIFY(!manual.isVisible());
        }
        kfp::ui::FirmwareUpdateDialog offered(*f.host, false, {1, 0, 0, 2}, imageOf(64));
        offered.show();
        QTest::mouseClick(child<QCheckBox>(offered, "id1034"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(offered, "id2"), Qt::LeftButton);
        QVERIFY(!offered.isVisible());
        QCOMPARE(f.settings.read(kfp::shell::setting::kFirmwareNotifyUser), std::string("0"));
    }

    void firmwareFileMissingOrRefused()
    {
        // Only the check the user asked for tells why; no dialog opens either way.
        UiFixture f;
        f.connect();
        kfp::ui::showFirmwareUpdateDialog(*f.host, false, {1, 0, 0, 2});
        QCOMPARE(static_cast<int>(f.boxes.size()), 0);
        kfp::ui::showFirmwareUpdateDialog(*f.host, true, {1, 0, 0, 2});
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        QCOMPARE(QString::fromStdString(f.boxes[0].request.text), fixed(text::kFileMissing));

        // A record reaching past 0x8000 refuses the file before any dialog opens.
        writeFile(f.folder / "HID_Dongle.hex", ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                                               ":10FFF80000000000000000000000000000000000F9\r\n");
        kfp::ui::showFirmwareUpdateDialog(*f.host, false, {1, 0, 0, 2});
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        kfp::ui::showFirmwareUpdateDialog(*f.host, true, {1, 0, 0, 2});
        QCOMPARE(static_cast<int>(f.boxes.size()), 2);
        QVERIFY(
            QString::fromStdString(f.boxes[1].request.text).contains(QStringLiteral("第 2 行")));

        // A well-formed image that is not programmer firmware (a user's application) is refused
        // before anything is sent, in the window's language; after connecting, the refusal is a
        // log line instead of a box.
        writeFile(f.folder / "HID_Dongle.hex", ":0300000002004CAF\r\n:03004C0080FE0033\r\n"
                                               ":00000001FF\r\n");
        kfp::ui::showFirmwareUpdateDialog(*f.host, true, {1, 0, 0, 2});
        QCOMPARE(static_cast<int>(f.boxes.size()), 3);
        const QString tooSmall = QString::fromStdString(f.host->language()->format("fw_file_too_small", {6}));
        QCOMPARE(QString::fromStdString(f.boxes[2].request.text), tooSmall);
        QVERIFY(hasChinese(tooSmall));
        QSignalSpy logged(f.host.get(), &kfp::ui::WindowHost::logAppended);
        kfp::ui::showFirmwareUpdateDialog(*f.host, false, {1, 0, 0, 2});
        QCOMPARE(static_cast<int>(f.boxes.size()), 3);
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged[0][0].toString().contains(tooSmall));
        QCOMPARE(logged[0][1].toBool(), false);
        QVERIFY(visibleWindows<kfp::ui::FirmwareUpdateDialog>().isEmpty());
    }

    void connectAndRemovalWaitForTheFirmwareDialog()
    {
        // The offer after connecting, as the window runs it: the start-up connect finds an older
        // firmware, the update runs and the programmer restarts (a removal and an arrival).
        UiFixture f("fw=1.0.0.0,restart=50");
        writeFile(f.folder / "HID_Dongle.hex", kFirmwareHex);
        int offers = 0;
        f.host->setFirmwareOfferHandler(
            [&](bool manual, const kfp::engine::FirmwareVersion& version) {
                ++offers;
                kfp::ui::showFirmwareUpdateDialog(*f.host, manual, version);
            });
        QSignalSpy logged(f.host.get(), &kfp::ui::WindowHost::logAppended);
        const QString connected = f.host->text("msg_conn_ok");
        const QString removed = f.host->text("msg_usb_remove");

        int stage = 0;
        int connectsBefore = 0;
        int connectsWhileOpen = -1;
        int removalsWhileOpen = -1;
        QElapsedTimer sinceDone;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            const auto dialogs = visibleWindows<kfp::ui::FirmwareUpdateDialog>();
            if (dialogs.size() != 1)
                return;
            kfp::ui::FirmwareUpdateDialog& dialog = *dialogs[0];
            if (stage == 0) {
                connectsBefore = static_cast<int>(linesWith(logged, connected).size());
                QTest::mouseClick(child<QPushButton>(dialog, "id1"), Qt::LeftButton);
                stage = 1;
            } else if (stage == 1 &&
                       child<QLabel>(dialog, "id1325")->text() == fixed(text::kFirmwareDone)) {
                sinceDone.start();
                stage = 2;
            } else if (stage == 2 && sinceDone.elapsed() > 1500) {
                // Long past the restart and the connect delay after the arrival.
                connectsWhileOpen =
                    static_cast<int>(linesWith(logged, connected).size()) - connectsBefore;
                removalsWhileOpen = static_cast<int>(linesWith(logged, removed).size());
                QTest::mouseClick(child<QPushButton>(dialog, "id2"), Qt::LeftButton);
                stage = 3;
            }
        });
        driver.start(20);
        f.engine->startUp();
        QTRY_COMPARE_WITH_TIMEOUT(stage, 3, 20000);
        QCOMPARE(connectsWhileOpen, 0);
        QCOMPARE(removalsWhileOpen, 0);
        // Once the dialog is closed, the held removal and connect run, in that order, and the
        // restarted programmer with its new firmware is not offered an update again.
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(logged, connected).size(), connectsBefore + 1, 5000);
        const QList<int> removals = linesWith(logged, removed);
        QCOMPARE(removals.size(), 1);
        QVERIFY(removals[0] < linesWith(logged, connected).last());
        QCOMPARE(offers, 1);
        QCOMPARE(f.engine->connected(), true);
    }

    void oneFirmwareDialogAtATimeAndItsOwnerMayGo()
    {
        UiFixture f;
        f.connect();
        writeFile(f.folder / "HID_Dongle.hex", kFirmwareHex);
        QPointer<QWidget> owner = new QWidget;
        f.host->setDialogOwner(owner);
        int most = 0;
        bool nestedReturned = false;
        // Closes a surplus dialog, so a second one cannot hang the test; then, with the offer
        // made again from inside the first dialog, the owner goes away while it is open.
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            const auto dialogs = visibleWindows<kfp::ui::FirmwareUpdateDialog>();
            most = std::max(most, static_cast<int>(dialogs.size()));
            if (dialogs.size() > 1)
                QApplication::activeModalWidget()->close();
            else if (nestedReturned && owner)
                delete owner.data();
        });
        watcher.start(10);
        QTimer::singleShot(100, this, [&] {
            kfp::ui::showFirmwareUpdateDialog(*f.host, false, {1, 0, 0, 2});
            nestedReturned = true;
        });
        kfp::ui::showFirmwareUpdateDialog(*f.host, true, {1, 0, 0, 2});
        QVERIFY(nestedReturned);
        QVERIFY(owner.isNull());
        QCOMPARE(most, 1);
        QVERIFY(visibleWindows<kfp::ui::FirmwareUpdateDialog>().isEmpty());
    }

    void closingTheFirmwareDialogStopsBetweenBlocks()
    {
        UiFixture f("fw=1.0.0.0");
        f.connect();
        {
            kfp::ui::FirmwareUpdateDialog dialog(*f.host, true, {1, 0, 0, 0}, imageOf(0x8000));
            dialog.setBlockPause(std::chrono::milliseconds(5));
            dialog.show();
            QTest::mouseClick(child<QPushButton>(dialog, "id1"), Qt::LeftButton);
            QTRY_VERIFY(child<QProgressBar>(dialog, "id1326")->value() > 3);
            // Closing asks first; kept, the update goes on.
            f.boxAnswer = kfp::engine::BoxAnswer::Cancel;
            dialog.close();
            QVERIFY(dialog.isVisible());
            QCOMPARE(static_cast<int>(f.boxes.size()), 1);
            QCOMPARE(QString::fromStdString(f.boxes[0].request.text),
                     f.host->text("msg_fw_abandon"));
            QVERIFY(dialog.updateRunning());
            f.boxAnswer = kfp::engine::BoxAnswer::Ok;
            dialog.close();
            QVERIFY(!dialog.isVisible());
        }
        // The link is free at once and the programmer kept its version.
        unsigned int raw = 0;
        char status[256] = {};
        QCOMPARE(MCU_DFU_Check_Version(f.engine->deviceIndex(), &raw, status), 1);
        QCOMPARE(raw, 0x00000001u);
    }

    // --- software update -------------------------------------------------------------------

    void softwareUpdateDownloadsOnceAndStartsTheCheckedInstaller()
    {
        UiFixture f;
        kfp::test::HttpTestServer server;
        const std::string installer(200 * 1024, 'i');
        server.serve(std::string(kfp::update::kInstallerPath), installer);
        server.throttle(16 * 1024, std::chrono::milliseconds(5));
        std::vector<fs::path> started;
        kfp::ui::setInstallerStarter([&](const fs::path& file) {
            started.push_back(file);
            return true;
        });

        kfp::ui::SoftwareUpdateDialog dialog(*f.host, server.address(),
                                             {"2.3.10.0", sha256Of(installer)}, "2.3.2.4");
        dialog.show();
        auto* label = child<QLabel>(dialog, "id1272");
        const QString offer =
            QString::fromUtf8("检查到新版本2.3.10.0，是否更新? (当前版本2.3.2.4)");
        QCOMPARE(label->text(), offer);
        QVERIFY(!child<QProgressBar>(dialog, "id1275")->isVisible());
        auto* button = child<QPushButton>(dialog, "id1274");
        QCOMPARE(button->text(), fixed(text::kUpdateNow));
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(child<QProgressBar>(dialog, "id1275")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), fixed(text::kDownloadDone), 20000);
        QCOMPARE(child<QProgressBar>(dialog, "id1275")->value(),
                 static_cast<int>(installer.size()));
        QCOMPARE(label->text(), offer);
        QCOMPARE(server.requests(std::string(kfp::update::kInstallerPath)), 1);
        QVERIFY(started.empty());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(started.size(), std::size_t{1});
        QCOMPARE(started[0], dialog.installerPath());
        QCOMPARE(kfp::shell::readWholeFile(started[0]).value_or(""), installer);
    }

    void softwareUpdateRefusesAMismatchingInstaller()
    {
        UiFixture f;
        kfp::test::HttpTestServer server;
        server.serve(std::string(kfp::update::kInstallerPath), "tampered");
        bool started = false;
        kfp::ui::setInstallerStarter([&](const fs::path&) { return started = true; });
        kfp::ui::SoftwareUpdateDialog dialog(*f.host, server.address(),
                                             {"9.0", sha256Of("genuine")}, "1.0");
        dialog.show();
        QTest::mouseClick(child<QPushButton>(dialog, "id1274"), Qt::LeftButton);
        QTRY_COMPARE(static_cast<int>(f.boxes.size()), 1);
        QCOMPARE(QString::fromStdString(f.boxes[0].request.text),
                 f.host->text("update_installer_rejected"));
        QVERIFY(!fs::exists(dialog.installerPath()));
        QTest::mouseClick(child<QPushButton>(dialog, "id1274"), Qt::LeftButton);
        QVERIFY(!started);
        QCOMPARE(child<QPushButton>(dialog, "id1274")->text(), fixed(text::kUpdateNow));
    }

    void firmwareFileBoxesInEnglish()
    {
        UiFixture f;
        f.host->switchLanguage("english");
        f.connect();
        kfp::ui::showFirmwareUpdateDialog(*f.host, true, {1, 0, 0, 2}); // no file
        writeFile(f.folder / "HID_Dongle.hex", ":10FFF80000000000000000000000000000000000F9\r\n");
        kfp::ui::showFirmwareUpdateDialog(*f.host, true, {1, 0, 0, 2}); // past the firmware area
        writeFile(f.folder / "HID_Dongle.hex", ":10000000000102\r\n");
        kfp::ui::showFirmwareUpdateDialog(*f.host, true, {1, 0, 0, 2}); // not a whole record
        QCOMPARE(static_cast<int>(f.boxes.size()), 3);
        QCOMPARE(QString::fromStdString(f.boxes[0].request.text), f.host->text("fw_file_missing"));
        QVERIFY(QString::fromStdString(f.boxes[1].request.text).contains(QStringLiteral("Line 1")));
        QVERIFY(QString::fromStdString(f.boxes[2].request.text).contains(QStringLiteral("Line 1")));
        for (const auto& box : f.boxes)
            QVERIFY2(!hasChinese(QString::fromStdString(box.request.text)),
                     box.request.text.c_str());
    }

    void theProgramKeepsRunningWhenTheInstallerDoesNotStart()
    {
        for (const char* language : {"chinese", "english"}) {
            installerDoesNotStart(language);
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    void installerDoesNotStart(const char* language)
    {
        UiFixture f;
        f.host->switchLanguage(language);
        kfp::test::HttpTestServer server;
        const std::string installer = "setup";
        server.serve(std::string(kfp::update::kInstallerPath), installer);
        kfp::ui::SoftwareUpdateDialog dialog(*f.host, server.address(),
                                             {"9.0", sha256Of(installer)}, "1.0");
        dialog.show();
        auto* button = child<QPushButton>(dialog, "id1274");
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            button->text(), f.host->fixedText("sw_download_done", text::kDownloadDone), 10000);

        // The offscreen platform's desktop opens no file, so the default starter fails.
        QEventLoop loop;
        QTimer::singleShot(0, &dialog, [&] { QTest::mouseClick(button, Qt::LeftButton); });
        QTimer::singleShot(500, &loop, [&] { loop.exit(7); });
        QCOMPARE(loop.exec(), 7); // nobody asked the application to exit
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        QVERIFY(QString::fromStdString(f.boxes[0].request.text)
                    .contains(QString::fromStdString(dialog.installerPath().string())));
        // Chinese keeps its fixed sentence; English shows none of it.
        const QString shown = QString::fromStdString(f.boxes[0].request.text);
        QCOMPARE(shown.startsWith(fixed("安装程序无法启动")), std::string(language) == "chinese");
        QCOMPARE(hasChinese(shown), std::string(language) == "chinese");
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.state(), kfp::ui::SoftwareUpdateDialog::State::Done);
    }

private slots:
    void serverTextIsShownAsItStands()
    {
        UiFixture f;
        kfp::ui::SoftwareUpdateDialog dialog(*f.host, "https://updates.example",
                                             {"9.0<b>x</b>", sha256Of("x")}, "1.0");
        auto* label = child<QLabel>(dialog, "id1272");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->text().contains(QStringLiteral("9.0<b>x</b>")));

        // The failed check's box names the server as it stands (the host's boxes show plain text).
        f.settings.write(kfp::update::kUpdateServer, "http://127.0.0.1:1/<b>x</b>");
        kfp::ui::checkSoftwareUpdate(*f.host, true);
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(f.boxes.size()), 1, 10000);
        const QString text = QString::fromStdString(f.boxes[0].request.text);
        QVERIFY2(text.contains(QStringLiteral("/<b>x</b>")), qPrintable(text));
    }

    void theOfferWaitsForAFreeScreen()
    {
        UiFixture f;
        kfp::test::HttpTestServer server;
        f.settings.write(kfp::update::kUpdateServer, server.address());
        const std::string path(kfp::update::kVersionFilePath);
        server.serveSigned(path, kfp::test::versionFile("99.0", sha256Of("x")));
        QPointer<QDialog> blocker = new QDialog;
        blocker->setModal(true);
        blocker->show();
        QCOMPARE(QApplication::activeModalWidget(), blocker.data());
        int offeredOverTheBlocker = 0;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            for (auto* offer : visibleWindows<kfp::ui::SoftwareUpdateDialog>()) {
                ++offeredOverTheBlocker;
                offer->close();
            }
        });
        watcher.start(10);

        // Quietly the offer is dropped; asked for, it waits until the screen is free.
        kfp::ui::checkSoftwareUpdate(*f.host, false);
        QTRY_COMPARE(server.requests(path), 1);
        QTest::qWait(200);
        kfp::ui::checkSoftwareUpdate(*f.host, true);
        QTRY_COMPARE(server.requests(path), 2);
        QTest::qWait(200);
        watcher.stop();
        QCOMPARE(offeredOverTheBlocker, 0);
        delete blocker.data();
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows<kfp::ui::SoftwareUpdateDialog>().size(), 1, 5000);
        QPointer<kfp::ui::SoftwareUpdateDialog> offer =
            visibleWindows<kfp::ui::SoftwareUpdateDialog>()[0];
        QCOMPARE(QApplication::activeModalWidget(), offer.data());
        offer->close();
        QTRY_VERIFY(offer.isNull()); // deleted once closed
        QTest::qWait(1500);          // and nothing is offered again
        QVERIFY(visibleWindows<kfp::ui::SoftwareUpdateDialog>().isEmpty());
    }

    void closingMidDownloadIsClean()
    {
        UiFixture f;
        kfp::test::HttpTestServer server;
        const std::string installer(2 * 1024 * 1024, 'x');
        server.serve(std::string(kfp::update::kInstallerPath), installer);
        server.throttle(8 * 1024, std::chrono::milliseconds(20));
        fs::path installerPath;
        {
            kfp::ui::SoftwareUpdateDialog dialog(*f.host, server.address(),
                                                 {"9.0", sha256Of(installer)}, "1.0");
            installerPath = dialog.installerPath();
            dialog.show();
            QTest::mouseClick(child<QPushButton>(dialog, "id1274"), Qt::LeftButton);
            QTRY_VERIFY(child<QProgressBar>(dialog, "id1275")->value() > 0);
            dialog.close();
        }
        QTest::qWait(50); // anything still queued for the dialog is dropped
        QVERIFY(!fs::exists(installerPath));
        QVERIFY(!fs::exists(installerPath.string() + ".part"));
    }

    void theCheckOffersANewerReleaseAndTellsWhenUpToDate()
    {
        UiFixture f;
        kfp::test::HttpTestServer server;
        f.settings.write(kfp::update::kUpdateServer, server.address());
        const std::string path(kfp::update::kVersionFilePath);

        server.serveSigned(path, kfp::test::versionFile(kfp::update::ownVersion(), sha256Of("x")));
        kfp::ui::checkSoftwareUpdate(*f.host, false);
        QTRY_COMPARE(server.requests(path), 1);
        QTest::qWait(100);
        QCOMPARE(static_cast<int>(f.boxes.size()), 0);
        kfp::ui::checkSoftwareUpdate(*f.host, true);
        QTRY_COMPARE(static_cast<int>(f.boxes.size()), 1);
        QVERIFY(QString::fromStdString(f.boxes[0].request.text)
                    .contains(QString::fromStdString(kfp::update::ownVersion())));

        server.serveSigned(path, kfp::test::versionFile("99.0", sha256Of("x")));
        QString offered;
        QTimer::singleShot(0, this, [] {}); // keeps the event loop turning while waiting
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<kfp::ui::SoftwareUpdateDialog*>(
                    QApplication::activeModalWidget())) {
                offered = child<QLabel>(*dialog, "id1272")->text();
                dialog->close();
            }
        });
        poll.start(10);
        kfp::ui::checkSoftwareUpdate(*f.host, false);
        QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 10000);
        QVERIFY(offered.startsWith(QString::fromUtf8("检查到新版本99.0")));
    }

    // --- Keil installer ----------------------------------------------------------------------

    void keilInstallerRegistersAndCopies()
    {
        UiFixture f;
        const fs::path keil = f.folder / "Keil_v5";
        writeFile(keil / "TOOLS.INI", "[UV2]\r\nCDB0=x\r\n[C51]\r\nTDRV0=y\r\n");
        writeFile(f.folder / "keil/UV4/KORVEX.CDB", "db");
        writeFile(f.folder / "keil/KORVEX/sub/KR80.H", "sfr");
        writeFile(f.folder / "keil/KORVEX/.git/config", "skip");
        QString title;
        kfp::ui::setKeilFolderChooser([&](QWidget*, const QString& t) {
            title = t;
            return std::optional(keil);
        });
        QSignalSpy logged(f.host.get(), &kfp::ui::WindowHost::logAppended);
        kfp::ui::runKeilInstaller(*f.host);
        QCOMPARE(title, fixed(text::kChooseKeilFolder));
        QCOMPARE(
            kfp::shell::readWholeFile(keil / "TOOLS.INI").value_or(""),
            std::string("[UV2]\r\nCDB0=x\r\nCDB1=UV4\\KORVEX.CDB (\"KORVEX MCU Database\")\r\n"
                        "[C51]\r\nTDRV0=y\r\nTDRV1=BIN\\ZTQ_Keil.dll (\"Korvex MCU Driver\")\r\n"));
        QTRY_COMPARE(logged.count(), 1);
        const QString line = logged[0][0].toString();
        QVERIFY(line.endsWith(f.host->text("msg_keil_add_ok") + QStringLiteral("\n")));
        QVERIFY(line.startsWith(QStringLiteral("[")));
        QCOMPARE(logged[0][1].toBool(), true);
        QCOMPARE(kfp::shell::readWholeFile(keil / "UV4/KORVEX.CDB").value_or(""),
                 std::string("db"));
        QCOMPARE(kfp::shell::readWholeFile(keil / "C51/INC/KORVEX/sub/KR80.H").value_or(""),
                 std::string("sfr"));
        QVERIFY(!fs::exists(keil / "C51/INC/KORVEX/.git"));
    }

    void keilInstallerRefusesAFolderWithoutToolsIni()
    {
        UiFixture f;
        const fs::path other = f.folder / "not-keil";
        writeFile(other / "readme.txt", "x");
        kfp::ui::setKeilFolderChooser(
            [&](QWidget*, const QString&) { return std::optional(other); });
        kfp::ui::runKeilInstaller(*f.host);
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
        QCOMPARE(QString::fromStdString(f.boxes[0].request.text), f.host->text("msg_keil_dir_err"));
        QCOMPARE(QString::fromStdString(f.boxes[0].request.caption), f.host->text("msg_error"));
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(other))
            ++entries;
        QCOMPARE(entries, 1);

        kfp::ui::setKeilFolderChooser(
            [](QWidget*, const QString&) { return std::optional<fs::path>(); });
        kfp::ui::runKeilInstaller(*f.host);
        QCOMPARE(static_cast<int>(f.boxes.size()), 1);
    }
};

QTEST_MAIN(UpdateDialogsTest)
#include "update_dialogs_test.moc"
