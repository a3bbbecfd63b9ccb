// Connecting, plugging, removal, the connection dialog and several engines side by side.
#include "tests/engine/engine_fixture.h"

#include "app/data/project_file.h"
#include "app/data/testing/plain_configuration.h"
#include "app/engine/programmer_identity.h"
#include "app/shell/log_model.h"

#include <algorithm>

namespace kfp::test {
namespace {

using engine::Command;
using sim::Memory;

// The ICP success line, closed by two CRLF pairs.
std::string icpOkLine(const RecordingHost& host)
{
    return "log+ [T] " + host.text("func_chkram_ok") + "\r\n\r\n";
}

TEST_F(EngineTest, StartWithoutProgrammerLogsOneLineAndNoBox)
{
    start("chip=KR80B10S", chips::kModelKr80b10s, false);
    // With the virtual bus cleared there is no programmer to find.
    hid::VirtualBus::instance().clear();
    engine->startUp();
    engine->connect();
    const auto events = host.events();
    // Exactly four events: startUp arms a 1000 ms connect timer, and connect logs one failure line
    // and turns the ICP state and the button off, with no box.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "connect timer 1000");
    EXPECT_TRUE(events[1].starts_with("log- [T] No programmer found: ")) << events[1];
    EXPECT_EQ(events[2], "icp off");
    EXPECT_EQ(events[3], "button off");
    EXPECT_FALSE(engine->connected());
}

TEST_F(EngineTest, PluggingInStartsTheConnectTimerAndConnects)
{
    start("chip=KR80B10S", chips::kModelKr80b10s, false);
    hid::VirtualBus::instance().clear();
    engine->startUp();
    host.clear();
    // A programmer arriving on the bus after startUp arms the connect timer at 500 ms. Connecting
    // itself happens only when connect is called.
    sim::populateBus(hid::VirtualBus::instance(), "chip=KR80B10S,state=none,settle=0");
    EXPECT_EQ(host.events(), (std::vector<std::string>{"connect timer 500"}));

    host.clear();
    engine->connect();
    const auto logs = host.logs();
    ASSERT_GE(logs.size(), 3u);
    // The connection line comes first, then ICP entry and its success line, and the button is
    // turned on last.
    EXPECT_EQ(logs[0], "log+ " + shell::keyLine(*host.language(), "msg_conn_ok", {"T", 0}));
    EXPECT_EQ(logs[1], host.line("func_enter_icp"));
    EXPECT_EQ(logs[2], icpOkLine(host));
    EXPECT_TRUE(host.has("icp on"));
    EXPECT_EQ(host.events().back(), "button on");
    EXPECT_TRUE(engine->connected());
}

TEST_F(EngineTest, RemovalDuringWriteEndsTheWriteThroughItsFailurePath)
{
    // The tenth write command unplugs the programmer, which falls on zero-based block 9.
    start("chip=KR80B10S,fail=A1@10:unplug", chips::kModelKr80b10s, false);
    engine->startUp();
    engine->connect();
    host.clear();
    run(Command::WritePee);
    // The unplug arms a 100 ms removal timer, and the write ends through its own failure path with
    // an empty status.
    EXPECT_TRUE(host.has("removal timer 100"));
    const auto logs = host.logs();
    ASSERT_EQ(logs.size(), 2u);
    // starts_with because more text may follow the formatted failure.
    EXPECT_TRUE(logs[1].starts_with("log- [T] " +
                                    shell::formatMessage(host.text("func_wpee_err"), {9, ""})))
        << logs[1];
    EXPECT_TRUE(host.hasPrefix("result- "));
    EXPECT_FALSE(engine->busy());

    host.clear();
    // Only removal() logs the removal line, turns the ICP state and button off, and leaves the
    // engine unconnected.
    engine->removal();
    EXPECT_EQ(
        host.events(),
        (std::vector<std::string>{
            "log+ " + shell::keyLine(*host.language(), "msg_usb_remove", {"T", ""}) + "\r\n\r\n",
            "icp off", "button off"}));
    EXPECT_FALSE(engine->connected());
}

TEST_F(EngineTest, ConnectionDialogChoosesTheSecondProgrammer)
{
    // Two programmers: the first holds a KR80B10S, the second a KR80M21K.
    start("count=2,chip=KR80B10S+KR80M21K");
    const auto list = engine->listProgrammers();
    // One entry per programmer by bus index, each ending in CRLF.
    EXPECT_EQ(list.entries, (std::vector<std::string>{"USB:0\r\n", "USB:1\r\n"}));

    host.clear();
    // An empty optional means the choice succeeded.
    EXPECT_FALSE(engine->chooseProgrammer(1).has_value());
    EXPECT_EQ(engine->deviceIndex(), 1);
    // The programmer chosen has not entered ICP: the state and the button say so.
    EXPECT_FALSE(engine->icpActive());
    EXPECT_TRUE(host.has("icp off") && host.has("button off"))
        << ::testing::PrintToString(host.events());
    engine->selectModel(chips::kModelKr80m21k);
    engine->toggleIcp(); // enters it on programmer 1
    ASSERT_TRUE(engine->icpActive());
    std::fill_n(engine->images().pee().bytes().begin(), 4096, 0x42);
    run(Command::WritePee);
    const auto chip1 = chipMemory(Memory::Pee, 1);
    EXPECT_TRUE(std::all_of(chip1.begin(), chip1.end(), [](auto b) { return b == 0x42; }));
    // Only programmer 1's chip received 0x42; programmer 0's stays blank at 0xFF.
    const auto chip0 = chipMemory(Memory::Pee, 0);
    EXPECT_TRUE(std::all_of(chip0.begin(), chip0.end(), [](auto b) { return b == 0xFF; }));

    // Going back to programmer 0 lets programmer 1's chip out of ICP mode, and says so.
    host.clear();
    EXPECT_FALSE(engine->chooseProgrammer(0).has_value());
    EXPECT_FALSE(programmer(1)->icpActive());
    EXPECT_FALSE(engine->icpActive());
    EXPECT_TRUE(host.has("icp off") && host.has("button off"))
        << ::testing::PrintToString(host.events());
    EXPECT_TRUE(host.hasPrefix("log+ [T] " + host.text("func_exit_icp")))
        << ::testing::PrintToString(host.events());
}

TEST_F(EngineTest, ConnectionDialogFailureAndCancel)
{
    start("chip=KR80B10S");
    // Index 5 names no programmer, so the error text is returned and the engine stays unconnected.
    const auto refused = engine->chooseProgrammer(5);
    ASSERT_TRUE(refused.has_value());
    // withoutTimeStamp strips the stamp argument from the formatted line, so its value does not
    // affect the comparison.
    EXPECT_EQ(*refused, shell::withoutTimeStamp(shell::keyLine(*host.language(), "msg_usb_error",
                                                               {"2024-01-02 03:04:05", 5})));
    EXPECT_FALSE(engine->connected());

    host.clear();
    // Cancelling logs exactly one line. The next command then only shows a box: the no-connection
    // text and the error text joined by '|'.
    engine->cancelConnectionDialog();
    EXPECT_EQ(host.logs().size(), 1u);
    host.clear();
    engine->command(Command::ReadPee);
    EXPECT_EQ(host.events(), (std::vector<std::string>{"box " + host.text("msg_no_conn") + "|" +
                                                       host.text("msg_error")}));
}

TEST_F(EngineTest, OfflineIcpButtonRefreshSendsTheChipType)
{
    // The engine starts on the KR80HQ09S model, and the offline store's NVR 96 holds the chip-type
    // code it sent: 6.
    start("chip=KR80B10S,mode=offline", chips::kModelKr80hq09s);
    std::uint8_t stored = 0;
    programmer()->withOfflineStore([&](sim::Chip& chip) { stored = chip.memory(Memory::Nvr)[96]; });
    EXPECT_EQ(stored, 6);
    engine->selectModel(chips::kModelKr80m21k);
    engine->refreshIcpButton();
    // After selectModel and refreshIcpButton, NVR 96 holds 3, the KR80M21K's code.
    programmer()->withOfflineStore([&](sim::Chip& chip) { stored = chip.memory(Memory::Nvr)[96]; });
    EXPECT_EQ(stored, 3);
}

// A project's chip-type code is the one sent in offline mode: a KR80M21K project selects its model
// and code 3; a KR80B10S/KR80R20S project naming no variant (selector 0) is refused and leaves
// both as they were.
TEST_F(EngineTest, OpenedProjectsChipTypeCodeIsKept)
{
    struct Case {
        int modelBefore;
        int projectModel;
        std::uint8_t selector; // written over the project's model selector
        bool loads;
        int modelAfter;
        std::uint8_t sent;
    };
    const Case cases[] = {
        {chips::kModelKr80b10s, chips::kModelKr80m21k, 0, true, chips::kModelKr80m21k, 3},
        {chips::kModelKr80m21k, chips::kModelKr80b10s, 0, false, chips::kModelKr80m21k, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.projectModel);
        start("chip=KR80B10S,mode=offline", c.modelBefore);
        data::ImageSet project(c.projectModel);
        data::testing::PlainConfiguration configuration;
        configuration.subVersion = {0x40, 0x02, 0xFF};
        configuration.identify();
        project.recomputeChecksum(configuration.seedOf(chips::layoutOfModel(c.projectModel)));
        std::vector<std::uint8_t> bytes = *data::buildProject(project, configuration);
        // Overwrites the project's model selector; 0 names no variant, which the KR80B10S row's
        // project is refused for.
        bytes[5] = c.selector;
        const data::ProjectOpenResult opened =
            data::readProject(bytes, "p.prj", engine->images(), configuration, false);
        ASSERT_EQ(opened.status == data::ProjectOpenStatus::loaded, c.loads);
        // Called in both rows with the open result's values. After the refusal, model and code
        // stay at KR80M21K and 3.
        engine->projectOpened(opened.modelSelected, opened.chipTypeCode);
        EXPECT_EQ(engine->modelIndex(), c.modelAfter);
        EXPECT_EQ(engine->chipTypeCode(), c.sent);
        engine->refreshIcpButton();
        std::uint8_t stored = 0;
        programmer()->withOfflineStore(
            [&](sim::Chip& chip) { stored = chip.memory(Memory::Nvr)[96]; });
        EXPECT_EQ(stored, c.sent);
        TearDown();
    }
}

TEST_F(EngineTest, TwoEnginesProgramTwoProgrammersAtOnce)
{
    start("count=2,chip=KR80M21K", chips::kModelKr80m21k);
    RecordingHost secondHost;
    // The second engine has its own host, its own settings and programmer index 1.
    engine::Engine second(secondHost, freshSettings("second"), 1);
    // Copies the first engine's delays so both runs wait alike.
    second.setDelays(engine->delays());
    second.selectModel(chips::kModelKr80m21k);
    second.connect();
    ASSERT_TRUE(second.icpActive());

    std::fill_n(engine->images().pee().bytes().begin(), 4096, 0x11);
    std::fill_n(second.images().pee().bytes().begin(), 4096, 0x22);
    // Both writes start before either wait, so the two operations overlap.
    engine->command(Command::WritePee);
    second.command(Command::WritePee);
    engine->waitForOperation();
    second.waitForOperation();
    EXPECT_FALSE(engine->failed());
    EXPECT_FALSE(second.failed());
    EXPECT_EQ(chipMemory(Memory::Pee, 0), std::vector<std::uint8_t>(4096, 0x11));
    EXPECT_EQ(chipMemory(Memory::Pee, 1), std::vector<std::uint8_t>(4096, 0x22));
}

// The chip needs its settle time after enter-ICP: the engine's own wait gives it, and without
// that wait the RAM check right after entering is refused.
TEST_F(EngineTest, TheWaitAfterEnteringIcpGivesTheChipItsSettleTime)
{
    start("chip=KR80B10S,settle=100", chips::kModelKr80b10s, false);
    // Default-constructed delays, which the check message below calls the real 200 ms wait.
    engine->setDelays(engine::EngineDelays{});
    engine->connect();
    EXPECT_TRUE(engine->icpActive()) << "with the real 200 ms wait";

    // Clearing the bus lets the second start place a fresh programmer with a 1000 ms settle time.
    hid::VirtualBus::instance().clear();
    host.clear();
    start("chip=KR80B10S,settle=1000", chips::kModelKr80b10s, false);
    engine->connect();
    EXPECT_FALSE(engine->icpActive()) << "with no wait at all";
    EXPECT_TRUE(host.hasPrefix("log- ")) << "a red line tells of the failed check";
}

TEST(ProgrammerIdentity, MatchesVendorAndProductInAnyCase)
{
    // The same vendor and product pair is accepted in upper or lower case and in either separator
    // form; a differing product or vendor is rejected.
    EXPECT_TRUE(engine::isProgrammerInterface(R"(\\?\HID#VID_10C4&PID_8468#7&1)"));
    EXPECT_TRUE(engine::isProgrammerInterface("hid_10c4_8468"));
    EXPECT_FALSE(engine::isProgrammerInterface("hid_10c4_8469"));
    EXPECT_FALSE(engine::isProgrammerInterface("usb_046d_8468"));
}

} // namespace
} // namespace kfp::test

