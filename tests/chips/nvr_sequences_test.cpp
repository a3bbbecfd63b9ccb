/*
 * Runs the configuration panes' NVR write and read sequences against a virtual chip whose NVR
 * image the tests can inspect, preset and make fail. Write tests snapshot the image, patch the
 * copy at exactly the addresses the sequence should touch, and compare the two, so any stray write
 * shows up. Failure tests fail the n-th NVR write or read and check the reported text and that
 * pane state is kept. Round-trip tests write from one set of panes and read into a fresh set that
 * shares the chip record. The UID tests cover input refusal, spinning and auto-increment. start()
 * opens a chip session and TearDown ends it, so loops call both on every pass.
 */
#include "app/chips/chip_identification.h"
#include "app/chips/config_messages.h"
#include "app/chips/kr80hq09s_form.h"
#include "app/chips/kr80m21k_form.h"
#include "app/chips/kr80m34k_form.h"

#include "chip_test_support.h"
#include "configuration_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kfp::chips;
using kfp::test::Nvr;
using kfp::test::Panes;
using kfp::test::VirtualChipTest;

// Overwrites bytes from address on; address plus size must fit in the image.
void put(Nvr& nvr, std::size_t address, const std::vector<std::uint8_t>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), nvr.begin() + static_cast<std::ptrdiff_t>(address));
}

// Code bytes lie in the NVR from the highest code down, so expected images use the codes in
// reverse order.
std::vector<std::uint8_t> reversed(std::span<const std::uint8_t> bytes)
{
    return {bytes.rbegin(), bytes.rend()};
}

