// The copy of a chip's configuration area that a whole-chip erase keeps on disk while the chip
// holds none.
//
// Erasing a locked KR80B10S/KR80R20S clears NVR 64..127 as well: the oscillator trim pair (111,
// 116), the UID and the configuration. They are written back right after the erase, but an unplug
// or a killed process in between would leave the chip without them, and every later entry would
// fail its check. So before erasing, the area is written to a file in the user's state folder
// (flushed to disk), and the file is removed only once the area reads back restored. The next
// entry of a chip that fails its check looks for a copy whose never-erased lower NVR half (the
// identification, the trim reference and the factory bytes) equals the chip's, and offers it back.
#pragma once

#include "app/shell/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::engine {

inline constexpr int kCopyFactoryAddress = 0; // NVR 0..63: never erased
inline constexpr int kCopyUserAddress = 64;   // NVR 64..127: what the whole-chip erase clears
inline constexpr std::size_t kCopyAreaSize = 64;

struct SavedChipCopy {
    int model = -1;
    std::array<std::uint8_t, kCopyAreaSize> factoryArea{};
    std::array<std::uint8_t, kCopyAreaSize> userArea{};
    std::string savedAt;        // local time of the save, for the user
    std::filesystem::path file; // where it is kept (set by saving or finding it)

    std::uint8_t userByte(int address) const
    {
        return userArea[static_cast<std::size_t>(address - kCopyUserAddress)];
    }
};

// The file's text and its reading back. A copy whose check sum does not match its lines, or whose
// fields are missing or malformed, is refused: nothing from a damaged copy is ever written to a
// chip.
std::string serializeCopy(const SavedChipCopy& copy);
std::optional<SavedChipCopy> parseCopy(std::string_view text, std::string& problem);

// Writes the copy into `folder` (created when missing) under a new name, flushed to disk before
// this returns; sets copy.file.
shell::Result saveCopy(const std::filesystem::path& folder, SavedChipCopy& copy);

// Every intact copy in `folder` for this model whose lower NVR half equals `factoryArea` (any,
// when it is empty), newest first. Damaged or unreadable files are skipped (and left where they
// are).
std::vector<SavedChipCopy> copiesForChip(const std::filesystem::path& folder, int model,
                                         std::span<const std::uint8_t> factoryArea);

// Removes the copy's file; false when it stays.
bool removeCopy(const SavedChipCopy& copy);

} // namespace kfp::engine
