// The command gate, the launched sequences and one-key programming.
#include "tests/engine/engine_fixture.h"

#include <algorithm>

namespace kfp::test {
namespace {

using engine::Command;
using sim::Memory;

// Fills the active part of both images with test patterns, PEE with `seed` and DEE with `seed +
// 1`; for seed 3 the DEE pattern is pattern(256, 4), as the later checks expect.
void fillImages(engine::Engine& engine, std::uint8_t seed)
{
    const auto pee = pattern(engine.images().pee().activeLength(), seed);
    const auto dee = pattern(engine.images().dee().activeLength(), seed + 1);
    std::copy(pee.begin(), pee.end(), engine.images().pee().bytes().begin());
    std::copy(dee.begin(), dee.end(), engine.images().dee().bytes().begin());
}

// The first command arrives before connect() and is refused with a no-connection box; after
// connecting, a second command sent while a long write runs is refused as busy.
TEST_F(EngineTest, GateRefusesWithoutConnectionAndWhileBusy)
{
    start("chip=KR80B10S,latency=usb", chips::kModelKr80b10s, false);
    engine->command(Command::ReadPee);
    EXPECT_EQ(host.events(), (std::vector<std::string>{"box " + host.text("msg_no_conn") + "|" +
                                                       host.text("msg_error")}));

    engine->connect();
    host.clear();
    engine->command(Command::WritePee); // hundreds of reports at 1 ms each
    engine->command(Command::ReadPee);
    // Waits for the write to finish so that every event of the refused read, or its absence, has
    // already been recorded.
    engine->waitForOperation();
    EXPECT_TRUE(host.has("box " + host.text("msg_busy") + "|" + host.text("msg_error")));
    // The refused read never started, so its start line never reached the log.
    EXPECT_FALSE(host.has(host.line("func_rpee")));
}

TEST_F(EngineTest, LaunchedCommandsNeedIcp)
{
    start("chip=KR80B10S");
    engine->toggleIcp(); // leaves ICP
    host.useLanguage("chinese");
    host.clear();
    run(Command::ReadPee);
    // The program views are copied back first ("views"); only then is the missing ICP found, and
    // the box shows the Chinese fixed text with an empty caption.
    EXPECT_EQ(host.events(), (std::vector<std::string>{"views", "box 请先进入ICP再执行此操作|"}));
}

TEST_F(EngineTest, SequenceMembersRunWhateverTheOutcome)
{
    // The two injected no-ack faults make both reads of the sequence fail, as the expected failure
    // lines for PEE and DEE show.
    start("chip=KR80B10S,fail=A2@1:noack+A5@1:noack");
    run(Command::ReadBoth);
    const std::string kept = host.text("read_buffer_kept");
    // The PEE failure text joins the formatted error line and the error name with the language's
    // status_join pattern, and read_buffer_kept is appended to it; the DEE text is formatted from
    // a single key.
    const std::string peeError =
        shell::formatMessage(host.language()->fixedText("status_join", ""),
                             {shell::formatMessage(host.text("func_rpee_err"), {0}),
                              "error.Target_Board_No_Ack!"}) +
        kept;
    const std::string deeError =
        shell::formatMessage(host.text("func_rdee_err"), {0, "error.Target_Board_No_Ack"}) + kept;
    // Only the PEE read logs a start line here; the DEE read appears only as its failure line, yet
    // it still ran after PEE failed.
    EXPECT_EQ(host.logs(),
              (std::vector<std::string>{host.line("func_rpee"), "log- [T] " + peeError + "\r\n",
                                        "log- [T] " + deeError + "\r\n"}));
    EXPECT_TRUE(host.has("result- " + peeError));
    EXPECT_TRUE(host.has("result- " + deeError));
}

TEST_F(EngineTest, VerifyOfBlankChipLogsEveryMemberInOrder)
{
    start("chip=KR80B10S");
    fillImages(*engine, 7);
    run(Command::Verify);
    const auto logs = host.logs();
    // On a blank chip the expected five lines are a start line, the Flash failure, the EEPROM
    // failure, one further line of either colour, and the final summary.
    ASSERT_EQ(logs.size(), 5u);
    EXPECT_TRUE(logs[1].starts_with("log- [T] Flash verify failed")) << logs[1];
    EXPECT_TRUE(logs[2].starts_with("log- [T] EEPROM verify failed")) << logs[2];
    EXPECT_TRUE(logs[3].starts_with("log")) << logs[3];
    // The run ends on a red line naming the first failure, and an error box.
    EXPECT_TRUE(logs[4].starts_with("log- [T] Verify failed: Flash verify failed")) << logs[4];
    EXPECT_TRUE(host.hasPrefix("result- Verify failed\nFlash verify failed"));
}

TEST_F(EngineTest, OneKeyProgramsWhatTheViewsHoldAndReadsBackTheSame)
{
    start("chip=KR80B10S");
    fillImages(*engine, 3);
    // An edit made in the program view reaches the chip.
    host.viewsBack = [](data::ImageSet& images) { images.pee().bytes()[0x0123] = 0xA5; };
    run(Command::OneKey);

    EXPECT_EQ(host.logs(),
              (std::vector<std::string>{host.line("func_wpee"), host.line("func_cbpee"),
                                        host.line("func_cbpee_ok"), host.line("func_wpee_ok"),
                                        host.line("func_cbdee_ok"), host.line("func_wdee_ok"),
                                        host.line("func_wconfig"), host.line("func_wall_ok")}));
    EXPECT_TRUE(host.has("result+ " + host.text("func_wall_ok")));
    // Auto-increment is not enabled in this test, so no UID event is expected.
    EXPECT_FALSE(host.hasPrefix("uid"));

    // The expected PEE is the 16384-byte seed-3 pattern with the edited byte; DEE was filled with
    // seed 4.
    auto pee = pattern(16384, 3);
    pee[0x0123] = 0xA5;
    EXPECT_EQ(chipMemory(Memory::Pee), pee);
    EXPECT_EQ(chipMemory(Memory::Dee), pattern(256, 4));

    // Reading back gives exactly what was written, configuration included.
    host.viewsBack = nullptr;
    // Zeroes the buffer so that only a successful read can put the pattern back.
    std::fill(engine->images().pee().bytes().begin(), engine->images().pee().bytes().end(), 0);
    host.clear();
    run(Command::ReadPee);
    EXPECT_TRUE(std::equal(pee.begin(), pee.end(), engine->images().pee().bytes().begin()));
    host.clear();
    engine->verifyConfig();
    // The configuration read back matches what was written, so the only log line is the success
    // line.
    EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line("func_cbcode_ok")}));
}

