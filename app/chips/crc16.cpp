/*
 * Computes the CRC bit by bit. Each byte is XORed into the high half; each of eight shifts applies
 * 0x1021 when the top bit leaves. An empty span returns the initial value.
 */
#include "app/chips/crc16.h"

namespace kfp::chips {

std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes, std::uint16_t initial)
{
    std::uint16_t crc = initial;
    for (std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 0x8000)
                crc = static_cast<std::uint16_t>((crc << 1) ^ 0x1021);
            else
                crc = static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

} // namespace kfp::chips
