// The read, write, erase, blank-check and verify family against the virtual programmer.
#include "tests/engine/engine_fixture.h"

#include <algorithm>

namespace kfp::test {
namespace {

using engine::Command;
using sim::Memory;

std::vector<std::string> positions(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i <= count; ++i)
        out.push_back("pos " + std::to_string(i));
    return out;
}

std::vector<std::string> onlyPositions(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [](const std::string& e) { return e.starts_with("pos "); });
    return out;
}

TEST_F(EngineTest, ReadPeeReadsEveryBlockAndReportsInOrder)
{
    start("chip=KR80B10S");
    const auto flash = pattern(16384, 3);
    setChipMemory(Memory::Pee, flash);
    run(Command::ReadPee);

    EXPECT_EQ(
        host.eventsWithoutPositions(),
        (std::vector<std::string>{"views", "range 256", "show", host.line("func_rpee"),
                                  host.line("func_rpee_ok"), "hide", "reload pee", "used 16384",
                                  "result+ " + host.text("func_rpee_ok"), "checksum"}));
    EXPECT_EQ(onlyPositions(host.events()), positions(256));
    const auto image = engine->images().pee().bytes();
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin()));
    EXPECT_FALSE(engine->busy());
}

TEST_F(EngineTest, ReadPeeFailingThirdBlockLeavesTheBufferAsItWas)
{
    start("chip=KR80B10S,fail=A2@3:noack");
    setChipMemory(Memory::Pee, pattern(16384, 9));
    std::fill(engine->images().pee().bytes().begin(), engine->images().pee().bytes().end(), 0x11);
    run(Command::ReadPee);

    const std::string error =
        shell::formatMessage(host.text("func_rpee_err"), {2}) + host.text("read_buffer_kept");
    EXPECT_EQ(host.eventsWithoutPositions(),
              (std::vector<std::string>{"views", "range 256", "show", host.line("func_rpee"),
                                        "log- [T] " + error + "\r\n", "hide", "result- " + error}));
    EXPECT_EQ(onlyPositions(host.events()), positions(2));
    const auto image = engine->images().pee().bytes();
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](auto b) { return b == 0x11; }));
    EXPECT_TRUE(engine->failed());
}

TEST_F(EngineTest, ReadDeeWholeAreaOrPageWise)
{
    for (const int model : {chips::kModelKr80b10s, chips::kModelKr80hq09s}) {
        SCOPED_TRACE(model);
        start(model == chips::kModelKr80hq09s ? "chip=KR80HQ09S" : "chip=KR80B10S", model);
        const std::size_t size = model == chips::kModelKr80hq09s ? 4096 : 256;
        setChipMemory(Memory::Dee, pattern(size, 5));
        run(Command::ReadDee);
        EXPECT_EQ(host.events(), (std::vector<std::string>{
                                     "views", host.line("func_rdee_ok"), "hide", "reload dee",
                                     "result+ " + host.text("func_rdee_ok"), "checksum"}));
        const auto dee = pattern(size, 5);
        EXPECT_TRUE(std::equal(dee.begin(), dee.end(), engine->images().dee().bytes().begin()));
        TearDown();
    }
}

TEST_F(EngineTest, BlankCheckOfKr80hq09sDataEepromReadsPageByPage)
{
    // A whole-area read of its 4096 bytes (command A5) would be refused: it must never be sent.
    start("chip=KR80HQ09S,fail=A5@1:noack", chips::kModelKr80hq09s);
    engine->blankCheckDee();
    EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line("func_cedee_ok")}));

    host.clear();
    programmer()->withChip([](sim::Chip& chip) { chip.memory(Memory::Dee)[0x0F01] = 0x12; });
    engine->blankCheckDee();
    EXPECT_EQ(host.logs(),
              (std::vector<std::string>{host.line("func_cedee_err", {0x0F01, 0x12}, false)}));
}

TEST_F(EngineTest, WritePeeWritesVerifiesAndReportsOnce)
{
    start("chip=KR80M21K", chips::kModelKr80m21k);
    const auto image = pattern(4096, 1);
    std::copy(image.begin(), image.end(), engine->images().pee().bytes().begin());
    run(Command::WritePee);

    EXPECT_EQ(host.eventsWithoutPositions(),
              (std::vector<std::string>{
                  "views", "range 128", "show", host.line("func_wpee"), "range 128", "show",
                  host.line("func_cbpee"), host.line("func_cbpee_ok"), "hide",
                  host.line("func_wpee_ok"), "hide", "result+ " + host.text("func_wpee_ok")}));
    const auto chip = chipMemory(Memory::Pee);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
}

