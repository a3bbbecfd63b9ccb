// ICP entry, the whole-chip erase with its configuration restore, and the configuration check.
#include "tests/engine/engine_fixture.h"

#include "app/shell/log_model.h"
#include "sim/fault_plan.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace kfp::test {
namespace {

using engine::Command;
using sim::Memory;

// Builds the recorder's event for a confirmed ICP entry: a "log+ [T]" line with the message for
// `key`, followed by two CRLF pairs.
std::string icpConfirmedLine(const RecordingHost& host, std::string_view key)
{
    return "log+ [T] " + host.text(key) + "\r\n\r\n";
}

// Model 1 is selected in every case, so the KR80M21K chip fails the RAM check. Each case checks
// that enterIcp logs the entry line and then exactly one outcome line, and that failed() is the
// opposite of the result.
TEST_F(EngineTest, EnterIcpOnlineOfflineAndRamCheckFailure)
{
    struct Case {
        std::string options;
        int model;
        bool ok;
        std::string outcome;
    };
    // Short alias so the table's initializers can use the recorder's text lookups; they are built
    // before start() runs.
    RecordingHost& h = host;
    const Case cases[] = {
        {"chip=KR80B10S", 1, true, icpConfirmedLine(h, "func_chkram_ok")},
        {"chip=KR80B10S,mode=offline", 1, true, icpConfirmedLine(h, "func_offline_dev")},
        // The chip answers the RAM check of its own model only.
        {"chip=KR80M21K", 1, false, "log- [T] " + h.text("func_chkram_err") + "!\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        start(c.options, c.model, false);
        // The virtual bus must hold exactly one programmer. An empty optional from
        // chooseProgrammer is what lets the test go on.
        ASSERT_EQ(engine->listProgrammers().entries.size(), 1u);
        ASSERT_FALSE(engine->chooseProgrammer(0).has_value());
        // Cleared so events() holds only what enterIcp produces.
        host.clear();
        EXPECT_EQ(engine->enterIcp(), c.ok);
        EXPECT_EQ(host.events(),
                  (std::vector<std::string>{host.line("func_enter_icp"), c.outcome}));
        EXPECT_EQ(engine->failed(), !c.ok);
        // Waits for the engine, drops it and empties the virtual bus, so the next start() again
        // finds a single programmer.
        TearDown();
    }
}

TEST_F(EngineTest, RamCheckFailingAfterAModelChangePointsAtTheSelection)
{
    // A KR80M21K answers only its own family's RAM check. Only a change of model the user made
    // while connected adds the hint; a model set by the program (a project, --model, the
    // identified chip) or picked before connecting does not.
    enum class Change { UserWhileConnected, ProgramWhileConnected, UserBeforeConnecting };
    struct Case {
        const char* name;
        Change change;
        bool hint;
    };
    const Case cases[] = {
        {"the user's change while connected", Change::UserWhileConnected, true},
        {"the program's selection while connected", Change::ProgramWhileConnected, false},
        {"the user's pick before connecting", Change::UserBeforeConnecting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the pick made before connecting skips the first, successful entry. The other two
        // cases enter ICP on the matching model and then switch.
        const bool connectFirst = c.change != Change::UserBeforeConnecting;
        start("chip=KR80M21K", chips::kModelKr80m21k, false);
        if (!connectFirst)
            engine->selectModelByUser(chips::kModelKr80b10s);
        ASSERT_EQ(engine->listProgrammers().entries.size(), 1u);
        ASSERT_FALSE(engine->chooseProgrammer(0).has_value());
        if (connectFirst) {
            // This entry uses the chip's own model, so it must succeed; that is what makes the
            // later change one made while connected.
            ASSERT_TRUE(engine->enterIcp());
            if (c.change == Change::UserWhileConnected)
                engine->selectModelByUser(chips::kModelKr80b10s);
            else
                engine->selectModel(chips::kModelKr80b10s);
        }
        host.clear();
        // Entry fails because KR80B10S is now selected. The hint, when expected, sits between the
        // error text and the "!".
        EXPECT_FALSE(engine->enterIcp());
        const std::string hint = c.hint ? host.text("chkram_model_hint") : std::string();
        EXPECT_TRUE(host.has("log- [T] " + host.text("func_chkram_err") + hint + "!\r\n"))
            << ::testing::PrintToString(host.logs());
        // Back on the right model the chip answers again, and a later failure has no hint.
        engine->selectModelByUser(chips::kModelKr80m21k);
        EXPECT_TRUE(engine->enterIcp());
        engine->selectModel(chips::kModelKr80b10s);
        host.clear();
        EXPECT_FALSE(engine->enterIcp());
        EXPECT_TRUE(host.has("log- [T] " + host.text("func_chkram_err") + "!\r\n"))
            << ::testing::PrintToString(host.logs());
        TearDown();
    }
}

// An offline-mode programmer still leaves ICP active after connecting, and reports the offline
// programmer mode.
TEST_F(EngineTest, OfflineEntryReportsTheProgrammerMode)
{
    start("chip=KR80B10S,mode=offline");
    EXPECT_EQ(engine->programmerMode(), chips::kProgrammerModeOffline);
    EXPECT_TRUE(engine->icpActive());
}

// The fault index counts commands of that code from the start of the session. Index 4 therefore
// hits the first RAM check that erase-all sends, after the three sent while connecting.
TEST_F(EngineTest, EraseAllWithFailingRamCheckLeavesIcp)
{
    // Connecting sends three RAM checks: two at ICP entry, one after the chip check.
    start("chip=KR80B10S,fail=AE@4:noack");
    run(Command::EraseAll);
    // The expected order is: a views refresh, the confirmation box (its default answer lets the
    // erase go on), the RAM-check error with its code and status, and then the ICP exit with the
    // icp and button indicators turned off.
    EXPECT_EQ(host.events(),
              (std::vector<std::string>{
                  "views", "box " + host.text("msg_clear_all") + "|" + host.text("msg_info"),
                  "log- [T] " + host.text("func_chkram_err") +
                      ": RAM check with code 4 failed: error.Check_SRAM_Error:Target_Board_No_Ack!\r\n",
                  host.line("func_exit_icp"),
                  "icp off", "button off"}));
    EXPECT_TRUE(engine->failed());
    // A failed RAM check takes the engine out of ICP.
    EXPECT_FALSE(engine->icpActive());
}

TEST_F(EngineTest, EraseAllCancelledDoesNothing)
{
    start("chip=KR80B10S");
    // Cancelling the confirmation box stops erase-all before it writes any log line.
    host.boxAnswer = engine::BoxAnswer::Cancel;
    run(Command::EraseAll);
    EXPECT_TRUE(host.logs().empty());
}

TEST_F(EngineTest, EraseAllWithUnreadableMarkerPulsesThenErasesWholeChip)
{
    // A KR80M21K carries no identification: connecting reads NVR 8 once.
    start("chip=KR80M21K,fail=AD@2:noack", chips::kModelKr80m21k);
    // Fills PEE with a pattern that is not all 0xFF, so a completed erase can be seen.
    setChipMemory(Memory::Pee, pattern(4096, 1));
    run(Command::EraseAll);
    // Connecting reads NVR 8 once, so AD@2 fails erase-all's own marker read. The log then shows
    // an ICP exit and re-entry, the RAM-check confirmation, and the whole-chip erase lines for PEE
    // and DEE.
    EXPECT_EQ(host.logs(),
              (std::vector<std::string>{host.line("func_exit_icp"), host.line("func_enter_icp"),
                                        icpConfirmedLine(host, "func_chkram_ok"),
                                        host.line("func_eall_ok"), host.line("func_cepee"),
                                        host.line("func_cepee_ok"),
                                        host.line("func_cedee_ok")}));
    const auto pee = chipMemory(Memory::Pee);
    EXPECT_TRUE(std::all_of(pee.begin(), pee.end(), [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(engine->icpActive()); // the pulse leaves the flag alone
}

TEST_F(EngineTest, EraseAllOfflineErasesWholeChip)
{
    start("chip=KR80B10S,mode=offline");
    run(Command::EraseAll);
    EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line("func_eall_ok")}));
}

// KR80R20S is in the socket while KR80B10S is selected. Erase-all logs the mismatch naming both,
// shows a box that opens with the socket's model, and leaves PEE exactly as it was.
TEST_F(EngineTest, EraseAllRefusesAChipOfAnotherModel)
{
    start("chip=KR80R20S");
    engine->selectModel(chips::kModelKr80b10s);
    setChipMemory(Memory::Pee, pattern(16384, 1));
    host.useLanguage("chinese");
    host.clear();
    run(Command::EraseAll);
    EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line(
                               "target_other_model", {"KR80R20S", "KR80B10S"}, false)}));
    EXPECT_TRUE(host.hasPrefix("box 插座中的芯片是 KR80R20S"));
    EXPECT_EQ(chipMemory(Memory::Pee), pattern(16384, 1));
}

