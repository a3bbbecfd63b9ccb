// The register image (R0-R7, the program counter, the 128 SFRs), its refresh from the chip and
// write-back, the single registers the IDE reads and sets, and the register view.
#pragma once

#include "driver/ztq_keil.h"

#include <array>
#include <cstdint>

namespace ztq::registers {

inline constexpr std::size_t kImageSize = 140;
inline constexpr std::size_t kPcByte = 8;
inline constexpr std::size_t kSfrByte = 12;

constexpr std::size_t sfrByte(std::uint8_t sfr)
{
    return kSfrByte + (sfr - 0x80u);
}

using Image = std::array<std::uint8_t, kImageSize>;

Image& image();
std::uint32_t pc();
void setPc(std::uint32_t address);

// Reads the image from the chip unless it holds the IDE's writes or the target runs.
void refresh();
// Writes the whole image to the chip and marks it valid.
bool writeBack();
// Reads the program counter (completed with its bank; 1 when the query fails).
std::uint32_t readPc();

bool get(std::uint32_t kind, std::uint32_t& value);
bool set(std::uint32_t kind, std::uint32_t value);

AgRegView* view();

} // namespace ztq::registers