// The 14 bytes that setUidExample's 28 hex digits encode: "01020304" gives 1..4 and the second
// field gives 5..14.
const std::vector<std::uint8_t> kUidExample{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

class NvrSequence : public VirtualChipTest {
protected:
    // Loops rebuild the panes after each start() so every pass begins with default forms.
    std::unique_ptr<Panes> panes = std::make_unique<Panes>();

    // The counter field has 8 digits and the second field 20, 28 in all.
    void setUidExample(PaneConfiguration& pane)
    {
        pane.setUidFields({"01020304", "05060708090A0B0C0D0E"});
    }

    // The chip check of a fresh ICP entry, so that the record holds the chip's trim byte.
    void checkChip()
    {
        // Model 1 makes the check treat the chip as the KR80M34K family.
        host.model = 1;
        checkChipAfterIcpEntry(panes->chip, host);
        ASSERT_NE(panes->chip.chipSubType, kChipSubTypeNone);
        // Clears the check's log lines so later counts see only the test's own lines.
        host.lines.clear();
    }
};

// Seeds and display texts of the default forms. The display lists codes from highest to lowest, so
// CODE0 of the KR80M21K is 0xFD.
TEST_F(NvrSequence, DefaultsGiveTheKnownBytesDisplayAndSeed)
{
    EXPECT_EQ(panes->kr80m21k.displayText(), "(C7-C0):00-00-00-FF-FF-82-00-FD");
    EXPECT_EQ(panes->kr80m21k.seed(), 0x017Fu);
    EXPECT_EQ(panes->kr80b10s.displayText(), "(C12-C0):08-80-78-08-00-00-00-06-FF-FF-92-10-C2");
    EXPECT_EQ(panes->kr80b10s.seed(), 0x21CAu);
    EXPECT_EQ(panes->kr80hq09s.displayText(), "(C6-C0)00-18-10-08-02-92-C0");
    EXPECT_EQ(panes->kr80hq09s.seed(), 0x3B08u);

    // The record begins with the eight codes from CODE0 upward and ends with the same eight bytes
    // as the KR80B10S trailer.
    const auto record = panes->kr80m21k.record();
    EXPECT_EQ(
        std::vector<std::uint8_t>(record.begin(), record.end()),
        (std::vector<std::uint8_t>{0xFD, 0x00, 0x82, 0xFF, 0xFF, 0,    0,    0,    0,    0x40, 0,
                                   0,    0,    0xFF, 0xC3, 0x3C, 0x00, 0xAA, 0x55, 0xFF, 0xFF}));
    const auto trailer = panes->kr80b10s.trailer();
    EXPECT_EQ(std::vector<std::uint8_t>(trailer.begin(), trailer.end()),
              (std::vector<std::uint8_t>{0xFF, 0xC3, 0x3C, 0x00, 0xAA, 0x55, 0xFF, 0xFF}));
    EXPECT_EQ(panes->kr80b10s.uidFields(), (UidFields{"00000000", "00000000000000000000"}));
}

TEST_F(NvrSequence, Kr80m21kWritesExactlyItsBytes)
{
    // Both modes write the same bytes, and offline also writes chip type 3 at address 96.
    for (const char* mode : {"online", "offline"}) {
        SCOPED_TRACE(mode);
        start("KR80M21K", mode);
        // Panes are rebuilt after start() so the offline pass does not begin with the online
        // pass's selections.
        panes = std::make_unique<Panes>();
        auto& pane = panes->kr80m21k;
        pane.form().select(kr80m21k::kTimeoutDelay, 2);
        setUidExample(pane);
        host.checksum = 0xA55A;
        // The snapshot is taken after setup and before the write, so only the sequence's own
        // writes differ.
        Nvr expected = nvr();

        // The streamed second call runs only when the assertion fails, to show the error text.
        ASSERT_TRUE(pane.writeSequence(host)) << pane.writeSequence(host).error;

        put(expected, 32, kUidExample);
        put(expected, 46, {0xA5, 0x5A});
        put(expected, 48, {0x00, 0xAA, 0x55});
        // UID at 32..45, checksum big-endian at 46 (0xA55A as A5 5A), marker at 48, and the eight
        // codes reversed at 56..63.
        put(expected, 56, reversed(pane.codes()));
        if (host.mode == kProgrammerModeOffline)
            put(expected, 96, {3});
        EXPECT_EQ(nvr(), expected);
        // CODE7 reads 0 after the write.
        EXPECT_EQ(pane.codes()[7], 0);
        TearDown();
    }
}

// In an online write, CODE11 carries the trim that the chip check read, not the form's
// placeholder.
TEST_F(NvrSequence, Kr80m34kOnlineWritePutsTheChipsTrimAtCode11)
{
    start("KR80B10S");
    // Both trim locations are preset so the check finds 0x90 whichever one it reads.
    setNvr(116, {0x90});
    setNvr(111, {0x90});
    checkChip();
    auto& pane = panes->kr80b10s;
    pane.form().select(kr80m34k::kP0Drive, 0);
    setUidExample(pane);
    host.checksum = 0x1234;
    const std::uint32_t seed = pane.computeSeed();
    Nvr expected = nvr();

    ASSERT_TRUE(pane.writeSequence(host));

    // The check has put the chip's trim into CODE11.
    EXPECT_EQ(panes->chip.codes[11], 0x90);
    put(expected, 64, kUidExample);
    put(expected, 78, {0x12, 0x34});
    put(expected, 112, {0x00, 0xAA, 0x55});
    // The 13 codes are reversed from 115, so CODE12 lands at 115 and CODE11 at 116.
    put(expected, 115, reversed(panes->chip.codes));
    EXPECT_EQ(nvr(), expected);
    // The seed counts CODE11 as the placeholder, not as the chip's trim.
    EXPECT_EQ(pane.computeSeed(), seed);
    // After the write, CODE11 holds 0x80 again.
    EXPECT_EQ(panes->chip.codes[11], 0x80);
}

// An offline write also stores the identification, sub version and chip-type bytes, and skips
// address 116 so the NVR's own trim stays.
TEST_F(NvrSequence, Kr80m34kOfflineWriteAddsIdentificationAndKeepsTheStoresTrim)
{
    struct Case {
        int model;
        std::uint8_t modelByte;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 2}}) {
        SCOPED_TRACE(c.model);
        start("KR80B10S", "offline");
        panes = std::make_unique<Panes>();
        // Only a project load filled the identification: no chip-ID check since start-up.
        panes->chip.subVersion = {0x40, 0x02, 0xFF};
        panes->chip.identification = {'V', 'N', 'X', '7', '8', '1'};
        // A trim value that the write must leave untouched.
        setNvr(116, {0x5C});
        auto& pane = panes->ofModel(c.model);
        setUidExample(pane);
        host.checksum = 0xBEEF;
        Nvr expected = nvr();

        ASSERT_TRUE(pane.writeSequence(host));

        // The identification goes to 9..14, the sub version to 44..46, and model-specific bytes to
        // 108..110, whose last byte equals the model.
        put(expected, 8, {0x78});
        put(expected, 9, {'V', 'N', 'X', '7', '8', '1'});
        put(expected, 44, {0x40, 0x02, 0xFF});
        put(expected, 64, kUidExample);
        put(expected, 78, {0xBE, 0xEF});
        put(expected, 96, {4});
        put(expected, 108, {6, 4, c.modelByte});
        put(expected, 112, {0x00, 0xAA, 0x55});
        // CODE12 goes alone to 115; 116 is skipped.
        put(expected, 115, {panes->chip.codes[12]});
        // CODE10 down to CODE0 fill 117..127.
        put(expected, 117, reversed(std::span<const std::uint8_t>(panes->chip.codes).first(11)));
        EXPECT_EQ(nvr(), expected);
        EXPECT_EQ(nvr()[116], 0x5C);
        TearDown();
    }
}

