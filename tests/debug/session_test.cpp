// The debug session against the virtual programmer: download, memories and registers, the code
// shadow, breakpoints in comparators and markers, and the faults a run must survive without
// leaving a marker in the flash.
#include "tests/debug/target_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kfp::test {
namespace {

using debug::BreakpointPlace;
using debug::StopReason;

TEST_F(TargetTest, DownloadVerifiesWithProgressAndTheShadowServesRepeatedCodeReads)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(flash(), program());

    std::vector<std::string> phases;
    const auto loaded = session.download(image, [&](const char* phase, std::size_t done,
                                                    std::size_t total) {
        phases.push_back(std::string(phase) + " " + std::to_string(done) + "/" +
                         std::to_string(total));
    });
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(phases, (std::vector<std::string>{"write 64/64", "verify 64/64"}));

    // Verified bytes are in the shadow: reading them costs nothing; an unread range costs one
    // exchange for a whole kilobyte, after which its neighbours are free too.
    std::uint8_t bytes[16] = {};
    auto before = session.exchanges();
    ASSERT_TRUE(session.read(Space::Code, 0x0000, bytes).ok);
    EXPECT_EQ(session.exchanges(), before);
    EXPECT_EQ(bytes[3], 0x12);
    ASSERT_TRUE(session.read(Space::Code, 0x0100, bytes).ok);
    EXPECT_EQ(session.exchanges(), before + 1);
    ASSERT_TRUE(session.read(Space::Code, 0x0180, bytes).ok);
    ASSERT_TRUE(session.read(Space::Code, 0x0100, bytes).ok);
    EXPECT_EQ(session.exchanges(), before + 1);
    EXPECT_EQ(bytes[0], 0xFF);

    // A run does not cost the shadow: the program cannot write its own flash.
    session.addBreakpoint(0x0006);
    ASSERT_EQ(session.resume().reason, StopReason::Breakpoint);
    before = session.exchanges();
    ASSERT_TRUE(session.read(Space::Code, 0x0100, bytes).ok);
    EXPECT_EQ(session.exchanges(), before);
}

TEST_F(TargetTest, MemorySpacesRegistersAndBanks)
{
    ASSERT_NO_FATAL_FAILURE(start());
    session.addBreakpoint(0x0028);
    const auto stop = session.resume();
    ASSERT_EQ(stop.reason, StopReason::Breakpoint) << stop.message;
    EXPECT_EQ(stop.pc, 0x0028);

    debug::Registers regs;
    ASSERT_TRUE(session.registers(regs).ok);
    EXPECT_EQ(regs.pc, 0x0028);
    EXPECT_EQ(regs.sp, 0x32); // the return address of the call on 0x31..0x32
    EXPECT_EQ(regs.r[6], 0);
    EXPECT_EQ(regs.r[7], 0);
    const auto cached = session.exchanges();
    ASSERT_TRUE(session.registers(regs).ok);
    EXPECT_EQ(session.exchanges(), cached);

    // Bank 2 selected: R0..R7 are read from 0x10.
    const std::uint8_t bank2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(session.write(Space::Data, 0x10, bank2).ok);
    ASSERT_TRUE(session.setRegister("psw", 0x10).ok);
    ASSERT_TRUE(session.registers(regs).ok);
    EXPECT_EQ(regs.bank(), 2);
    EXPECT_EQ(regs.r[3], 4);
    ASSERT_TRUE(session.setRegister("r3", 0x44).ok);
    EXPECT_EQ(ram(0x13), 0x44);
    ASSERT_TRUE(session.setRegister("dptr", 0x1234).ok);
    ASSERT_TRUE(session.registers(regs).ok);
    EXPECT_EQ(regs.dptr, 0x1234);
    EXPECT_FALSE(session.setRegister("pc", 0).ok);
    EXPECT_FALSE(session.setRegister("r9", 0).ok);
    EXPECT_FALSE(session.setRegister("a", 0x100).ok);

    // Upper idata, SFRs, bits (RAM 0x20.. and bit-addressable SFRs), xdata.
    const std::uint8_t high[2] = {0xAB, 0xCD};
    ASSERT_TRUE(session.write(Space::Idata, 0xFE, high).ok);
    std::uint8_t back[2] = {};
    ASSERT_TRUE(session.read(Space::Idata, 0xFE, back).ok);
    EXPECT_EQ(back[1], 0xCD);
    EXPECT_FALSE(session.read(Space::Idata, 0xFF, back).ok); // past the page
    EXPECT_FALSE(session.read(Space::Sfr, 0x70, back).ok);
    const std::uint8_t bits = 0x05;
    ASSERT_TRUE(session.write(Space::Data, 0x21, {&bits, 1}).ok);
    std::uint8_t bit[3] = {};
    ASSERT_TRUE(session.read(Space::Bit, 0x08, bit).ok);
    EXPECT_EQ(bit[0], 1);
    EXPECT_EQ(bit[1], 0);
    EXPECT_EQ(bit[2], 1);
    const std::uint8_t one = 1;
    ASSERT_TRUE(session.write(Space::Bit, 0xE7, {&one, 1}).ok); // ACC.7
    std::uint8_t acc = 0;
    ASSERT_TRUE(session.read(Space::Sfr, 0xE0, {&acc, 1}).ok);
    EXPECT_EQ(acc & 0x80, 0x80);
    const std::uint8_t x[3] = {9, 8, 7};
    ASSERT_TRUE(session.write(Space::Xdata, 0x0100, x).ok);
    std::uint8_t xb[3] = {};
    ASSERT_TRUE(session.read(Space::Xdata, 0x0100, xb).ok);
    EXPECT_EQ(xb[2], 7);

    // A code address past 0xFFFF is refused, not wrapped round to the start of the flash.
    const auto before = flash();
    const std::uint8_t nop = 0x00;
    EXPECT_FALSE(session.write(Space::Code, 0x10000, {&nop, 1}).ok);
    EXPECT_EQ(flash(), before);
}

