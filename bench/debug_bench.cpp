// Exchanges the command-line debugger's session needs on the virtual programmer:
//  - `next` over a call whose callee runs about 256 * N instructions: the exchanges besides the
//    status queries must not grow with N (the callee runs at full speed to a stop at the return
//    address); the status queries follow the callee's run time, one per millisecond.
//  - from the halt at a breakpoint to the stop reported with PC and registers: taking out the
//    breakpoint, the PC, the 128 SFRs in one read and R0..R7 in one read are the protocol's
//    fewest (4 exchanges).
//  - `next` over a line that loops 1000 times on itself (SDCC's code for
//    `for (d = 0; d < 1000; d++);`): run to the line's exit at full speed, beside the same next
//    single-stepping every instruction (fast=0), with the exchanges and the time of each.
//  - flash writes: `next` over a call with two breakpoints set (the step's stop takes a
//    comparator, the breakpoint that does not fit keeps its marker), and `continue` with 20
//    breakpoints (the markers stay in the flash from run to run).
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

// main: 0000 mov sp,#0x30                               line 1
//       0003 mov r6,#0xe8 / mov r7,#3                     line 2: d = 1000 counted down
//       0007 dec r6 / cjne r6,#0xff,+1 / dec r7
//       000C mov a,r6 / orl a,r7 / jnz 0x0007
//       0010 sjmp 0x0010                                  line 3
class LoopLineMap final : public kfp::debug::SourceMap {
public:
    std::optional<kfp::debug::SourceLine> lineAt(std::uint32_t address) const override
    {
        if (address > 0x0011)
            return std::nullopt;
        return kfp::debug::SourceLine{"loop.c", address < 0x0003 ? 1 : address < 0x0010 ? 2 : 3};
    }
    std::vector<std::uint32_t> addressesOf(const kfp::debug::SourceLine& line) const override
    {
        if (line.file != "loop.c" || line.line < 1 || line.line > 3)
            return {};
        const std::uint32_t starts[] = {0x0000, 0x0003, 0x0010};
        return {starts[line.line - 1]};
    }
    std::optional<Function> functionAt(std::uint32_t address) const override
    {
        return address <= 0x0011 ? std::optional<Function>(Function{"main", 0x0000, 0x0011})
                                 : std::nullopt;
    }
    std::optional<Function> function(const std::string& name) const override
    {
        return name == "main" ? functionAt(0) : std::nullopt;
    }
};

void BM_NextOverLoopLine(benchmark::State& state)
{
    const bool fast = state.range(0) != 0;
    Session session;
    LoopLineMap sources;
    RunControl control(session, &sources);
    control.setFastLineSteps(fast);
    if (KfpHid_SelectBackend("virtual:state=none,settle=0") != HID_DEVICE_SUCCESS ||
        !session.connect(0).ok) {
        state.SkipWithError("no virtual programmer");
        return;
    }
    kfp::debug::ProgramImage image;
    image.bytes.assign(0x10000, 0xFF);
    const std::uint8_t program[] = {0x75, 0x81, 0x30, 0x7E, 0xE8, 0x7F, 0x03, 0x1E, 0xBE,
                                    0xFF, 0x01, 0x1F, 0xEE, 0x4F, 0x70, 0xF7, 0x80, 0xFE};
    std::copy(std::begin(program), std::end(program), image.bytes.begin());
    image.used = sizeof program;
    if (!session.download(image).ok) {
        state.SkipWithError("download failed");
        return;
    }
    std::uint64_t exchanges = 0, polls = 0, nexts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.resetTarget();
        session.stepInstruction(); // to line 2
        const auto before = session.exchanges();
        const auto pollsBefore = session.statusPolls();
        state.ResumeTiming();
        const auto stop = control.next();
        state.PauseTiming();
        if (stop.reason != StopReason::Step || stop.pc != 0x0010) {
            state.SkipWithError("next did not end on line 3");
            break;
        }
        exchanges += session.exchanges() - before;
        polls += session.statusPolls() - pollsBefore;
        ++nexts;
        state.ResumeTiming();
    }
    if (nexts) {
        state.counters["loopTurns"] = 1000;
        state.counters["exchangesPerNext"] = double(exchanges - polls) / double(nexts);
        state.counters["statusPollsPerNext"] = double(polls) / double(nexts);
    }
    session.close();
    kfp::hid::VirtualBus::instance().clear();
}
BENCHMARK(BM_NextOverLoopLine)->ArgName("fast")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_FlashWritesNextOverCallTwoBreakpoints(benchmark::State& state)
{
    Session session;
    kfp::test::TestSourceMap sources;
    RunControl control(session, &sources);
    if (!startSession(session, 1, state))
        return;
    session.addBreakpoint(0x0030); // never reached
    session.addBreakpoint(0x0031);
    std::uint64_t writes = 0, nexts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.resetTarget();
        control.step(); // line 10 -> line 11, the call
        const auto before = session.markerWrites();
        state.ResumeTiming();
        const auto stop = control.next();
        state.PauseTiming();
        if (stop.reason != StopReason::Step) {
            state.SkipWithError("next did not end on the next line");
            break;
        }
        writes += session.markerWrites() - before;
        ++nexts;
        state.ResumeTiming();
    }
    if (nexts)
        state.counters["flashWritesPerNext"] = double(writes) / double(nexts);
    session.close();
    kfp::hid::VirtualBus::instance().clear();
}
BENCHMARK(BM_FlashWritesNextOverCallTwoBreakpoints)->Unit(benchmark::kMillisecond);

void BM_ContinueWith20Breakpoints(benchmark::State& state)
{
    Session session;
    if (!startSession(session, 1, state))
        return;
    // 19 never reached (the unused bytes between main and work, and spare()), then the one hit:
    // the last set, so it is a marker that continue steps off and puts back.
    for (std::uint16_t at = 0x0010; at < 0x0020; ++at)
        session.addBreakpoint(at);
    for (std::uint16_t at = 0x0030; at < 0x0033; ++at)
        session.addBreakpoint(at);
    const int hit = session.addBreakpoint(0x0006);
    std::uint64_t writes = 0, exchanges = 0, runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto before = session.markerWrites();
        const auto exchangesBefore = session.exchanges() - session.statusPolls();
        state.ResumeTiming();
        const auto stop = session.resume();
        state.PauseTiming();
        if (stop.reason != StopReason::Breakpoint || stop.breakpoint != hit) {
            state.SkipWithError("the breakpoint was not reached");
            break;
        }
        writes += session.markerWrites() - before;
        exchanges += session.exchanges() - session.statusPolls() - exchangesBefore;
        ++runs;
        state.ResumeTiming();
    }
    if (runs) {
        state.counters["flashWritesPerContinue"] = double(writes) / double(runs);
        state.counters["exchangesPerContinue"] = double(exchanges) / double(runs);
    }
    session.close();
    kfp::hid::VirtualBus::instance().clear();
}
BENCHMARK(BM_ContinueWith20Breakpoints)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
