// The programmer firmware image: an Intel HEX file's data records laid into a 32 KB area that is
// blank (0xFF) elsewhere, sent to the programmer in 64-byte blocks.
#pragma once

#include "app/shell/settings_locations.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::update {

inline constexpr std::size_t kFirmwareImageSize = 0x8000;
inline constexpr std::size_t kFirmwareBlockSize = 64;

struct FirmwareImage {
    std::array<std::uint8_t, kFirmwareImageSize> bytes{};
    std::size_t end = 0; // one past the highest byte a data record stored

    FirmwareImage() { bytes.fill(0xFF); }
    std::size_t blocks() const { return (end + kFirmwareBlockSize - 1) / kFirmwareBlockSize; }
};

struct FirmwareFileError {
    enum class Kind {
        Missing,    // the file cannot be opened
        Malformed,  // a line is not a HEX record (or its checksum is wrong)
        BeyondArea, // a record places data at or beyond 0x8000
        NotFirmware, // well formed, but not a programmer firmware image (or not of this version)
    };
    Kind kind = Kind::Malformed;
    int line = 0; // 1-based, for Malformed and BeyondArea
    std::string detail;
};

// Reads one line: data records (type 00) store their bytes at their 16-bit address and raise the
// image end to the record's end; other record types are skipped, but an extended address other
// than 0 places data beyond the area. Every record must be well formed with a correct checksum.
// A blank line is skipped. On error the image is unchanged.
std::optional<FirmwareFileError> readFirmwareRecord(std::string_view line, FirmwareImage& image);

// Reads a whole HEX text into a fresh image; nothing is kept when a line is refused.
std::optional<FirmwareFileError> readFirmwareText(std::string_view text, FirmwareImage& image);

std::optional<FirmwareFileError> loadFirmwareFile(const std::filesystem::path& file,
                                                  FirmwareImage& image);

// The mark a programmer firmware image carries: this text followed by its version "a.b.c.d".
inline constexpr std::string_view kFirmwareIdentityMark = "programmer firmware ";

// Whether a loaded image can be the programmer's firmware of version `target`: it holds data, it
// carries the firmware's identity mark, and the version written after the mark is the target.
// A user's application image, for one, carries no such mark. Checked before anything is sent.
std::optional<FirmwareFileError> checkFirmwareIdentity(const FirmwareImage& image,
                                                       const std::array<std::uint8_t, 4>& target);

// The firmware file "<name>.hex": beside the program, else the first of the shipped data folders
// that holds it (beside the program when none does). Nothing when `name` is not a plain file name.
std::optional<std::filesystem::path> firmwareFile(const shell::SettingsLocations& locations,
                                                  std::string_view name);

// An English sentence for the command line and the logs.
std::string describe(const FirmwareFileError& error, const std::filesystem::path& file);

} // namespace kfp::update
