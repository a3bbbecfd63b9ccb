// The programmer firmware image: an Intel HEX file's data records laid into a 32 KB area that is
// blank (0xFF) elsewhere, sent to the programmer in 64-byte blocks.
#pragma once

#include "app/shell/settings_locations.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::update {

inline constexpr std::size_t kFirmwareImageSize = 0x8000;
inline constexpr std::size_t kFirmwareBlockSize = 64;

// The smallest image taken for the programmer's firmware. Its USB device with the programmer's
// command sets does not fit in fewer bytes, while a small application for a chip does: such a
// file is refused before anything is erased.
inline constexpr std::size_t kFirmwareMinimumBytes = 1024;

struct FirmwareImage {
    std::array<std::uint8_t, kFirmwareImageSize> bytes{};
    std::bitset<kFirmwareImageSize> stored; // the bytes some data record gave
    std::size_t end = 0;    // one past the highest byte a data record stored
    bool endRecord = false; // the file's end-of-file record was read

    FirmwareImage() { bytes.fill(0xFF); }
    std::size_t blocks() const { return (end + kFirmwareBlockSize - 1) / kFirmwareBlockSize; }
};

struct FirmwareFileError {
    enum class Kind {
        Missing,      // the file cannot be opened
        Malformed,    // a line is not a HEX record (or its checksum is wrong, or follows the end)
        BeyondArea,   // a record places data at or beyond 0x8000
        NoEndRecord,  // the file stops before its end-of-file record: it may be cut short
        TooSmall,     // fewer data bytes than any programmer firmware holds (none at all, too)
        Blank,        // every data byte is 0xFF: writing it would only erase the programmer
        OtherVersion, // the image names its version, and it is not the one expected
    };
    Kind kind = Kind::Malformed;
    int line = 0; // 1-based, for Malformed and BeyondArea
    std::string detail;
    std::string version; // OtherVersion: the version the image names
};

// Reads one line: data records (type 00) store their bytes at their 16-bit address and raise the
// image end to the record's end; the end-of-file record is noted; other record types are skipped,
// but an extended address other than 0 places data beyond the area. Every record must be well
// formed with a correct checksum, and none may follow the end-of-file record. A blank line is
// skipped. On error the image is unchanged.
std::optional<FirmwareFileError> readFirmwareRecord(std::string_view line, FirmwareImage& image);

// Reads a whole HEX text into a fresh image; nothing is kept when a line is refused.
std::optional<FirmwareFileError> readFirmwareText(std::string_view text, FirmwareImage& image);

std::optional<FirmwareFileError> loadFirmwareFile(const std::filesystem::path& file,
                                                  FirmwareImage& image);

// A mark our own sample images carry: this text followed by their version "a.b.c.d". Images as a
// vendor ships them need not carry it.
inline constexpr std::string_view kFirmwareIdentityMark = "programmer firmware ";

// Whether a loaded image can be the programmer's firmware of version `target`, judged by what the
// file and the programmer's firmware area allow: the file was whole (it reached its end-of-file
// record), its data lie in the area (checked while reading), it holds at least
// kFirmwareMinimumBytes data bytes and not only blank ones, and a version it names (the mark
// above) is the target. Checked before anything is sent, so a refused file erases nothing.
std::optional<FirmwareFileError> checkFirmwareImage(const FirmwareImage& image,
                                                    const std::array<std::uint8_t, 4>& target);

// The firmware file "<name>.hex": beside the program, else the first of the shipped data folders
// that holds it (beside the program when none does). Nothing when `name` is not a plain file name.
std::optional<std::filesystem::path> firmwareFile(const shell::SettingsLocations& locations,
                                                  std::string_view name);

// An English sentence for the command line and the logs.
std::string describe(const FirmwareFileError& error, const std::filesystem::path& file);

} // namespace kfp::update
