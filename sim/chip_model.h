// The chips the virtual programmer can have in its socket: what each one is physically like.
#pragma once

#include "sim/sim_export.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kfp::sim {

inline constexpr std::size_t kNvrSize = 256;
inline constexpr std::size_t kEeOptionSize = 512;
inline constexpr std::size_t kRamSize = 256;

struct ChipModel {
    std::string_view name;
    std::size_t peeSize;
    std::size_t deeSize;
    std::uint8_t ramCheckCode;  // the code the SRAM check acknowledges for this chip
    std::uint8_t code0Address;  // NVR address of configuration byte CODE0 (holds the lock bits)
    std::uint8_t userNvrFirst;  // NVR region a whole-chip erase wipes (configuration, UID,
    std::uint8_t userNvrLast;   // checksum); identification and trim below it survive
};

// KR80M21K, KR80B10S, KR80R20S, KR80HQ09S, in this order.
KFP_SIM_API const std::array<ChipModel, 4>& chipModels();
// nullptr for an unknown name (compared without regard to case).
KFP_SIM_API const ChipModel* findChipModel(std::string_view name);

// CODE0 bits that lock the chip: a clear bit means locked.
inline constexpr std::uint8_t kLockFlashBit = 0x80;
inline constexpr std::uint8_t kLockEepromBit = 0x40;

// The programmer's stand-alone store: room for the largest chip's memories, blank, never locked.
KFP_SIM_API const ChipModel& offlineStoreModel();

// The NVR a chip of this model leaves the factory with: identification bytes and trim bytes
// where the model has them, and the default configuration.
KFP_SIM_API std::array<std::uint8_t, kNvrSize> factoryNvr(const ChipModel& model);

} // namespace kfp::sim
