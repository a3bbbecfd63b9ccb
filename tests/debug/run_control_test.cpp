// Source-level run control over the test program: next runs a call at full speed with a
// handful of exchanges, step enters it, finish returns, the call stack is read from the stack.
#include "tests/debug/target_fixture.h"

namespace kfp::test {
namespace {

using debug::StopReason;

class RunControlTest : public TargetTest {
protected:
    TestSourceMap sources;
    debug::RunControl control{session, &sources};

    int line()
    {
        std::uint16_t pc = 0;
        EXPECT_TRUE(session.readPc(pc).ok);
        const auto at = sources.lineAt(pc);
        return at ? at->line : -1;
    }

    // Runs from reset to the call on line 11.
    void toCall()
    {
        ASSERT_EQ(control.step().reason, StopReason::Step);
        ASSERT_EQ(line(), 11);
    }
};

TEST_F(RunControlTest, NextRunsTheCallWithAConstantHandfulOfExchanges)
{
    std::uint64_t cost[2] = {};
    const std::uint8_t loops[2] = {1, 40}; // about 10,000 instructions in work() for 40
    for (int i = 0; i < 2; ++i) {
        TearDown();
        ASSERT_NO_FATAL_FAILURE(start("", loops[i]));
        ASSERT_NO_FATAL_FAILURE(toCall());
        const auto before = session.exchanges() - session.statusPolls();
        const auto stop = control.next();
        cost[i] = session.exchanges() - session.statusPolls() - before;
        ASSERT_EQ(stop.reason, StopReason::Step) << stop.message;
        EXPECT_EQ(line(), 12);
        EXPECT_EQ(ram(0x41), 1);
        EXPECT_EQ(ram(0x40), 0);
    }
    // Besides the status queries while the callee runs (one a millisecond), the same few.
    EXPECT_EQ(cost[1], cost[0]) << "next stepped through the callee";
    EXPECT_LE(cost[1], 10u);
}

// Line 21 is work()'s delay loop (djnz r7 round itself, djnz r6 back to the line's start): next
// runs it at full speed to its exits, in a bounded number of exchanges whatever the count, and
// ends where single-stepping every instruction ends.
TEST_F(RunControlTest, NextRunsALoopLineAtFullSpeedAndEndsWhereSingleStepsEnd)
{
    std::vector<std::uint16_t> ends[2];
    std::uint64_t cost[2] = {};
    for (const bool fast : {true, false}) {
        TearDown();
        ASSERT_NO_FATAL_FAILURE(start("", 3));
        control.setFastLineSteps(fast);
        ASSERT_EQ(control.runTo({0x0022}).reason, StopReason::Finished); // line 21's start
        ASSERT_EQ(line(), 21);
        // Round the outer loop (each turn back to the line's start ends a next), then out.
        while (line() == 21) {
            const auto before = session.exchanges() - session.statusPolls();
            const auto stop = control.next();
            ASSERT_EQ(stop.reason, StopReason::Step) << stop.message;
            cost[fast] = std::max(cost[fast], session.exchanges() - session.statusPolls() - before);
            ends[fast].push_back(stop.pc);
            ASSERT_LE(ends[fast].size(), 10u);
        }
        EXPECT_EQ(line(), 22);
        EXPECT_EQ(ram(0x41), 0); // line 22 not run yet
    }
    EXPECT_EQ(ends[true], ends[false]);
    EXPECT_EQ(ends[true], (std::vector<std::uint16_t>{0x0022, 0x0022, 0x0028}));
    // 256 turns of the inner loop by single steps cost two exchanges each.
    EXPECT_GT(cost[false], 500u);
    EXPECT_LE(cost[true], 12u);
}

// Two breakpoints take both comparators; a next over a call needs a third stop. The stop of the
// step gets a comparator and one breakpoint a marker, which stays in the flash: the nexts after
// it write nothing, and closing takes it out.
TEST_F(RunControlTest, WithTwoBreakpointsNextOverACallWritesNoFlash)
{
    ASSERT_NO_FATAL_FAILURE(start());
    session.addBreakpoint(0x0030); // in spare(), never called
    session.addBreakpoint(0x0031);
    ASSERT_NO_FATAL_FAILURE(toCall());
    ASSERT_EQ(control.next().reason, StopReason::Step); // over the call: line 12
    const auto afterFirst = session.markerWrites();
    EXPECT_LE(afterFirst, 1u);
    for (int i = 0; i < 6; ++i) { // 13, 11, over the call to 12, ...
        const auto stop = control.next();
        ASSERT_EQ(stop.reason, StopReason::Step) << stop.message;
    }
    EXPECT_EQ(ram(0x40), 2); // the loop went round: the calls did run
    EXPECT_EQ(session.markerWrites(), afterFirst) << "a next rewrote the flash";
    session.close();
    ASSERT_TRUE(session.connect(0).ok);
    EXPECT_EQ(flash(), program());
}

// A kept marker under the PC comes out before a step (the chip would halt on it instead of
// running the instruction) and the breakpoint still stops the next time round.
TEST_F(RunControlTest, StepsOffAKeptMarkerAndStopsThereAgain)
{
    ASSERT_NO_FATAL_FAILURE(start());
    session.addBreakpoint(0x0030); // never reached: with the next two, one must be a marker
    session.addBreakpoint(0x0031);
    const int atInc = session.addBreakpoint(0x0006);
    auto stop = session.resume();
    ASSERT_EQ(stop.reason, StopReason::Breakpoint) << stop.message;
    ASSERT_EQ(stop.pc, 0x0006);
    const auto kept = session.markerRecords();
    ASSERT_FALSE(kept.empty());
    stop = control.stepInstruction();
    ASSERT_EQ(stop.reason, StopReason::Step) << stop.message;
    EXPECT_EQ(stop.pc, 0x0008);
    EXPECT_EQ(ram(0x40), 1); // inc 0x40 ran
    stop = session.resume();
    EXPECT_EQ(stop.reason, StopReason::Breakpoint) << stop.message;
    EXPECT_EQ(stop.breakpoint, atInc);
    EXPECT_EQ(ram(0x40), 1);
    EXPECT_EQ(ram(0x41), 2);
    auto expected = program();
    for (const auto& r : session.markerRecords())
        expected.at(r.address) = 0xA5;
    EXPECT_EQ(flash(), expected);
}

// Whatever single fault hits a marker's write (putting it in for a run, taking it out to step
// off it), the command that needed it fails or the flash is what the marker records say; once
// the programmer answers again the session goes on, and closing leaves the program as written.
TEST_F(RunControlTest, AFaultOnAMarkerWriteFailsTheCommandOrLeavesTheFlashAsRecorded)
{
    // The download writes program memory twice (its fit check, then the program): the third
    // write puts the marker in, the fourth takes it out to step off it.
    for (const char* kind : {"timeout", "noack", "refuse", "corruptwrite", "late"}) {
        for (const int write : {3, 4}) {
            SCOPED_TRACE(std::string(kind) + " on write " + std::to_string(write));
            TearDown();
            ASSERT_NO_FATAL_FAILURE(
                start("timeout=50,fail=69@" + std::to_string(write) + ":" + kind));
            session.addBreakpoint(0x0030); // never reached: 0x0006 needs a marker
            session.addBreakpoint(0x0031);
            session.addBreakpoint(0x0006);
            const auto asRecorded = [&] {
                auto expected = program();
                for (const auto& r : session.markerRecords()) {
                    EXPECT_EQ(r.original, expected.at(r.address));
                    expected.at(r.address) = 0xA5;
                }
                return expected;
            };
            bool failed = false;
            auto stop = session.resume();
            if (stop.reason == StopReason::Breakpoint) {
                EXPECT_EQ(flash(), asRecorded());
                stop = control.stepInstruction();
                if (stop.reason == StopReason::Step) {
                    EXPECT_EQ(stop.pc, 0x0008);
                    EXPECT_EQ(flash(), asRecorded());
                } else {
                    failed = true;
                }
            } else {
                failed = true;
            }
            // A write whose outcome is not known leaves its record: the flash holds either
            // the marker or the program's byte there, nothing else.
            if (failed) {
                const auto now = flash();
                auto expected = program();
                for (const auto& r : session.markerRecords())
                    if (now.at(r.address) == 0xA5)
                        expected.at(r.address) = 0xA5;
                EXPECT_EQ(now, expected);
            }
            if (session.linkLost()) {
                ASSERT_TRUE(session.reconnect().ok);
            }
            session.close();
            ASSERT_TRUE(session.connect(0).ok);
            EXPECT_EQ(flash(), program());
        }
    }
}

// nexti on the call runs the callee to its return; on any other instruction it is one step.
TEST_F(RunControlTest, NextInstructionRunsOverACallAndStepsAnythingElse)
{
    ASSERT_NO_FATAL_FAILURE(start("", 40));
    auto stop = control.nextInstruction(); // mov sp,#0x30
    ASSERT_EQ(stop.reason, StopReason::Step) << stop.message;
    EXPECT_EQ(stop.pc, 0x0003);
    const auto before = session.exchanges() - session.statusPolls();
    stop = control.nextInstruction(); // lcall work
    ASSERT_EQ(stop.reason, StopReason::Step) << stop.message;
    EXPECT_EQ(stop.pc, 0x0006);
    EXPECT_LE(session.exchanges() - session.statusPolls() - before, 10u)
        << "nexti stepped through the callee";
    EXPECT_EQ(ram(0x41), 1);
    std::uint8_t sp = 0;
    ASSERT_TRUE(session.read(debug::Space::Sfr, 0x81, {&sp, 1}).ok);
    EXPECT_EQ(sp, 0x30);
}

TEST_F(RunControlTest, StepEntersBacktraceInsideFinishReturns)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(toCall());
    // Into work past its opening line (what a compiler's prologue is to a debugger): on the
    // body's first line.
    auto stop = control.step();
    ASSERT_EQ(stop.reason, StopReason::Step) << stop.message;
    EXPECT_EQ(stop.pc, 0x0022);
    EXPECT_EQ(line(), 21);
    EXPECT_EQ(ram(0x41), 0);
    // Line 21 is a loop of 257 turns within one line: step runs it to its end.
    ASSERT_EQ(control.next().reason, StopReason::Step);
    EXPECT_EQ(line(), 22);

