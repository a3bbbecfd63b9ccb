// The HID device API over the virtual backend, backend selection and the report trace.
#include "hid/hid_device.h"
#include "hid/testing/scripted_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>
#include <string>

namespace kfp::test {
namespace {

using hid::VirtualBus;
using hid::testing::Bytes;
using hid::testing::ScriptedDevice;
using hid::testing::inputReport;

// Vendor and product ids that every count and open in these tests asks for; a plain ScriptedDevice
// answers to them, which is why the `Other` device that overrides only its vendor id is left out
// of the count for these ids.
constexpr std::uint16_t kVid = 0x10C4;
constexpr std::uint16_t kPid = 0x8468;

// Each test starts on the virtual backend with a bus that holds only one ScriptedDevice, at
// matching position 0; TearDown empties the bus again so no device carries over into the next
// test.
class HidDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The backend is selected before the bus is cleared because selecting "virtual" can itself
        // put devices on the bus (see the provider and environment tests); clearing afterwards
        // leaves only the device plugged here.
        ASSERT_EQ(KfpHid_SelectBackend("virtual"), HID_DEVICE_SUCCESS);
        VirtualBus::instance().clear();
        device = std::make_shared<ScriptedDevice>();
        VirtualBus::instance().plug(device);
    }
    void TearDown() override { VirtualBus::instance().clear(); }

    // Opens matching position 0 with room for `buffers` unread input reports; the default of 512
    // is above the 64-report cap, so the cap decides. EXPECT rather than ASSERT: a failed open
    // still returns HID_DEVICE_NONE, and later calls on it fail in turn.
    HID_DEVICE open(std::uint32_t buffers = 512)
    {
        HID_DEVICE handle = HID_DEVICE_NONE;
        EXPECT_EQ(HidDevice_Open(&handle, 0, kVid, kPid, buffers), HID_DEVICE_SUCCESS);
        return handle;
    }

    // A zeroed report whose first byte is 0x02 and second `n`; the trace test shows these bytes go
    // out in that order right after report id 0.
    static hid::Report outputReport(std::uint8_t n)
    {
        hid::Report report{};
        report[0] = 0x02;
        report[1] = n;
        return report;
    }

    // Kept so tests can queue input reports on the device, read what it was sent, and unplug or
    // re-plug that same object.
    std::shared_ptr<ScriptedDevice> device;
};

TEST_F(HidDeviceTest, BackendSelection)
{
    EXPECT_STREQ(KfpHid_BackendName(), "virtual");
    // An unknown backend name and a usb choice that carries options are both refused, and the
    // backend already selected stays in force.
    EXPECT_EQ(KfpHid_SelectBackend("bogus"), HID_DEVICE_NOT_FOUND);
    EXPECT_EQ(KfpHid_SelectBackend("usb:extra"), HID_DEVICE_NOT_FOUND);
    EXPECT_STREQ(KfpHid_BackendName(), "virtual") << "a refused choice changes nothing";

    // The usb backend enumerates real devices (none on a build machine) without failing.
    ASSERT_EQ(KfpHid_SelectBackend("usb"), HID_DEVICE_SUCCESS);
    EXPECT_STREQ(KfpHid_BackendName(), "usb");
    EXPECT_EQ(HidDevice_GetNumHidDevices(kVid, kPid), 0u);
    HID_DEVICE handle = HID_DEVICE_NONE;
    // With no real device the open fails and leaves the caller's handle as it was, still
    // HID_DEVICE_NONE.
    EXPECT_EQ(HidDevice_Open(&handle, 0, kVid, kPid, 512), HID_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, HID_DEVICE_NONE) << "a failed open writes no handle";

    // Options the virtual programmers do not know are refused with a reason.
    EXPECT_EQ(KfpHid_SelectBackend("virtual:colour=blue"), HID_DEVICE_NOT_FOUND);
    // The reason for the last refusal is kept as text; a later successful selection empties it
    // again (checked below).
    EXPECT_STREQ(KfpHid_BackendError(), "unknown option \"colour\"");
    EXPECT_STREQ(KfpHid_BackendName(), "usb");

    // Back to what the environment says: here, two built-in virtual programmers.
    ::setenv("KFP_PROGRAMMER", "virtual:count=2,state=none", 1);
    // A null name falls back to KFP_PROGRAMMER, which setenv has just written; its third argument
    // 1 overwrites any value already set.
    EXPECT_EQ(KfpHid_SelectBackend(nullptr), HID_DEVICE_SUCCESS);
    EXPECT_STREQ(KfpHid_BackendName(), "virtual");
    EXPECT_STREQ(KfpHid_BackendError(), "");
    // Two, not three: the devices from the options replace the one that SetUp plugged.
    EXPECT_EQ(HidDevice_GetNumHidDevices(kVid, kPid), 2u);
}

