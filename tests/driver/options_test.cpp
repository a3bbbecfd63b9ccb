// The option string, the driver's configuration codes and its dialogs.
#include "tests/driver/driver_fixture.h"

namespace kfp::test {
namespace {

using DriverOptionsTest = DriverTest;

TEST_F(DriverOptionsTest, FirstOptionStringIsWrittenBackWithTheOtherNumbersAtZero)
{
    useVirtual();
    host.configure("-O1792");
    host.end();
    EXPECT_STREQ(host.settings().options, "-A0 -P0 -C0 -S0 -B0 -O1792");
}

TEST_F(DriverOptionsTest, ScanningTakesKnownLettersWithNumbersAndSkipsTheRest)
{
    struct Case {
        const char* text;
        const char* written;
    };
    // Each case runs in the same process: the numbers other than O carry over, O starts at 7.
    const Case cases[] = {
        {"", "-A0 -P0 -C0 -S0 -B0 -O7"},
        {"-A5 junk -X9 -P12 -U0aFF -S3", "-A5 -P12 -C0 -S3 -B0 -O7"},
        {"-C -B-1 text-O256-O512", "-A5 -P12 -C0 -S3 -B0 -O512"},
        {"-O99999999999999", "-A5 -P12 -C0 -S3 -B0 -O2147483647"},
    };
    for (const Case& c : cases) {
        host.configure(c.text);
        ASSERT_EQ(host.api().uv3Cap(100, &host.settings()), 1u);
        host.queueDialog({{}, ZTQ_ID_OK});
        ASSERT_EQ(host.api().uv3Cap(1, &host.settings()), 1u);
        EXPECT_STREQ(host.settings().options, c.written) << c.text;
    }
}

TEST_F(DriverOptionsTest, ConfigurationCodes)
{
    // The driver keeps the record it is handed, as the IDE's records outlive the call: the test
    // hands it the host's own, which stays alive through the teardown that still writes to it.
    AgSettings& settings = host.settings();
    settings = AgSettings{};
    EXPECT_EQ(host.api().enumUv351(&settings, 2), 8051u);
    EXPECT_EQ(host.api().enumUv351(&settings, 1), 0u);
    EXPECT_EQ(host.api().uv3Cap(2, &settings), 8051u);
    EXPECT_EQ(host.api().uv3Cap(100, &settings), 1u);
    EXPECT_EQ(host.api().uv3Cap(7, &settings), 0u);
    // Cancel leaves the settings record alone.
    std::snprintf(settings.options, sizeof settings.options, "-O1792");
    host.queueDialog({{}, ZTQ_ID_CANCEL});
    EXPECT_EQ(host.api().uv3Cap(1, &settings), 1u);
    EXPECT_STREQ(settings.options, "-O1792");
    EXPECT_EQ(host.modalDialogs(), std::vector<std::int32_t>{ZTQ_DIALOG_VERSION});
}

TEST_F(DriverOptionsTest, MissingOptionWarnsThatNothingIsLeftToDoAndDownloadDoesNothing)
{
    useVirtual();
    host.configure("-A1");
    host.queueDialog({{}, ZTQ_ID_OK});
    EXPECT_EQ(host.api().uv3Cap(110, &host.settings()), 1u);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].text,
              "Nothing to do. All Download Functions are now disabled.");
    EXPECT_EQ(host.messageBoxes()[0].caption, "Flash Download Warning");
    EXPECT_STREQ(host.settings().options, "-A1 -P0 -C0 -S0 -B0 -O7");

    ASSERT_EQ(host.start(), 0u);
    host.forget();
    EXPECT_EQ(host.download({Block{0, Bytes(64, 0x12)}}), 0u);
    EXPECT_TRUE(host.texts().empty());
    EXPECT_TRUE(host.percentages().empty());
}

