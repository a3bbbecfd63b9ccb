// Addresses of the 8051 special function registers the debugger reads and writes itself.
#pragma once

#include <cstdint>

namespace kfp::debug::sfr {

inline constexpr std::uint8_t kSp = 0x81;
inline constexpr std::uint8_t kDpl = 0x82;
inline constexpr std::uint8_t kDph = 0x83;
inline constexpr std::uint8_t kP2 = 0xA0;  // the page of pdata (movx @Ri)
inline constexpr std::uint8_t kPsw = 0xD0; // register bank select in bits 3..4
inline constexpr std::uint8_t kAcc = 0xE0;
inline constexpr std::uint8_t kB = 0xF0;

} // namespace kfp::debug::sfr
