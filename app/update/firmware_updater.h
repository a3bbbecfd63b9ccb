// The programmer firmware update over the open link: mark the start, write every 64-byte block,
// read every block back and compare it, record the new version, restart the programmer. Progress
// goes out as notices; a stop request is honoured between blocks and between steps, never in the
// middle of an exchange, so the link is free as soon as the run returns.
#pragma once

#include "app/update/firmware_image.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kfp::update {

// A firmware version as the programmer reports it: four numbers, the first one first (the same
// type as the engine's, so the engine's versions pass as they are).
using FirmwareVersion = std::array<std::uint8_t, 4>;

// The notices of a run, with the value each carries.
enum class DfuNotice : int {
    Phase = 0,    // 0: writing starts, 1: verifying starts (progress back to 0 of blocks)
    Block = 1,    // block index being written or verified
    BlockAlt = 2, // the same as Block
    WriteFailed = 3,
    VerifyFailed = 4,
    Restarting = 5,
    Done = 6,
    Failed = 7, // the start mark, the end mark or the restart failed
};

enum class DfuPhase : int { Writing = 0, Verifying = 1 };

using DfuNotify = std::function<void(DfuNotice notice, int value)>;

struct DfuOutcome {
    enum class Status {
        Done,
        Stopped,
        StartFailed,
        WriteFailed,
        VerifyFailed, // the read-back command failed or the bytes differ
        EndFailed,
        RestartFailed,
    };
    Status status = Status::Done;
    std::size_t block = 0;  // WriteFailed, VerifyFailed
    bool mismatch = false;  // VerifyFailed: the command worked but the bytes differ
    std::string linkStatus; // the link's status text of the failed command
};

inline constexpr std::chrono::milliseconds kDfuBlockPause{10};

DfuOutcome runFirmwareUpdate(int device, const FirmwareImage& image,
                             const FirmwareVersion& target, const std::atomic<bool>& stop,
                             const DfuNotify& notify,
                             std::chrono::milliseconds blockPause = kDfuBlockPause);

// An English sentence for the command line and the logs.
std::string describe(const DfuOutcome& outcome);

// After an update's restart: waits (up to `limit`) until the programmer is back, opens it and asks
// its version. The version it reports, or nothing when it did not come back or answer; only a
// reported version equal to the target means the new firmware is installed.
std::optional<FirmwareVersion> versionAfterRestart(int device,
                                                           std::chrono::milliseconds limit);

} // namespace kfp::update
