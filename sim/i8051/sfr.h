// Addresses of the special function registers the core models, and the PSW flag bits.
#pragma once

#include <cstdint>

namespace kfp::i8051::sfr {

inline constexpr std::uint8_t kP0 = 0x80;
inline constexpr std::uint8_t kSp = 0x81;
inline constexpr std::uint8_t kDpl = 0x82;
inline constexpr std::uint8_t kDph = 0x83;
inline constexpr std::uint8_t kPcon = 0x87;
inline constexpr std::uint8_t kTcon = 0x88;
inline constexpr std::uint8_t kTmod = 0x89;
inline constexpr std::uint8_t kTl0 = 0x8A;
inline constexpr std::uint8_t kTl1 = 0x8B;
inline constexpr std::uint8_t kTh0 = 0x8C;
inline constexpr std::uint8_t kTh1 = 0x8D;
inline constexpr std::uint8_t kP1 = 0x90;
inline constexpr std::uint8_t kBank = 0x94; // program memory bank above 0x8000: n + 1 selects bank n
inline constexpr std::uint8_t kScon = 0x98;
inline constexpr std::uint8_t kSbuf = 0x99;
inline constexpr std::uint8_t kP2 = 0xA0;
inline constexpr std::uint8_t kIe = 0xA8;
inline constexpr std::uint8_t kP3 = 0xB0;
inline constexpr std::uint8_t kIp = 0xB8;
inline constexpr std::uint8_t kPsw = 0xD0;
inline constexpr std::uint8_t kAcc = 0xE0;
inline constexpr std::uint8_t kB = 0xF0;

} // namespace kfp::i8051::sfr

namespace kfp::i8051::psw {

inline constexpr std::uint8_t kCy = 0x80;
inline constexpr std::uint8_t kAc = 0x40;
inline constexpr std::uint8_t kOv = 0x04;
inline constexpr std::uint8_t kP = 0x01;

} // namespace kfp::i8051::psw