TEST_F(EngineTest, VerifyMismatchAfterWriteEndsWithoutSuccessOrBox)
{
    // The fifth block read back comes with its first byte inverted.
    start("chip=KR80B10S,fail=A2@5:corrupt");
    const auto image = pattern(16384, 2);
    std::copy(image.begin(), image.end(), engine->images().pee().bytes().begin());
    run(Command::WritePee);

    const auto logs = host.logs();
    ASSERT_FALSE(logs.empty());
    const int address = 4 * 64;
    const int imageByte = image[address];
    EXPECT_EQ(logs.back(),
              host.line("func_cbpee_err", {address, imageByte, address, imageByte ^ 0xFF}, false));
    EXPECT_FALSE(host.hasPrefix("result"));
    EXPECT_FALSE(host.has(host.line("func_wpee_ok")));
    EXPECT_FALSE(engine->busy());
}

TEST_F(EngineTest, ErasePeeWritesBlankBlocksThenBlankChecks)
{
    start("chip=KR80M21K", chips::kModelKr80m21k);
    setChipMemory(Memory::Pee, pattern(4096, 4));
    run(Command::ErasePee);
    const auto chip = chipMemory(Memory::Pee);
    EXPECT_TRUE(std::all_of(chip.begin(), chip.end(), [](auto b) { return b == 0xFF; }));
    const auto logs = host.logs();
    EXPECT_EQ(logs,
              (std::vector<std::string>{host.line("func_epee"), host.line("func_cepee"),
                                        host.line("func_cepee_ok"), host.line("func_epee_ok")}));
    EXPECT_TRUE(host.has("result+ " + host.text("func_epee_ok")));
}

TEST_F(EngineTest, BlankCheckNamesTheFirstByteNotErased)
{
    start("chip=KR80B10S");
    programmer()->withChip([](sim::Chip& chip) {
        chip.memory(Memory::Pee)[0x0123] = 0x5A;
        chip.memory(Memory::Dee)[0x17] = 0x00;
    });
    run(Command::BlankCheck);
    EXPECT_EQ(host.logs(),
              (std::vector<std::string>{host.line("func_cepee"),
                                        host.line("func_cepee_err", {0x0123, 0x5A}, false),
                                        host.line("func_cedee_err", {0x17, 0x00}, false)}));
    // Read-only checks log their failures and show no box.
    EXPECT_FALSE(host.hasPrefix("result"));
}

struct UnitFailure {
    const char* name;
    std::string options;
    int model;
    Command command;
    std::string key;
    std::vector<shell::FormatArg> args;
    bool result; // the operation-result notification, and with it the box
};

class UnitFailureTest : public EngineTest, public ::testing::WithParamInterface<UnitFailure> {};

TEST_P(UnitFailureTest, LineNamesTheUnitAndStatus)
{
    const UnitFailure& c = GetParam();
    start(c.options, c.model);
    if (c.command == Command::Verify) {
        // A chip holding exactly the images, so only the injected fault can fail.
        setChipMemory(Memory::Pee, std::vector<std::uint8_t>(16384, 0xFF));
    }
    run(c.command);
    std::string error = shell::formatMessage(
        host.text(c.key), std::span<const shell::FormatArg>(c.args.data(), c.args.size()));
    // A failed read says the buffer kept what it held.
    if (c.command == Command::ReadPee || c.command == Command::ReadDee)
        error += host.text("read_buffer_kept");
    EXPECT_TRUE(host.has("log- [T] " + error + "\r\n")) << ::testing::PrintToString(host.logs());
    EXPECT_EQ(host.has("result- " + error), c.result);
}

// The status texts the link reports for unacknowledged writes.
constexpr const char* kPeeNoAck = "error.Write_PEE_Error,Target_Board_No_Ack!";
constexpr const char* kDeeNoAck = "error.Write_DEE_Error:Target_Board_No_Ack";
constexpr const char* kDeePageReadNoAck = "error.Page_Read_DEE_Error:Target_Board_No_Ack";
constexpr const char* kXramNoAck = "error.Target_Board_No_Ack";

