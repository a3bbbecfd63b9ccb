// Faults a debug session must survive without writing a wrong byte into the flash, hanging, or
// showing values nobody read: an SDCC-built program on the virtual chip, with faults injected.
#include "tests/driver/driver_fixture.h"
#include "tests/driver/sdcc_program.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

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

void spare(void)
{
    total = 0;
    doubled = 0;
}

void main(void)
{
    for (;;)
        tick(3);
}
)";

constexpr std::uint32_t kPc = 0x500;
constexpr std::uint32_t kAcc = 20;

class DriverSafetyTest : public DriverTest {
protected:
    static void SetUpTestSuite()
    {
        if (sdccAvailable())
            s_program = std::make_unique<SdccProgram>(buildSdcc(kProgram));
    }
    static void TearDownTestSuite() { s_program.reset(); }

    void SetUp() override
    {
        DriverTest::SetUp();
        if (!s_program)
            GTEST_SKIP() << "sdcc or packihx is not on PATH";
        ASSERT_TRUE(s_program->error.empty()) << s_program->error;
        tick = s_program->symbol("_tick");
        spare = s_program->symbol("_spare");
        total = s_program->symbol("_total");
        ASSERT_NE(tick, 0u);
        ASSERT_NE(spare, 0u);
    }

    const Bytes& image() const { return s_program->image; }

    // A session on a virtual programmer (options as for "virtual:") holding the program, reset.
    // Program only, no verify: the first program-memory read the test causes is 0x68 frame 1.
    void startWithProgram(const std::string& programmer = "")
    {
        useVirtual(programmer);
        startSession("-O512");
        ASSERT_EQ(host.download({Block{0, image()}}), 0u);
        host.api().init(AG_INIT_RESET, nullptr);
        host.forget();
    }

    // Ends the session and starts a new one on the same programmer, as a user checking the
    // chip afterwards would.
    void restartSession()
    {
        host.end();
        host.configure("-O512");
        ASSERT_EQ(host.start(), 0u);
    }

    // The program byte as a new session reads it from the chip.
    std::optional<std::uint8_t> flashByte(std::uint32_t offset)
    {
        restartSession();
        const auto bytes = host.read(code(offset), 1);
        return bytes ? std::optional<std::uint8_t>((*bytes)[0]) : std::nullopt;
    }

    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& text : host.texts())
            if (text.rfind("***", 0) == 0)
                lines.push_back(text);
        return lines;
    }

    // The line a breakpoint that could not be set gets.
    static std::string notSet(std::uint32_t offset, const char* why)
    {
        char text[200];
        std::snprintf(text, sizeof text,
                      "*** Error: cannot set the breakpoint at C:0x%04X (%s): the target was not "
                      "started.\n",
                      offset, why);
        return text;
    }

    std::uint32_t tick = 0, spare = 0, total = 0;
    static std::unique_ptr<SdccProgram> s_program;
};

std::unique_ptr<SdccProgram> DriverSafetyTest::s_program;

TEST_F(DriverSafetyTest, BreakpointWhoseByteCannotBeReadIsNeverWrittenAndNothingRuns)
{
    struct Case {
        const char* name;
        const char* fault;
        std::vector<std::uint32_t> breakpoints; // the read of the last one fails
    };
    const std::uint32_t beyondProgram = 0x3F00;
    const Case cases[] = {
        {"the only breakpoint", "fail=68@1:refuse", {tick}},
        {"after one was installed", "fail=68@2:refuse", {tick, beyondProgram}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWithProgram(c.fault));
        for (const std::uint32_t at : c.breakpoints) {
            Breakpoint bp;
            bp.address = code(at);
            ASSERT_NE(host.addBreakpoint(bp), nullptr);
        }
        EXPECT_EQ(host.go(), 0u);
        EXPECT_EQ(errorLines(), std::vector<std::string>{notSet(
                                    c.breakpoints.back(), "its program byte could not be read")});
        EXPECT_EQ(host.reg(kPc), code(0)) << "the target must not have run";
        host.removeAllBreakpoints();
        // Every byte a breakpoint sat on holds the program's byte, read by a new session.
        for (const std::uint32_t at : c.breakpoints) {
            const std::uint8_t expected = at < image().size() ? image()[at] : 0xFF;
            EXPECT_EQ(flashByte(at), std::optional<std::uint8_t>(expected)) << std::hex << at;
        }
        host.end();
        hid::VirtualBus::instance().clear();
        host.forget();
    }
}

TEST_F(DriverSafetyTest, BreakpointTheChipRefusesIsReportedAndNothingRuns)
{
    const std::uint32_t beyondFlash = 0x1800; // the KR80M21K has 4 KB
    const std::string refused = notSet(beyondFlash, "program memory refused the write");
    ASSERT_NO_FATAL_FAILURE(startWithProgram("chip=KR80M21K"));
    host.goUntil(code(beyondFlash));
    EXPECT_EQ(errorLines(), std::vector<std::string>{refused});
    EXPECT_EQ(host.reg(kPc), code(0));

    host.forget();
    Breakpoint bp;
    bp.address = code(beyondFlash);
    ASSERT_NE(host.addBreakpoint(bp), nullptr);
    host.go();
    EXPECT_EQ(errorLines(), std::vector<std::string>{refused});
    EXPECT_EQ(host.reg(kPc), code(0));
}

