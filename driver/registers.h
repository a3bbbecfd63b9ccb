// The register image (R0-R7, the program counter, the 128 SFRs), its refresh from the chip and
// write-back, the single registers the IDE reads and sets, and the register view.
#pragma once

#include "driver/ztq_keil.h"

#include <array>
#include <cstdint>
#include <optional>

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

// Reads the image from the chip unless it holds the IDE's writes. Fails, keeping the image as
// it was, when the target runs or any of the reads fails.
bool refresh();
// Writes the whole image to the chip and marks it valid.
bool writeBack();
// Reads the program counter, completed with its bank; nullopt when the chip does not say.
std::optional<std::uint32_t> readPc();
// The chip's registers were written behind the image's back (memory window): the next refresh
// reads them, and a register edit starts from them.
void forgetImage();
// A new connection knows nothing of the chip's registers yet.
void resetImage();

// Whether AG_RegAcc knows the register kind: R0-R7 (0-7), ACC (20), image bytes 19 and 30 (21,
// 22), DPTR (23), the program counter (0x500).
bool isKind(std::uint32_t kind);
// False when the register is unknown or the chip could not be read or written.
bool get(std::uint32_t kind, std::uint32_t& value);
bool set(std::uint32_t kind, std::uint32_t value);

AgRegView* view();

} // namespace ztq::registers