TEST_F(TargetTest, ComparatorsTakeTheFirstBreakpointsMarkersTheRestAndTheFlashIsLeftAsItWas)
{
    // Between runs the flash is the program but for the markers kept for the next run, each
    // recorded with the program byte it covers.
    const auto flashAsRecorded = [&] {
        auto expected = program();
        for (const auto& r : session.markerRecords()) {
            EXPECT_EQ(r.original, expected.at(r.address));
            expected.at(r.address) = 0xA5;
        }
        return expected;
    };
    ASSERT_NO_FATAL_FAILURE(start());
    const int inWork = session.addBreakpoint(0x0028);
    const int afterCall = session.addBreakpoint(0x0006);
    const int atCall = session.addBreakpoint(0x0003);

    // From reset: the call at 0x0003 comes first, then work's end, then the return.
    struct Expect {
        std::uint16_t pc;
        int number;
    };
    for (const Expect e : {Expect{0x0003, atCall}, Expect{0x0028, inWork}, Expect{0x0006, afterCall},
                           Expect{0x0003, atCall}}) {
        const auto stop = session.resume();
        ASSERT_EQ(stop.reason, StopReason::Breakpoint) << stop.message;
        EXPECT_EQ(stop.pc, e.pc);
        EXPECT_EQ(stop.breakpoint, e.number);
        EXPECT_EQ(flash(), flashAsRecorded()) << "a marker the records do not name";
    }
    EXPECT_EQ(session.lastPlace(0x0028), BreakpointPlace::Comparator);
    EXPECT_EQ(session.lastPlace(0x0006), BreakpointPlace::Comparator);
    EXPECT_EQ(session.lastPlace(0x0003), BreakpointPlace::Marker);
    EXPECT_EQ(ram(0x41), 1); // work ran to its end once: no instruction was lost or repeated
    EXPECT_EQ(ram(0x40), 1);

    // Disabled breakpoints are not installed; a temporary one goes once hit.
    session.enableBreakpoint(atCall, false);
    session.enableBreakpoint(afterCall, false);
    session.removeBreakpoint(inWork);
    const int once = session.addBreakpoint(0x0008, true);
    auto stop = session.resume();
    EXPECT_EQ(stop.breakpoint, once);
    EXPECT_EQ(stop.pc, 0x0008);
    EXPECT_EQ(session.breakpoints().size(), 2u);
    session.enableBreakpoint(afterCall, true);
    stop = session.resume();
    EXPECT_EQ(stop.pc, 0x0006);
    EXPECT_EQ(flash(), flashAsRecorded());
    // Closing takes every marker out.
    session.close();
    ASSERT_TRUE(session.connect(0).ok);
    EXPECT_EQ(flash(), program());
}