// The KR80HQ09S writes no marker. Its seven codes go reversed to 121..127, and chip type 6 goes to
// 96.
TEST_F(NvrSequence, Kr80hq09sWritesExactlyItsBytes)
{
    start("KR80HQ09S", "offline");
    auto& pane = panes->kr80hq09s;
    pane.form().select(kr80hq09s::kTrollOption, 5);
    setUidExample(pane);
    host.checksum = 0x0102;
    Nvr expected = nvr();

    ASSERT_TRUE(pane.writeSequence(host));

    put(expected, 64, kUidExample);
    put(expected, 78, {0x01, 0x02});
    put(expected, 96, {6});
    put(expected, 121, reversed(pane.codes()));
    EXPECT_EQ(nvr(), expected);
}

// For each chip and mode, fails every write of the sequence in turn and checks that the error
// names that write. The count of texts is the number of writes in the sequence.
TEST_F(NvrSequence, EachFailedWriteReportsItsOwnText)
{
    namespace t = config_text;
    struct Case {
        const char* chip;
        const char* mode;
        int model;
        std::vector<std::string_view> texts; // one per write, in order
    };
    // The online KR80B10S sequence has no chip-type write and begins with three low-code writes.
    // The offline KR80R20S adds chip-ID and NVR writes after the chip type.
    const std::vector<Case> cases{
        {"KR80M21K",
         "offline",
         0,
         {t::kWriteChipType, t::kWriteLowCodes, t::kWriteKr80m21kHighCodes, t::kWriteMarker,
          t::kWriteUid, t::kWriteChecksum}},
        {"KR80B10S",
         "online",
         1,
         {t::kWriteLowCodes, t::kWriteLowCodes, t::kWriteLowCodes, t::kWriteKr80m34kHighCodes,
          t::kWriteMarker, t::kWriteUid, t::kWriteChecksum}},
        {"KR80R20S",
         "offline",
         2,
         {t::kWriteChipType, t::kWriteChipId, t::kWriteChipId, t::kWriteNvr, t::kWriteNvr,
          t::kWriteLowCodes, t::kWriteLowCodes, t::kWriteKr80m34kHighCodes, t::kWriteMarker,
          t::kWriteUid, t::kWriteChecksum}},
        {"KR80HQ09S",
         "offline",
         3,
         {t::kWriteChipType, t::kWriteLowCodes, t::kWriteUid, t::kWriteChecksum}},
    };
    for (const Case& c : cases) {
        // Going one past the last write checks that the listed count is exact: that failure is
        // never reached, so the sequence succeeds.
        for (std::size_t failing = 1; failing <= c.texts.size() + 1; ++failing) {
            SCOPED_TRACE(::testing::Message() << c.chip << " " << c.mode << " write " << failing);
            start(c.chip, c.mode);
            panes = std::make_unique<Panes>();
            // The argument counts writes from the start of this session.
            failNvrWrite(static_cast<unsigned>(failing));
            const Nvr before = nvr();
            const kfp::shell::Result result = panes->ofModel(c.model).writeSequence(host);
            // failing is 1-based, so the text for write n is texts[n - 1].
            if (failing > c.texts.size()) {
                EXPECT_TRUE(result.ok); // one write more than the sequence has: never reached
            } else {
                ASSERT_FALSE(result.ok);
                const std::string_view text = c.texts[failing - 1];
                EXPECT_TRUE(result.error.starts_with(text)) << result.error;
                // The write's text is followed directly by "error".
                EXPECT_TRUE(result.error.substr(text.size()).starts_with("error")) << result.error;
                if (failing == 1) { // the sequence ends at the failure
                    EXPECT_EQ(nvr(), before);
                }
            }
            TearDown();
        }
    }
}

