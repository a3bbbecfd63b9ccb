/*
 * Drives a firmware update of a programmer through the link library, then waits for the programmer
 * to come back. runFirmwareUpdate announces the start with the target version, writes every block,
 * reads each one back and compares it, records the end, then restarts the device. Each step
 * reports through the optional notify callback, and the stop flag is checked between steps, so a
 * stop returns Stopped without any further link calls.
 */
#include "app/update/firmware_updater.h"

#include "link/hidlink.h"

#include <array>
#include <cstring>
#include <thread>

namespace kfp::update {

namespace {

constexpr std::size_t kStatusSize = 256;
// The link may return up to 255 bytes of a block.
constexpr std::size_t kReadBackSize = 255;
constexpr unsigned char kUpdateStarts = 1;
constexpr unsigned char kUpdateEnds = 2;

using Status = DfuOutcome::Status;

DfuOutcome ended(Status status)
{
    DfuOutcome outcome;
    outcome.status = status;
    return outcome;
}

// A failure keeps the link's status text, the failing block index and whether the read-back bytes
// differed.
DfuOutcome failure(Status status, const char* linkStatus, std::size_t block = 0,
                   bool mismatch = false)
{
    return DfuOutcome{status, block, mismatch, linkStatus};
}

} // namespace

DfuOutcome runFirmwareUpdate(int device, const FirmwareImage& image,
                             const FirmwareVersion& target, const std::atomic<bool>& stop,
                             const DfuNotify& notify, std::chrono::milliseconds blockPause)
{
    // notify may be empty; in that case notices are simply not sent.
    const auto send = [&notify](DfuNotice notice, int value = 0) {
        if (notify)
            notify(notice, value);
    };
    std::array<char, kStatusSize> status{};
    // The version goes out in memory order: the first number in the lowest byte.
    unsigned int version = 0;
    // On a little-endian machine, target {1, 2, 3, 4} gives 0x04030201.
    std::memcpy(&version, target.data(), target.size());
    // Blocks round up, so an end of 1000 gives 16 blocks. The last block sends 24 stored bytes
    // plus 40 bytes of 0xFF. Because `end` never exceeds 0x8000, a multiple of 64, no block reads
    // past the array.
    const std::size_t blocks = image.blocks();

    if (!MCU_DFU_UpdateStatus(device, kUpdateStarts, &version, status.data())) {
        send(DfuNotice::Failed);
        return failure(Status::StartFailed, status.data());
    }
    if (stop)
        return ended(Status::Stopped);

    send(DfuNotice::Phase, static_cast<int>(DfuPhase::Writing));
    for (std::size_t i = 0; i < blocks; ++i) {
        // The pause comes before every block, the first included, and stop is checked after it so
        // a stop request is seen promptly.
        std::this_thread::sleep_for(blockPause);
        if (stop)
            return ended(Status::Stopped);
        send(DfuNotice::Block, static_cast<int>(i));
        // The status buffer is cleared before each call, so text from an earlier block cannot
        // appear in this block's failure.
        status.fill(0);
        if (!MCU_DFU_UpdateData(device, image.bytes.data() + i * kFirmwareBlockSize,
                                kFirmwareBlockSize, static_cast<unsigned short>(i),
                                status.data())) {
            send(DfuNotice::WriteFailed);
            return failure(Status::WriteFailed, status.data(), i);
        }
    }
    if (stop)
        return ended(Status::Stopped);

    send(DfuNotice::Phase, static_cast<int>(DfuPhase::Verifying));
    std::array<unsigned char, kReadBackSize> readBack{};
    for (std::size_t i = 0; i < blocks; ++i) {
        std::this_thread::sleep_for(blockPause);
        if (stop)
            return ended(Status::Stopped);
        send(DfuNotice::Block, static_cast<int>(i));
        status.fill(0);
        readBack.fill(0);
        if (!MCU_DFU_CheckData(device, kFirmwareBlockSize, static_cast<unsigned short>(i),
                               readBack.data(), status.data())) {
            send(DfuNotice::VerifyFailed);
            return failure(Status::VerifyFailed, status.data(), i);
        }
        // Only the first 64 of the 255 read-back bytes are compared with the image block.
        if (std::memcmp(readBack.data(), image.bytes.data() + i * kFirmwareBlockSize,
                        kFirmwareBlockSize) != 0) {
            send(DfuNotice::VerifyFailed);
            return failure(Status::VerifyFailed, status.data(), i, true);
        }
    }
    if (stop)
        return ended(Status::Stopped);

    status.fill(0);
    if (!MCU_DFU_UpdateStatus(device, kUpdateEnds, &version, status.data())) {
        send(DfuNotice::Failed);
        return failure(Status::EndFailed, status.data());
    }
    if (stop)
        return ended(Status::Stopped);

    // Restarting is announced before the reset call, since the device may vanish during it.
    send(DfuNotice::Restarting);
    status.fill(0);
    if (!MCU_DFU_RST(device, status.data())) {
        send(DfuNotice::Failed);
        return failure(Status::RestartFailed, status.data());
    }
    // Done does not wait for the programmer to return; versionAfterRestart does that separately.
    send(DfuNotice::Done);
    return ended(Status::Done);
}

std::optional<FirmwareVersion> versionAfterRestart(int device,
                                                           std::chrono::milliseconds limit)
{
    constexpr auto kPoll = std::chrono::milliseconds(100);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<char, kStatusSize> status{};
    // The programmer goes away while it restarts: wait for it to leave, then for it to answer.
    std::this_thread::sleep_for(kPoll);
    while (std::chrono::steady_clock::now() < deadline) {
        unsigned char count = 0;
        (void)USB_EmuAllDevice(&count, status.data());
        unsigned int raw = 0;
        if (device < count && USB_InitOneDevice(device, status.data()) &&
            MCU_DFU_Check_Version(device, &raw, status.data())) {
            FirmwareVersion version{};
            // This reverses the memcpy in runFirmwareUpdate, turning the raw number back into four
            // version bytes.
            std::memcpy(version.data(), &raw, version.size());
            return version;
        }
        std::this_thread::sleep_for(kPoll);
    }
    // The deadline passed without the device answering a version query.
    return std::nullopt;
}

std::string describe(const DfuOutcome& outcome)
{
    const std::string block = std::to_string(outcome.block);
    // The link's status text is appended only when it has one.
    const std::string link = outcome.linkStatus.empty() ? "" : ": " + outcome.linkStatus;
    switch (outcome.status) {
    case Status::Done:
        return "the firmware was updated";
    case Status::Stopped:
        return "the update was stopped";
    case Status::StartFailed:
        return "starting the update failed" + link;
    case Status::WriteFailed:
        return "writing block " + block + " failed" + link;
    case Status::VerifyFailed:
        return outcome.mismatch ? "block " + block + " reads back differently"
                                : "reading back block " + block + " failed" + link;
    case Status::EndFailed:
        return "recording the new version failed" + link;
    case Status::RestartFailed:
        return "restarting the programmer failed" + link;
    }
    // Reached only for a status value outside the enumeration.
    return {};
}

} // namespace kfp::update
