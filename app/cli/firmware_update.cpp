#include "app/cli/firmware_update.h"

#include "app/data/file_io.h"
#include "app/data/hex_format.h"
#include "link/hidlink.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace kfp::cli {

namespace {

constexpr std::size_t kStatusSize = 256;
constexpr std::size_t kCheckBufferSize = 255;
constexpr auto kBlockPause = std::chrono::milliseconds(10);
constexpr unsigned char kUpdateStart = 1;
constexpr unsigned char kUpdateEnd = 2;

} // namespace

std::optional<std::string> loadFirmwareImage(const std::string& path, FirmwareImage& image)
{
    const data::FileReadResult file = data::readFileBytes(path, 1 << 20);
    if (file.status == data::FileReadResult::Status::missing)
        return path + ": no such file";
    if (file.status != data::FileReadResult::Status::ok)
        return path + ": " + file.error;
    image.bytes.assign(kFirmwareImageSize, 0xFF);
    const std::string text(file.bytes.begin(), file.bytes.end());
    const data::HexReadResult read = data::readHex(text, image.bytes);
    if (!read.ok)
        return path + ": line " + std::to_string(read.errorLine) + " is not a valid HEX record";
    if (read.usedLength <= 0)
        return path + ": holds no data";
    if (read.usedLength > static_cast<std::int64_t>(kFirmwareImageSize))
        return path + ": larger than the programmer's 32 KB firmware area";
    image.end = static_cast<std::size_t>(read.usedLength);
    return std::nullopt;
}

std::optional<std::string> updateFirmware(int device, const FirmwareImage& image,
                                          const engine::FirmwareVersion& target,
                                          const std::function<void(const std::string&)>& progress)
{
    std::array<char, kStatusSize> status{};
    unsigned int version = 0;
    std::memcpy(&version, target.data(), target.size());
    if (!MCU_DFU_UpdateStatus(device, kUpdateStart, &version, status.data()))
        return std::string("starting the update failed: ") + status.data();

    progress("writing " + std::to_string(image.blocks()) + " blocks");
    for (std::size_t i = 0; i < image.blocks(); ++i) {
        std::this_thread::sleep_for(kBlockPause);
        status.fill(0);
        if (!MCU_DFU_UpdateData(device, image.bytes.data() + i * kFirmwareBlockSize,
                                kFirmwareBlockSize, static_cast<unsigned short>(i), status.data()))
            return "writing block " + std::to_string(i) + " failed: " + status.data();
    }
    progress("checking " + std::to_string(image.blocks()) + " blocks");
    std::array<unsigned char, kCheckBufferSize> readBack{};
    for (std::size_t i = 0; i < image.blocks(); ++i) {
        std::this_thread::sleep_for(kBlockPause);
        status.fill(0);
        readBack.fill(0);
        if (!MCU_DFU_CheckData(device, kFirmwareBlockSize, static_cast<unsigned short>(i),
                               readBack.data(), status.data()) ||
            std::memcmp(readBack.data(), image.bytes.data() + i * kFirmwareBlockSize,
                        kFirmwareBlockSize) != 0)
            return "block " + std::to_string(i) + " reads back differently";
    }
    status.fill(0);
    if (!MCU_DFU_UpdateStatus(device, kUpdateEnd, &version, status.data()))
        return std::string("recording the new version failed: ") + status.data();
    progress("restarting the programmer");
    status.fill(0);
    if (!MCU_DFU_RST(device, status.data()))
        return std::string("restarting the programmer failed: ") + status.data();
    return std::nullopt;
}

} // namespace kfp::cli
