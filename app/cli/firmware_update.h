// The programmer firmware update for the command line: the firmware HEX image and the update run
// of app/update, with refusals and failures as English sentences and a progress line per phase.
#pragma once

#include "app/engine/engine_host.h"
#include "app/update/firmware_image.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kfp::cli {

using update::FirmwareImage;
using update::kFirmwareBlockSize;
using update::kFirmwareImageSize;

// Reads the firmware HEX file; the refusal text when it is missing, malformed, reaches beyond the
// firmware area or holds no data.
std::optional<std::string> loadFirmwareImage(const std::string& path, FirmwareImage& image);

// The refusal text when a loaded image cannot be the programmer's firmware of version `target`
// (cut short, too few or only blank data bytes, another version named in the image).
std::optional<std::string> refuseNonFirmware(const std::string& path, const FirmwareImage& image,
                                             const engine::FirmwareVersion& target);

// How long a restarted programmer may take to come back (the real one needs tens of seconds).
inline constexpr std::chrono::milliseconds kRestartLimit{60000};

// Runs the update on the open programmer `device`; `progress` gets a line per phase. The failure
// text, or nothing on success, which needs the restarted programmer to report the target version.
std::optional<std::string> updateFirmware(int device, const FirmwareImage& image,
                                          const engine::FirmwareVersion& target,
                                          const std::function<void(const std::string&)>& progress);

} // namespace kfp::cli
