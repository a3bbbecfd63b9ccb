// Production line speed.
//  - Gang: kfp-cli programs a full KR80B10S project (16 KB program memory, 256 B data EEPROM,
//    configuration) on 1, 4 and 8 virtual programmers with the USB timing model, as a station
//    would run it; wall time per gang, and at the end the ratio of each gang to one programmer.
//  - Store: what the production store adds per chip (its UID reserved, its record completed) for a
//    single programmer and for a gang of 8 (whose UIDs are taken in one transaction), on SQLite
//    and on a PostgreSQL server of the benchmark's own, every commit synced to disk.
#include "app/production/store.h"
#include "app/production/testing/throwaway_postgres.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kfp::production;

fs::path benchFolder()
{
    static const fs::path folder = [] {
        fs::path dir =
            fs::temp_directory_path() / ("kfp-production-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        return dir;
    }();
    return folder;
}

std::string hexRecord(unsigned address, const unsigned char* bytes, unsigned n)
{
    char text[80];
    unsigned sum = n + (address >> 8) + (address & 0xFF);
    int at = std::snprintf(text, sizeof text, ":%02X%04X00", n, address);
    for (unsigned i = 0; i < n; ++i) {
        at +=
            std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "%02X", bytes[i]);
        sum += bytes[i];
    }
    std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "%02X\n",
                  (0x100 - (sum & 0xFF)) & 0xFF);
    return text;
}

// A full-size project, made once.
const fs::path& project()
{
    static const fs::path file = [] {
        const fs::path dir = benchFolder();
        std::ofstream hex(dir / "app.hex");
        unsigned char block[16];
        for (unsigned address = 0; address < 16384; address += 16) {
            for (unsigned i = 0; i < 16; ++i)
                block[i] = static_cast<unsigned char>(address / 16 + i * 7);
            hex << hexRecord(address, block, 16);
        }
        hex << ":00000001FF\n";
        hex.close();
        std::ofstream dee(dir / "data.dee", std::ios::binary);
        for (int i = 0; i < 256; ++i)
            dee.put(static_cast<char>(i * 3));
        dee.close();
        const std::string command = "cd " + dir.string() +
                                    " && " KFP_CLI_BINARY
                                    " --config-dir config --programmer virtual:state=none project "
                                    "new p.prj --model KR80B10S --pee app.hex --dee data.dee "
                                    ">/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "the benchmark's project could not be made\n");
        return dir / "p.prj";
    }();
    return file;
}

std::map<int, double>& gangSeconds()
{
    static std::map<int, double> seconds;
    return seconds;
}

void BM_Gang(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string command =
        "cd " + benchFolder().string() +
        " && " KFP_CLI_BINARY
        " --config-dir config --programmer virtual:latency=usb,state=none,count=" +
        std::to_string(count) + " --all-devices program " + project().string() + " >/dev/null 2>&1";
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) {
            state.SkipWithError("kfp-cli program failed");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    gangSeconds()[count] = total / runs;
    state.counters["programmers"] = count;
}
BENCHMARK(BM_Gang)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// The store's share of a gang of `range(0)` chips: their UIDs taken and recorded as reserved in
// one transaction, then one record completed per chip as it finishes, every commit synced to
// disk. Reported per chip.
void storePerChip(benchmark::State& state, Store& store)
{
    const int gang = static_cast<int>(state.range(0));
    const ProductKey product{"KR80B10S", "", "00000000000000000000"};
    Reservation reservation;
    reservation.station = "bench";
    reservation.model = "KR80B10S";
    reservation.project = "bench.prj";
    reservation.checksum = "BE46";
    for (int chip = 0; chip < gang; ++chip)
        reservation.programmers.push_back(chip);
    ChipRecord record;
    record.station = "bench";
    record.model = "KR80B10S";
    record.project = "bench.prj";
    record.checksum = "BE46";
    record.product = product.text();
    record.ok = true;
    record.durationMs = 900;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        reservation.time = utcTimeNow();
        UidGrant grant;
        if (!store.reserveUids(product, 0, reservation, grant).ok) {
            state.SkipWithError("taking UIDs failed");
            return;
        }
        for (int chip = 0; chip < gang; ++chip) {
            record.time = reservation.time;
            record.programmer = chip;
            record.uid = uidText(grant.first + static_cast<std::uint64_t>(chip), product.uidFixed);
            if (!store.record(record).ok) {
                state.SkipWithError("writing the record failed");
                return;
            }
        }
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["ms_per_chip"] =
        elapsedMs / (static_cast<double>(state.iterations()) * static_cast<double>(gang));
}

void BM_StoreSqlite(benchmark::State& state)
{
    const fs::path file = benchFolder() / "bench.sqlite";
    fs::remove(file);
    std::unique_ptr<Store> store;
    if (const auto opened = openStore("sqlite:" + file.string(), {}, store, OpenMode::Init);
        !opened) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    storePerChip(state, *store);
}
BENCHMARK(BM_StoreSqlite)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

void BM_StorePostgres(benchmark::State& state)
{
    kfp::production::testing::ThrowawayPostgres server;
    if (!server.start(true)) {
        state.SkipWithError(("no PostgreSQL server: " + server.why()).c_str());
        return;
    }
    std::unique_ptr<Store> store;
    if (const auto made = openStore(server.connection(), {}, store, OpenMode::Init); !made) {
        state.SkipWithError(made.error.c_str());
        return;
    }
    // Measured as a station uses it: opened without init.
    if (const auto opened = openStore(server.connection(), {}, store); !opened) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    storePerChip(state, *store);
    store.reset();
}
BENCHMARK(BM_StorePostgres)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& seconds = gangSeconds();
    if (const auto one = seconds.find(1); one != seconds.end())
        for (const auto& [count, time] : seconds)
            std::printf("gang of %d: %.0f ms, %.2f x one programmer\n", count, time * 1000,
                        time / one->second);
    std::error_code error;
    fs::remove_all(benchFolder(), error);
    return 0;
}
