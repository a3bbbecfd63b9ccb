// Link exchanges the debug driver needs for a typical IDE session on the virtual programmer,
// beside the fewest the protocol allows: an 8 KB download (program and verify), register
// refreshes after single steps, and disassembly reads of 4 KB in 16-byte pieces (twice: the
// second pass must come from the shadow memory).
#include "hid/hid_device.h"
#include "hid/hid_virtual.h"
#include "tools/keil_host/keil_host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using kfp::keilhost::Block;
using kfp::keilhost::Bytes;
using kfp::keilhost::KeilHost;

// Counts the command frames and reports of a trace file: frames are joined from the output
// reports by their own length field.
struct Traffic {
    std::uint64_t frames = 0;
    std::uint64_t outReports = 0;
    std::uint64_t inReports = 0;
};

Traffic countTrace(const std::string& path)
{
    Traffic traffic;
    std::ifstream file(path);
    std::string line;
    std::size_t pending = 0; // frame bytes still to come
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string date, time, direction, device;
        fields >> date >> time >> direction >> device;
        if (direction == "IN") {
            ++traffic.inReports;
            continue;
        }
        if (direction != "OUT")
            continue;
        ++traffic.outReports;
        Bytes report;
        for (std::string hex; fields >> hex;)
            report.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
        if (report.size() < 5)
            continue;
        const std::size_t n = report[1];
        if (pending == 0) {
            ++traffic.frames;
            pending = 3 + ((std::size_t{report[3]} << 8 | report[4]) & 0x7FFF);
        }
        pending -= std::min(pending, n);
    }
    return traffic;
}

class Session {
public:
    Session()
    {
        KfpHid_SelectBackend("virtual:state=none");
        m_trace = "/tmp/ztq-bench-" + std::to_string(::getpid()) + ".log";
        m_loaded = m_host.load(kfp::keilhost::defaultDriverPath());
        if (!m_loaded)
            return;
        m_host.configure("-O1792");
        m_started = m_host.start() == 0;
    }
    ~Session()
    {
        KfpHid_SetTraceFile(nullptr);
        std::remove(m_trace.c_str());
        if (m_started)
            m_host.end();
    }
    bool ready() const { return m_loaded && m_started; }
    KeilHost& host() { return m_host; }

    void beginCount()
    {
        std::remove(m_trace.c_str());
        KfpHid_SetTraceFile(m_trace.c_str());
    }
    Traffic endCount()
    {
        KfpHid_SetTraceFile(nullptr);
        return countTrace(m_trace);
    }

private:
    KeilHost m_host;
    std::string m_trace;
    bool m_loaded = false;
    bool m_started = false;
};

Session& session()
{
    static Session s;
    return s;
}

void report(benchmark::State& state, const Traffic& traffic, double minimumFrames)
{
    state.counters["frames"] = static_cast<double>(traffic.frames);
    state.counters["min_frames"] = minimumFrames;
    state.counters["out_reports"] = static_cast<double>(traffic.outReports);
    state.counters["in_reports"] = static_cast<double>(traffic.inReports);
}

void BM_Download8K(benchmark::State& state)
{
    if (!session().ready()) {
        state.SkipWithError("driver not loaded or no programmer");
        return;
    }
    const Bytes program(8192, 0x5A);
    Traffic traffic;
    for (auto _ : state) {
        session().beginCount();
        benchmark::DoNotOptimize(session().host().download({Block{0, program}}));
        traffic = session().endCount();
    }
    // Eight 1024-byte chunks written and eight read back.
    report(state, traffic, 16);
}
BENCHMARK(BM_Download8K)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StepAndRefreshRegisters50(benchmark::State& state)
{
    if (!session().ready()) {
        state.SkipWithError("driver not loaded or no programmer");
        return;
    }
    KeilHost& host = session().host();
    Traffic traffic;
    for (auto _ : state) {
        host.api().init(AG_INIT_RESET, nullptr);
        session().beginCount();
        for (int i = 0; i < 50; ++i) {
            host.step(1);
            host.api().allReg(1, nullptr);
        }
        traffic = session().endCount();
    }
    // Per step: the step and the PC; per refresh: PC, SFRs, R0-R7.
    report(state, traffic, 50 * (2 + 3));
}
BENCHMARK(BM_StepAndRefreshRegisters50)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Disassembly4K(benchmark::State& state)
{
    if (!session().ready()) {
        state.SkipWithError("driver not loaded or no programmer");
        return;
    }
    KeilHost& host = session().host();
    Traffic first, again;
    std::uint8_t piece[16];
    for (auto _ : state) {
        host.step(0); // empties the shadow
        session().beginCount();
        for (std::uint32_t offset = 0; offset < 4096; offset += 16)
            host.read(AG_MAKE_ADDRESS(AG_AREA_CODE, 0, offset), piece, 16);
        first = session().endCount();
        session().beginCount();
        for (std::uint32_t offset = 0; offset < 4096; offset += 16)
            host.read(AG_MAKE_ADDRESS(AG_AREA_CODE, 0, offset), piece, 16);
        again = session().endCount();
    }
    report(state, first, 4);
    state.counters["repeat_frames"] = static_cast<double>(again.frames);
}
BENCHMARK(BM_Disassembly4K)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