// Plug order is device (SetUp), other, second; `other` has a different vendor id, so for kVid/kPid
// the matching positions are device = 0 and second = 1, and opening position 1 must reach
// `second`.
TEST_F(HidDeviceTest, CountsOnlyMatchingDevicesInPlugOrder)
{
    struct Other : ScriptedDevice {
        std::uint16_t vendorId() const override { return 0x1234; }
    };
    auto other = std::make_shared<Other>();
    auto second = std::make_shared<ScriptedDevice>();
    VirtualBus::instance().plug(other);
    VirtualBus::instance().plug(second);
    EXPECT_EQ(HidDevice_GetNumHidDevices(kVid, kPid), 2u);
    EXPECT_EQ(HidDevice_GetNumHidDevices(0x1234, kPid), 1u);

    HID_DEVICE handle = HID_DEVICE_NONE;
    ASSERT_EQ(HidDevice_Open(&handle, 1, kVid, kPid, 512), HID_DEVICE_SUCCESS);
    const auto report = outputReport(3);
    // 61 is the only output length the API takes; 60 and 64 are refused in the buffer-size test.
    ASSERT_EQ(HidDevice_SetOutputReport_Interrupt(handle, report.data(), 61), HID_DEVICE_SUCCESS);
    EXPECT_EQ(second->outputReports().size(), 1u) << "position 1 is the second matching device";
    EXPECT_TRUE(device->outputReports().empty());
}

// A closed handle stays a known handle: IsOpened returns 0 and Close or a write returns NOT_OPENED
// instead of HANDLE_ERROR, and opening through the same variable returns the same handle value.
TEST_F(HidDeviceTest, HandlesOutliveClosingAndAreReused)
{
    HID_DEVICE handle = open();
    EXPECT_EQ(HidDevice_IsOpened(handle), 1);
    // Passing a variable that already holds an open handle is refused rather than opening a second
    // one.
    EXPECT_EQ(HidDevice_Open(&handle, 0, kVid, kPid, 512), HID_DEVICE_ALREADY_OPENED);
    EXPECT_EQ(HidDevice_Close(handle), HID_DEVICE_SUCCESS);
    EXPECT_EQ(HidDevice_IsOpened(handle), 0);
    EXPECT_EQ(HidDevice_Close(handle), HID_DEVICE_NOT_OPENED);
    const auto report = outputReport(1);
    EXPECT_EQ(HidDevice_SetOutputReport_Interrupt(handle, report.data(), 61), HID_DEVICE_NOT_OPENED);

    const HID_DEVICE before = handle;
    ASSERT_EQ(HidDevice_Open(&handle, 0, kVid, kPid, 512), HID_DEVICE_SUCCESS);
    EXPECT_EQ(handle, before);

    EXPECT_EQ(HidDevice_IsOpened(HID_DEVICE_NONE), 0);
    EXPECT_EQ(HidDevice_IsOpened(nullptr), 0);
    // The address of an int is not a handle the API handed out, so Close answers HANDLE_ERROR;
    // NONE and nullptr only read as not opened.
    int notAHandle = 0;
    EXPECT_EQ(HidDevice_Close(reinterpret_cast<HID_DEVICE>(&notAHandle)), HID_DEVICE_HANDLE_ERROR);
}

