/*
 * Checks crc16Xmodem: the standard check value, an empty input, resuming from a partial result and
 * how the seed enters the register.
 */
#include "app/chips/crc16.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(Crc16Xmodem, MatchesTheStandardCheckValue)
{
    // 0x31C3 is the well-known CRC-16/XMODEM result for the nine ASCII digits with a zero start.
    EXPECT_EQ(kfp::chips::crc16Xmodem(bytesOf("123456789"), 0x0000), 0x31C3);
}

TEST(Crc16Xmodem, EmptyInputReturnsTheInitialValue)
{
    EXPECT_EQ(kfp::chips::crc16Xmodem({}, 0xBEEF), 0xBEEF);
}

TEST(Crc16Xmodem, ContinuingFromAPartialResultEqualsOnePass)
{
    const auto whole = bytesOf("The quick brown fox jumps over the lazy dog");
    for (std::uint16_t seed :
         {std::uint16_t{0x0000}, std::uint16_t{0x1234}, std::uint16_t{0xFFFF}}) {
        // Cuts at 0 and at the full size also cover an empty first or second part.
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{17}, whole.size()}) {
            const std::span<const std::uint8_t> all(whole);
            const auto first = kfp::chips::crc16Xmodem(all.first(cut), seed);
            EXPECT_EQ(kfp::chips::crc16Xmodem(all.subspan(cut), first),
                      kfp::chips::crc16Xmodem(all, seed))
                << "seed " << seed << " cut " << cut;
        }
    }
}

TEST(Crc16Xmodem, SeedIsTheInitialRegisterValue)
{
    const std::array<std::uint8_t, 1> zero{0x00};
    // A zero byte only shifts the register, so the result shows the seed went in unreflected.
    EXPECT_EQ(kfp::chips::crc16Xmodem(zero, 0x0001), 0x0100);
    // Here the top bit shifts out at once: 0x8000 becomes 0x1021, doubles to 0x8108, which XORs
    // again to 0x1231, and three more shifts give 0x9188.
    EXPECT_EQ(kfp::chips::crc16Xmodem(zero, 0x8000), 0x9188);
}

} // namespace