// Watchpoints have the two comparators before breakpoints: a watch on data 0x40 (which the main
// loop increments) stops after the write with the bytes before and after, a breakpoint whose
// address equals a watch's range takes a marker (a comparator on that range would replace the
// watch), and a third watch is refused. Ignore counts and hit conditions let crossings pass.
TEST_F(TargetTest, WatchpointsTakeTheComparatorsFirstAndCountsLetCrossingsPass)
{
    ASSERT_NO_FATAL_FAILURE(start());
    int counter = 0;
    ASSERT_TRUE(session.addWatchpoint(Space::Data, 0x40, 1, debug::WatchKind::Write, "counter", counter).ok);
    int never = 0; // data 0x28 is never written: only its range matters
    ASSERT_TRUE(session.addWatchpoint(Space::Data, 0x28, 1, debug::WatchKind::Write, "never", never).ok);
    int third = 0;
    const auto refused = session.addWatchpoint(Space::Xdata, 0x100, 2, debug::WatchKind::Access, "x", third);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("no comparator is free"), std::string::npos) << refused.error;
    const int inWork = session.addBreakpoint(0x0028);

    auto stop = session.resume();
    ASSERT_EQ(stop.reason, StopReason::Breakpoint) << stop.message;
    EXPECT_EQ(stop.pc, 0x0028);
    EXPECT_EQ(session.lastPlace(0x0028), BreakpointPlace::Marker);
    stop = session.resume();
    ASSERT_EQ(stop.reason, StopReason::Watchpoint) << stop.message;
    EXPECT_EQ(stop.watchpoint, counter);
    EXPECT_EQ(stop.pc, 0x0008); // after inc 0x40
    EXPECT_EQ(stop.oldValue, std::vector<std::uint8_t>{0});
    EXPECT_EQ(stop.newValue, std::vector<std::uint8_t>{1});
    // A watch's ignore count lets writes pass as a breakpoint's lets crossings pass.
    session.findWatchpoint(counter)->ignoreCount = 2;
    ASSERT_TRUE(session.setEnabled(inWork, false).ok);
    stop = session.resume();
    ASSERT_EQ(stop.reason, StopReason::Watchpoint) << stop.message;
    EXPECT_EQ(stop.oldValue, std::vector<std::uint8_t>{3});
    EXPECT_EQ(stop.newValue, std::vector<std::uint8_t>{4});
    EXPECT_EQ(session.findWatchpoint(counter)->hits, 4u);
    ASSERT_TRUE(session.setEnabled(inWork, true).ok);

    // The watch off; the breakpoint in work passes two crossings, then every second one.
    ASSERT_TRUE(session.setEnabled(counter, false).ok);
    debug::Breakpoint* b = session.findBreakpoint(inWork);
    ASSERT_NE(b, nullptr);
    b->ignoreCount = 2;
    b->hitCondition = *debug::parseHitCondition("% 2");
    stop = session.resume();
    ASSERT_EQ(stop.reason, StopReason::Breakpoint) << stop.message;
    // work has run 4 times, the breakpoint counted once (disabled meanwhile): crossings 5 and
    // 6 are ignored hits 2 and 3, crossing 7 is hit 4, even: stopped before its inc 0x41.
    EXPECT_EQ(ram(0x41), 6);
    EXPECT_EQ(session.findBreakpoint(inWork)->hits, 4u);
    session.close();
    ASSERT_TRUE(session.connect(0).ok);
    EXPECT_EQ(flash(), program());
}

