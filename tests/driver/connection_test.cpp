// Connection start and end, feature queries, the shutdown flag, and the flash download.
#include "tests/driver/driver_fixture.h"

#include <algorithm>

namespace kfp::test {
namespace {

using DriverConnectionTest = DriverTest;

// Starting on the virtual programmer posts callback codes 3, 4 and 5 in that order and runs a
// single command in the IDE. It also registers a register view of 24 items. The feature queries
// that follow answer without opening any message box.
TEST_F(DriverConnectionTest, StartRegistersTheViewListsCodeAndAnswersFeatureQueries)
{
    useVirtual();
    startSession();
    EXPECT_EQ(host.callbackCodes(), (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_EQ(host.executedCommands(), std::vector<std::string>{"U $\n"});
    ASSERT_NE(host.registerView(), nullptr);
    EXPECT_EQ(host.registerView()->itemCount, 24u);
    // Each feature code is paired with the answer init gives for it while connected. Of these,
    // only 0x206 answers 1, and the end test below uses that to tell a live connection from a
    // closed one.
    const struct {
        std::uint16_t code;
        std::uint32_t answer;
    } features[] = {{0x201, 0}, {0x205, 0}, {0x206, 1}, {0x207, 0}};
    for (const auto& feature : features)
        EXPECT_EQ(host.api().init(feature.code, nullptr), feature.answer) << feature.code;
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(DriverConnectionTest, StartWithoutProgrammerWarnsAndFails)
{
    useVirtual();
    // Clearing the bus after selecting the backend leaves no programmer to find, so start returns
    // 1 before any callback code is posted.
    hid::VirtualBus::instance().clear();
    host.configure("-O1792");
    EXPECT_EQ(host.start(), 1u);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].text, "error.No_USB_Device_Connected");
    EXPECT_EQ(host.messageBoxes()[0].kind, static_cast<std::uint32_t>(ZTQ_BOX_WARNING));
    EXPECT_TRUE(host.callbackCodes().empty());
}

TEST_F(DriverConnectionTest, StartOnBootFirmwareAsksToSwitchAndSendsNoInitialise)
{
    ScriptedTarget& target = useScripted();
    // In this test a mode byte of 0 in the reply to 0x80 means the boot firmware; the default of 1
    // means normal firmware.
    target.modeByte = 0;
    host.configure("-O1792");
    EXPECT_EQ(host.start(), 1u);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].text, "Please Switch MCU to Normal OS!");
    // Only the mode query goes out: the 0x3B initialise frame that normal firmware gets is never
    // sent.
    EXPECT_EQ(target.frames(), std::vector<Bytes>{frame({0x80, 0x00, 0x00})});
}

TEST_F(DriverConnectionTest, NormalFirmwareGetsTheEmulatorInitialised)
{
    ScriptedTarget& target = useScripted();
    startSession();
    const auto frames = target.frames();
    // frames() drops the 0x42 status polls, so the mode query and the initialise command are the
    // first two frames left.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], frame({0x80, 0x00, 0x00}));
    EXPECT_EQ(frames[1], frame({0x3B, 0x00, 0x00}));
}

TEST_F(DriverConnectionTest, AfterTheEndEveryEntryPointReturnsWithoutTouchingTheLink)
{
    ScriptedTarget& target = useScripted();
    startSession();
    host.end();
    // The options text keeps the -O1792 the session was started with, while every other number
    // stays at the fixture's 0.
    EXPECT_STREQ(host.settings().options, "-A0 -P0 -C0 -S0 -B0 -O1792");
    const auto messages = host.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().code, 5u);
    EXPECT_TRUE(messages.back().posted);

    // Both recorders are emptied, so any frame or message caused by the calls below would show.
    target.forget();
    host.forget();
    std::uint8_t buffer[4] = {};
    AgAddress address{code(0), nullptr};
    std::uint32_t value = 0;
    // While ended, memory and register calls answer 1 and the others 0. None of them makes an
    // exchange.
    EXPECT_EQ(host.api().memAcc(1, buffer, &address, 4), 1u);
    EXPECT_EQ(host.api().regAcc(1, 0x500, &value), 1u);
    EXPECT_EQ(host.api().allReg(1, nullptr), 1u);
    EXPECT_EQ(host.api().memAtt(2, 0, 1, &address), 1u);
    EXPECT_EQ(host.api().bpInfo(1, &address), 0u);
    EXPECT_EQ(host.api().goStep(4, 0, nullptr), 0u);
    EXPECT_EQ(host.api().init(AG_INIT_RESET, nullptr), 0u);
    EXPECT_EQ(host.api().init(0x206, nullptr), 0u);
    EXPECT_EQ(host.api().histFunc(3, 0, 0), 0u);
    // device->frames() is checked rather than target.frames(), so even a status poll would be
    // counted here.
    EXPECT_TRUE(target.device->frames().empty());
    EXPECT_TRUE(host.messages().empty());

    // The next start opens the connection again.
    EXPECT_EQ(host.start(), 0u);
    // 0x206 answers 1 again, against 0 while ended, which shows the link is live.
    EXPECT_EQ(host.api().init(0x206, nullptr), 1u);
}