// A read that would wait without a practical limit ends as soon as another thread closes the
// handle, and the close returns; the handle then opens again as usual.
TEST_F(HidDeviceTest, ClosingEndsAReadWaitingOnAnotherThread)
{
    HID_DEVICE handle = open();
    // 0xFFFFFFFF is the largest 32-bit read time-out, so the read can only end because of the
    // close.
    ASSERT_EQ(HidDevice_SetTimeouts(handle, 0xFFFFFFFF, 1000), HID_DEVICE_SUCCESS);
    auto read = std::async(std::launch::async, [handle] {
        std::uint8_t buffer[61];
        std::uint32_t returned = 0;
        return HidDevice_GetInputReport_Interrupt(handle, buffer, 61, 1, &returned);
    });
    // Waits up to about ten seconds for the device to see the read start, so the close races a
    // read already waiting and not one still to begin.
    for (int i = 0; i < 10000 && device->readsStarted() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(device->readsStarted(), 1u);

    // The close runs on its own thread so that a close that blocks shows up as a wait_for
    // time-out, not a hung test.
    auto closed = std::async(std::launch::async, [handle] { return HidDevice_Close(handle); });
    const bool ended = closed.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                       read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        VirtualBus::instance().unplug(device); // ends the read, so the test fails instead of hanging
    ASSERT_TRUE(ended);
    EXPECT_EQ(closed.get(), HID_DEVICE_SUCCESS);
    // The interrupted read reports NOT_OPENED, the same as any call on a closed handle.
    EXPECT_EQ(read.get(), HID_DEVICE_NOT_OPENED);
    EXPECT_EQ(HidDevice_IsOpened(handle), 0);

    ASSERT_EQ(HidDevice_Open(&handle, 0, kVid, kPid, 512), HID_DEVICE_SUCCESS);
    device->push(inputReport(Bytes{7}));
    std::uint8_t buffer[61];
    std::uint32_t returned = 0;
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 61, 1, &returned), HID_DEVICE_SUCCESS)
        << "the reopened handle reads again";
    // The payload's first byte sits at offset 2 of each 61-byte report; the trace test shows two
    // bytes ahead of it in an input report.
    EXPECT_EQ(buffer[2], 7);
}

// An output must be exactly 61 bytes, and an input buffer must be 61 times the report count: 121
// bytes for 2 reports, or 122 bytes for 0xFFFFFFFF reports, are both refused, and `returned` is
// set to 0 even though it held 99.
TEST_F(HidDeviceTest, RefusesBadBufferSizesBeforeTouchingTheDevice)
{
    HID_DEVICE handle = open();
    std::uint8_t buffer[122] = {};
    EXPECT_EQ(HidDevice_SetOutputReport_Interrupt(handle, buffer, 60), HID_DEVICE_INVALID_BUFFER_SIZE);
    EXPECT_EQ(HidDevice_SetOutputReport_Interrupt(handle, buffer, 64), HID_DEVICE_INVALID_BUFFER_SIZE);
    EXPECT_TRUE(device->outputReports().empty());

    device->push(inputReport(Bytes{1}));
    device->push(inputReport(Bytes{2}));
    device->push(inputReport(Bytes{3}));
    std::uint32_t returned = 99;
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 121, 2, &returned),
              HID_DEVICE_INVALID_BUFFER_SIZE);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 122, 0xFFFFFFFF, &returned),
              HID_DEVICE_INVALID_BUFFER_SIZE);
    // Nothing was consumed by the refused calls.
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 122, 2, &returned), HID_DEVICE_SUCCESS);
    // `returned` counts bytes: 2 reports × 61 = 122; the two reports land at offsets 2 and 63.
    EXPECT_EQ(returned, 122u);
    EXPECT_EQ(buffer[2], 1);
    EXPECT_EQ(buffer[61 + 2], 2);
}

// Reports beyond those asked for stay queued for the next read, never written past the buffer.
TEST_F(HidDeviceTest, SurplusReportsStayQueued)
{
    HID_DEVICE handle = open();
    for (std::uint8_t i = 1; i <= 3; ++i)
        device->push(inputReport(Bytes{i}));
    // A heap buffer of exactly one report, so any second report written by the read would land
    // outside it.
    auto buffer = std::make_unique<std::uint8_t[]>(61);
    std::uint32_t returned = 0;
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer.get(), 61, 1, &returned), HID_DEVICE_SUCCESS);
    EXPECT_EQ(returned, 61u);
    EXPECT_EQ(buffer[2], 1);
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer.get(), 61, 1, &returned), HID_DEVICE_SUCCESS);
    EXPECT_EQ(buffer[2], 2);
}