// The seventeen NVR bytes, 111 through 127, that a KR80B10S holds after erase-all restores its
// configuration in these tests.
const std::vector<std::uint8_t> kRestoredArea{0x84, 0x00, 0xAA, 0x55, 0x08, 0x84, 0x78, 0x08, 0x00,
                                              0x00, 0x00, 0x06, 0xFF, 0xFF, 0x92, 0x10, 0xC2};

// Copies `count` bytes starting at `from`. from + count must not exceed nvr.size().
std::vector<std::uint8_t> nvrRange(const std::vector<std::uint8_t>& nvr, std::size_t from,
                                   std::size_t count)
{
    return {nvr.begin() + static_cast<std::ptrdiff_t>(from),
            nvr.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// On an identified chip, erase-all erases PEE and DEE area by area: their success lines appear and
// the whole-chip line does not. It then rewrites NVR 111..127 to kRestoredArea, even though byte
// 122 was changed beforehand.
TEST_F(EngineTest, EraseAllOfIdentifiedChipErasesAreasAndRestoresConfiguration)
{
    start("chip=KR80B10S");
    setChipMemory(Memory::Pee, pattern(16384, 1));
    // Changes NVR 122 so that the restore has a byte to put back.
    programmer()->withChip([](sim::Chip& chip) { chip.memory(Memory::Nvr)[122] = 0x55; });
    run(Command::EraseAll);
    const auto logs = host.logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(), host.line("func_epee_ok")), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), host.line("func_edee_ok")), logs.end());
    EXPECT_EQ(std::find(logs.begin(), logs.end(), host.line("func_eall_ok")), logs.end());
    EXPECT_EQ(nvrRange(chipMemory(Memory::Nvr), 111, 17), kRestoredArea);
    EXPECT_FALSE(host.hasPrefix("box " + host.text("cfg_restore_failed")));
}