// The bar's course through a command: its phases in order, and the percentages reported never
// going back and ending at 100, the configuration area's phase included.
void expectCourse(const RecordingHost& host, const std::vector<std::string>& phases)
{
    // Consecutive reports of one phase collapse into one entry: reports (write_pee,10),
    // (write_pee,40), (verify_pee,60) give seen = {write_pee, verify_pee}, and any drop in percent
    // fails at that report.
    const auto reports = host.commandProgressReports();
    ASSERT_FALSE(reports.empty());
    std::vector<std::string> seen;
    int last = 0;
    for (const auto& [key, percent] : reports) {
        if (seen.empty() || seen.back() != key)
            seen.push_back(key);
        EXPECT_GE(percent, last) << key;
        last = percent;
    }
    EXPECT_EQ(seen, phases);
    EXPECT_EQ(last, 100);
}

TEST_F(EngineTest, OneKeyAndVerifyProgressRunThroughTheConfigurationToTheEnd)
{
    start("chip=KR80B10S");
    fillImages(*engine, 9);
    host.clear();
    run(Command::OneKey);
    ASSERT_TRUE(host.has("result+ " + host.text("func_wall_ok")));
    expectCourse(host, {"phase_write_pee", "phase_verify_pee", "phase_write_dee",
                        "phase_verify_dee", "phase_write_config"});
    host.clear();
    run(Command::Verify);
    ASSERT_FALSE(host.hasPrefix("result-"));
    // Verify runs no write phases, but it still reaches 100 through the configuration phase.
    expectCourse(host, {"phase_verify_pee", "phase_verify_dee", "phase_verify_config"});
}

// KR80HQ09S's one-key run writes no configuration area: its plan ends with EEPROM, at 100.
TEST_F(EngineTest, OneKeyProgressOnKr80hq09sEndsWithEeprom)
{
    start("chip=KR80HQ09S", chips::kModelKr80hq09s);
    fillImages(*engine, 9);
    host.clear();
    run(Command::OneKey);
    ASSERT_TRUE(host.has("result+ " + host.text("func_wall_ok")));
    expectCourse(host,
                 {"phase_write_pee", "phase_verify_pee", "phase_write_dee", "phase_verify_dee"});
}

TEST_F(EngineTest, OneKeyWithAutoAdvancesTheUid)
{
    start("chip=KR80B10S");
    auto& pane = engine->pane(chips::kModelKr80b10s);
    // Clicking the auto-increment box checks it; the assert makes sure the click took effect
    // before the run relies on it.
    const int autoBox = pane.form().paneIds().autoIncrement;
    pane.form().click(autoBox);
    ASSERT_TRUE(pane.form().control(autoBox)->checked);
    // Counter "0000000F" with 20 fixed zero digits; after the run it is expected one higher,
    // "00000010".
    pane.setUidFields({"0000000F", std::string(20, '0')});
    run(Command::OneKey);
    EXPECT_TRUE(host.has("uid 1"));
    EXPECT_EQ(pane.uidFields().counter, "00000010");
    // The chip got the UID as it was before the step (KR80B10S keeps it at NVR 64..77).
    const auto nvr = chipMemory(Memory::Nvr);
    // The counter's last byte, 0x0F, is expected at NVR offset 64 + 3, so the chip holds the UID
    // as it was before the step.
    EXPECT_EQ(nvr[64 + 3], 0x0F);
    // Verifying right after compares the UID's fixed digits, not the counter that has moved on
    // to the next chip's, and says so.
    host.clear();
    engine->verifyConfig();
    EXPECT_EQ(host.logs(), (std::vector<std::string>{
                               "log+ [T] " + host.text("func_cbcode_ok") +
                               host.text("verify_uid_counting") + "\r\n"}));
    // A fixed digit that differs is a mismatch.
    programmer()->withChip([](sim::Chip& chip) { chip.memory(Memory::Nvr)[64 + 8] ^= 0xFF; });
    engine->verifyConfig();
    EXPECT_TRUE(engine->failed());
}