// Refused UID input stops the sequence before any NVR write.
TEST_F(NvrSequence, RefusedUidWritesNothing)
{
    start("KR80M21K");
    auto& pane = panes->kr80m21k;
    // A 7-digit counter gives 27 digits instead of 28.
    pane.setUidFields({"0000000", "00000000000000000000"});
    const Nvr before = nvr();
    const kfp::shell::Result result = pane.writeSequence(host);
    EXPECT_EQ(result.error, "UID输入不合法,需要输入28个字符!\n");
    // Now the length is right, but 'G' is not a hex digit.
    pane.setUidFields({"0000000G", "00000000000000000000"});
    EXPECT_EQ(pane.writeSequence(host).error, "UID输入不合法，需要输入16进制数据!\n");
    // In English the refusals read the language's texts.
    host.english = true;
    // With the same input, the English text is shown.
    EXPECT_EQ(pane.writeSequence(host).error, "UID needs hex digits\n");
    pane.setUidFields({"0000000", "00000000000000000000"});
    EXPECT_EQ(pane.writeSequence(host).error, "UID needs 28 digits\n");
    EXPECT_EQ(nvr(), before);
}

// The write and read buttons check the model and lock before any transfer. A refusal adds only a
// log line, with no box and no NVR change.
TEST_F(NvrSequence, WriteButtonRefusesAMismatchedOrLockedChipWithoutTransfer)
{
    start("KR80B10S");
    checkChip(); // sub-type 2: a KR80B10S chip
    const Nvr before = nvr();

    panes->kr80r20s.writeConfiguration(host);
    // The KR80R20S pane refuses a chip whose sub type is KR80B10S.
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_TRUE(host.lines[0].text.ends_with("]当前软件芯片型号与实际型号不匹配.\r\n"));
    // The log line starts with a bracketed prefix that ends before the message.
    EXPECT_TRUE(host.lines[0].text.starts_with("[20"));
    EXPECT_FALSE(host.lines[0].success);
    host.english = true;
    panes->kr80r20s.writeConfiguration(host);
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_TRUE(host.lines[1].text.ends_with("]Wrong model.\r\n"));
    host.english = false;
    // Removing the English line brings the count back to one for the next checks.
    host.lines.pop_back();

    // A locked chip fails both the write and the read.
    panes->chip.chipLocked = 1;
    panes->kr80b10s.writeConfiguration(host);
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_TRUE(host.lines[1].text.ends_with("]Write Config Fail \n"));
    panes->kr80b10s.readConfiguration(host);
    ASSERT_EQ(host.lines.size(), 3u);
    EXPECT_TRUE(host.lines[2].text.ends_with("]Read Config Fail \n"));

    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(nvr(), before);
}

