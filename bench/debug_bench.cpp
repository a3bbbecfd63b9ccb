// Exchanges the command-line debugger's session needs on the virtual programmer:
//  - `next` over a call whose callee runs about 256 * N instructions: the exchanges besides the
//    status queries must not grow with N (the callee runs at full speed to a stop at the return
//    address); the status queries follow the callee's run time, one per millisecond.
//  - from the halt at a breakpoint to the stop reported with PC and registers: taking out the
//    breakpoint, the PC, the 128 SFRs in one read and R0..R7 in one read are the protocol's
//    fewest (4 exchanges).
#include "app/debug/run_control.h"
#include "app/debug/session.h"
#include "hid/hid_device.h"
#include "hid/hid_virtual.h"
#include "tests/debug/test_program.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using kfp::debug::RunControl;
using kfp::debug::Session;
using kfp::debug::StopReason;

bool startSession(Session& session, std::uint8_t loops, benchmark::State& state)
{
    if (KfpHid_SelectBackend("virtual:state=none,settle=0") != HID_DEVICE_SUCCESS ||
        !session.connect(0).ok) {
        state.SkipWithError("no virtual programmer");
        return false;
    }
    kfp::debug::ProgramImage image;
    image.bytes.assign(0x10000, 0xFF);
    const auto program = kfp::test::testProgram(loops);
    std::copy(program.begin(), program.end(), image.bytes.begin());
    image.used = program.size();
    if (!session.download(image).ok) {
        state.SkipWithError("download failed");
        return false;
    }
    return true;
}

void BM_NextOverCall(benchmark::State& state)
{
    const auto loops = static_cast<std::uint8_t>(state.range(0));
    Session session;
    kfp::test::TestSourceMap sources;
    RunControl control(session, &sources);
    if (!startSession(session, loops, state))
        return;
    std::uint64_t exchanges = 0, polls = 0, nexts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.resetTarget();
        control.step(); // line 10 -> line 11, the call
        const auto before = session.exchanges();
        const auto pollsBefore = session.statusPolls();
        state.ResumeTiming();
        const auto stop = control.next();
        state.PauseTiming();
        if (stop.reason != StopReason::Step) {
            state.SkipWithError("next did not end on the next line");
            break;
        }
        exchanges += session.exchanges() - before;
        polls += session.statusPolls() - pollsBefore;
        ++nexts;
        state.ResumeTiming();
    }
    if (nexts) {
        state.counters["calleeInstructions"] = 256.0 * loops + 2.0 * loops + 2;
        state.counters["exchangesPerNext"] = double(exchanges - polls) / double(nexts);
        state.counters["statusPollsPerNext"] = double(polls) / double(nexts);
    }
    session.close();
    kfp::hid::VirtualBus::instance().clear();
}
BENCHMARK(BM_NextOverCall)->Arg(1)->Arg(40)->Arg(255)->Unit(benchmark::kMillisecond);

void BM_BreakHitToStopped(benchmark::State& state)
{
    Session session;
    if (!startSession(session, 1, state))
        return;
    session.addBreakpoint(0x0028);
    std::uint64_t afterHalt = 0, runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.resetTarget();
        const auto before = session.exchanges();
        const auto pollsBefore = session.statusPolls();
        state.ResumeTiming();
        const auto stop = session.resume();
        kfp::debug::Registers regs;
        const bool shown = session.registers(regs).ok;
        state.PauseTiming();
        if (stop.reason != StopReason::Breakpoint || !shown) {
            state.SkipWithError("the breakpoint was not reached");
            break;
        }
        // Before the halt: the PC (1), setting the comparator (1), run (1) and the polls.
        const auto polls = session.statusPolls() - pollsBefore;
        afterHalt += session.exchanges() - before - polls - 3;
        ++runs;
        state.ResumeTiming();
    }
    if (runs) {
        state.counters["exchangesHaltToStopped"] = double(afterHalt) / double(runs);
        state.counters["protocolMinimum"] = 4;
    }
    session.close();
    kfp::hid::VirtualBus::instance().clear();
}
BENCHMARK(BM_BreakHitToStopped)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
