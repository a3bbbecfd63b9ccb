// kfp-screenshots OUTPUT_FOLDER: starts the window on a virtual programmer with settings in a
// temporary folder, once in Chinese and once in English, loads a sample program, and saves the
// main window, the memory pane and each model's configuration pane (with the advanced options)
// as PNG files.
#include "app/chips/catalogue.h"
#include "app/chips/model_selection.h"
#include "app/engine/engine.h"
#include "app/engine/login.h"
#include "app/shell/localization.h"
#include "app/ui/config/left_pane.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/skin.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window_host.h"
#include "hid/hid_device.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget* widget, const QDir& folder, const QString& name)
{
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    const bool ok = widget != nullptr && widget->grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
    return ok;
}

// Starts the window in `language` (so the log's start-up lines are in it too), renders it and
// shuts it down.
bool render(QApplication& app, const QDir& out, const char* language)
{
    if (KfpHid_SelectBackend("virtual:chip=KR80B10S,state=none") != HID_DEVICE_SUCCESS) {
        std::fprintf(stderr, "virtual programmer: %s\n", KfpHid_BackendError());
        return false;
    }

    QTemporaryDir folder;
    kfp::shell::SettingsLocations locations;
    locations.programDir = locations.configDir = locations.dataDir = folder.path().toStdString();
    locations.shippedDataDirs = {KFP_UI_SOURCE_DIR, KFP_UI_SHIPPED_DIR};
    const kfp::shell::Settings settings(locations);

    kfp::ui::loadSkin(app);
    kfp::shell::Localization localization(settings);
    localization.switchTo(language);
    kfp::ui::WindowHost host(settings, localization);
    kfp::engine::Engine engine(host, settings);
    host.attachEngine(&engine);

    kfp::ui::CDlgMain::Options options;
    options.programmerLabel = QStringLiteral("VIRTUAL PROGRAMMER (simulated chip)");
    options.virtualProgrammer = true;
    options.checkSoftwareUpdate = false;
    kfp::ui::CDlgMain window(host, options);
    if (!window.initialise())
        return false;
    window.resize(1280, 860);
    window.show();
    settle(1800); // connect, ICP entry and the start-up model selection

    // A recognisable program: a counting pattern over the first 1.5 KB.
    auto& images = engine.images();
    auto pee = images.pee().active();
    for (std::size_t i = 0; i < 1536 && i < pee.size(); ++i)
        pee[i] = static_cast<std::uint8_t>((i * 7 + i / 16) & 0xFF);
    images.rescanUsedLength();
    engine.recomputeChecksum();
    kfp::ui::refreshUsedLength(host);
    host.reloadView(kfp::engine::HexView::Pee);
    settle(200);

    bool ok = true;
    const QString suffix = QStringLiteral("-") + QString::fromLatin1(language);
    ok &= save(&window, out, QStringLiteral("main-window") + suffix);
    ok &= save(window.memoryPane(), out, QStringLiteral("memory-pane") + suffix);
    // The advanced options and the fourth model show after the first password's login.
    kfp::engine::applyLogin(engine, kfp::chips::kLoginLevelAllModels, false);
    for (int model = 0; model < kfp::chips::kModelCount; ++model) {
        window.leftPane()->selectModel(model);
        settle(200);
        const auto entry = kfp::chips::catalogueEntry(model);
        ok &= save(window.leftPane(), out,
                   QStringLiteral("config-") +
                       QString::fromLatin1(entry->name.data(),
                                           static_cast<qsizetype>(entry->name.size())) +
                       suffix);
    }
    kfp::engine::applyLogout(engine);
    window.shutDown();
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kfp-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    for (const char* language : {"chinese", "english"})
        ok &= render(app, out, language);
    return ok ? 0 : 1;
}