// Success adds one log line and no box. Failure adds a log line and an error box with the same
// message.
TEST_F(NvrSequence, WriteButtonReportsOutcomeInLogAndBox)
{
    start("KR80M21K");
    host.model = 0;
    panes->kr80m21k.writeConfiguration(host);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_TRUE(host.lines[0].success);
    EXPECT_TRUE(host.lines[0].text.ends_with("] Configuration written\r\n"));
    EXPECT_TRUE(host.boxes.empty());

    failNvrWrite(8); // the third write of the second run: the marker
    panes->kr80m21k.writeConfiguration(host);
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_FALSE(host.lines[1].success);
    // The failure text names the NVR address of the failed write.
    EXPECT_NE(host.lines[1].text.find("] Update Config Fail:Write NVR Addr 0x18 Error!\n"),
              std::string::npos);
    EXPECT_TRUE(host.lines[1].text.ends_with("\r\n"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_TRUE(host.boxes[0].first.starts_with("Update Config Fail:Write NVR Addr 0x18 Error!\n"));
    EXPECT_EQ(host.boxes[0].second, "Error");

    // Without ICP, write and read each show a box and add no log line.
    host.icp = false;
    panes->kr80m21k.writeConfiguration(host);
    panes->kr80m21k.readConfiguration(host);
    EXPECT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.boxes.size(), 3u); // the ICP box twice
}

// Builds a configuration by clicking, writes it, reads it back into fresh panes.
TEST_F(NvrSequence, WrittenConfigurationReadsBackIntoFreshForms)
{
    // Each case's selections change several controls; an index of -1 means a click instead of a
    // selection.
    struct Case {
        const char* chip;
        int model;
        std::vector<std::pair<int, int>> selections; // id, index; index -1 clicks
    };
    const std::vector<Case> cases{
        {"KR80M21K",
         0,
         {{kr80m21k::kTimeoutDelay, 1},
          {kr80m21k::kWdtFunction, 2},
          {kr80m21k::kLockAll, -1},
          {kr80m21k::kLvrThreshold, 3}}},
        {"KR80B10S",
         1,
         {{kr80m34k::kExtInt0Trigger, 2},
          {kr80m34k::kP1Drive, 0},
          {kr80m34k::kWdtInitialState, 1},
          {kr80m34k::kLpdFunction, 1},
          {kr80m34k::kLpdThreshold, 6}}},
        {"KR80R20S", 2, {{kr80m34k::kTimeoutDelay, 3}, {kr80m34k::kRomFixed, -1}}},
        {"KR80HQ09S",
         3,
         {{kr80hq09s::kHircFrequency, 3},
          {kr80hq09s::kTrollOption, 9},
          {kr80hq09s::kP0Drive, 2},
          {kr80hq09s::kLockEeprom, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        start(c.chip);
        panes = std::make_unique<Panes>();
        // Models 1 and 2 need the chip check so that the sub type matches the pane.
        if (c.model == 1 || c.model == 2)
            checkChip();
        auto& written = panes->ofModel(c.model);
        for (const auto& [id, index] : c.selections) {
            if (index < 0)
                written.form().click(id);
            else
                written.form().select(id, index);
        }
        written.setUidFields({"CAFE0001", "00112233445566778899"});
        // The seed is computed before writing so that it can be compared with the seed the read
        // restores.
        written.computeSeed();
        ASSERT_TRUE(written.writeSequence(host));

        auto fresh = std::make_unique<Panes>();
        // The fresh panes get a copy of the chip record, so the read sees the same chip state.
        fresh->chip = panes->chip;
        auto& read = fresh->ofModel(c.model);
        // Before reading, the fresh form differs, so the equality after reading proves that the
        // read set the controls.
        EXPECT_NE(kfp::test::controlValues(read.form()), kfp::test::controlValues(written.form()));
        host.lines.clear();
        host.recomputes = 0;
        read.readConfiguration(host);

        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_TRUE(host.lines[0].success);
        EXPECT_TRUE(host.lines[0].text.ends_with("] Configuration read\r\n"));
        // A successful read triggers exactly one recompute.
        EXPECT_EQ(host.recomputes, 1);
        EXPECT_EQ(kfp::test::controlValues(read.form()), kfp::test::controlValues(written.form()));
        EXPECT_EQ(read.uidFields(), (UidFields{"CAFE0001", "00112233445566778899"}));
        EXPECT_EQ(read.seed(), written.seed());
        EXPECT_EQ(read.displayText(), written.displayText());
        TearDown();
    }
}

// A failed read leaves the codes, controls and UID unchanged, shows one box and one failed log
// line, and triggers no recompute. Which read fails decides whether the text is the general read
// failure or the checksum failure.
TEST_F(NvrSequence, FailedReadKeepsTheConfigurationAndNamesTheRead)
{
    struct Case {
        const char* chip;
        int model;
        unsigned failingRead;
        std::string_view text;
    };
    for (const Case& c : std::vector<Case>{{"KR80M21K", 0, 1, config_text::kReadFail},
                                           {"KR80M21K", 0, 3, config_text::kReadFail},
                                           {"KR80R20S", 2, 2, config_text::kReadFail},
                                           {"KR80R20S", 2, 3, config_text::kReadChecksumFail},
                                           {"KR80HQ09S", 3, 3, config_text::kReadChecksumFail}}) {
        SCOPED_TRACE(::testing::Message() << c.chip << " read " << c.failingRead);
        start(c.chip);
        panes = std::make_unique<Panes>();
        auto& pane = panes->ofModel(c.model);
        // The UID lies at 32 for the KR80M21K and at 64 otherwise. It is preset so a read that
        // applied it early would change the UID.
        setNvr(c.model == 0 ? 32 : 64, kUidExample);
        const std::vector<std::uint8_t> codes(pane.codes().begin(), pane.codes().end());
        const auto controls = kfp::test::controlValues(pane.form());
        // The argument counts reads from the start of this session.
        failNvrRead(c.failingRead);

        pane.readConfiguration(host);

        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_TRUE(host.boxes[0].first.starts_with(c.text)) << host.boxes[0].first;
        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_FALSE(host.lines[0].success);
        EXPECT_EQ(std::vector<std::uint8_t>(pane.codes().begin(), pane.codes().end()), codes);
        EXPECT_EQ(kfp::test::controlValues(pane.form()), controls);
        // The UID stays at its default 28 zeros despite the preset NVR UID.
        EXPECT_EQ(pane.uid().text(), std::string(28, '0'));
        EXPECT_EQ(host.recomputes, 0);
        TearDown();
        // host collects log lines and boxes across passes, so it is reset for the next case.
        host = {};
    }
}

// An offline KR80HQ09S read first writes chip type 6 to address 96.
TEST_F(NvrSequence, Kr80hq09sOfflineReadWritesTheChipType)
{
    start("KR80HQ09S", "offline");
    panes->kr80hq09s.readConfiguration(host);
    EXPECT_EQ(nvr()[96], 6);
    EXPECT_TRUE(host.boxes.empty());

    // The first read made write 1, so write 2 is the second read's chip-type write.
    failNvrWrite(2);
    panes->kr80hq09s.readConfiguration(host);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_TRUE(host.boxes[0].first.starts_with(config_text::kWriteChipType));
}

// Spinning and auto-increment change only the counter field; the second field keeps even its
// lowercase 'a'.
TEST_F(NvrSequence, SpinStepsOnlyTheCounterField)
{
    auto& pane = panes->kr80m21k;
    pane.setUidFields({"0000000A", "0000000000000000000a"});
    // A step of -1 raises the counter, from A to B, and +1 lowers it.
    pane.spinUid(host, -1);
    EXPECT_EQ(pane.uidFields(), (UidFields{"0000000B", "0000000000000000000a"}));
    pane.spinUid(host, +1);
    pane.spinUid(host, +1);
    // Two +1 steps from B give 9.
    EXPECT_EQ(pane.uidFields().counter, "00000009");
    pane.setUidFields({"FFFFFFFF", "00000000000000000000"});
    // Auto-increment wraps FFFFFFFF to 00000000 and reports success without a box.
    EXPECT_TRUE(pane.autoIncrementUid(host));
    EXPECT_EQ(pane.uidFields(), (UidFields{"00000000", "00000000000000000000"}));
    EXPECT_TRUE(host.boxes.empty());

    // An invalid counter leaves the fields unchanged. Both spinning and auto-increment show an
    // error box, and auto-increment returns false.
    pane.setUidFields({"0000000Z", "00000000000000000000"});
    pane.spinUid(host, -1);
    EXPECT_FALSE(pane.autoIncrementUid(host));
    EXPECT_EQ(pane.uidFields(), (UidFields{"0000000Z", "00000000000000000000"}));
    // The first box comes from the spin and the second from auto-increment.
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].first, "Invalid UID:\nUID输入不合法，需要输入16进制数据!\n");
    EXPECT_EQ(host.boxes[0].second, "Error");
    host.english = true;
    pane.spinUid(host, -1);
    ASSERT_EQ(host.boxes.size(), 3u);
    EXPECT_EQ(host.boxes[2].first, "Invalid UID:\nUID needs hex digits\n");
}

} // namespace
