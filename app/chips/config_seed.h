// The configuration seed of each layout: a value derived from the configuration bytes that
// enters the checksum word, so that a change of the configuration changes the word.
#pragma once

#include <cstdint>
#include <span>

namespace kfp::chips {

// KR80M21K: CODE5, CODE2, CODE1, CODE0 as one 32-bit number a; (a >> 16) + (a & 0xFFFF).
std::uint32_t kr80m21kSeed(std::span<const std::uint8_t> codes);
// KR80M34K: CRC-16 over CODE0..CODE12 with CODE11 counted as 0x80, whatever the chip's trim.
std::uint16_t kr80m34kSeed(std::span<const std::uint8_t> codes);
// KR80HQ09S: CRC-16 over CODE0..CODE6.
std::uint16_t kr80hq09sSeed(std::span<const std::uint8_t> codes);

} // namespace kfp::chips
