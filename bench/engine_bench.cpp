// The engine on the virtual programmer, its exchanges counted from the report trace of the
// measured runs themselves (never from assumed figures):
// - one-key programming of a full KR80B10S image (16 KB program memory, 256 B data EEPROM and the
//   configuration), with and without the USB timing model: wall time, frames and reports, the
//   lower bound those reports need (each report one 1 ms USB frame, plus the fixed waits of the
//   sequence) and the wall time against it, and the host time per exchange;
// - reading program memory and data EEPROM with each unit confirmed by a second read, beside the
//   same memories read once through the link, in one run: time and exchanges, and their ratios.
// After the runs, a table lists the frames per command code of each measured sequence, and of
// the chip check that every write runs first (RAM check, identification reads).
#include "app/engine/engine.h"
#include "hid/hid_device.h"
#include "hid/hid_virtual.h"
#include "link/hidlink.h"
#include "tests/support/report_trace.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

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

// Each report takes one 1 ms frame of the USB full-speed bus (the virtual programmer's timing
// model): the least time a sequence of reports can take.
constexpr double kMsPerReport = 1.0;

struct Measured {
    double ms = 0;
    test::TraceCounts counts;
};

// Runs `work` with the report trace on and counts what it exchanged.
template <typename Work>
Measured traced(const char* name, Work&& work)
{
    const auto path = std::filesystem::temp_directory_path() /
                      ("kfp-engine-bench-" + std::to_string(::getpid()) + "-" + name + ".trace");
    std::filesystem::remove(path);
    KfpHid_SetTraceFile(path.c_str());
    const auto begin = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    KfpHid_SetTraceFile(nullptr);
    Measured measured;
    measured.ms = std::chrono::duration<double, std::milli>(end - begin).count();
    measured.counts = test::countTrace(path);
    std::filesystem::remove(path);
    return measured;
}

// The per-code tables printed after the runs, by sequence.
std::mutex g_tablesMutex;
std::map<std::string, test::TraceCounts> g_tables;

void keepTable(const std::string& name, const test::TraceCounts& counts)
{
    const std::lock_guard lock(g_tablesMutex);
    g_tables[name] = counts;
}

void printTables()
{
    const std::lock_guard lock(g_tablesMutex);
    for (const auto& [name, counts] : g_tables) {
        std::printf("\n%s: %u frames, %u reports, lower bound %.0f ms\n", name.c_str(),
                    counts.frames(), counts.reports(), counts.reports() * kMsPerReport);
        std::printf("  code  frames  out  in  bound_ms\n");
        for (const auto& [code, c] : counts.byCode)
            std::printf("  %02X  %7u  %4u  %4u  %7.0f\n", code, c.frames, c.outReports,
                        c.inReports, (c.outReports + c.inReports) * kMsPerReport);
    }
}

// An engine connected to a virtual KR80B10S in ICP mode, with images to write.
struct Bench {
    SilentHost host;
    engine::Engine engine{host, benchSettings()};

    bool open(benchmark::State& state, bool usbTiming)
    {
        const std::string backend =
            std::string("virtual:chip=KR80B10S,state=none") + (usbTiming ? ",latency=usb" : "");
        if (KfpHid_SelectBackend(backend.c_str()) != HID_DEVICE_SUCCESS) {
            state.SkipWithError(KfpHid_BackendError());
            return false;
        }
        engine.selectModel(chips::kModelKr80b10s);
        engine.connect();
        if (!engine.icpActive()) {
            state.SkipWithError("ICP not entered");
            return false;
        }
        auto pee = engine.images().pee().bytes();
        for (std::size_t i = 0; i < 16384; ++i)
            pee[i] = static_cast<std::uint8_t>(i * 13 + 1);
        auto dee = engine.images().dee().bytes();
        for (std::size_t i = 0; i < 256; ++i)
            dee[i] = static_cast<std::uint8_t>(i * 5 + 2);
        return true;
    }
};

