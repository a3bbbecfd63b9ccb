// The flash changes only on purpose: writes into program memory refused until allowed and then
// read back, a program larger than the chip refused before any write, and breakpoint markers a
// lost programmer kept recorded and taken out by the next session.
#include "tests/debug/target_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace kfp::test {
namespace {

using debug::MarkerRecord;
using debug::StopReason;

std::string tempFile(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("kfp-flash-test-" + std::to_string(getpid()) + "-" + name))
        .string();
}

TEST_F(TargetTest, CodeWritesAreRefusedUntilAllowedThenWrittenAndReadBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    session.setCodeWriteHint(" (turn them on)");
    const std::uint8_t bytes[] = {0xAA, 0xBB};
    const struct {
        const char* name;
        bool allowed;
        std::uint16_t address;
    } cases[] = {
        {"off, inside the program", false, 0x0006},
        {"off, beyond the program", false, 0x1000},
        {"on, inside the program", true, 0x0030},
        {"on, beyond the program", true, 0x1000},
    };
    std::vector<std::uint8_t> expected = flash(0x1002);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.setCodeWrites(c.allowed);
        const auto written = session.write(Space::Code, c.address, bytes);
        if (!c.allowed) {
            EXPECT_FALSE(written.ok);
            EXPECT_NE(written.error.find("program memory (the flash)"), std::string::npos)
                << written.error;
            EXPECT_NE(written.error.find("(turn them on)"), std::string::npos) << written.error;
        } else {
            EXPECT_TRUE(written.ok) << written.error;
            expected[c.address] = 0xAA;
            expected[c.address + 1u] = 0xBB;
        }
        EXPECT_EQ(flash(0x1002), expected);
        std::uint8_t shown[2] = {};
        ASSERT_TRUE(session.read(Space::Code, c.address, shown).ok);
        EXPECT_EQ(shown[0], expected[c.address]);
        EXPECT_EQ(shown[1], expected[c.address + 1u]);
    }
}

TEST_F(TargetTest, ACodeWriteWhoseReadBackDiffersIsReportedAndNotTrusted)
{
    // The download reads three times (its fit check twice, its verify); the fourth read, the
    // write's read-back, comes back corrupted.
    ASSERT_NO_FATAL_FAILURE(start("fail=68@4:corrupt"));
    session.setCodeWrites(true);
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    const auto written = session.write(Space::Code, 0x0030, bytes);
    ASSERT_FALSE(written.ok);
    EXPECT_EQ(written.error.rfind("verify failed at 0x003", 0), 0u) << written.error;
    std::vector<std::uint8_t> shown(4);
    ASSERT_TRUE(session.read(Space::Code, 0x0030, shown).ok);
    const auto chip = flash();
    EXPECT_EQ(shown, std::vector<std::uint8_t>(chip.begin() + 0x30, chip.begin() + 0x34));
}

TEST_F(TargetTest, AProgramLargerThanTheChipIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(start("chip=KR80HQ09S"));
    const auto before = flash(0x3000);
    debug::ProgramImage large;
    large.bytes.assign(0x10000, 0xFF);
    std::fill_n(large.bytes.begin(), 0x4000, std::uint8_t{0x11});
    large.used = 0x4000;
    const auto refused = session.download(large);
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("does not fit the chip"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("0x3FFF"), std::string::npos) << refused.error;
    EXPECT_EQ(flash(0x3000), before);

    // Exactly the chip's 12 KB fits.
    large.used = 0x3000;
    const auto fits = session.download(large);
    ASSERT_TRUE(fits.ok) << fits.error;
    EXPECT_EQ(flash(0x3000), std::vector<std::uint8_t>(0x3000, 0x11));
}

TEST_F(TargetTest, AFitCheckWhoseReadIsDamagedWritesNothing)
{
    // The first download reads three times; the second one's first read of its fit check comes
    // back corrupted: the byte is not written back and nothing else is written.
    ASSERT_NO_FATAL_FAILURE(start("fail=68@4:corrupt"));
    debug::ProgramImage other = image;
    std::fill_n(other.bytes.begin(), other.used, std::uint8_t{0x11});
    const auto refused = session.download(other);
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("nothing was written"), std::string::npos) << refused.error;
    EXPECT_EQ(flash(), program());
}