namespace kfp::test {
namespace {

// Failures name what failed: an unanswered mode query is not "another program holds it", and an
// identification that could not be read is not a chip of another model.
TEST_F(EngineTest, FailureLinesNameTheirTrueCause)
{
    // The first 80 command times out, and the line names the unanswered mode query.
    start("chip=KR80B10S,fail=80@1:timeout", chips::kModelKr80b10s, false);
    engine->connect();
    auto logs = host.logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0], "log- [T] Programmer 0 does not answer: error.Error_Checking_MCU_OS\r\n");
    TearDown();

    // The chip check's first NVR read (NVR 8) gets no answer.
    start("chip=KR80B10S,fail=AD@1:noack", chips::kModelKr80b10s, false);
    // The AD fault hits the chip check's first NVR read, NVR 8.
    engine->connect();
    EXPECT_TRUE(host.has("log- [T] Chip identification failed, reading NVR 8 failed: "
                         "error.Read_NVR_Error:Target_Board_No_Ack\r\n"))
        << ::testing::PrintToString(host.logs());
    // Writing identifies the chip in the socket anew: the read that failed once is no verdict.
    host.clear();
    // OneKey identifies the chip again. Only the first AD command was armed to fail, so this run
    // succeeds and logs the write-all success line.
    engine->command(Command::OneKey);
    engine->waitForOperation();
    EXPECT_FALSE(engine->failed()) << ::testing::PrintToString(host.logs());
    EXPECT_TRUE(host.has(host.line("func_wall_ok")));
}

} // namespace
} // namespace kfp::test
