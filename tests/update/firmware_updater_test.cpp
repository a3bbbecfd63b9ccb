// The firmware update run against the virtual programmer: notices, failures at a chosen block,
// stopping between blocks, and the new version after the programmer's restart.
#include "app/update/firmware_updater.h"
#include "hid/hid_virtual.h"
#include "hid/testing/scripted_device.h"
#include "link/hidlink.h"
#include "sim/virtual_programmer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace kfp::test {
namespace {

using update::DfuNotice;
using update::DfuOutcome;
using Notices = std::vector<std::pair<DfuNotice, int>>;

// Each test selects the virtual backend, opens programmer 0 and runs the update on the fixture's
// image; TearDown clears the virtual bus so no device carries over into the next test.
class FirmwareUpdater : public ::testing::Test {
protected:
    void TearDown() override { hid::VirtualBus::instance().clear(); }

    // Opens programmer 0 of "virtual:<options>,restart=0,state=none".
    void open(const std::string& options)
    {
        const std::string backend = "virtual:" + options + ",restart=0,state=none";
        ASSERT_EQ(KfpHid_SelectBackend(backend.c_str()), HID_DEVICE_SUCCESS);
        reopen();
    }
    void reopen()
    {
        unsigned char count = 0;
        // Exactly one programmer must be on the bus; both calls return 1 on success, and status is
        // printed when they do not.
        ASSERT_EQ(USB_EmuAllDevice(&count, status), 1) << status;
        ASSERT_EQ(count, 1);
        ASSERT_EQ(USB_InitOneDevice(0, status), 1) << status;
    }
    update::FirmwareVersion version()
    {
        unsigned int raw = 0;
        // The version comes back as one unsigned int whose bytes are copied into FirmwareVersion
        // in the host's memory order.
        EXPECT_EQ(MCU_DFU_Check_Version(0, &raw, status), 1) << status;
        update::FirmwareVersion v{};
        std::memcpy(v.data(), &raw, v.size());
        return v;
    }
    // The default stop flag is a temporary false that lives until runFirmwareUpdate returns; every
    // notice is recorded with its value.
    DfuOutcome run(const std::atomic<bool>& stop = std::atomic<bool>(false))
    {
        return update::runFirmwareUpdate(
            0, image, target, stop, [this](DfuNotice n, int v) { notices.emplace_back(n, v); },
            std::chrono::milliseconds(0));
    }
    // An image of `size` bytes counting from 1.
    void fill(std::size_t size)
    {
        // Byte i holds i + 1 cut to 8 bits, so byte 255 is 0x00 and no 64-byte block is all 0xFF.
        for (std::size_t i = 0; i < size; ++i)
            image.bytes[i] = static_cast<std::uint8_t>(i + 1);
        image.end = size;
    }