TEST_F(DriverSafetyTest, UnplugDuringAGoEndsItWithOneLineAndNothingIsMadeUpUntilItIsBack)
{
    ASSERT_NO_FATAL_FAILURE(startWithProgram());
    const auto device = hid::VirtualBus::instance().devices().at(0);
    Breakpoint never; // spare() is never called: the go runs until something ends it
    never.address = code(spare);
    ASSERT_NE(host.addBreakpoint(never), nullptr);

    std::atomic<bool> ended{false};
    std::thread go([&] {
        host.go();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(ended);
    host.forget();
    const auto unplugged = std::chrono::steady_clock::now();
    hid::VirtualBus::instance().unplug(device);
    while (!ended && std::chrono::steady_clock::now() - unplugged < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto took = std::chrono::steady_clock::now() - unplugged;
    go.join();
    EXPECT_LT(took, std::chrono::seconds(1));
    const auto texts = host.texts();
    ASSERT_EQ(texts.size(), 1u) << texts.back();
    EXPECT_EQ(texts[0].rfind("*** Error: the programmer does not answer (", 0), 0u) << texts[0];

    // Registers and memory fail instead of showing values nobody read.
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(host.api().regAcc(1, kPc, &value), 2u);
    EXPECT_EQ(host.api().regAcc(1, 0, &value), 2u);
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(host.api().allReg(1, nullptr), 2u);
    EXPECT_FALSE(host.read(data(total), 1));
    host.go();
    EXPECT_EQ(host.texts().back(),
              "*** Error: the programmer does not answer: the target was not started.\n");

    // Back on the bus: the chip answers again, and the marker the go left at spare() is gone.
    hid::VirtualBus::instance().plug(device);
    EXPECT_EQ(host.api().regAcc(1, kPc, &value), 0u);
    EXPECT_EQ(flashByte(spare), image()[spare]);
}

TEST_F(DriverSafetyTest, AboutDuringASessionNeitherResetsTheTargetNorClosesTheLink)
{
    ASSERT_NO_FATAL_FAILURE(startWithProgram());
    Breakpoint bp;
    bp.address = code(tick);
    ASSERT_NE(host.addBreakpoint(bp), nullptr);
    host.go();
    ASSERT_EQ(host.currentPc(), code(tick));

    host.queueDialog({{ZTQ_ID_ABOUT}, ZTQ_ID_OK});
    EXPECT_EQ(host.api().uv3Cap(1, &host.settings()), 1u);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].text, "Korvex Firmware HID version: 1.00\n");

    EXPECT_EQ(host.reg(kPc), code(tick)) << "the target was reset";
    host.go(); // the first tick() runs, the second stops
    EXPECT_EQ(host.currentPc(), code(tick));
    EXPECT_EQ(host.read(data(total), 1), Bytes{3});
    EXPECT_TRUE(errorLines().empty());
    for (const std::string& text : host.texts())
        EXPECT_EQ(text.rfind("cmd", 0), std::string::npos) << text;
}

TEST_F(DriverSafetyTest, SfrWritesThroughTheMemoryWindowSurviveRegisterEdits)
{
    ASSERT_NO_FATAL_FAILURE(startWithProgram());
    Breakpoint bp;
    bp.address = code(tick);
    ASSERT_NE(host.addBreakpoint(bp), nullptr);
    host.go();
    ASSERT_EQ(host.currentPc(), code(tick));

    // A register edit after the image was written back whole (the image holds the IDE's writes).
    host.setReg(kAcc, 0x11);
    EXPECT_EQ(host.write(data(0xF0), {0x77}), 0u); // B
    host.setReg(kAcc, 0x22);
    EXPECT_EQ(host.read(data(0xF0), 1), Bytes{0x77});
    EXPECT_EQ(host.reg(kAcc), 0x22u);

    // An edit in the register view, whose image was taken before the window wrote.
    AgRegView* view = host.registerView();
    ASSERT_NE(view, nullptr);
    view->refresh();
    EXPECT_EQ(host.write(data(0xF0), {0x66}), 0u);
    EXPECT_EQ(view->edit(16, 0x33), 1u); // "a"
    EXPECT_EQ(host.read(data(0xF0), 1), Bytes{0x66});
    EXPECT_EQ(host.read(data(0xE0), 1), Bytes{0x33});

    // PSW through the window selects register bank 1: R0 is then internal RAM 0x08.
    EXPECT_EQ(host.write(data(0xD0), {0x08}), 0u);
    host.setReg(0, 0x5A);
    EXPECT_EQ(host.read(data(0xD0), 1), Bytes{0x08});
    EXPECT_EQ(host.read(idata(0x08), 1), Bytes{0x5A});
}

TEST_F(DriverSafetyTest, StopWhileHaltedIsDroppedAndGoUntilHereRunsAtLeastOnce)
{
    ASSERT_NO_FATAL_FAILURE(startWithProgram());
    EXPECT_EQ(host.stop(), 0u);
    Breakpoint bp;
    bp.address = code(tick);
    ASSERT_NE(host.addBreakpoint(bp), nullptr);
    host.go();
    EXPECT_EQ(host.currentPc(), code(tick)) << "the stop pressed while halted cancelled the go";

    EXPECT_EQ(host.stop(), 0u);
    host.step(1);
    const std::uint32_t inside = host.currentPc();
    EXPECT_NE(inside, code(tick)) << "the stop pressed while halted cancelled the step";

    // Go until the PC it stands on: once round the loop, tick() running once.
    host.removeAllBreakpoints();
    host.goUntil(inside);
    EXPECT_EQ(host.currentPc(), inside);
    EXPECT_EQ(host.read(data(total), 1), Bytes{3});
    host.goUntil(code(tick));
    EXPECT_EQ(host.currentPc(), code(tick));
    EXPECT_TRUE(errorLines().empty());
    // No marker is left in the program.
    EXPECT_EQ(flashByte(tick), image()[tick]);
}

} // namespace
} // namespace kfp::test
