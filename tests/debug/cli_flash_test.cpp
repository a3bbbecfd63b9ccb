// kfp-debug's command line keeps the flash as the user left it: writes into program memory only
// after "set code-write on", and after a lost programmer "reset" brings it back with the
// breakpoint markers taken out, or a quit records them beside the program for the next run.
#include "hid/hid_virtual.h"
#include "link/hidlink.h"
#include "tests/debug/example_program.h"
#include "tests/i8051/s51_runner.h"
#include "tools/kfp-debug/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

namespace kfp::test {
namespace {

// Never reached by the example: the first two take the comparators, the others are markers.
constexpr std::uint16_t kUnreached[] = {0x1F00, 0x1F01, 0x1F02, 0x1F03};

class CliFlashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!debug::exampleBuilt())
            GTEST_SKIP() << "the example program was not built (sdcc missing)";
        // A copy of its own, so the record beside it is this test's alone.
        program = m_dir.file("example.ihx");
        std::filesystem::copy_file(debug::exampleIhx(), program);
        std::filesystem::copy_file(debug::exampleCdb(), m_dir.file("example.cdb"));
        ASSERT_TRUE(debug::readProgramFile(program, image).ok);
        ASSERT_EQ(KfpHid_SelectBackend("virtual:state=none,settle=0,timeout=50"),
                  HID_DEVICE_SUCCESS);
        ASSERT_TRUE(session.connect(0).ok);
        cli.addSourceDirectory(KFP_DEBUG_EXAMPLE_SOURCES);
        ASSERT_TRUE(cli.load(program)) << err.str();
    }
    void TearDown() override
    {
        session.close();
        hid::VirtualBus::instance().clear();
    }

    bool run(debug::Cli& on, const std::string& command)
    {
        out.str("");
        err.str("");
        return on.execute(command);
    }

    // Program memory as a link of its own reads it (programmer 0 must be open).
    std::vector<std::uint8_t> flash(std::size_t from, std::size_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        char status[256] = {};
        EXPECT_EQ(ICD_ReadPEE(0, static_cast<unsigned short>(from), bytes.data(),
                              static_cast<unsigned short>(count), status),
                  1)
            << status;
        return bytes;
    }
    std::vector<std::uint8_t> programBytes() const
    {
        return {image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(image.used)};
    }

    // Breakpoints that are never reached, a continue, and the programmer pulled out under it.
    void loseTheProgrammerWhileRunning()
    {
        for (const auto at : kUnreached)
            ASSERT_TRUE(run(cli, "break *" + std::to_string(at))) << err.str();
        bool ok = true;
        std::thread running([&] { ok = run(cli, "continue"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hid::VirtualBus::instance().unplug(device());
        running.join();
        EXPECT_FALSE(ok);
        EXPECT_NE(err.str().find("the programmer does not answer"), std::string::npos) << err.str();
    }
    std::shared_ptr<hid::VirtualDevice> device()
    {
        if (!m_device)
            m_device = hid::VirtualBus::instance().devices().at(0);
        return m_device;
    }

    i8051::testing::TempDir m_dir;
    std::string program;
    debug::ProgramImage image;
    debug::Session session;
    std::ostringstream out, err;
    debug::Cli cli{session, out, err};
    std::shared_ptr<hid::VirtualDevice> m_device;
};

TEST_F(CliFlashTest, WritesIntoProgramMemoryNeedCodeWriteOnAndAreReadBack)
{
    const struct {
        const char* command;
        bool written;
    } cases[] = {
        {"set var table[0] = 99", false},
        {"print table[1] = 7", false},
        {"set var greeting[0] = 65", false},
        {"set code-write on", false},
        {"set var table[0] = 99", true},
        {"set code-write off", false},
        {"print table[1] = 7", false},
    };
    bool on = false;
    std::size_t changed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const bool setting = std::string(c.command).rfind("set code-write", 0) == 0;
        on = setting ? std::string(c.command).find(" on") != std::string::npos : on;
        const bool ok = run(cli, c.command);
        EXPECT_EQ(ok, setting || on) << err.str();
        if (!setting && !on) {
            EXPECT_NE(err.str().find("\"set code-write on\" allows it"), std::string::npos)
                << err.str();
        }
        changed += c.written ? 1 : 0;
        const auto now = flash(0, image.used);
        const auto was = programBytes();
        std::size_t differ = 0;
        for (std::size_t i = 0; i < now.size(); ++i)
            differ += now[i] != was[i] ? 1 : 0;
        EXPECT_EQ(differ, changed);
    }
    ASSERT_TRUE(run(cli, "print table[0]"));
    EXPECT_EQ(out.str(), "$ = 99 'c'\n");
}

TEST_F(CliFlashTest, ResetAfterALostProgrammerBringsItBackWithoutMarkersAndTheSessionRunsOn)
{
    ASSERT_NO_FATAL_FAILURE(loseTheProgrammerWhileRunning());
    // The markers the run could not take out are recorded beside the program at once.
    const std::string record = debug::markerRecordPath(program);
    EXPECT_TRUE(std::filesystem::exists(record));
    EXPECT_FALSE(run(cli, "info locals"));
    EXPECT_FALSE(run(cli, "reset")) << "the programmer is still away";

    hid::VirtualBus::instance().plug(device());
    ASSERT_TRUE(run(cli, "reset")) << err.str();
    EXPECT_NE(out.str().find("The target was reset"), std::string::npos) << out.str();
    EXPECT_EQ(flash(0, image.used), programBytes());
    EXPECT_EQ(flash(kUnreached[0], 4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_FALSE(std::filesystem::exists(record));

    ASSERT_TRUE(run(cli, "delete"));
    ASSERT_TRUE(run(cli, "break filter_add"));
    ASSERT_TRUE(run(cli, "continue")) << err.str();
    EXPECT_NE(out.str().find("filter_add () at filter.c:"), std::string::npos) << out.str();
    ASSERT_TRUE(run(cli, "info registers")) << err.str();
}

TEST_F(CliFlashTest, AQuitAfterALostProgrammerRecordsTheMarkersAndTheNextRunTakesThemOut)
{
    ASSERT_NO_FATAL_FAILURE(loseTheProgrammerWhileRunning());
    ASSERT_TRUE(run(cli, "quit"));
    EXPECT_NE(err.str().find("may remain in the flash at 0x1f02 0x1f03"), std::string::npos)
        << err.str();
    const std::string record = debug::markerRecordPath(program);
    EXPECT_NE(err.str().find(record), std::string::npos) << err.str();
    ASSERT_TRUE(std::filesystem::exists(record));
    session.close();

    hid::VirtualBus::instance().plug(device());
    debug::Session next;
    ASSERT_TRUE(next.connect(0).ok);
    EXPECT_EQ(flash(kUnreached[2], 2), std::vector<std::uint8_t>(2, 0xA5));
    std::ostringstream nextOut, nextErr;
    debug::Cli nextCli(next, nextOut, nextErr);
    ASSERT_TRUE(nextCli.load(program)) << nextErr.str();
    EXPECT_NE(nextOut.str().find("Took out the breakpoint markers an earlier session left in the "
                                 "flash at 0x1f02 0x1f03"),
              std::string::npos)
        << nextOut.str();
    EXPECT_EQ(flash(kUnreached[0], 4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(flash(0, image.used), programBytes());
    EXPECT_FALSE(std::filesystem::exists(record));
    next.close();
}

// A breakpoint that has to be a marker keeps it in the flash between runs; while it is there it
// is recorded beside the program (a debugger killed now leaves the next run its record), and a
// quit takes it out and removes the record.
TEST_F(CliFlashTest, MarkersKeptBetweenRunsAreRecordedUntilTheQuitTakesThemOut)
{
    // Two never reached and filter_add's: more than the comparators, so markers are kept.
    ASSERT_TRUE(run(cli, "break *0x1F00"));
    ASSERT_TRUE(run(cli, "break *0x1F01"));
    ASSERT_TRUE(run(cli, "break filter_add"));
    ASSERT_TRUE(run(cli, "continue")) << err.str();
    ASSERT_TRUE(run(cli, "next")) << err.str();
    const auto kept = session.markerRecords();
    ASSERT_FALSE(kept.empty());
    for (const auto& r : kept)
        EXPECT_EQ(flash(r.address, 1), std::vector<std::uint8_t>{0xA5});
    std::vector<debug::MarkerRecord> recorded;
    ASSERT_TRUE(debug::readMarkerRecord(debug::markerRecordPath(program), recorded).ok);
    EXPECT_EQ(recorded, kept);

    ASSERT_TRUE(run(cli, "quit"));
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(std::filesystem::exists(debug::markerRecordPath(program)));
    ASSERT_TRUE(session.connect(0).ok);
    EXPECT_EQ(flash(0, image.used), programBytes());
}

} // namespace
} // namespace kfp::test
