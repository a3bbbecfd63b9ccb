// The read, write, erase, blank-check and verify family against the virtual programmer.
#include "tests/engine/engine_fixture.h"

#include "app/engine/confirmed_read.h"

#include <algorithm>

namespace kfp::test {
namespace {

using engine::Command;
using sim::Memory;

// Builds the progress events "pos 0" through "pos count". The loop bound is inclusive, so there
// are count + 1 strings in all: positions(256) yields 257 entries, the starting position plus one
// per block.
std::vector<std::string> positions(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i <= count; ++i)
        out.push_back("pos " + std::to_string(i));
    return out;
}

// The status texts the link reports for unacknowledged reads.
constexpr const char* kCodeReadNoAck = "error.Target_Board_No_Ack!";
// The no-acknowledge status for whole-area data reads. It differs from kCodeReadNoAck only by the
// missing final "!", and every comparison here is exact, so the two cannot stand in for each
// other.
constexpr const char* kXramNoAck = "error.Target_Board_No_Ack";

// A failure text joined with the link's status, as the log joins them.
std::string joined(const RecordingHost& host, const std::string& failure, const std::string& status)
{
    // Fills the language's "status_join" text with the failure as first argument and the link
    // status as second. Expected lines therefore follow whatever order and separator that text
    // sets.
    return shell::formatMessage(host.language()->fixedText("status_join", ""), {failure, status});
}

// Keeps only the progress events, in their original order, so positions can be checked apart from
// host.eventsWithoutPositions.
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
    // The 16384-byte code area. With the "range 256" event below, that is 256 blocks of 64 bytes
    // each.
    const auto flash = pattern(16384, 3);
    setChipMemory(Memory::Pee, flash);
    run(Command::ReadPee);

    // Only the opening and success lines are logged. Reloading the code image, the used-size
    // report and the checksum refresh all follow the window's close, and the checksum refresh
    // comes after the success result.
    EXPECT_EQ(
        host.eventsWithoutPositions(),
        (std::vector<std::string>{"views", "range 256", "show", host.line("func_rpee"),
                                  host.line("func_rpee_ok"), "hide", "reload pee", "used 16384",
                                  "result+ " + host.text("func_rpee_ok"), "checksum"}));
    // Progress advances once per block from the initial "pos 0" up to "pos 256".
    EXPECT_EQ(onlyPositions(host.events()), positions(256));
    const auto image = engine->images().pee().bytes();
    // The buffer holds exactly the chip's bytes, and the engine is idle once run returns.
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin()));
    EXPECT_FALSE(engine->busy());
}

TEST_F(EngineTest, ReadPeeFailingThirdBlockLeavesTheBufferAsItWas)
{
    // Every block is read twice: the fifth read is the third block's first.
    start("chip=KR80B10S,fail=A2@5:noack");
    setChipMemory(Memory::Pee, pattern(16384, 9));
    // Prefills the buffer so the end of the test can tell whether the blocks read before the
    // failure reached it.
    std::fill(engine->images().pee().bytes().begin(), engine->images().pee().bytes().end(), 0x11);
    run(Command::ReadPee);

    // The block index is zero-based, so the third block is reported as 2. The link status is
    // joined after it, and the buffer-kept notice comes last.
    const std::string error =
        joined(host, shell::formatMessage(host.text("func_rpee_err"), {2}), kCodeReadNoAck) +
        host.text("read_buffer_kept");
    EXPECT_EQ(host.eventsWithoutPositions(),
              (std::vector<std::string>{"views", "range 256", "show", host.line("func_rpee"),
                                        "log- [T] " + error + "\r\n", "hide", "result- " + error}));
    // positions(2) is "pos 0" to "pos 2": progress still advanced for the two blocks confirmed
    // before the failing one.
    EXPECT_EQ(onlyPositions(host.events()), positions(2));
    const auto image = engine->images().pee().bytes();
    // Every byte is still 0x11. Blocks 0 and 1 were read without fault, yet nothing of them was
    // copied once the read as a whole failed.
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](auto b) { return b == 0x11; }));
    EXPECT_TRUE(engine->failed());
}