TEST_F(DriverConnectionTest, DownloadReportsPercentagesByteCountAndVerifies)
{
    useVirtual();
    startSession("-O1792");
    host.forget();
    // The blocks hold 1024 + 1024 + 512 = 2560 bytes, the count in both texts. The percentages
    // step at 1024/2560 = 40% and 2048/2560 = 80%, once while loading and once while verifying.
    const std::vector<Block> blocks = {
        {0x0000, Bytes(1024, 0x11)}, {0x0400, Bytes(1024, 0x22)}, {0x0800, Bytes(512, 0x33)}};
    EXPECT_EQ(host.download(blocks), 0u);

    auto percentages = host.percentages();
    // Repeated reports of the same percentage are collapsed, so only the steps are compared.
    percentages.erase(std::unique(percentages.begin(), percentages.end()), percentages.end());
    EXPECT_EQ(percentages, (std::vector<std::uint32_t>{40, 80, 100, 40, 80, 100}));
    EXPECT_EQ(host.progressLabels(), (std::vector<std::string>{"Loading...", "Verifying..."}));
    EXPECT_EQ(host.texts(), (std::vector<std::string>{
                                "Flash Erase Done.\n", "Flash Write Done: 2560 bytes programmed.\n",
                                "Flash Verify Done: 2560 bytes verified.\n"}));
    // Every message posted during the download is output text.
    for (const auto& message : host.messages())
        EXPECT_EQ(message.code, static_cast<std::uint32_t>(AG_MSG_OUTPUT));

    // Outside the download, texts go to the command window again; the chip holds the program.
    host.api().goStep(2, 0, nullptr); // invalidates the shadow: the next read is the chip's
    // The four bytes straddle the second block's end at 0x07FF and the third block's start at
    // 0x0800, hence two 0x22 followed by two 0x33.
    const auto chip = host.read(code(0x07FE), 4);
    ASSERT_TRUE(chip);
    EXPECT_EQ(*chip, frame({0x22, 0x22, 0x33, 0x33}));
}

TEST_F(DriverConnectionTest, RefusedBlockFailsTheDownloadInsteadOfReportingDone)
{
    // 4 KB is 0x0000 to 0x0FFF, so the first block ends exactly at 0x0FFF and the second starts
    // one byte past it.
    useVirtual("chip=KR80M21K"); // 4 KB of program memory
    startSession("-O1792");
    host.forget();
    const std::vector<Block> blocks = {{0x0C00, Bytes(1024, 0x11)}, {0x1000, Bytes(16, 0x22)}};
    EXPECT_EQ(host.download(blocks), 1u);
    const auto texts = host.texts();
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Flash Erase Done.\n", "*** illegal address: (C:0x1000)\n",
                                        "*** Error: Flash Write Failed at 1000\n"}));
    // Verifying never starts after the write fails, so its label never appears.
    EXPECT_EQ(host.progressLabels(), std::vector<std::string>{"Loading..."});
}

TEST_F(DriverConnectionTest, VerifyDifferenceIsReportedWithItsAddress)
{
    useVirtual("chip=KR80M21K");
    startSession("-O1024"); // verify only: the chip keeps its blank flash
    host.forget();
    // 1792 is 1024 + 512 + 256, so -O1024 keeps only the verify part. The blank flash differs from
    // 0x5A at the block's first byte, which is reported as four hex digits.
    EXPECT_EQ(host.download({Block{0x0100, Bytes(32, 0x5A)}}), 1u);
    EXPECT_EQ(host.texts(), std::vector<std::string>{"*** Error: Flash Verify Failed at 0100\n"});
}

TEST_F(DriverConnectionTest, VerifyReadsTheChipNotWhatWasJustWritten)
{
    ScriptedTarget& target = useScripted();
    // The scripted target acknowledges 0x69 writes but keeps nothing, so program memory stays
    // zero. Only a verify that reads back with 0x68 can see the difference.
    target.dropCodeWrites = true;
    startSession("-O1792");
    host.forget();
    EXPECT_EQ(host.download({Block{0x0000, Bytes(16, 0x5A)}}), 1u);
    const auto texts = host.texts();
    ASSERT_FALSE(texts.empty());
    // The verify failure is the last text, after whatever the write step reported.
    EXPECT_EQ(texts.back(), "*** Error: Flash Verify Failed at 0000\n");
}

TEST_F(DriverConnectionTest, SerialAndHistory)
{
    useVirtual();
    startSession();
    host.forget();
    // Both serial calls return 0, but only one message, with code 3, is posted between them.
    EXPECT_EQ(host.api().serial(1, 1, 2, 3), 0u);
    EXPECT_EQ(host.api().serial(2, 1, 2, 3), 0u);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].code, 3u);

    EXPECT_EQ(host.api().histFunc(3, 0, 0), 10u);
    // History entries come back as full code-area addresses, the same form code() builds.
    EXPECT_EQ(host.api().histFunc(1, 0, 1), code(0x0047));
    EXPECT_EQ(host.api().histFunc(1, 0, 9), code(0x0050));
    EXPECT_EQ(host.api().histFunc(0, -1, 0), 0u);
    EXPECT_EQ(host.api().histFunc(0, 1, 0), 1u);
    host.step(1); // every step empties the history
    EXPECT_EQ(host.api().histFunc(0, 1, 0), 0u);
}

} // namespace
} // namespace kfp::test