INSTANTIATE_TEST_SUITE_P(EveryUnitKind, UnitFailureTest,
                         ::testing::Values(UnitFailure{"WritePeeBlock",
                                                       "chip=KR80B10S,fail=A1@4:noack",
                                                       1,
                                                       Command::WritePee,
                                                       "func_wpee_err",
                                                       {3, kPeeNoAck},
                                                       true},
                                           UnitFailure{"ErasePeeBlock",
                                                       "chip=KR80B10S,fail=A1@2:noack",
                                                       1,
                                                       Command::ErasePee,
                                                       "func_epee_err",
                                                       {1, kPeeNoAck},
                                                       true},
                                           UnitFailure{"WriteDeePage",
                                                       "chip=KR80B10S,fail=B5@3:noack",
                                                       1,
                                                       Command::WriteDee,
                                                       "func_wdee_err",
                                                       {2, kDeeNoAck},
                                                       true},
                                           UnitFailure{"EraseDeePage",
                                                       "chip=KR80B10S,fail=B5@2:noack",
                                                       1,
                                                       Command::EraseDee,
                                                       "func_edee_err",
                                                       {1, kDeeNoAck},
                                                       true},
                                           UnitFailure{"ReadDeePage",
                                                       "chip=KR80HQ09S,fail=B8@7:noack",
                                                       3,
                                                       Command::ReadDee,
                                                       "func_rdee_err",
                                                       {6, kDeePageReadNoAck},
                                                       true},
                                           UnitFailure{"ReadDeeWhole",
                                                       "chip=KR80B10S,fail=A5@1:noack",
                                                       1,
                                                       Command::ReadDee,
                                                       "func_rdee_err",
                                                       {0, kXramNoAck},
                                                       true},
                                           UnitFailure{"BlankCheckPeeBlock",
                                                       "chip=KR80B10S,fail=A2@9:noack",
                                                       1,
                                                       Command::BlankCheck,
                                                       "func_cepee_rerr",
                                                       {8},
                                                       false},
                                           UnitFailure{"BlankCheckDeeRead",
                                                       "chip=KR80B10S,fail=A5@1:noack",
                                                       1,
                                                       Command::BlankCheck,
                                                       "func_cedee_rerr",
                                                       {},
                                                       false},
                                           UnitFailure{"VerifyPeeBlock",
                                                       "chip=KR80B10S,fail=A2@2:noack",
                                                       1,
                                                       Command::Verify,
                                                       "func_cbpee_rerr",
                                                       {1},
                                                       false},
                                           UnitFailure{"VerifyDeePage",
                                                       "chip=KR80HQ09S,fail=B8@5:noack",
                                                       3,
                                                       Command::Verify,
                                                       "func_cbdee_rerr",
                                                       {4, kDeePageReadNoAck},
                                                       false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(EngineTest, ReadRefusedByALockedChipSaysEraseAllUnlocksIt)
{
    // The first block is refused; only a chip known to be locked gets the hint.
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked);
        start("chip=KR80B10S,fail=A2@1:noack");
        engine->chip().chipLocked = locked ? 1 : 0;
        run(Command::ReadPee);
        const std::string error = shell::formatMessage(host.text("func_rpee_err"), {0}) +
                                  (locked ? host.text("read_chip_locked") : std::string()) +
                                  host.text("read_buffer_kept");
        EXPECT_TRUE(host.has("log- [T] " + error + "\r\n"))
            << ::testing::PrintToString(host.logs());
        EXPECT_TRUE(host.has("result- " + error));
        TearDown();
    }
}

TEST_F(EngineTest, LockedChipRefusalsPerModelAndMode)
{
    struct Case {
        int model;
        std::string options;
        Command command;
        bool refused;
    };
    const Case cases[] = {
        {1, "chip=KR80B10S", Command::ReadDee, true},
        {2, "chip=KR80R20S", Command::ReadDee, true},
        {1, "chip=KR80B10S", Command::WriteDee, true},
        {1, "chip=KR80B10S,mode=offline", Command::WriteDee, true},
        {2, "chip=KR80R20S", Command::WriteDee, true},
        {2, "chip=KR80R20S,mode=offline", Command::WriteDee, false},
        {0, "chip=KR80M21K", Command::ReadDee, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " " + std::to_string(static_cast<int>(c.command)));
        start(c.options, c.model);
        engine->chip().chipLocked = 1;
        engine->chip().chipSubType = chips::chipSubTypeOfModel(c.model);
        run(c.command);
        const bool write = c.command == Command::WriteDee;
        const std::string refusal =
            write ? host.line("func_wdee_err", {0, "chip locked"}, false)
                  : "log- [T] " +
                        shell::formatMessage(host.text("func_rdee_err"), {0, "chip locked"}) +
                        host.text("read_chip_locked") + host.text("read_buffer_kept") + "\r\n";
        EXPECT_EQ(host.has(refusal), c.refused);
        EXPECT_EQ(host.hasPrefix("result+"), !c.refused);
        TearDown();
    }
}

} // namespace
} // namespace kfp::test