TEST_F(EngineTest, ReadDeeWholeAreaOrPageWise)
{
    for (const int model : {chips::kModelKr80b10s, chips::kModelKr80hq09s}) {
        SCOPED_TRACE(model);
        // The KR80HQ09S holds 4096 data bytes and the KR80B10S 256. Either way the event list must
        // match the same exact sequence.
        start(model == chips::kModelKr80hq09s ? "chip=KR80HQ09S" : "chip=KR80B10S", model);
        const std::size_t size = model == chips::kModelKr80hq09s ? 4096 : 256;
        setChipMemory(Memory::Dee, pattern(size, 5));
        run(Command::ReadDee);
        // host.events() is compared whole, positions included, so a data read shows no progress
        // range, no window and no positions.
        EXPECT_EQ(host.events(), (std::vector<std::string>{
                                     "views", host.line("func_rdee_ok"), "hide", "reload dee",
                                     "result+ " + host.text("func_rdee_ok"), "checksum"}));
        const auto dee = pattern(size, 5);
        EXPECT_TRUE(std::equal(dee.begin(), dee.end(), engine->images().dee().bytes().begin()));
        // Ends this iteration's engine so the next start can build a fresh one for the other
        // model.
        TearDown();
    }
}

// A reader that hands out the given replies in turn (an empty one: the link failed).
struct ScriptedReads {
    // One reply per read the code is expected to make; an empty reply stands for a failed link
    // read.
    std::vector<std::vector<std::uint8_t>> replies;
    // The number of reads handed out so far, compared with the count readConfirmed should need.
    std::size_t calls = 0;
    engine::UnitReader reader()
    {
        // The lambda captures this, so the ScriptedReads must outlive every use of the reader.
        // at() throws std::out_of_range when more reads are asked for than the script holds, which
        // fails the test.
        return [this](std::uint8_t* into) {
            const auto& reply = replies.at(calls++);
            // Copies reply.size() bytes. Each reply here is either 3 bytes, matching the 3-byte
            // buffer, or empty.
            std::copy(reply.begin(), reply.end(), into);
            // Any non-empty reply counts as a successful link read, altered ones included; only
            // readConfirmed's comparison can reject them.
            return !reply.empty();
        };
    }
};

TEST(ConfirmedRead, TakesAUnitOnlyWhenTwoReadsAgree)
{
    using engine::ReadOutcome;
    // bad and other each differ from good in one byte, and in different bytes, so no two of good,
    // bad and other agree.
    const std::vector<std::uint8_t> good{1, 2, 3}, bad{0xFE, 2, 3}, other{1, 2, 0xFC};
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> replies;
        ReadOutcome outcome;
        std::size_t reads;
    };
    // "first altered" reads bad, then good, which disagree, and a third read matches good. "second
    // altered" reads good, then bad, then good matches the first read, so each new read is
    // compared with every earlier one. "no two alike" gives up after four reads as Unconfirmed,
    // and a link failure ends at once as LinkFailed.
    const Case cases[] = {
        {"clean", {good, good}, ReadOutcome::Confirmed, 2},
        {"first altered", {bad, good, good}, ReadOutcome::Confirmed, 3},
        {"second altered", {good, bad, good}, ReadOutcome::Confirmed, 3},
        {"no two alike", {good, bad, other, {9, 9, 9}}, ReadOutcome::Unconfirmed, 4},
        {"link fails on the second read", {good, {}}, ReadOutcome::LinkFailed, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReads script{c.replies};
        // Prefilled with 0x55 so the last check sees whether an outcome other than Confirmed left
        // anything in the buffer.
        std::vector<std::uint8_t> out(3, 0x55);
        EXPECT_EQ(engine::readConfirmed(out, script.reader()), c.outcome);
        EXPECT_EQ(script.calls, c.reads);
        EXPECT_EQ(out, c.outcome == ReadOutcome::Confirmed ? good
                                                           : std::vector<std::uint8_t>(3, 0x55))
            << "only confirmed data reaches the buffer";
    }
}

