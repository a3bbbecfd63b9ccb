// Go, step, stop and breakpoints on the virtual chip's 8051 core.
#include "tests/driver/driver_fixture.h"

#include <chrono>
#include <thread>

namespace kfp::test {
namespace {

// 0000: INC A; 0001: SJMP 0000
const Bytes kLoop = {0x04, 0x80, 0xFD};

class DriverRunControlTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        useVirtual();
        startSession("-O512"); // program only
        ASSERT_EQ(host.download({Block{0, kLoop}}), 0u);
        host.api().init(AG_INIT_RESET, nullptr);
        host.forget();
    }

    // Program memory as the chip holds it, read after the shadow was emptied.
    Bytes chipCode(std::uint32_t count)
    {
        host.step(0);
        return host.read(code(0), count).value_or(Bytes{});
    }
};

TEST_F(DriverRunControlTest, GoStepsOverTheBreakpointAtThePcFirst)
{
    Breakpoint bp;
    bp.address = code(0x0000);
    ASSERT_NE(host.addBreakpoint(bp), nullptr);
    EXPECT_EQ(host.go(), 0u);
    // Without the step over it the target would have halted at once with A still 0.
    EXPECT_EQ(host.currentPc(), code(0x0000));
    EXPECT_EQ(host.reg(20), 1u);
    EXPECT_EQ(chipCode(3), kLoop);
}

TEST_F(DriverRunControlTest, PassCountThreeStopsTheThirdTime)
{
    Breakpoint bp;
    bp.address = code(0x0001);
    bp.passCount = 3;
    AgBreakpoint* record = host.addBreakpoint(bp);
    ASSERT_NE(record, nullptr);
    host.go();
    EXPECT_EQ(host.currentPc(), code(0x0001));
    EXPECT_EQ(host.reg(20), 3u);
    EXPECT_EQ(record->passCount, 1u);
    EXPECT_EQ(chipCode(3), kLoop);
}

TEST_F(DriverRunControlTest, GoUntilStopsAtTheTargetAndLeavesNoMarker)
{
    host.goUntil(code(0x0001));
    EXPECT_EQ(host.currentPc(), code(0x0001));
    EXPECT_EQ(host.reg(20), 1u);
    // An execution breakpoint at the target is used as it is, not doubled.
    Breakpoint bp;
    bp.address = code(0x0001);
    host.addBreakpoint(bp);
    host.goUntil(code(0x0001));
    EXPECT_EQ(host.currentPc(), code(0x0001));
    EXPECT_EQ(host.reg(20), 2u);
    EXPECT_EQ(chipCode(3), kLoop);
}

TEST_F(DriverRunControlTest, StepExecutesOneInstructionEach)
{
    host.step(3);
    EXPECT_EQ(host.currentPc(), code(0x0001));
    EXPECT_EQ(host.reg(20), 2u);
    EXPECT_EQ(host.reg(0x500), code(0x0001));
}

TEST_F(DriverRunControlTest, StopFromAnotherThreadEndsAGoThatRunsCommandsAndRemovesTheMarkers)
{
    Breakpoint bp;
    bp.address = code(0x0000);
    bp.command = "display A";
    host.addBreakpoint(bp);
    std::uint32_t goResult = 99;
    std::thread go([&] { goResult = host.go(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.executedCommands().size() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Memory and register calls are refused while the target runs.
    std::uint8_t byte = 0;
    AgAddress at{code(0), nullptr};
    EXPECT_EQ(host.api().memAcc(1, &byte, &at, 1), 1u);
    EXPECT_EQ(host.stop(), 1u);
    go.join();
    EXPECT_EQ(goResult, 0u);
    EXPECT_GE(host.executedCommands().size(), 3u);
    EXPECT_EQ(host.executedCommands()[0], "display A");
    EXPECT_EQ(chipCode(3), kLoop);
    // The stop is used up: the next go runs.
    host.removeAllBreakpoints();
    host.goUntil(code(0x0001));
    EXPECT_EQ(host.currentPc(), code(0x0001));
}

TEST_F(DriverRunControlTest, StopWhileHaltedReturnsZeroAndIsDropped)
{
    EXPECT_EQ(host.stop(), 0u);
    const std::uint32_t before = host.reg(20);
    host.goUntil(code(0x0001)); // runs: there was nothing to stop
    EXPECT_EQ(host.currentPc(), code(0x0001));
    EXPECT_EQ(host.reg(20), before + 1);
}

TEST_F(DriverRunControlTest, GoUntilThePcItStandsOnGoesOnceRoundTheLoop)
{
    host.goUntil(code(0x0000));
    EXPECT_EQ(host.currentPc(), code(0x0000));
    EXPECT_EQ(host.reg(20), 1u);
    EXPECT_EQ(chipCode(3), kLoop);
}

} // namespace
} // namespace kfp::test