TEST_F(EngineTest, EraseAllPutsBackOnlyTheTrimItReadAndCheckedFromThisChip)
{
    // The record's copies are stale (a check skipped, another chip): erase-all reads its own.
    start("chip=KR80B10S");
    // Zeroing the record's trim copies shows that the restored area does not come from them.
    engine->chip().trimByte = 0x00;
    engine->chip().trimBackupByte = 0x00;
    setChipMemory(Memory::Pee, pattern(16384, 1));
    run(Command::EraseAll);
    EXPECT_FALSE(engine->failed());
    EXPECT_EQ(nvrRange(chipMemory(Memory::Nvr), 111, 17), kRestoredArea);
}

// Fault indices count NVR reads, twelve of them while connecting. AD@13 is therefore erase-all's
// first read (NVR 8), and AD@21 (12 + 9) is its ninth, the NVR 116 read. The third case instead
// writes 0x90 into NVR 116.
TEST_F(EngineTest, EraseAllThatCannotCheckTheTrimErasesNothing)
{
    struct Case {
        const char* name;
        std::string faults;
        std::function<void(sim::Chip&)> chip;
        std::string line; // start of the failure line
    };
    // Connecting reads the NVR twelve times; erase-all's first read is NVR 8 (its identification
    // of the chip in the socket), its chip-ID check reads NVR 116 at the ninth. The user is
    // asked whether to erase the chip as a whole, and declines.
    const Case cases[] = {
        {"marker unreadable", "fail=AD@13:noack", nullptr, "log- [T] Erase All stopped"},
        {"trim unreadable", "fail=AD@21:noack", nullptr,
         "log- [T] Check MCU ChipID Fail: reading NVR 116 failed"},
        {"trim inconsistent", "", [](sim::Chip& chip) { chip.memory(Memory::Nvr)[116] = 0x90; },
         "log- [T] Check MCU Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("chip=KR80B10S" + (c.faults.empty() ? "" : "," + c.faults));
        setChipMemory(Memory::Pee, pattern(16384, 1));
        if (c.chip)
            programmer()->withChip(c.chip);
        // A snapshot taken before the command, so the test can show that nothing in NVR was
        // written.
        const auto nvr = chipMemory(Memory::Nvr);
        run(Command::EraseAll);
        EXPECT_TRUE(engine->failed());
        const auto logs = host.logs();
        ASSERT_FALSE(logs.empty());
        // The first log line names the cause, and the last one always reports that erase-all
        // stopped.
        EXPECT_TRUE(logs[0].starts_with(c.line)) << logs[0];
        EXPECT_TRUE(logs.back().starts_with("log- [T] Erase All stopped")) << logs.back();
        const std::string question = host.text("recovery_question");
        // The recovery question is matched only up to its first '%'.
        EXPECT_TRUE(host.hasPrefix("box " + question.substr(0, question.find('%'))));
        EXPECT_EQ(chipMemory(Memory::Pee), pattern(16384, 1));
        // PEE and NVR both unchanged shows that the declined question left the chip as it was.
        EXPECT_EQ(chipMemory(Memory::Nvr), nvr);
        TearDown();
    }
}

// The record says the chip is unlocked (chipLocked 0), but CODE0 at NVR 127 is 0x42 with bit 7
// clear. Erase-all goes by the chip: it erases the whole chip, restores 111..127 and puts back the
// user bytes from 64 to 110.
TEST_F(EngineTest, EraseAllOfLockedChipErasesWholeChipAndPutsUserAreaBack)
{
    start("chip=KR80B10S");
    // A UID and other user bytes below the trim, and CODE0 with the flash lock set (bit 7
    // clear): erase-all reads the lock of the chip in the socket itself.
    programmer()->withChip([](sim::Chip& chip) {
        // Writes i into NVR 64 + i for i from 0 to 46, so NVR 64 through 110 hold 0 through 46.
        for (int i = 0; i < 47; ++i)
            chip.memory(Memory::Nvr)[static_cast<std::size_t>(64 + i)] =
                static_cast<std::uint8_t>(i);
        chip.memory(Memory::Nvr)[127] = 0x42;
    });
    ASSERT_EQ(engine->chip().chipLocked, 0);
    run(Command::EraseAll);
    EXPECT_TRUE(host.has(host.line("func_eall_ok")));
    const auto nvr = chipMemory(Memory::Nvr);
    EXPECT_EQ(nvrRange(nvr, 111, 17), kRestoredArea);
    // Worked values: NVR 64 holds 0, and NVR 100 holds 100 - 64 = 36.
    EXPECT_EQ(nvr[64], 0);
    EXPECT_EQ(nvr[100], 36);
    // The record's lock flag is left at 0 by the erase.
    EXPECT_EQ(engine->chip().chipLocked, 0);
}

// One refused AC write is retried and the area ends up restored. Three refused writes use up every
// attempt, so the box appears and the area differs from kRestoredArea.
TEST_F(EngineTest, ConfigurationRestoreRetriesAndReportsFailure)
{
    struct Case {
        std::string faults;
        bool box;
    };
    const Case cases[] = {
        {"fail=AC@1:noack", false},                      // second attempt succeeds
        {"fail=AC@1:noack+AC@2:noack+AC@3:noack", true}, // every write refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        start("chip=KR80B10S," + c.faults);
        programmer()->withChip([](sim::Chip& chip) { chip.memory(Memory::Nvr)[122] = 0x55; });
        run(Command::EraseAll);
        EXPECT_EQ(host.has("box " + host.text("cfg_restore_failed") + "|"), c.box);
        // The area matches kRestoredArea exactly when no failure box was shown.
        EXPECT_EQ(nvrRange(chipMemory(Memory::Nvr), 111, 17) == kRestoredArea, !c.box);
        TearDown();
    }
}

// NVR reads of connecting to a KR80B10S: the chip check's identification, trim and lock reads.
constexpr unsigned kNvrReadsAtConnect = 12;

// Worked index: erase-all makes 3 + 8 + 2 + 1 = 14 reads before the restore, after the 12 made
// while connecting. kNvrReadsAtConnect + 15 is thus the restore's first read-back, and the loop
// refuses three in a row.
TEST_F(EngineTest, ConfigurationRestoreCountsAFailedReadBackAsFailedAttempt)
{
    start("chip=KR80B10S");
    // Erase-all identifies the chip (three reads), the chip-ID check (eight reads), the user
    // area (read twice, the reads must agree) and the lock byte before the restore; the
    // restore's read-backs come after them.
    for (unsigned attempt = 0; attempt < 3; ++attempt)
        programmer()->addFault({0xAD, kNvrReadsAtConnect + 15 + attempt, sim::FaultKind::NoAck});
    // Chinese is selected so the failure box is matched by its Chinese text.
    host.useLanguage("chinese");
    run(Command::EraseAll);
    // The area was written, but never confirmed: the restore reports its failure.
    EXPECT_TRUE(host.has("box 芯片配置出现失败|"));
}

// Puts the pane's UID and the images' checksum word where the model keeps them, as a write of
// the configuration leaves them.
void putUidAndChecksum(engine::Engine& engine, sim::VirtualProgrammer& programmer, int model)
{
    // An empty result from parseUid is required before the UID is used. The UID's bytes in chip
    // order, then the checksum word high byte first, go to NVR 32 on KR80M21K and to NVR 64 on the
    // other models.
    ASSERT_FALSE(engine.pane(model).parseUid());
    std::vector<std::uint8_t> bytes = engine.pane(model).uid().chipOrder();
    const std::uint16_t word = engine.images().checksumWord();
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    const std::size_t at = model == chips::kModelKr80m21k ? 32 : 64;
    programmer.withChip([&](sim::Chip& chip) {
        // Converted to a signed type for the iterator arithmetic.
        std::copy(bytes.begin(), bytes.end(), chip.memory(Memory::Nvr).begin() + static_cast<long>(at));
    });
}

// For each case, a configuration laid out by putUidAndChecksum first passes. Flipping bits 0x21 of
// one byte then fails with a line naming that address, the value read and the value expected: a
// byte of 0x08, for example, reads back as 0x29.
TEST_F(EngineTest, VerifyConfigComparesMarkerUidAndChecksumWord)
{
    struct Case {
        const char* chip;
        int model;
        std::size_t address; // the byte changed in the chip
    };
    // The KR80B10S rows use that model's own addresses; 64 is where putUidAndChecksum starts
    // writing for it.
    const Case cases[] = {
        {"KR80M21K", chips::kModelKr80m21k, 49}, // marker
        {"KR80M21K", chips::kModelKr80m21k, 40}, // UID
        {"KR80M21K", chips::kModelKr80m21k, 47}, // checksum word, low byte
        {"KR80B10S", chips::kModelKr80b10s, 114},
        {"KR80B10S", chips::kModelKr80b10s, 64},
        {"KR80B10S", chips::kModelKr80b10s, 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        start(std::string("chip=") + c.chip, c.model);
        // Gives the pane a UID to parse before its bytes are written into the chip.
        engine->pane(c.model).setUidFields({"0000000A", "0102030405060708090A"});
        putUidAndChecksum(*engine, *programmer(), c.model);
        engine->verifyConfig();
        EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line("func_cbcode_ok")}));

        host.clear();
        std::uint8_t was = 0;
        programmer()->withChip([&](sim::Chip& chip) {
            was = chip.memory(Memory::Nvr)[c.address];
            chip.memory(Memory::Nvr)[c.address] ^= 0x21;
        });
        engine->verifyConfig();
        // Large enough for the formatted line. Note that the expected text ends in "\n\r\n".
        char expected[96];
        std::snprintf(expected, sizeof expected,
                      "log- [T] Config Check Fail:NVR 0x%02X reads 0x%02X, expected 0x%02X\n\r\n",
                      static_cast<unsigned>(c.address), static_cast<unsigned>(was ^ 0x21),
                      static_cast<unsigned>(was));
        EXPECT_EQ(host.logs(), (std::vector<std::string>{expected}));
        EXPECT_TRUE(engine->failed());
        TearDown();
    }
}