// A single altered reply anywhere in a read: the buffer receives exactly what the chip holds, at
// the cost of one more read of that unit.
TEST_F(EngineTest, ReadUnderOneCorruptedReplyGivesWhatTheChipHolds)
{
    struct Case {
        const char* options;
        int model;
        Command command;
        Memory memory;
        std::size_t size;
    };
    // Reads 1 and 2 are the first unit's, the others a middle and the last unit's.
    const Case cases[] = {
        {"chip=KR80B10S,fail=A2@1:corrupt", 1, Command::ReadPee, Memory::Pee, 16384},
        {"chip=KR80B10S,fail=A2@256:corrupt", 1, Command::ReadPee, Memory::Pee, 16384},
        {"chip=KR80B10S,fail=A2@512:corrupt", 1, Command::ReadPee, Memory::Pee, 16384},
        {"chip=KR80B10S,fail=A5@1:corrupt", 1, Command::ReadDee, Memory::Dee, 256},
        {"chip=KR80B10S,fail=A5@2:corrupt", 1, Command::ReadDee, Memory::Dee, 256},
        {"chip=KR80HQ09S,fail=B8@2:corrupt", 3, Command::ReadDee, Memory::Dee, 4096},
        {"chip=KR80HQ09S,fail=B8@127:corrupt", 3, Command::ReadDee, Memory::Dee, 4096},
    };
    // Each unit is read twice, so reads 2k-1 and 2k belong to zero-based unit k-1. A2@256 is block
    // 127's second read and A2@512 the second read of block 255, the last of 256. B8@127 is the
    // first read of page 63, the last of 64 pages of 64 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        start(c.options, c.model);
        const auto chip = pattern(c.size, 0x2B);
        setChipMemory(c.memory, chip);
        run(c.command);
        // The logs printed on failure show which unit's corruption was not absorbed.
        EXPECT_FALSE(engine->failed()) << ::testing::PrintToString(host.logs());
        const auto buffer = c.memory == Memory::Pee ? engine->images().pee().bytes()
                                                    : engine->images().dee().bytes();
        EXPECT_TRUE(std::equal(chip.begin(), chip.end(), buffer.begin()));
        TearDown();
    }
}

// A check against the buffer reads a failing unit once more: one altered reply does not fail a
// good chip, and a chip that differs still fails.
TEST_F(EngineTest, CheckReadsAFailingUnitOnceMore)
{
    struct Case {
        const char* options;
        int model;
        Command command;
        bool chipDiffers;
    };
    // Verify and blank check read each unit once, so A2@7 alters block 6's only read, and only the
    // extra read can clear it. A5@1 hits the KR80B10S whole-area data read, and B8@3 hits page 2
    // of the KR80HQ09S. The last two rows inject no fault and change one chip byte instead.
    const Case cases[] = {
        {"chip=KR80B10S,fail=A2@7:corrupt", 1, Command::Verify, false},
        {"chip=KR80B10S,fail=A5@1:corrupt", 1, Command::Verify, false},
        {"chip=KR80HQ09S,fail=B8@3:corrupt", 3, Command::Verify, false},
        {"chip=KR80B10S,fail=A2@7:corrupt", 1, Command::BlankCheck, false},
        {"chip=KR80B10S,fail=A5@1:corrupt", 1, Command::BlankCheck, false},
        {"chip=KR80HQ09S,fail=B8@3:corrupt", 3, Command::BlankCheck, false},
        {"chip=KR80B10S", 1, Command::Verify, true},
        {"chip=KR80B10S", 1, Command::BlankCheck, true},
    };
    for (const Case& c : cases) {
        // The same options appear once per command, so the trace also names the command.
        SCOPED_TRACE(c.options + std::string(c.command == Command::Verify ? " verify" : " blank"));
        start(c.options, c.model);
        // A blank chip and a blank buffer; the differing chip holds one byte that is not.
        if (c.chipDiffers)
            programmer()->withChip([](sim::Chip& chip) { chip.memory(Memory::Pee)[0x0188] = 0x00; });
        run(c.command);
        const bool verify = c.command == Command::Verify;
        const auto logs = host.logs();
        const auto logged = [&](const std::string& line) {
            return std::find(logs.begin(), logs.end(), line) != logs.end();
        };
        // The verify line names the address with the buffer's 0xFF, then the address with the
        // chip's 0x00. The blank-check line names only the address and the byte found. Either line
        // must appear exactly when the chip really differs.
        EXPECT_EQ(logged(verify ? host.line("func_cbpee_err", {0x0188, 0xFF, 0x0188, 0x00}, false)
                                : host.line("func_cepee_err", {0x0188, 0x00}, false)),
                  c.chipDiffers)
            << ::testing::PrintToString(logs);
        EXPECT_EQ(logged(host.line(verify ? "func_cbpee_ok" : "func_cepee_ok")), !c.chipDiffers);
        // The data area is never altered, so its success line must appear in every row.
        EXPECT_TRUE(logged(host.line(verify ? "func_cbdee_ok" : "func_cedee_ok")));
        TearDown();
    }
}

