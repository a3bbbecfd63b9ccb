#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kfp::chips {

// One row of the chip catalogue. Sizes are in bytes.
struct CatalogueEntry {
    std::string_view name;
    int peeSize;      // program flash; the active length of the PEE image
    int deeSize;      // data EEPROM; the active length of the DEE image
    int peeBlockSize; // unit of program-memory reads and writes
    int deePageSize;  // unit of data-EEPROM pages
    int fifthValue;   // carried by the catalogue, read by no operation
    int sixthValue;
    std::uint8_t chipTypeCode;  // stored in projects and, offline, at NVR 96
    std::uint8_t modelSelector; // the project file's model selector byte
    char settingsCode;          // DEFAULTCONFIG.ini [DEFAULT] MCUTYPE as written
    // The code the chip's RAM check acknowledges: it tells the families apart (KR80M21K,
    // KR80B10S/KR80R20S, KR80HQ09S), so it is also what identifies a chip of a model that
    // carries no identification bytes.
    std::uint8_t ramCheckCode;
};

inline constexpr int kModelKr80m21k = 0;
inline constexpr int kModelKr80b10s = 1;
inline constexpr int kModelKr80r20s = 2;
inline constexpr int kModelKr80hq09s = 3;

// The models in the order they are offered; the position is the model index.
inline constexpr std::array<CatalogueEntry, 4> kCatalogue{{
    {"KR80M21K", 4096, 128, 32, 32, 32, 0, 3, 0, '3', 3},
    {"KR80B10S", 16384, 256, 64, 64, 64, 0, 4, 1, '5', 4},
    {"KR80R20S", 16384, 256, 64, 64, 64, 0, 4, 2, '6', 4},
    {"KR80HQ09S", 12288, 4096, 64, 64, 64, 0, 6, 0, '7', 5},
}};

inline constexpr int kModelCount = static_cast<int>(kCatalogue.size());

// The settings-file code written when no model is selected.
inline constexpr char kSettingsCodeNone = '4';

bool isValidModelIndex(int modelIndex);

// The catalogue row of a model index; nullopt outside 0..3.
std::optional<CatalogueEntry> catalogueEntry(int modelIndex);

} // namespace kfp::chips
