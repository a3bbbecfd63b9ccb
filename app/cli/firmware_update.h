// The programmer firmware update: the firmware HEX image sent in 64-byte blocks, read back and
// compared, the new version recorded, then the programmer restarted.
#pragma once

#include "app/engine/engine_host.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kfp::cli {

inline constexpr std::size_t kFirmwareImageSize = 0x8000;
inline constexpr std::size_t kFirmwareBlockSize = 64;

struct FirmwareImage {
    std::vector<std::uint8_t> bytes; // kFirmwareImageSize, 0xFF where the file has no data
    std::size_t end = 0;             // one past the last byte a data record wrote
    std::size_t blocks() const { return (end + kFirmwareBlockSize - 1) / kFirmwareBlockSize; }
};

// Reads the firmware HEX file; the refusal text when it is missing or malformed or too big.
std::optional<std::string> loadFirmwareImage(const std::string& path, FirmwareImage& image);

// Runs the update on the open programmer `device`; `progress` gets a line per phase. The failure
// text, or nothing on success.
std::optional<std::string> updateFirmware(int device, const FirmwareImage& image,
                                          const engine::FirmwareVersion& target,
                                          const std::function<void(const std::string&)>& progress);

} // namespace kfp::cli