    const auto frames = control.backtrace();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].pc, 0x0028);
    EXPECT_EQ(frames[0].function->name, "work");
    EXPECT_EQ(frames[1].pc, 0x0006);
    EXPECT_EQ(frames[1].function->name, "main");
    EXPECT_EQ(frames[1].line->line, 12);

    stop = control.finish();
    ASSERT_EQ(stop.reason, StopReason::Finished) << stop.message;
    EXPECT_EQ(stop.pc, 0x0006);
    EXPECT_EQ(ram(0x41), 1);
    EXPECT_EQ(control.backtrace().size(), 1u);
    EXPECT_FALSE(control.finish().message.empty()); // nothing to return to from main
}

TEST_F(RunControlTest, RunToALineAndBreakpointsOnTheWay)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto lines = sources.addressesOf({"prog.c", 22});
    auto stop = control.runTo({lines.begin(), lines.end()});
    ASSERT_EQ(stop.reason, StopReason::Finished) << stop.message;
    EXPECT_EQ(line(), 22);
    // A breakpoint inside the callee ends a next as it ends a run.
    session.addBreakpoint(0x0028);
    ASSERT_EQ(control.next().reason, StopReason::Step);
    EXPECT_EQ(line(), 23);
    ASSERT_EQ(control.next().reason, StopReason::Step);
    EXPECT_EQ(line(), 12);
    ASSERT_EQ(control.next().reason, StopReason::Step);
    EXPECT_EQ(line(), 13);
    ASSERT_EQ(control.next().reason, StopReason::Step);
    EXPECT_EQ(line(), 11);
    stop = control.next();
    EXPECT_EQ(stop.reason, StopReason::Breakpoint);
    EXPECT_EQ(stop.pc, 0x0028);
    EXPECT_EQ(control.stepInstruction().pc, 0x002A);
}

TEST_F(RunControlTest, APauseAskedBeforeASourceStepEndsItAtOnceAndIsSpent)
{
    // The front end's pause may come just before the step starts (a click racing the command):
    // the step ends where it stands instead of running on.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(toCall());
    session.requestPause();
    auto stop = control.next();
    EXPECT_EQ(stop.reason, StopReason::Paused);
    EXPECT_EQ(line(), 11);
    EXPECT_FALSE(session.pauseRequested());
    session.requestPause();
    stop = control.cont();
    EXPECT_EQ(stop.reason, StopReason::Paused);
    EXPECT_EQ(line(), 11);
    EXPECT_FALSE(session.pauseRequested());
    stop = control.next();
    EXPECT_EQ(stop.reason, StopReason::Step);
    EXPECT_EQ(line(), 12);
}

} // namespace
} // namespace kfp::test
