// Connecting, plugging, removal, the connection dialog and several engines side by side.
#include "tests/engine/engine_fixture.h"

#include "app/engine/programmer_identity.h"
#include "app/shell/log_model.h"

#include <algorithm>

namespace kfp::test {
namespace {

using engine::Command;
using sim::Memory;

std::string icpOkLine(const RecordingHost& host)
{
    return "log+ [T] " + host.text("func_chkram_ok") + "\r\n\r\n";
}

TEST_F(EngineTest, StartWithoutProgrammerLogsOneLineAndNoBox)
{
    start("chip=KR80B10S", chips::kModelKr80b10s, false);
    hid::VirtualBus::instance().clear();
    engine->startUp();
    engine->connect();
    const auto events = host.events();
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
    sim::populateBus(hid::VirtualBus::instance(), "chip=KR80B10S,state=none");
    EXPECT_EQ(host.events(), (std::vector<std::string>{"connect timer 500"}));

    host.clear();
    engine->connect();
    const auto logs = host.logs();
    ASSERT_GE(logs.size(), 3u);
    EXPECT_EQ(logs[0], "log+ " + shell::keyLine(*host.language(), "msg_conn_ok", {"T", 0}));
    EXPECT_EQ(logs[1], host.line("func_enter_icp"));
    EXPECT_EQ(logs[2], icpOkLine(host));
    EXPECT_TRUE(host.has("icp on"));
    EXPECT_EQ(host.events().back(), "button on");
    EXPECT_TRUE(engine->connected());
}

TEST_F(EngineTest, RemovalDuringWriteEndsTheWriteThroughItsFailurePath)
{
    start("chip=KR80B10S,fail=A1@10:unplug", chips::kModelKr80b10s, false);
    engine->startUp();
    engine->connect();
    host.clear();
    run(Command::WritePee);
    EXPECT_TRUE(host.has("removal timer 100"));
    const auto logs = host.logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[1].starts_with("log- [T] " +
                                    shell::formatMessage(host.text("func_wpee_err"), {9, ""})))
        << logs[1];
    EXPECT_TRUE(host.hasPrefix("result- "));
    EXPECT_FALSE(engine->busy());

    host.clear();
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
    start("count=2,chip=KR80B10S+KR80M21K");
    const auto list = engine->listProgrammers();
    EXPECT_EQ(list.entries, (std::vector<std::string>{"USB:0\r\n", "USB:1\r\n"}));

    host.clear();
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
    const auto chip0 = chipMemory(Memory::Pee, 0);
    EXPECT_TRUE(std::all_of(chip0.begin(), chip0.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(EngineTest, ConnectionDialogFailureAndCancel)
{
    start("chip=KR80B10S");
    const auto refused = engine->chooseProgrammer(5);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, shell::withoutTimeStamp(shell::keyLine(*host.language(), "msg_usb_error",
                                                               {"2024-01-02 03:04:05", 5})));
    EXPECT_FALSE(engine->connected());

    host.clear();
    engine->cancelConnectionDialog();
    EXPECT_EQ(host.logs().size(), 1u);
    host.clear();
    engine->command(Command::ReadPee);
    EXPECT_EQ(host.events(), (std::vector<std::string>{"box " + host.text("msg_no_conn") + "|" +
                                                       host.text("msg_error")}));
}

TEST_F(EngineTest, OfflineIcpButtonRefreshSendsTheChipType)
{
    start("chip=KR80B10S,mode=offline", chips::kModelKr80hq09s);
    std::uint8_t stored = 0;
    programmer()->withOfflineStore([&](sim::Chip& chip) { stored = chip.memory(Memory::Nvr)[96]; });
    EXPECT_EQ(stored, 6);
    engine->selectModel(chips::kModelKr80m21k);
    engine->refreshIcpButton();
    programmer()->withOfflineStore([&](sim::Chip& chip) { stored = chip.memory(Memory::Nvr)[96]; });
    EXPECT_EQ(stored, 3);
}

TEST_F(EngineTest, TwoEnginesProgramTwoProgrammersAtOnce)
{
    start("count=2,chip=KR80M21K", chips::kModelKr80m21k);
    RecordingHost secondHost;
    engine::Engine second(secondHost, freshSettings("second"), 1);
    second.setDelays(engine->delays());
    second.selectModel(chips::kModelKr80m21k);
    second.connect();
    ASSERT_TRUE(second.icpActive());

    std::fill_n(engine->images().pee().bytes().begin(), 4096, 0x11);
    std::fill_n(second.images().pee().bytes().begin(), 4096, 0x22);
    engine->command(Command::WritePee);
    second.command(Command::WritePee);
    engine->waitForOperation();
    second.waitForOperation();
    EXPECT_FALSE(engine->failed());
    EXPECT_FALSE(second.failed());
    EXPECT_EQ(chipMemory(Memory::Pee, 0), std::vector<std::uint8_t>(4096, 0x11));
    EXPECT_EQ(chipMemory(Memory::Pee, 1), std::vector<std::uint8_t>(4096, 0x22));
}

TEST(ProgrammerIdentity, MatchesVendorAndProductInAnyCase)
{
    EXPECT_TRUE(engine::isProgrammerInterface(R"(\\?\HID#VID_10C4&PID_8468#7&1)"));
    EXPECT_TRUE(engine::isProgrammerInterface("hid_10c4_8468"));
    EXPECT_FALSE(engine::isProgrammerInterface("hid_10c4_8469"));
    EXPECT_FALSE(engine::isProgrammerInterface("usb_046d_8468"));
}

} // namespace
} // namespace kfp::test
