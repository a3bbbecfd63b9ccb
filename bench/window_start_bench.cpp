// Start-up of the main window: settings, language table, engine and every pane made, the history
// read, texts applied and the window shown, against showing an empty top-level widget (the cost
// of Qt itself) in the same run. The window should be up well under a second.
#include "app/engine/engine.h"
#include "app/shell/localization.h"
#include "app/ui/skin.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window_host.h"
#include "hid/hid_device.h"
#include "hid/hid_virtual.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void emptyWindow(benchmark::State& state)
{
    for (auto _ : state) {
        QWidget window;
        window.resize(1100, 800);
        window.show();
        QApplication::processEvents();
    }
}

void mainWindow(benchmark::State& state)
{
    QTemporaryDir folder;
    kfp::shell::SettingsLocations locations;
    locations.programDir = locations.configDir = locations.dataDir = folder.path().toStdString();
    locations.shippedDataDirs = {KFP_UI_SOURCE_DIR, KFP_UI_SHIPPED_DIR};
    const kfp::shell::Settings settings(locations);
    for (auto _ : state) {
        kfp::shell::Localization localization(settings);
        localization.apply();
        kfp::ui::WindowHost host(settings, localization);
        kfp::engine::Engine engine(host, settings);
        host.attachEngine(&engine);
        kfp::ui::CDlgMain::Options options;
        options.checkSoftwareUpdate = false;
        kfp::ui::CDlgMain window(host, options);
        if (!window.initialise()) {
            state.SkipWithError("the window did not initialise");
            break;
        }
        window.show();
        QApplication::processEvents();
        state.PauseTiming();
        window.shutDown();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(emptyWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(mainWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KFP_PROGRAMMER", "virtual:state=none", 0);
    QApplication app(argc, argv);
    kfp::ui::loadSkin(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