TEST_F(HidDeviceTest, TimeoutReturnsWhatArrived)
{
    using Clock = std::chrono::steady_clock;
    HID_DEVICE handle = open();
    // 30 ms read time-out; three reports are asked for while only one is queued.
    HidDevice_SetTimeouts(handle, 30, 1000);
    device->push(inputReport(Bytes{7}));
    std::uint8_t buffer[183] = {};
    std::uint32_t returned = 0;

    // Nothing more comes: the read costs its whole time-out, then hands over what arrived.
    auto start = Clock::now();
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 183, 3, &returned),
              HID_DEVICE_TRANSFER_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    // The time-out still hands over the one report that did arrive: 61 bytes, payload 7.
    EXPECT_EQ(returned, 61u);
    EXPECT_EQ(buffer[2], 7);

    // A report that arrives during the wait is taken.
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        device->push(inputReport(Bytes{8}));
    });
    // Raised to 2000 ms so the read is still waiting when the other thread pushes after 5 ms.
    HidDevice_SetTimeouts(handle, 2000, 1000);
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 183, 1, &returned), HID_DEVICE_SUCCESS);
    late.join();
    EXPECT_EQ(buffer[2], 8);

    // The device's cap shortens the wait of a read whose time-out is far longer.
    device->setReadTimeoutCap(20);
    HidDevice_SetTimeouts(handle, 600000, 1000);
    start = Clock::now();
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 183, 1, &returned),
              HID_DEVICE_TRANSFER_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60)) << "the cap was not applied";
    EXPECT_EQ(returned, 0u);
}

// A handle keeps at most 64 unread reports (or the fewer buffers it asked for); what arrives
// beyond is lost, the oldest stay.
TEST_F(HidDeviceTest, FullInputQueueDropsSurplusReports)
{
    // The 10 ms cap keeps the read that is meant to time out short.
    device->setReadTimeoutCap(10);
    // Room for two reports: of the three pushed, 1 and 2 are kept and 3 is lost, so the read after
    // them times out.
    HID_DEVICE small = open(2);
    for (std::uint8_t i = 1; i <= 3; ++i)
        device->push(inputReport(Bytes{i}));
    std::vector<std::uint8_t> buffer(100 * 61);
    std::uint32_t returned = 0;
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(small, buffer.data(), 122, 2, &returned), HID_DEVICE_SUCCESS);
    EXPECT_EQ(buffer[2], 1);
    EXPECT_EQ(buffer[61 + 2], 2);
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(small, buffer.data(), 61, 1, &returned),
              HID_DEVICE_TRANSFER_TIMEOUT);
    HidDevice_Close(small);

    HID_DEVICE handle = open(512);
    for (int i = 0; i < 70; ++i)
        device->push(inputReport(Bytes{static_cast<std::uint8_t>(i)}));
    // 70 reports are pushed, but only 64 are kept; the read therefore times out with 64 × 61 =
    // 3904 bytes, the last kept payload being 63 at offset 63 × 61 + 2 = 3845.
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer.data(), 70 * 61, 70, &returned),
              HID_DEVICE_TRANSFER_TIMEOUT);
    ASSERT_EQ(returned, 64u * 61);
    EXPECT_EQ(buffer[63 * 61 + 2], 63);
}

// A reader that is waiting takes reports as they come, so a long reply is not limited by the
// queue; a reader that starts late still gets a reply that fits the queue.
TEST_F(HidDeviceTest, LongRepliesReachWaitingAndLateReaders)
{
    HID_DEVICE handle = open();
    HidDevice_SetTimeouts(handle, 5000, 1000);
    std::vector<std::uint8_t> buffer(100 * 61);
    std::uint32_t returned = 0;
    // Sends 100 reports, more than the 64-report queue holds; they all arrive only because the
    // waiting reader takes them as they come.
    std::thread sender([this] {
        // The reader is waiting by then; the reports come in bursts of ten, as the bus brings them.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 100; ++i) {
            device->push(inputReport(Bytes{static_cast<std::uint8_t>(i)}));
            if (i % 10 == 9)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // 5000 ms is enough for the 100 ms start delay and ten bursts with a 5 ms pause after each.
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer.data(), 100 * 61, 100, &returned),
              HID_DEVICE_SUCCESS);
    sender.join();
    EXPECT_EQ(returned, 100u * 61);
    EXPECT_EQ(buffer[99 * 61 + 2], 99);

    for (int i = 0; i < 60; ++i)
        device->push(inputReport(Bytes{static_cast<std::uint8_t>(i + 1)}));
    // No reader waits while these arrive; 60 fits within the 64-report queue, so the late read
    // still gets them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer.data(), 60 * 61, 60, &returned), HID_DEVICE_SUCCESS);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(buffer[static_cast<std::size_t>(i) * 61 + 2], i + 1);
}