// The KR80M21K keeps code k at NVR 63 - k. Changing position 6 still passes. XOR-ing code 5 with
// 0x0F fails with a line giving index 5, the expected code and the value read.
TEST_F(EngineTest, VerifyConfigComparesSixBytesOnKr80m21k)
{
    start("chip=KR80M21K", chips::kModelKr80m21k);
    putUidAndChecksum(*engine, *programmer(), chips::kModelKr80m21k);
    const auto codes = engine->pane(0).codes();
    programmer()->withChip([&](sim::Chip& chip) {
        for (std::size_t k = 0; k < codes.size(); ++k)
            chip.memory(Memory::Nvr)[63 - k] = codes[k];
        chip.memory(Memory::Nvr)[63 - 6] ^= 0xFF; // position 6 is not compared
    });
    engine->verifyConfig();
    EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line("func_cbcode_ok")}));

    host.clear();
    programmer()->withChip([](sim::Chip& chip) { chip.memory(Memory::Nvr)[63 - 5] ^= 0x0F; });
    engine->verifyConfig();
    // The expected value is code 5 as the pane holds it; the value read is that code XOR 0x0F.
    const int expected = codes[5];
    EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line(
                               "func_cbcode_err", {5, expected, 5, expected ^ 0x0F}, false)}));
    EXPECT_TRUE(engine->failed());
}