    update::FirmwareImage image;
    update::FirmwareVersion target{1, 0, 0, 2};
    Notices notices;
    char status[256] = {};
};

// A full run's notices: Phase 0, one Block notice per block while writing, Phase 1, the same Block
// notices again while reading back, then the tail; for 2 blocks, Phase 0, Block 0, Block 1, Phase
// 1, Block 0, Block 1, tail.
Notices expectedNotices(int blocks, std::initializer_list<std::pair<DfuNotice, int>> tail)
{
    Notices n{{DfuNotice::Phase, 0}};
    for (int i = 0; i < blocks; ++i)
        n.emplace_back(DfuNotice::Block, i);
    n.emplace_back(DfuNotice::Phase, 1);
    for (int i = 0; i < blocks; ++i)
        n.emplace_back(DfuNotice::Block, i);
    n.insert(n.end(), tail);
    return n;
}

TEST_F(FirmwareUpdater, WritesVerifiesAndTheProgrammerComesBackWithTheNewVersion)
{
    open("fw=1.0.0.1");
    // 0x1010 bytes make 65 blocks, the last holding 16 image bytes.
    fill(0x1010);
    const DfuOutcome outcome = run();
    ASSERT_EQ(outcome.status, DfuOutcome::Status::Done) << update::describe(outcome);
    EXPECT_EQ(notices, expectedNotices(65, {{DfuNotice::Restarting, 0}, {DfuNotice::Done, 0}}));

    // The programmer leaves the bus to restart, then comes back running the new version.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto& bus = hid::VirtualBus::instance();
    // The programmer is known by its USB vendor and product IDs; the first loop waits for it to
    // leave, the second for it to return, both bounded by the same 10-second deadline.
    while (bus.countMatching(0x10C4, 0x8468) == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (bus.countMatching(0x10C4, 0x8468) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reopen();
    EXPECT_EQ(version(), target);
}

TEST_F(FirmwareUpdater, TheVersionAfterRestartIsAskedOfTheRestartedProgrammer)
{
    open("fw=1.0.0.1,restart=200");
    fill(0x100);
    ASSERT_EQ(run().status, DfuOutcome::Status::Done);
    EXPECT_EQ(update::versionAfterRestart(0, std::chrono::seconds(10)), target);

    // A programmer that never comes back reports nothing, not the target.
    hid::VirtualBus::instance().clear();
    // With the bus cleared no programmer returns within 300 ms, and the result is nullopt rather
    // than the target the run wrote.
    EXPECT_EQ(update::versionAfterRestart(0, std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(FirmwareUpdater, AnEmptyImageStillMarksAndRestarts)
{
    open("fw=1.0.0.1");
    // The image here has no bytes, so there are no Block notices, but both phases, the restart and
    // Done still come.
    ASSERT_EQ(run().status, DfuOutcome::Status::Done);
    EXPECT_EQ(notices, expectedNotices(0, {{DfuNotice::Restarting, 0}, {DfuNotice::Done, 0}}));
}

TEST_F(FirmwareUpdater, FailuresEndTheRunWithTheirNotice)
{
    // 0x5A frames in order: the start mark, 3 block writes, 3 read-backs, the end mark, restart.
    struct Case {
        const char* fault;
        DfuOutcome::Status status;
        std::size_t block;
        bool mismatch;
        DfuNotice notice;
    };
    // With 3 blocks, frame 3 is the second write, block 1, and frame 7 the third read-back, block
    // 2; failures outside the block loops report block 0 and the general Failed notice.
    const Case cases[] = {
        {"5A@1:refuse", DfuOutcome::Status::StartFailed, 0, false, DfuNotice::Failed},
        {"5A@3:refuse", DfuOutcome::Status::WriteFailed, 1, false, DfuNotice::WriteFailed},
        {"5A@7:refuse", DfuOutcome::Status::VerifyFailed, 2, false, DfuNotice::VerifyFailed},
        {"5A@8:refuse", DfuOutcome::Status::EndFailed, 0, false, DfuNotice::Failed},
        {"5A@9:refuse", DfuOutcome::Status::RestartFailed, 0, false, DfuNotice::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Closing device 0 and clearing the bus at the end of each case leave nothing for the next
        // open, since reopen expects exactly one programmer.
        open(std::string("fail=") + c.fault);
        fill(3 * 64);
        notices.clear();
        const DfuOutcome outcome = run();
        EXPECT_EQ(outcome.status, c.status) << update::describe(outcome);
        EXPECT_EQ(outcome.block, c.block);
        EXPECT_EQ(outcome.mismatch, c.mismatch);
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back().first, c.notice);
        USB_CloseOneDevice(0, status);
        hid::VirtualBus::instance().clear();
    }
}

TEST_F(FirmwareUpdater, AStopRequestEndsTheRunBetweenBlocks)
{
    open("fw=1.0.0.1");
    fill(10 * 64);
    std::atomic<bool> stop{false};
    const DfuOutcome outcome = update::runFirmwareUpdate(
        0, image, target, stop,
        [&](DfuNotice n, int v) {
            notices.emplace_back(n, v);
            // Raising stop inside the Block 3 notice lets that block's exchange finish; the run
            // sees the flag before block 4.
            if (n == DfuNotice::Block && v == 3)
                stop = true;
        },
        std::chrono::milliseconds(0));
    EXPECT_EQ(outcome.status, DfuOutcome::Status::Stopped);
    // Block 3 was written (the exchange ran to its end); nothing followed it.
    EXPECT_EQ(notices.back(), std::make_pair(DfuNotice::Block, 3));
    // The link is free: the next exchange works, and the programmer kept its old version.
    EXPECT_EQ(version(), (update::FirmwareVersion{1, 0, 0, 1}));
}

TEST_F(FirmwareUpdater, ABlockThatReadsBackDifferentlyFailsTheVerify)
{
    // A programmer that keeps what it is sent but returns block 1 with its first byte flipped.
    ASSERT_EQ(KfpHid_SelectBackend("virtual:state=none"), HID_DEVICE_SUCCESS);
    // With state=none and an empty bus, the scripted device plugged below is the only programmer.
    hid::VirtualBus::instance().clear();
    auto device = std::make_shared<hid::testing::ScriptedDevice>();
    std::vector<std::uint8_t> stored(update::kFirmwareImageSize, 0xFF);
    // Frames other than 0x5A get a fixed reply. For 0x5A frames the block number is bytes 3 and 4,
    // high byte first, so block 1 starts at byte 64 of stored.
    device->setResponder([&stored](const hid::testing::Bytes& frame) {
        hid::testing::Bytes reply{frame[0], 0, 0};
        if (frame[0] != 0x5A)
            return std::optional(hid::testing::Bytes{0x80, 0, 0, 1}); // the mode query
        const std::size_t at = (std::size_t{frame[3]} << 8 | frame[4]) * 64;
        // 0x81 stores the payload from byte 6 on and echoes the block number; 0x82 returns the
        // block number, 0x82, 0 and 64, then the 64 stored bytes; other 0x5A frames get only the
        // three-byte header.
        if (frame[5] == 0x81) {
            std::copy(frame.begin() + 6, frame.end(), stored.begin() + static_cast<long>(at));
            reply.insert(reply.end(), {frame[3], frame[4]});
        } else if (frame[5] == 0x82) {
            reply.insert(reply.end(), {frame[3], frame[4], 0x82, 0, 64});
            reply.insert(reply.end(), stored.begin() + static_cast<long>(at),
                         stored.begin() + static_cast<long>(at) + 64);
            if (at == 64)
                reply[8] ^= 0xFF;
        }
        return std::optional(reply);
    });
    hid::VirtualBus::instance().plug(device);
    reopen();
    fill(3 * 64);
    const DfuOutcome outcome = run();
    // Every write succeeds, so the failure comes from the read-back of block 1; mismatch is set
    // because a reply came back and differed, unlike a refused frame, which leaves it false.
    EXPECT_EQ(outcome.status, DfuOutcome::Status::VerifyFailed);
    EXPECT_EQ(outcome.block, 1u);
    EXPECT_TRUE(outcome.mismatch);
    EXPECT_EQ(notices.back().first, DfuNotice::VerifyFailed);
}

} // namespace
} // namespace kfp::test