TEST_F(TargetTest, MarkersALostProgrammerKeptAreRecordedAndTheNextSessionTakesThemOut)
{
    ASSERT_NO_FATAL_FAILURE(start("timeout=50"));
    // Never reached: two comparators, then a marker at 0x0032 (a nop of the spare function).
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
    hid::VirtualBus::instance().unplug(device);
    run.join();
    ASSERT_EQ(stop.reason, StopReason::LinkLost);
    const std::vector<MarkerRecord> left = {{0x0032, 0x00}};
    EXPECT_EQ(session.markerRecords(), left);

    const std::string record = tempFile("record");
    ASSERT_TRUE(debug::writeMarkerRecord(record, session.markerRecords()).ok);
    session.close(); // without the link: the marker stays in the flash
    hid::VirtualBus::instance().plug(device);

    debug::Session next;
    ASSERT_TRUE(next.connect(0).ok);
    EXPECT_EQ(flash()[0x32], 0xA5);
    std::vector<MarkerRecord> read;
    ASSERT_TRUE(debug::readMarkerRecord(record, read).ok);
    EXPECT_EQ(read, left);
    std::vector<std::uint32_t> handled;
    const auto restored = next.restoreMarkers(read, handled);
    EXPECT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(handled, (std::vector<std::uint32_t>{0x0032}));
    EXPECT_EQ(flash(), program());
    EXPECT_TRUE(next.markerRecords().empty());
    // A record of a byte written since (no marker there any more) leaves the flash alone.
    const std::vector<MarkerRecord> stale = {{0x0006, 0x99}};
    ASSERT_TRUE(next.restoreMarkers(stale, handled).ok);
    EXPECT_EQ(flash(), program());
    next.close();
    ASSERT_TRUE(debug::writeMarkerRecord(record, {}).ok);
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(TargetTest, AProgrammerThatAnswersAgainIsRecoveredWithoutAResetAndRunsOn)
{
    // From the 200th status query of the run, ten go unanswered (50 ms each): the run ends as
    // lost, but the programmer and its link are still there.
    std::string faults;
    for (int n = 200; n < 210; ++n)
        faults += (faults.empty() ? "" : "+") + std::string("42@") + std::to_string(n) + ":timeout";
    ASSERT_NO_FATAL_FAILURE(start("timeout=50,fail=" + faults));
    session.addBreakpoint(0x0030);
    session.addBreakpoint(0x0031);
    session.addBreakpoint(0x0032);
    const auto stop = session.resume();
    ASSERT_EQ(stop.reason, StopReason::LinkLost) << stop.message;
    EXPECT_EQ(session.markerRecords(), (std::vector<MarkerRecord>{{0x0032, 0x00}}));
    debug::Registers registers;
    EXPECT_FALSE(session.registers(registers).ok);

    const auto recovered = session.recover();
    ASSERT_TRUE(recovered.ok) << recovered.error;
    EXPECT_FALSE(session.linkLost());
    EXPECT_TRUE(session.markerRecords().empty());
    EXPECT_EQ(flash(), program());
    ASSERT_TRUE(session.registers(registers).ok);
    EXPECT_NE(registers.pc, 0x0000) << "recovering must not reset the core";
    // The session runs on from where the target stopped.
    session.removeAllBreakpoints();
    session.addBreakpoint(0x0006);
    const auto next = session.resume();
    EXPECT_EQ(next.reason, StopReason::Breakpoint) << next.message;
    EXPECT_EQ(next.pc, 0x0006);
}

TEST(MarkerRecordFile, OnlyAWholeWellFormedRecordIsTaken)
{
    const std::string path = tempFile("parse");
    const auto readText = [&](const std::string& text, std::vector<MarkerRecord>& records) {
        std::ofstream(path, std::ios::binary) << text;
        return debug::readMarkerRecord(path, records);
    };
    const std::string heading = "# kfp-debug breakpoint markers\n";
    const struct {
        const char* name;
        std::string text;
        bool ok;
        std::vector<MarkerRecord> records; // when taken
    } cases[] = {
        {"two records", heading + "# note\n0x0032 0x00\n0x3F02 0xFF\n", true, {{0x32, 0}, {0x3F02, 0xFF}}},
        {"CR LF lines", "# kfp-debug breakpoint markers\r\n0x0100 0x12\r\n", true, {{0x100, 0x12}}},
        {"another file", "0x0032 0x00\n", false, {}},
        {"a short byte", heading + "0x0032 0x0\n", false, {}},
        {"not hexadecimal", heading + "0x00G2 0x00\n", false, {}},
        {"something after", heading + "0x0032 0x00 x\n", false, {}},
        {"empty", "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MarkerRecord> records = {MarkerRecord{1, 1}};
        const auto read = readText(c.text, records);
        EXPECT_EQ(read.ok, c.ok) << read.error;
        // A refused file leaves the caller's list as it was.
        const std::vector<MarkerRecord> expected =
            c.ok ? c.records : std::vector<MarkerRecord>{MarkerRecord{1, 1}};
        EXPECT_EQ(records, expected);
    }
    std::filesystem::remove(path);
    std::vector<MarkerRecord> none = {{1, 1}};
    EXPECT_TRUE(debug::readMarkerRecord(path, none).ok);
    EXPECT_TRUE(none.empty());
}

} // namespace
} // namespace kfp::test
