// A whole debug session with a program built by SDCC: download, breakpoint on a function, go,
// registers at the stop, step, globals in internal RAM and XRAM, and no marker left behind.
#include "tests/driver/driver_fixture.h"
#include "tests/driver/sdcc_program.h"

namespace kfp::test {
namespace {

constexpr char kProgram[] = R"(
__xdata unsigned char doubled;
unsigned char total;

unsigned char tick(unsigned char step)
{
    total += step;
    doubled = total * 2;
    return total;
}

void main(void)
{
    for (;;)
        tick(3);
}
)";

class DriverSessionSdccTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (!sdccAvailable())
            GTEST_SKIP() << "sdcc or packihx is not on PATH";
    }
};

TEST_F(DriverSessionSdccTest, DownloadBreakGoStepAndReadGlobals)
{
    const SdccProgram program = buildSdcc(kProgram);
    ASSERT_TRUE(program.error.empty()) << program.error;
    const Bytes& image = program.image;
    const std::uint32_t tick = program.symbol("_tick");
    const std::uint32_t total = program.symbol("_total");
    const std::uint32_t doubled = program.symbol("_doubled");
    ASSERT_NE(tick, 0u);

    useVirtual();
    startSession("-O1792");
    ASSERT_EQ(host.download({Block{0, image}}), 0u);
    host.api().init(AG_INIT_RESET, nullptr);

    Breakpoint bp;
    bp.address = code(tick);
    ASSERT_NE(host.addBreakpoint(bp), nullptr);
    host.go();
    EXPECT_EQ(host.currentPc(), code(tick));
    EXPECT_EQ(host.reg(0x500), code(tick));
    EXPECT_EQ(host.reg(23) & 0xFF, 3u); // the first argument travels in DPL
    EXPECT_GT(host.read(data(0x81), 1).value_or(Bytes{0})[0], 7); // SP above the register bank

    host.step(1);
    EXPECT_NE(host.currentPc(), code(tick));

    host.go(); // the next call of tick, after the first one has run
    EXPECT_EQ(host.currentPc(), code(tick));
    EXPECT_EQ(host.read(data(total), 1), Bytes{3});
    EXPECT_EQ(host.read(xdata(doubled), 1), Bytes{6});

    host.removeAllBreakpoints();
    host.step(0); // empties the shadow: what follows is read from the chip
    const auto chip = host.read(code(0), static_cast<std::uint32_t>(image.size()));
    ASSERT_TRUE(chip);
    EXPECT_EQ(*chip, image);
    host.end();
}

} // namespace
} // namespace kfp::test
