#pragma once

#include <cstdint>
#include <span>

namespace kfp::chips {

// CRC-16 with polynomial 0x1021, most significant bit first, no reflection and no final XOR
// (CRC-16/XMODEM) starting from a caller-given value. Passing the result of one call as the
// initial value of the next continues the CRC over the concatenated data; the checksum word and
// the configuration seeds both rely on that.
std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes, std::uint16_t initial);

} // namespace kfp::chips