void oneKey(benchmark::State& state, bool usbTiming)
{
    Bench bench;
    engine::Engine& engine = bench.engine;
    if (!usbTiming) {
        // Host time only: the fixed waits are not work and would swamp it.
        engine::EngineDelays none = engine.delays();
        none.commandGate = engine::milliseconds(0);
        engine.setDelays(none);
    }
    if (!bench.open(state, usbTiming))
        return;
    // The chip check every write runs first, measured on its own.
    if (usbTiming)
        keepTable("chip check before writes (part of one-key)",
                  traced("check", [&] { (void)engine.checkTarget(); }).counts);
    // The fixed waits of the sequence: the command gate.
    const double fixedWaitMs = static_cast<double>(engine.delays().commandGate.count());

    double totalMs = 0;
    test::TraceCounts counts;
    for (auto _ : state) {
        const Measured run = traced("one-key", [&] {
            engine.command(engine::Command::OneKey);
            engine.waitForOperation();
        });
        if (engine.failed()) {
            state.SkipWithError("one-key programming failed");
            return;
        }
        totalMs += run.ms;
        counts = run.counts;
    }
    const double exchanges = counts.frames();
    const double boundMs = (usbTiming ? counts.reports() * kMsPerReport : 0) + fixedWaitMs;
    state.counters["exchanges"] = exchanges;
    state.counters["reports"] = counts.reports();
    state.counters["lower_bound_ms"] = boundMs;
    if (usbTiming) {
        state.counters["x_bound"] = totalMs / static_cast<double>(state.iterations()) / boundMs;
        keepTable("one-key, KR80B10S, full image", counts);
    }
    state.counters["us_per_exchange"] = benchmark::Counter(
        exchanges, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OneKeyUsbTiming(benchmark::State& state)
{
    oneKey(state, true);
}
void BM_OneKeyNoTiming(benchmark::State& state)
{
    oneKey(state, false);
}

// Program memory and data EEPROM read by the engine (each unit confirmed by a second read) beside
// the same memories read once through the link, as an unconfirmed read would, on the USB timing
// model. The read's settle wait is left out: only the transfers are compared.
void BM_ReadConfirmation(benchmark::State& state)
{
    Bench bench;
    engine::Engine& engine = bench.engine;
    engine::EngineDelays delays = engine.delays();
    delays.readSettle = engine::milliseconds(0);
    engine.setDelays(delays);
    if (!bench.open(state, true))
        return;
    const auto& entry = chips::kCatalogue[chips::kModelKr80b10s];
    std::vector<std::uint8_t> pee(static_cast<std::size_t>(entry.peeSize));
    std::vector<std::uint8_t> dee(static_cast<std::size_t>(entry.deeSize));

    Measured once, confirmed;
    double onceMs = 0, confirmedMs = 0;
    for (auto _ : state) {
        bool ok = true;
        once = traced("read-once", [&] {
            std::array<char, 500> status{};
            for (int b = 0; b < entry.peeSize / entry.peeBlockSize; ++b)
                ok = ok && USB_ReadCode(engine.deviceIndex(), static_cast<unsigned short>(b),
                                        pee.data() + b * entry.peeBlockSize,
                                        static_cast<unsigned short>(entry.peeBlockSize),
                                        status.data());
            ok = ok && USB_ReadXRAM(engine.deviceIndex(), 0, dee.data(),
                                    static_cast<unsigned short>(entry.deeSize), status.data());
        });
        confirmed = traced("read-confirmed", [&] {
            engine.readPee();
            ok = ok && !engine.failed();
            engine.readDee();
            ok = ok && !engine.failed();
        });
        if (!ok) {
            state.SkipWithError("a read failed");
            return;
        }
        onceMs += once.ms;
        confirmedMs += confirmed.ms;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["once_ms"] = onceMs / n;
    state.counters["confirmed_ms"] = confirmedMs / n;
    state.counters["x_time"] = confirmedMs / onceMs;
    state.counters["once_exchanges"] = once.counts.frames();
    state.counters["confirmed_exchanges"] = confirmed.counts.frames();
    state.counters["x_exchanges"] =
        static_cast<double>(confirmed.counts.frames()) / once.counts.frames();
    state.counters["confirmed_bound_ms"] = confirmed.counts.reports() * kMsPerReport;
    keepTable("read Flash + EEPROM once (link)", once.counts);
    keepTable("read Flash + EEPROM confirmed (engine)", confirmed.counts);
}

BENCHMARK(BM_OneKeyUsbTiming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OneKeyNoTiming)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadConfirmation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTables();
    return 0;
}