TEST_F(EngineTest, BlankCheckOfKr80hq09sDataEepromReadsPageByPage)
{
    // A whole-area read of its 4096 bytes (command A5) would be refused: it must never be sent.
    start("chip=KR80HQ09S,fail=A5@1:noack", chips::kModelKr80hq09s);
    // Called directly, outside run(). With A5 armed to fail, the single success line shows that
    // the check completed without sending that command.
    engine->blankCheckDee();
    EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line("func_cedee_ok")}));

    host.clear();
    // 0x0F01 lies in page 60 of 64, far past the first page, and the error line names it with the
    // byte found.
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

    // The KR80M21K's 4096 bytes give a 128-step range, 32 bytes per block. The verify opens its
    // own range and window inside the write's, and closes them before the write's success line.
    // The write's window then closes, and a single result follows.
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
    // The fifth block read back comes with its first byte inverted, and so does its second read.
    start("chip=KR80B10S,fail=A2@5:corrupt+A2@6:corrupt");
    const auto image = pattern(16384, 2);
    std::copy(image.begin(), image.end(), engine->images().pee().bytes().begin());
    run(Command::WritePee);

    const auto logs = host.logs();
    ASSERT_FALSE(logs.empty());
    // Zero-based block 4 starts at 4 × 64 = 256, 64 bytes being the KR80B10S block size. The
    // injected fault inverts the block's first byte.
    const int address = 4 * 64;
    const int imageByte = image[address];
    // The mismatch is the last log line: the address with the image byte, then the address with
    // the byte read back, which is the image byte ^ 0xFF.
    EXPECT_EQ(logs.back(),
              host.line("func_cbpee_err", {address, imageByte, address, imageByte ^ 0xFF}, false));
    // No result notification means no box, and the write's success line is never logged.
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
    // Erasing leaves every byte 0xFF, which is what the blank check then accepts.
    EXPECT_TRUE(std::all_of(chip.begin(), chip.end(), [](auto b) { return b == 0xFF; }));
    const auto logs = host.logs();
    // Exactly four lines: erase start, blank-check start, blank-check success and erase success.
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
    // The code-area check logs its start line and a failure naming 0x0123 with 0x5A. The data-area
    // check still runs and logs only its failure line.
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
    // The text key of the expected failure line, formatted with args.
    std::string key;
    // The zero-based unit index comes first. Where the key has a place for it, the link status
    // follows as the second argument.
    std::vector<shell::FormatArg> args;
    bool result; // the operation-result notification, and with it the box
    const char* status = nullptr; // joined to the text where the key has no place for it
};

// Joins the engine fixture with a UnitFailure row, which the test reads through GetParam.
class UnitFailureTest : public EngineTest, public ::testing::WithParamInterface<UnitFailure> {};

TEST_P(UnitFailureTest, LineNamesTheUnitAndStatus)
{
    const UnitFailure& c = GetParam();
    // The row's options arm the fault before the command runs.
    start(c.options, c.model);
    if (c.command == Command::Verify) {
        // A chip holding exactly the images, so only the injected fault can fail.
        setChipMemory(Memory::Pee, std::vector<std::uint8_t>(16384, 0xFF));
    }
    run(c.command);
    // The row's arguments are passed as a span over its vector.
    std::string error = shell::formatMessage(
        host.text(c.key), std::span<const shell::FormatArg>(c.args.data(), c.args.size()));
    // Joined only for rows whose key has no place for the status.
    if (c.status)
        error = joined(host, error, c.status);
    // A failed read says the buffer kept what it held.
    if (c.command == Command::ReadPee || c.command == Command::ReadDee)
        error += host.text("read_buffer_kept");
    // A failure log line carries the "log- [T] " prefix and a closing "\r\n"; the result text
    // below carries neither.
    EXPECT_TRUE(host.has("log- [T] " + error + "\r\n")) << ::testing::PrintToString(host.logs());
    // Must match exactly: writes, erases and reads notify a failed result, while blank checks and
    // verifies never do.
    EXPECT_EQ(host.has("result- " + error), c.result);
}