// Code k sits at NVR 127 - k. Index 11 (NVR 116) is the chip's own trim, so 0x99 there still
// passes. Zeroing index 12 (NVR 115) fails with expected 0x3C (0x30 + 12) and read 0.
TEST_F(EngineTest, VerifyConfigSkipsTheTrimByteOnKr80b10sAndKr80r20s)
{
    for (const int model : {chips::kModelKr80b10s, chips::kModelKr80r20s}) {
        SCOPED_TRACE(model);
        // A model of 1 puts a KR80B10S chip in the socket; any other model here puts in a
        // KR80R20S.
        start(model == 1 ? "chip=KR80B10S" : "chip=KR80R20S", model);
        putUidAndChecksum(*engine, *programmer(), model);
        for (std::size_t k = 0; k < 13; ++k)
            engine->chip().codes[k] = static_cast<std::uint8_t>(0x30 + k);
        programmer()->withChip([&](sim::Chip& chip) {
            for (std::size_t k = 0; k < 13; ++k)
                chip.memory(Memory::Nvr)[127 - k] = static_cast<std::uint8_t>(0x30 + k);
            chip.memory(Memory::Nvr)[127 - 11] = 0x99; // the chip's own trim byte
        });
        engine->verifyConfig();
        EXPECT_EQ(host.logs(), (std::vector<std::string>{host.line("func_cbcode_ok")}));

        host.clear();
        programmer()->withChip([](sim::Chip& chip) { chip.memory(Memory::Nvr)[127 - 12] = 0; });
        engine->verifyConfig();
        EXPECT_EQ(host.logs(), (std::vector<std::string>{
                                   host.line("func_cbcode_err", {12, 0x3C, 12, 0}, false)}));

        host.clear();
        // With the record's lock flag set, verifyConfig logs only the fixed failure line and no
        // per-byte comparison.
        engine->chip().chipLocked = 1;
        engine->verifyConfig();
        EXPECT_EQ(host.logs(), (std::vector<std::string>{"log- [T]Check Config Fail \n"}));
        TearDown();
    }
}

