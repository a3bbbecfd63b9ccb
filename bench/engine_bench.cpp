// One-key programming of a full KR80B10S image (16 KB program memory, 256 B data EEPROM and the
// configuration) through the engine on the virtual programmer, with and without the USB timing
// model. Reported: wall time, the number of link exchanges and HID reports, the lower bound
// (reports x 1 ms plus the fixed waits of the sequence) and the host time per exchange.
#include "app/engine/engine.h"
#include "hid/hid_device.h"
#include "hid/hid_virtual.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace {

using namespace kfp;

// A front end that only counts: the benchmark measures the engine and the link.
class SilentHost : public engine::EngineHost {
public:
    SilentHost()
        : m_language(std::make_shared<shell::LanguageTable>(shell::LanguageTable::fromFile(
              KFP_SOURCE_DIR "/language/english.ini", nullptr, nullptr)))
    {
    }
    std::shared_ptr<const shell::LanguageTable> language() const override { return m_language; }
    void log(std::string_view, bool success) override { failures += success ? 0 : 1; }
    void progressShow(bool) override {}
    void progressRange(int) override {}
    void progressPosition(int) override {}
    void operationResult(bool, std::string_view) override {}
    void checksumRefresh(std::uint16_t) override {}
    engine::BoxAnswer messageBox(const engine::MessageBoxRequest&) override
    {
        return engine::BoxAnswer::Ok;
    }
    void reloadView(engine::HexView) override {}
    void usedLengthChanged(std::int32_t) override {}
    void copyViewsBack(data::ImageSet&) override {}
    void icpStateChanged(bool) override {}
    void icpButtonImage(bool) override {}
    void openOfflineHelp() override {}
    void modelSelected(int) override {}
    void subVersionChanged() override {}
    void advancedModeChanged(bool, int) override {}
    void uidFieldsChanged(int) override {}
    void startConnectTimer(int) override {}
    void startRemovalTimer(int) override {}
    void offerFirmwareUpdate(bool, const engine::FirmwareVersion&) override {}

    std::atomic<int> failures{0};

private:
    std::shared_ptr<shell::LanguageTable> m_language;
};

shell::Settings benchSettings()
{
    const auto folder = std::filesystem::temp_directory_path() / "kfp-engine-bench";
    std::filesystem::create_directories(folder);
    shell::SettingsLocations locations;
    locations.programDir = locations.configDir = locations.dataDir = folder;
    return shell::Settings(locations);
}

void oneKey(benchmark::State& state, bool usbTiming)
{
    const std::string backend =
        std::string("virtual:chip=KR80B10S,state=none") + (usbTiming ? ",latency=usb" : "");
    if (KfpHid_SelectBackend(backend.c_str()) != HID_DEVICE_SUCCESS) {
        state.SkipWithError(KfpHid_BackendError());
        return;
    }
    SilentHost host;
    engine::Engine engine(host, benchSettings());
    if (!usbTiming) {
        // Host time only: the fixed waits are not work and would swamp it.
        engine::EngineDelays none = engine.delays();
        none.commandGate = engine::milliseconds(0);
        engine.setDelays(none);
    }
    engine.selectModel(chips::kModelKr80b10s);
    engine.connect();
    if (!engine.icpActive()) {
        state.SkipWithError("ICP not entered");
        return;
    }
    auto pee = engine.images().pee().bytes();
    for (std::size_t i = 0; i < 16384; ++i)
        pee[i] = static_cast<std::uint8_t>(i * 13 + 1);
    auto dee = engine.images().dee().bytes();
    for (std::size_t i = 0; i < 256; ++i)
        dee[i] = static_cast<std::uint8_t>(i * 5 + 2);

    // Frames of one run: 256 writes + 256 reads of program blocks, 4 page writes and one
    // whole-area read of the data EEPROM, and the configuration's NVR writes (about 6).
    constexpr double kExchanges = 256 + 256 + 4 + 1 + 6;
    // Reports: a 64-byte block write is 2 output reports + 1 input; a block read 1 + 2; the
    // page writes likewise 2 + 1; the 256-byte read 1 + 5; the NVR writes 1 + 1.
    constexpr double kReports = 256 * 3 + 256 * 3 + 4 * 3 + 6 + 6 * 2;
    // The fixed waits: the command gate's 100 ms.
    const double fixedWaitMs = static_cast<double>(engine.delays().commandGate.count());

    for (auto _ : state) {
        engine.command(engine::Command::OneKey);
        engine.waitForOperation();
        if (engine.failed()) {
            state.SkipWithError("one-key programming failed");
            return;
        }
    }
    state.counters["exchanges"] = kExchanges;
    state.counters["lower_bound_ms"] = usbTiming ? kReports + fixedWaitMs : fixedWaitMs;
    state.counters["us_per_exchange"] = benchmark::Counter(
        kExchanges, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OneKeyUsbTiming(benchmark::State& state)
{
    oneKey(state, true);
}
void BM_OneKeyNoTiming(benchmark::State& state)
{
    oneKey(state, false);
}

BENCHMARK(BM_OneKeyUsbTiming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OneKeyNoTiming)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
