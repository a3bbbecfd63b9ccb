/*
 * Derives each layout's configuration seed from its CODE bytes. KR80M21K folds four codes into a
 * 32-bit sum; the other two use CRC-16/XMODEM from zero. Missing codes count as zero, and extra
 * ones are ignored.
 */
#include "app/chips/config_seed.h"

#include "app/chips/crc16.h"

#include <algorithm>
#include <array>

namespace kfp::chips {

namespace {

constexpr std::size_t kKr80m34kCodes = 13;
constexpr std::size_t kKr80m34kTrimCode = 11;
constexpr std::uint8_t kTrimPlaceholder = 0x80;
constexpr std::size_t kKr80hq09sCodes = 7;

std::uint32_t codeAt(std::span<const std::uint8_t> codes, std::size_t index)
{
    return index < codes.size() ? codes[index] : 0;
}

} // namespace

std::uint32_t kr80m21kSeed(std::span<const std::uint8_t> codes)
{
    const std::uint32_t a =
        codeAt(codes, 5) << 24 | codeAt(codes, 2) << 16 | codeAt(codes, 1) << 8 | codeAt(codes, 0);
    // For example, CODE0 0x11, CODE1 0x22, CODE2 0x33 and CODE5 0x44 give a = 0x44332211 and a
    // seed of 0x4433 + 0x2211 = 0x6644, at most 0x1FFFE.
    return (a >> 16) + (a & 0xFFFF);
}

std::uint16_t kr80m34kSeed(std::span<const std::uint8_t> codes)
{
    std::array<std::uint8_t, kKr80m34kCodes> copy{};
    std::copy_n(codes.begin(), std::min(codes.size(), copy.size()), copy.begin());
    // Overwriting the trim code keeps the seed independent of each chip's own trim.
    copy[kKr80m34kTrimCode] = kTrimPlaceholder;
    return crc16Xmodem(copy, 0);
}

std::uint16_t kr80hq09sSeed(std::span<const std::uint8_t> codes)
{
    return crc16Xmodem(codes.first(std::min(codes.size(), kKr80hq09sCodes)), 0);
}

} // namespace kfp::chips