// Reports waiting are dropped at once; later ones are read as usual.
TEST_F(HidDeviceTest, FlushDropsWaitingReportsWithoutWaiting)
{
    HID_DEVICE handle = open();
    // Capped so the read after the flush, with nothing queued, times out quickly.
    device->setReadTimeoutCap(10);
    device->push(inputReport(Bytes{1}));
    device->push(inputReport(Bytes{2}));
    EXPECT_EQ(HidDevice_FlushBuffers(handle), HID_DEVICE_SUCCESS);
    std::uint8_t buffer[61] = {};
    std::uint32_t returned = 0;
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 61, 1, &returned), HID_DEVICE_TRANSFER_TIMEOUT);
    device->push(inputReport(Bytes{3}));
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 61, 1, &returned), HID_DEVICE_SUCCESS);
    EXPECT_EQ(buffer[2], 3);
    // A NONE handle is a handle error, but a closed one is only NOT_OPENED, as with Close.
    EXPECT_EQ(HidDevice_FlushBuffers(HID_DEVICE_NONE), HID_DEVICE_HANDLE_ERROR);
    HidDevice_Close(handle);
    EXPECT_EQ(HidDevice_FlushBuffers(handle), HID_DEVICE_NOT_OPENED);
}

// Every open handle has its own queue and sees every report, as every open hidraw node does.
TEST_F(HidDeviceTest, EachHandleGetsEveryReport)
{
    HID_DEVICE first = open();
    HID_DEVICE second = HID_DEVICE_NONE;
    // A fresh variable is used because reopening through an open handle is refused as
    // ALREADY_OPENED.
    ASSERT_EQ(HidDevice_Open(&second, 0, kVid, kPid, 512), HID_DEVICE_SUCCESS);
    device->push(inputReport(Bytes{5}));
    std::uint8_t buffer[61] = {};
    std::uint32_t returned = 0;
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(first, buffer, 61, 1, &returned), HID_DEVICE_SUCCESS);
    EXPECT_EQ(buffer[2], 5);
    // Cleared so the 5 read next can only come from the second handle's own queue.
    buffer[2] = 0;
    HidDevice_Close(first);
    ASSERT_EQ(HidDevice_GetInputReport_Interrupt(second, buffer, 61, 1, &returned), HID_DEVICE_SUCCESS)
        << "closing one handle leaves the other's reports alone";
    EXPECT_EQ(buffer[2], 5);
}

TEST_F(HidDeviceTest, UnpluggedDeviceFailsAndIsAnnounced)
{
    std::vector<std::pair<hid::BusEvent, const hid::VirtualDevice*>> events;
    // Records each bus event with the device it concerns; the listener is removed before the
    // checks, so exactly the unplug and the plug below are seen, in that order.
    const int id = VirtualBus::instance().addListener(
        [&](hid::BusEvent event, const std::shared_ptr<hid::VirtualDevice>& d) { events.emplace_back(event, d.get()); });
    HID_DEVICE handle = open();
    VirtualBus::instance().unplug(device);
    auto again = std::make_shared<ScriptedDevice>();
    VirtualBus::instance().plug(again);
    VirtualBus::instance().removeListener(id);

    const auto report = outputReport(1);
    // Writes and reads on a handle whose device was unplugged fail with TRANSFER_FAILED, yet the
    // handle counts as open until it is closed.
    EXPECT_EQ(HidDevice_SetOutputReport_Interrupt(handle, report.data(), 61), HID_DEVICE_TRANSFER_FAILED);
    std::uint8_t buffer[61];
    std::uint32_t returned = 0;
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 61, 1, &returned), HID_DEVICE_TRANSFER_FAILED);
    EXPECT_EQ(HidDevice_IsOpened(handle), 1) << "still open until closed, like a real handle";
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(hid::BusEvent::Removal, static_cast<const hid::VirtualDevice*>(device.get())));
    EXPECT_EQ(events[1], std::make_pair(hid::BusEvent::Arrival, static_cast<const hid::VirtualDevice*>(again.get())));

}

// A handle opened before the device left the bus stays dead when the same device comes back
// (a programmer restarting after a firmware update); opening it again gives a working handle.
TEST_F(HidDeviceTest, HandleStaysDeadAfterTheDeviceComesBack)
{
    HID_DEVICE old = open();
    // The same device object comes back, not a new one.
    VirtualBus::instance().unplug(device);
    VirtualBus::instance().plug(device);
    const auto report = outputReport(1);
    EXPECT_EQ(HidDevice_SetOutputReport_Interrupt(old, report.data(), 61), HID_DEVICE_TRANSFER_FAILED);
    // Pushed after the device came back, yet the old handle still does not read it.
    device->push(inputReport(Bytes{9}));
    std::uint8_t buffer[61];
    std::uint32_t returned = 0;
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(old, buffer, 61, 1, &returned), HID_DEVICE_TRANSFER_FAILED);
    // The failed write never reached the device.
    EXPECT_TRUE(device->outputReports().empty());

    ASSERT_EQ(HidDevice_Close(old), HID_DEVICE_SUCCESS);
    HID_DEVICE fresh = open();
    EXPECT_EQ(HidDevice_SetOutputReport_Interrupt(fresh, report.data(), 61), HID_DEVICE_SUCCESS);
    EXPECT_EQ(device->outputReports().size(), 1u);
}