// The status texts the link reports for unacknowledged writes.
constexpr const char* kPeeNoAck = "error.Write_PEE_Error,Target_Board_No_Ack!";
constexpr const char* kDeeNoAck = "error.Write_DEE_Error:Target_Board_No_Ack";
constexpr const char* kDeePageReadNoAck = "error.Page_Read_DEE_Error:Target_Board_No_Ack";

// The failing command's count gives the zero-based unit. Writes, erases and checks send one
// command per unit, so A1@4 is block 3, B5@3 page 2, A2@9 in a blank check block 8 and B8@5 in a
// verify page 4. Reads send two per unit, so A2@2 is block 0's second read. Each test is named
// after its row.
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
                                           // Pages are read twice: the 13th read is page 6's first.
                                           UnitFailure{"ReadDeePage",
                                                       "chip=KR80HQ09S,fail=B8@13:noack",
                                                       3,
                                                       Command::ReadDee,
                                                       "func_rdee_err",
                                                       {6, kDeePageReadNoAck},
                                                       true},
                                           UnitFailure{"ReadPeeBlock",
                                                       "chip=KR80B10S,fail=A2@2:noack",
                                                       1,
                                                       Command::ReadPee,
                                                       "func_rpee_err",
                                                       {0},
                                                       true,
                                                       kCodeReadNoAck},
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
                                                       false,
                                                       kCodeReadNoAck},
                                           UnitFailure{"BlankCheckDeeRead",
                                                       "chip=KR80B10S,fail=A5@1:noack",
                                                       1,
                                                       Command::BlankCheck,
                                                       "func_cedee_rerr",
                                                       {},
                                                       false,
                                                       kXramNoAck},
                                           UnitFailure{"VerifyPeeBlock",
                                                       "chip=KR80B10S,fail=A2@2:noack",
                                                       1,
                                                       Command::Verify,
                                                       "func_cbpee_rerr",
                                                       {1},
                                                       false,
                                                       kCodeReadNoAck},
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
        // Sets only the lock flag of the engine's chip record. Both runs use the same options and
        // fault.
        engine->chip().chipLocked = locked ? 1 : 0;
        run(Command::ReadPee);
        // The lock hint sits between the joined status and the buffer-kept notice, and is left out
        // when the record says unlocked.
        const std::string error =
            joined(host, shell::formatMessage(host.text("func_rpee_err"), {0}), kCodeReadNoAck) +
                                  (locked ? host.text("read_chip_locked") : std::string()) +
                                  host.text("read_buffer_kept");
        EXPECT_TRUE(host.has("log- [T] " + error + "\r\n"))
            << ::testing::PrintToString(host.logs());
        // Both runs notify a failed result.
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
    // The KR80B10S refuses the data read and the data write, the write in either mode. The
    // KR80R20S refuses the write online but not offline. The KR80M21K does not refuse the data
    // read.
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
        // Forces the record to locked, with the subtype of the row's model, so only model, mode
        // and command decide the outcome.
        engine->chip().chipLocked = 1;
        engine->chip().chipSubType = chips::chipSubTypeOfModel(c.model);
        run(c.command);
        const bool write = c.command == Command::WriteDee;
        // A refused write logs the write-failure line for unit 0 with "chip locked" as status. A
        // refused read logs the read-failure line followed by the lock hint and the buffer-kept
        // notice.
        const std::string refusal =
            write ? host.line("func_wdee_err", {0, "chip locked"}, false)
                  : "log- [T] " +
                        shell::formatMessage(host.text("func_rdee_err"), {0, "chip locked"}) +
                        host.text("read_chip_locked") + host.text("read_buffer_kept") + "\r\n";
        EXPECT_EQ(host.has(refusal), c.refused);
        // A success result appears exactly when the command was not refused.
        EXPECT_EQ(host.hasPrefix("result+"), !c.refused);
        TearDown();
    }
}

} // namespace
} // namespace kfp::test