TEST_F(DriverOptionsTest, OptionDialogShowsAndTogglesTheDownloadBits)
{
    host.configure("-O1280"); // erase and verify
    const ZtqDialog* dialog = host.api().dialog(ZTQ_DIALOG_OPTION);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->title, "Option");
    EXPECT_STREQ(dialog->className, "CSetupFD");
    // Clear "Erase", set "Program"; the boxes showed erase and verify when the dialog opened.
    host.queueDialog({{3003, 3004}, ZTQ_ID_OK});
    EXPECT_EQ(host.api().uv3Cap(110, &host.settings()), 1u);
    EXPECT_STREQ(host.settings().options, "-A0 -P0 -C0 -S0 -B0 -O1536");
    EXPECT_TRUE(host.messageBoxes().empty());
    const auto checked = [&](int id) {
        for (std::uint32_t i = 0; i < dialog->controlCount; ++i)
            if (dialog->controls[i].id == id)
                return dialog->controls[i].checked != 0;
        return false;
    };
    EXPECT_FALSE(checked(3003));
    EXPECT_TRUE(checked(3004));
    EXPECT_TRUE(checked(3005));
    // A click on a closed dialog does nothing.
    EXPECT_EQ(host.api().dialogClick(ZTQ_DIALOG_OPTION, 3003), 0);
}

TEST_F(DriverOptionsTest, CancelInTheOptionDialogKeepsTheOptions)
{
    host.configure("-O1792");
    // Every box cleared, then Cancel: nothing may change, and no warning comes.
    host.queueDialog({{3003, 3004, 3005}, ZTQ_ID_CANCEL});
    EXPECT_EQ(host.api().uv3Cap(110, &host.settings()), 1u);
    EXPECT_TRUE(host.messageBoxes().empty());
    const ZtqDialog* dialog = host.api().dialog(ZTQ_DIALOG_OPTION);
    for (std::uint32_t i = 0; i < dialog->controlCount; ++i) {
        if (dialog->controls[i].kind == ZTQ_CONTROL_CHECKBOX) {
            EXPECT_TRUE(dialog->controls[i].checked) << dialog->controls[i].text;
        }
    }
    // The options the driver keeps, as the next OK writes them.
    host.queueDialog({{}, ZTQ_ID_OK});
    EXPECT_EQ(host.api().uv3Cap(1, &host.settings()), 1u);
    EXPECT_STREQ(host.settings().options, "-A0 -P0 -C0 -S0 -B0 -O1792");
    host.queueDialog({{3004}, ZTQ_ID_OK});
    EXPECT_EQ(host.api().uv3Cap(110, &host.settings()), 1u);
    EXPECT_STREQ(host.settings().options, "-A0 -P0 -C0 -S0 -B0 -O1280");
}

TEST_F(DriverOptionsTest, AboutShowsTheFirmwareVersionAndClosesTheLinkAgain)
{
    ScriptedTarget& target = useScripted();
    host.configure("-O1792");
    host.queueDialog({{ZTQ_ID_ABOUT}, ZTQ_ID_OK});
    EXPECT_EQ(host.api().uv3Cap(1, &host.settings()), 1u);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].text, "Korvex Firmware HID version: 1.23\n");
    EXPECT_EQ(host.messageBoxes()[0].caption, "Firmware Version");
    const auto frames = target.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], frame({0x93, 0x00, 0x00}));
    // The link is closed again: the next exchange finds no device.
    host.forget();
    host.queueDialog({{ZTQ_ID_ABOUT}, ZTQ_ID_OK});
    hid::VirtualBus::instance().clear();
    host.api().uv3Cap(1, &host.settings());
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[0].text, "error.No_USB_Device_Connected");
    EXPECT_EQ(host.messageBoxes()[1].text, "");
}

TEST_F(DriverOptionsTest, MenuTogglesTheModelessDialogAndReportsItsWindow)
{
    ASSERT_EQ(host.api().menuCount(), 2u);
    EXPECT_STREQ(host.api().menuText(0), "Target Settings");
    EXPECT_STREQ(host.api().menuText(1), "Modeless Dialog");
    host.configure("-O1792");
    EXPECT_EQ(host.api().menuSelect(1), 1);
    EXPECT_EQ(host.activeDialog(), host.api().dialog(ZTQ_DIALOG_DEBUG_SET));
    EXPECT_STREQ(host.api().dialog(ZTQ_DIALOG_DEBUG_SET)->title, "Debug Set");
    EXPECT_EQ(host.api().menuSelect(1), 1);
    EXPECT_EQ(host.activeDialog(), nullptr);
    EXPECT_EQ(host.api().menuSelect(0), 1);
    EXPECT_EQ(host.modalDialogs(), std::vector<std::int32_t>{ZTQ_DIALOG_VERSION});
}

} // namespace
} // namespace kfp::test