TEST_F(HidDeviceTest, ProviderBuildsTheBusFromTheOptions)
{
    std::string seen;
    // Called during selection with the text after "virtual:"; returning an empty string lets the
    // selection succeed.
    VirtualBus::instance().setProvider([&](VirtualBus& bus, std::string_view options) {
        seen = options;
        bus.plug(std::make_shared<ScriptedDevice>());
        bus.plug(std::make_shared<ScriptedDevice>());
        return std::string();
    });
    ASSERT_EQ(KfpHid_SelectBackend("virtual:count=2,mode=offline"), HID_DEVICE_SUCCESS);
    // Reset at once because the lambda holds a reference to the local `seen` and must not be
    // called after this test ends.
    VirtualBus::instance().setProvider(nullptr);
    EXPECT_EQ(seen, "count=2,mode=offline");
    EXPECT_EQ(HidDevice_GetNumHidDevices(kVid, kPid), 2u) << "the provider's devices replace the old";
}

TEST_F(HidDeviceTest, TraceRecordsEveryReport)
{
    const auto path = std::filesystem::path(::testing::TempDir()) / "hid_trace_test.log";
    std::filesystem::remove(path);
    // From here until tracing is turned off, each report and each read time-out becomes one line
    // in the file.
    ASSERT_EQ(KfpHid_SetTraceFile(path.c_str()), HID_DEVICE_SUCCESS);
    HID_DEVICE handle = open();
    HidDevice_SetTimeouts(handle, 20, 1000);
    hid::Report out = outputReport(3);
    out[2] = 0x80;
    ASSERT_EQ(HidDevice_SetOutputReport_Interrupt(handle, out.data(), 61), HID_DEVICE_SUCCESS);
    device->push(inputReport(Bytes{0x80, 0x00, 0x00, 0x01}));
    std::uint8_t buffer[122];
    std::uint32_t returned = 0;
    // With a 20 ms time-out and one of the two asked-for reports queued, the read times out, which
    // adds a third, marked line to the trace.
    EXPECT_EQ(HidDevice_GetInputReport_Interrupt(handle, buffer, 122, 2, &returned), HID_DEVICE_TRANSFER_TIMEOUT);
    ASSERT_EQ(KfpHid_SetTraceFile(nullptr), HID_DEVICE_SUCCESS);

    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    // Every line opens with a date and a time to the microsecond; report lines then give the
    // direction, report id 0 and exactly 61 lowercase hex bytes.
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )");
    const std::regex report(R"(^\S+ \S+ (OUT|IN) 0( [0-9a-f]{2}){61}$)");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    EXPECT_TRUE(std::regex_match(lines[0], report)) << lines[0];
    EXPECT_NE(lines[0].find(" OUT 0 02 03 80 00 00 00"), std::string::npos) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], report)) << lines[1];
    EXPECT_NE(lines[1].find(" IN 0 02 04 80 00 00 01 00"), std::string::npos) << lines[1];
    // The time-out line gives the wait in milliseconds and how many of the asked-for reports
    // arrived.
    EXPECT_NE(lines[2].find(" IN 0 ! timeout after 20 ms, 1 of 2 reports"), std::string::npos) << lines[2];

    // Nothing more is written once tracing stops.
    ASSERT_EQ(HidDevice_SetOutputReport_Interrupt(handle, out.data(), 61), HID_DEVICE_SUCCESS);
    std::ifstream reread(path);
    std::size_t count = 0;
    for (std::string line; std::getline(reread, line);)
        ++count;
    // Still three lines: the write after SetTraceFile(nullptr) was not traced.
    EXPECT_EQ(count, 3u);
}

TEST(HidTraceTest, UnwritableTraceFileIsReported)
{
    // A file inside a folder that does not exist cannot be opened, and that is reported as
    // UNKNOWN_ERROR.
    EXPECT_EQ(KfpHid_SetTraceFile("/nonexistent-folder/trace.log"), HID_DEVICE_UNKNOWN_ERROR);
}

} // namespace
} // namespace kfp::test
