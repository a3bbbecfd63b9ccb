/*
 * Checks the configuration seed functions of three chip models against fixed configuration bytes
 * and known results, including which bytes take part.
 */
#include "app/chips/config_seed.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace kfp::chips;

TEST(ConfigSeed, Kr80m21kAddsTheTwoHalvesOfCode5Code2Code1Code0)
{
    // Bytes 0, 1, 2 and 5 are read as two 16-bit words, CODE5:CODE2 and CODE1:CODE0, and added:
    // 0x0082 + 0x00FD = 0x017F, and below 0x0080 + 0x00F4 = 0x0174.
    EXPECT_EQ(kr80m21kSeed(std::array<std::uint8_t, 8>{0xFD, 0x00, 0x82, 0xFF, 0xFF, 0, 0, 0}),
              0x017Fu);
    EXPECT_EQ(kr80m21kSeed(std::array<std::uint8_t, 8>{0xF4, 0x00, 0x80, 0xFF, 0xFF, 0, 0, 0}),
              0x0174u);
    // CODE3, CODE4, CODE6 and CODE7 do not count; the sum may exceed 16 bits.
    EXPECT_EQ(kr80m21kSeed(std::array<std::uint8_t, 8>{0xFF, 0xFF, 0xFF, 1, 2, 0xFF, 3, 4}),
              0x1FFFEu);
}

TEST(ConfigSeed, Kr80m34kIgnoresTheTrimByte)
{
    std::array<std::uint8_t, 13> defaults{0xC2, 0x10, 0x92, 0xFF, 0xFF, 0x06, 0x00,
                                          0x00, 0x00, 0x08, 0x78, 0x80, 0x08};
    EXPECT_EQ(kr80m34kSeed(defaults), 0x21CA);
    // Byte 11 holds the trim; changing it leaves the seed at 0x21CA.
    defaults[11] = 0x84; // the chip's own trim, as after a write
    EXPECT_EQ(kr80m34kSeed(defaults), 0x21CA);
    // The last byte does take part, so changing it changes the seed.
    defaults[12] = 0x09;
    EXPECT_NE(kr80m34kSeed(defaults), 0x21CA);
}

TEST(ConfigSeed, Kr80hq09sIsTheCrcOfItsSevenBytes)
{
    // The seven default bytes, ordered CODE0 first, as the KR80HQ09S form produces them.
    EXPECT_EQ(kr80hq09sSeed(std::array<std::uint8_t, 7>{0xC0, 0x92, 0x02, 0x08, 0x10, 0x18, 0x00}),
              0x3B08);
}

} // namespace
