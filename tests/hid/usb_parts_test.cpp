// The parts of the usb backend that need no hardware: removal notices from recorded udev events,
// and output reports that give up after their time-out.
#include "hid/hid_device.h"
#include "hid/src/timed_writer.h"
#include "hid/src/udev_presence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kfp::test {
namespace {

using hid::ProgrammerPresence;
using hid::UdevEvent;

// hidraw events of a programmer plugged into port 1-2, as udev delivered them. At the removal the
// USB device above the node is already gone from sysfs: no vendor or product could be read.
const std::string kSyspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/"
                             "0003:10C4:8468.0007/hidraw/hidraw3";
const UdevEvent kArrival{"add", kSyspath, "/dev/hidraw3", 0x10C4, 0x8468};
const UdevEvent kRemoval{"remove", kSyspath, "/dev/hidraw3", std::nullopt, std::nullopt};
const std::string kName = "hid#vid_10c4&pid_8468#" + [] {
    std::string lower = kSyspath;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}();

TEST(UdevPresenceTest, RemovalOfAProgrammerWhoseParentIsGoneIsNoticed)
{
    ProgrammerPresence presence(0x10C4, 0x8468);
    const auto arrival = presence.onEvent(kArrival);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->event, KFP_HID_ARRIVAL);
    EXPECT_EQ(arrival->interfaceName, kName);
    const auto removal = presence.onEvent(kRemoval);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->event, KFP_HID_REMOVAL);
    EXPECT_EQ(removal->interfaceName, kName) << "the removal names the node the arrival named";
}

TEST(UdevPresenceTest, NodesSeenAtEnumerationAreMatchedByPathOrNode)
{
    struct Case {
        const char* what;
        UdevEvent present;
        UdevEvent removal;
        bool noticed;
    };
    // A node whose syspath carries no HID device name: only what was remembered can match it.
    const UdevEvent plain{"", "/sys/class/hidraw/hidraw5", "/dev/hidraw5", 0x10C4, 0x8468};
    const Case cases[] = {
        {"same syspath", plain, {"remove", plain.syspath, "", std::nullopt, std::nullopt}, true},
        {"same device node", plain, {"remove", "/sys/other/hidraw5", "/dev/hidraw5", std::nullopt, std::nullopt}, true},
        {"never seen, plain path", {}, {"remove", plain.syspath, plain.devnode, std::nullopt, std::nullopt}, false},
        {"never seen, HID name in the path", {}, kRemoval, true},
        {"another device's node",
         {"", "/sys/class/hidraw/hidraw6", "/dev/hidraw6", 0x046D, 0xC077},
         {"remove", "/sys/class/hidraw/hidraw6", "/dev/hidraw6", std::nullopt, std::nullopt},
         false},
    };
    for (const Case& c : cases) {
        ProgrammerPresence presence(0x10C4, 0x8468);
        presence.remember(c.present);
        const auto notice = presence.onEvent(c.removal);
        EXPECT_EQ(notice.has_value(), c.noticed) << c.what;
        if (notice) {
            EXPECT_EQ(notice->event, KFP_HID_REMOVAL) << c.what;
        }
    }
}

TEST(UdevPresenceTest, OtherDevicesAndActionsGiveNoNotice)
{
    ProgrammerPresence presence(0x10C4, 0x8468);
    EXPECT_FALSE(presence.onEvent({"add", "/sys/x/0003:046D:C077.0001/hidraw/hidraw1", "/dev/hidraw1", 0x046D, 0xC077}));
    EXPECT_FALSE(presence.onEvent({"remove", "/sys/x/0003:046D:C077.0001/hidraw/hidraw1", "/dev/hidraw1", std::nullopt, std::nullopt}));
    EXPECT_FALSE(presence.onEvent({"change", kSyspath, "/dev/hidraw3", 0x10C4, 0x8468}));
    // A node removed once is forgotten: its number may be given to another device next.
    ASSERT_TRUE(presence.onEvent(kArrival));
    ASSERT_TRUE(presence.onEvent(kRemoval));
    EXPECT_FALSE(presence.onEvent({"remove", "/sys/class/hidraw/hidraw3", "/dev/hidraw3", std::nullopt, std::nullopt}));
}

TEST(UdevPresenceTest, IdsFromTheHidDeviceNameInTheSyspath)
{
    EXPECT_EQ(hid::idsFromSyspath(kSyspath), std::make_pair(std::uint16_t{0x10C4}, std::uint16_t{0x8468}));
    EXPECT_FALSE(hid::idsFromSyspath("/sys/class/hidraw/hidraw3"));
    EXPECT_FALSE(hid::idsFromSyspath("/sys/x/0003:10C4:846.0007/hidraw/hidraw3"));
    EXPECT_FALSE(hid::idsFromSyspath("/sys/x/0003:10G4:8468.0007/hidraw/hidraw3"));
    EXPECT_FALSE(hid::idsFromSyspath("hidraw/"));
}

// A write the device does not take in time is given up after the output time-out; the next
// report waits for it, and is not sent while it is still stuck.
TEST(TimedWriterTest, WritesGiveUpAfterTheirTimeout)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::uint8_t> written;
    hid::TimedWriter writer([&](const std::uint8_t* data, std::size_t) {
        std::unique_lock lock(mutex);
        if (data[0] == 0xBB)
            changed.wait(lock, [&] { return release; });
        written.push_back(data[0]);
        return data[0] != 0xEE;
    });
    const std::uint8_t ok[] = {0x01}, failing[] = {0xEE}, stuck[] = {0xBB}, next[] = {0x02};
    EXPECT_EQ(writer.write(ok, 1, 1000), hid::TimedWriter::Outcome::Written);
    EXPECT_EQ(writer.write(failing, 1, 1000), hid::TimedWriter::Outcome::Failed);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(writer.write(stuck, 1, 50), hid::TimedWriter::Outcome::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
    EXPECT_EQ(writer.write(next, 1, 30), hid::TimedWriter::Outcome::TimedOut)
        << "the stuck report is still in the way";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(writer.write(next, 1, 1000), hid::TimedWriter::Outcome::Written);
    std::lock_guard lock(mutex);
    EXPECT_EQ(written, (std::vector<std::uint8_t>{0x01, 0xEE, 0xBB, 0x02})) << "in order, none twice";
}

// Released while a write is stuck: waits for it instead of leaving it to a freed device.
TEST(TimedWriterTest, EndsOnlyAfterAWriteUnderWay)
{
    std::atomic<bool> finished{false};
    {
        hid::TimedWriter writer([&](const std::uint8_t*, std::size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            finished = true;
            return true;
        });
        const std::uint8_t report[] = {0x01};
        EXPECT_EQ(writer.write(report, 1, 10), hid::TimedWriter::Outcome::TimedOut);
    }
    EXPECT_TRUE(finished.load());
}

} // namespace
} // namespace kfp::test