TEST_F(EngineTest, OneKeyWithMismatchedChipLogsOnlyTheMismatch)
{
    // The chip is a KR80R20S but the KR80B10S model is selected, so one-key logs only the model
    // mismatch and leaves PEE untouched at all 0xFF.
    start("chip=KR80R20S");
    engine->selectModel(chips::kModelKr80b10s);
    host.useLanguage("chinese");
    host.clear();
    run(Command::OneKey);
    EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line(
                               "target_other_model", {"KR80R20S", "KR80B10S"}, false)}));
    const auto pee = chipMemory(Memory::Pee);
    EXPECT_TRUE(std::all_of(pee.begin(), pee.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(EngineTest, OneKeyOfflineWithUnidentifiedChipOpensTheHelp)
{
    // In offline mode with no chip sub type identified, one-key copies the views back and opens
    // the offline help, and nothing else happens.
    start("chip=KR80R20S,mode=offline", chips::kModelKr80r20s);
    ASSERT_EQ(engine->chip().chipSubType, chips::kChipSubTypeNone);
    run(Command::OneKey);
    EXPECT_EQ(host.events(), (std::vector<std::string>{"views", "offline help"}));
}

TEST_F(EngineTest, OneKeyOfflineEndsWithTheStoredLine)
{
    start("chip=KR80M21K,mode=offline", chips::kModelKr80m21k);
    fillImages(*engine, 1);
    run(Command::OneKey);
    const auto logs = host.logs();
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2], host.line("func_wall_ok"));
    EXPECT_EQ(logs.back(), host.line("func_wall_congif_ok"));
    EXPECT_TRUE(host.has("result+ " + host.text("func_wall_congif_ok")));
    std::vector<std::uint8_t> stored;
    // Reads the first 4096 bytes of the offline store's PEE, which must match the seed-1 pattern
    // written.
    programmer()->withOfflineStore([&](sim::Chip& chip) {
        const auto memory = chip.memory(Memory::Pee);
        stored.assign(memory.begin(), memory.begin() + 4096);
    });
    EXPECT_EQ(stored, pattern(4096, 1));
}

TEST_F(EngineTest, OneKeyOnKr80hq09sWritesNoConfiguration)
{
    start("chip=KR80HQ09S", chips::kModelKr80hq09s);
    fillImages(*engine, 5);
    const auto nvrBefore = chipMemory(Memory::Nvr);
    run(Command::OneKey);
    const auto logs = host.logs();
    ASSERT_GE(logs.size(), 2u);
    // On KR80HQ09S the configuration line is still logged, but NVR stays exactly as it was before
    // the run.
    EXPECT_EQ(logs[logs.size() - 2], host.line("func_wconfig"));
    EXPECT_EQ(logs.back(), host.line("func_wall_ok"));
    EXPECT_EQ(chipMemory(Memory::Nvr), nvrBefore);
    EXPECT_EQ(chipMemory(Memory::Dee), pattern(4096, 6));
}

TEST_F(EngineTest, OneKeyStopsAtTheFirstFailingStep)
{
    struct Case {
        std::string faults;
        std::string lastLinePrefix;
    };
    const Case cases[] = {
        {"fail=B5@2:noack",
         "log- [T] " + shell::formatMessage(host.text("func_wdee_err"),
                                            {1, "error.Write_DEE_Error:Target_Board_No_Ack"})},
        {"fail=AC@1:noack", "log- [T] "},
    };
    // Each case starts its own engine with its own fault, and TearDown at the end of the loop body
    // clears it before the next start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        start("chip=KR80B10S," + c.faults);
        run(Command::OneKey);
        const auto logs = host.logs();
        ASSERT_GE(logs.size(), 2u);
        // The failing step's line, then the run's own final line and one failure result that
        // names both.
        const std::string& stepLine = logs[logs.size() - 2];
        EXPECT_TRUE(stepLine.starts_with(c.lastLinePrefix)) << stepLine;
        EXPECT_EQ(logs.back(), host.line("func_wall_err", {}, false));
        EXPECT_FALSE(host.has(host.line("func_wall_ok")));
        const std::string cause =
            stepLine.substr(9, stepLine.size() - 11); // without stamp and line end
        EXPECT_TRUE(host.has("result- " + host.text("func_wall_err") + "\n" + cause))
            << ::testing::PrintToString(host.events());
        EXPECT_TRUE(engine->failed());
        // Steps already done stay done.
        EXPECT_EQ(host.has(host.line("func_wpee_ok")), true);
        TearDown();
    }
}

} // namespace
} // namespace kfp::test