// Connecting to a KR80M21K reads the NVR once, so AD@2 fails verifyConfig's read. The single log
// line carries the error status after its fixed opening.
TEST_F(EngineTest, VerifyConfigReadFailureCarriesTheStatus)
{
    start("chip=KR80M21K,fail=AD@2:noack", chips::kModelKr80m21k);
    engine->verifyConfig();
    const auto logs = host.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("log- [T] Read Config Fail \nerror")) << logs[0];
}

// The engine's fixed texts (its fixed Chinese ones and the program's own): the Chinese text in
// Chinese, the language's text in English (so no Chinese character reaches an English log or box).
TEST_F(EngineTest, FixedTextsFollowTheLanguage)
{
    struct Source {
        const char* what;
        std::function<void()> run;
        std::string chinese; // the event the Chinese table gives
        std::string english; // the event the English table gives
    };
    const Source sources[] = {
        {"enter ICP first box",
         [this] {
             // Connecting turns ICP on, so the toggle turns it off and the read has to show the
             // "enter ICP first" box.
             start("chip=KR80B10S");
             engine->toggleIcp();
             run(Command::ReadPee);
         },
         "box 请先进入ICP再执行此操作|", "box Enter ICP mode first, then run this command|"},
        {"model mismatch line",
         [this] {
             start("chip=KR80R20S");
             engine->selectModel(chips::kModelKr80b10s);
             run(Command::EraseAll);
         },
         "log- [T] 插座中的芯片是 KR80R20S，而当前选择的是 KR80B10S。",
         "log- [T] The chip in the socket is a KR80R20S; KR80B10S is selected."},
        {"configuration restore failure box",
         [this] {
             start("chip=KR80B10S,fail=AC@1:noack+AC@2:noack+AC@3:noack");
             run(Command::EraseAll);
         },
         "box 芯片配置出现失败|", "box The chip's configuration could not be restored|"},
        {"whole-chip erase failure line",
         [this] {
             // Refusing the first A6 command makes the KR80HQ09S's whole-chip erase fail.
             start("chip=KR80HQ09S,fail=A6@1:noack", chips::kModelKr80hq09s);
             run(Command::EraseAll);
         },
         "log- [T] 整片擦除失败，", "log- [T] Erasing the whole chip failed, "},
        {"programmer that does not answer",
         [this] {
             // The first 0x80 command times out, so connecting reports programmer 0 as not
             // answering.
             start("chip=KR80B10S,fail=80@1:timeout", chips::kModelKr80b10s, false);
             engine->connect();
         },
         "log- [T] 编程器 0 无应答：error.Error_Checking_MCU_OS\r\n",
         "log- [T] Programmer 0 does not answer: error.Error_Checking_MCU_OS\r\n"},
        {"firmware up to date box",
         [this] {
             start("chip=KR80B10S", chips::kModelKr80b10s, false);
             engine->connect();
             engine->command(engine::Command::FirmwareCheck);
         },
         "box 当前固件版本(v 1.0.0.1)已是最新版本.|",
         "box The programmer's firmware (v 1.0.0.1) is up to date.|"},
    };
    // Every pair of language and source starts a fresh engine and bus and tears them down
    // afterwards, so no state carries from one source to the next.
    for (const char* language : {"chinese", "english"}) {
        for (const Source& source : sources) {
            SCOPED_TRACE(std::string(language) + ": " + source.what);
            host.useLanguage(language);
            source.run();
            const std::string& wanted =
                std::string_view(language) == "chinese" ? source.chinese : source.english;
            const auto events = host.events();
            // Matched by prefix, because some events go on past the fixed text.
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const std::string& e) {
                return e.starts_with(wanted);
            })) << ::testing::PrintToString(events);
            TearDown();
        }
    }
}

} // namespace
} // namespace kfp::test