TEST(HitConditions, TheFormsADebugAdapterClientSends)
{
    const struct {
        const char* text;
        bool valid;
        std::vector<unsigned> accepted; // of hits 1..6
    } cases[] = {
        {"3", true, {3, 4, 5, 6}},        {">= 3", true, {3, 4, 5, 6}}, {"> 3", true, {4, 5, 6}},
        {"==3", true, {3}},               {"= 3", true, {3}},           {"< 3", true, {1, 2}},
        {"<= 3", true, {1, 2, 3}},        {"% 3", true, {3, 6}},        {" 2 ", true, {2, 3, 4, 5, 6}},
        {"% 0", false, {}},               {"", false, {}},              {"three", false, {}},
        {">= 3x", false, {}},             {"99999999999", false, {}},   {"-1", false, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = debug::parseHitCondition(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!parsed)
            continue;
        std::vector<unsigned> accepted;
        for (unsigned hit = 1; hit <= 6; ++hit)
            if (parsed->accepts(hit))
                accepted.push_back(hit);
        EXPECT_EQ(accepted, c.accepted) << c.text;
    }
}

TEST_F(TargetTest, BreakpointTheChipRefusesEndsWithAClearMessageAndNothingWritten)
{
    // The download writes program memory twice (its fit check, then the program); the marker
    // is the third write.
    ASSERT_NO_FATAL_FAILURE(start("fail=69@3:noack"));
    session.addBreakpoint(0x0028);
    session.addBreakpoint(0x0006);
    session.addBreakpoint(0x0030);
    std::uint16_t pcBefore = 0;
    ASSERT_TRUE(session.readPc(pcBefore).ok);
    const auto stop = session.resume();
    EXPECT_EQ(stop.reason, StopReason::Failed);
    EXPECT_EQ(stop.message.rfind("cannot set the breakpoint at 0x0030: the chip refused the write", 0), 0u)
        << stop.message;
    EXPECT_NE(stop.message.find("the target was not started"), std::string::npos);
    EXPECT_EQ(flash(), program());
    std::uint16_t pcAfter = 0xFFFF;
    ASSERT_TRUE(session.readPc(pcAfter).ok);
    EXPECT_EQ(pcAfter, pcBefore);
    EXPECT_TRUE(session.strandedMarkers().empty());
    // The comparators it had set were cleared again: a run without the marker stops at 0x0028.
    session.removeBreakpoint(3);
    EXPECT_EQ(session.resume().pc, 0x0028);
}

TEST_F(TargetTest, UnplugDuringARunEndsItAndTheMarkerIsTakenOutWhenTheProgrammerIsBack)
{
    ASSERT_NO_FATAL_FAILURE(start("timeout=50"));
    // Never reached: the run goes on until the programmer disappears.
    session.addBreakpoint(0x0030);
    session.addBreakpoint(0x0031);
    session.addBreakpoint(0x0032);
    const auto device = hid::VirtualBus::instance().devices().at(0);

    debug::StopEvent stop;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        stop = session.resume();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(ended);
    hid::VirtualBus::instance().unplug(device);
    const auto unplugged = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - unplugged < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    run.join();
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, std::chrono::seconds(2));
    EXPECT_EQ(stop.reason, StopReason::LinkLost);
    EXPECT_EQ(stop.message.rfind("the programmer does not answer", 0), 0u) << stop.message;
    EXPECT_EQ(session.strandedMarkers(), (std::vector<std::uint32_t>{0x0032}));
    std::uint8_t value = 0;
    EXPECT_FALSE(session.read(Space::Data, 0x40, {&value, 1}).ok);

    hid::VirtualBus::instance().plug(device);
    const auto back = session.reconnect();
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(session.strandedMarkers().empty());
    session.close();

    // A fresh session reads the flash exactly as the program was.
    debug::Session fresh;
    ASSERT_TRUE(fresh.connect(0).ok);
    std::vector<std::uint8_t> bytes(image.used);
    ASSERT_TRUE(fresh.read(Space::Code, 0, bytes).ok);
    EXPECT_EQ(bytes, program());
}

TEST_F(TargetTest, PauseStopsARunningTargetFromAnotherThread)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::thread pauser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        session.requestPause();
    });
    const auto stop = session.resume();
    pauser.join();
    EXPECT_EQ(stop.reason, StopReason::Paused) << stop.message;
    EXPECT_LT(stop.pc, 0x002B);
    EXPECT_GT(ram(0x41), 0);
}

} // namespace
} // namespace kfp::test
