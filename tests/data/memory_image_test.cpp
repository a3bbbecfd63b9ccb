/*
 * Tests ImageSet: the checksum it recomputes over the active PEE and DEE bytes, how model
 * selection and clearing treat bytes outside the active lengths, and the used-length scan. Model 0
 * uses an additive checksum and models 1 to 3 a CRC. Both rules take only the low 16 bits of the
 * seed.
 */
#include "app/chips/crc16.h"
#include "app/data/memory_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using namespace kfp::data;

// A fixed seed gives the same bytes on every run.
void randomise(std::span<std::uint8_t> bytes, unsigned seed)
{
    std::mt19937 random(seed);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
}

TEST(Checksum, BlankKr80m21kImagesGive6F80)
{
    ImageSet images(0);
    const ChecksumParts parts = images.recomputeChecksum(0);
    // Additive parts, low 16 bits: 4096 * 0xFF = 0xFF000 gives 0xF000, and 128 * 0xFF = 0x7F80.
    // Their sum 0x16F80 gives 0x6F80.
    EXPECT_EQ(parts.peePart, 0xF000);
    EXPECT_EQ(parts.deePart, 0x7F80);
    EXPECT_EQ(parts.word, 0x6F80);
}

TEST(Checksum, AdditiveRuleAddsOnlyTheSeedsLow16Bits)
{
    ImageSet images(0);
    // 0x0174 is the seed of CODE0 = 0xF4, CODE2 = 0x80; the high half must not leak in.
    EXPECT_EQ(images.recomputeChecksum(0x0174).word, (0x6F80 + 0x0174) & 0xFFFF);
    EXPECT_EQ(images.recomputeChecksum(0xABCD0174).word, (0x6F80 + 0x0174) & 0xFFFF);
}

TEST(Checksum, CrcRuleIsOnePassOverPeeThenDeeFromTheSeed)
{
    for (int model : {1, 2, 3}) {
        ImageSet images(model);
        randomise(images.pee().bytes(), 1);
        randomise(images.dee().bytes(), 2);
        std::vector<std::uint8_t> joined(images.pee().active().begin(),
                                         images.pee().active().end());
        joined.insert(joined.end(), images.dee().active().begin(), images.dee().active().end());

        const ChecksumParts parts = images.recomputeChecksum(0x5A5AC3E1);
        // The CRC runs once over PEE then DEE, starting from the seed's low half 0xC3E1. peePart
        // is the value after the PEE bytes, and deePart is the final word.
        EXPECT_EQ(parts.word, kfp::chips::crc16Xmodem(joined, 0xC3E1)) << "model " << model;
        EXPECT_EQ(parts.peePart, kfp::chips::crc16Xmodem(images.pee().active(), 0xC3E1));
        EXPECT_EQ(parts.deePart, parts.word);
    }
}

TEST(Checksum, IgnoresBytesBeyondTheActiveLengths)
{
    ImageSet images(0);
    const auto before = images.recomputeChecksum(7);
    // 0x1000 and 128 are the first indexes past model 0's active lengths.
    images.pee().bytes()[0x1000] = 0x00;
    images.dee().bytes()[128] = 0x00;
    EXPECT_EQ(images.recomputeChecksum(7), before);
}

TEST(ImageSet, ChangingTheModelKeepsBytesItDoesNotShow)
{
    ImageSet images(1);
    randomise(images.pee().bytes(), 3);
    const std::vector<std::uint8_t> before(images.pee().bytes().begin(),
                                           images.pee().bytes().end());
    ASSERT_TRUE(images.selectModel(0));
    EXPECT_EQ(images.pee().activeLength(), 4096u);
    EXPECT_EQ(images.dee().activeLength(), 128u);
    // clear blanks only the 4096 active PEE bytes. The rest keeps its random content when model 1
    // widens the view again.
    images.clear();
    ASSERT_TRUE(images.selectModel(1));
    EXPECT_TRUE(
        std::equal(before.begin() + 0x1000, before.end(), images.pee().bytes().begin() + 0x1000));
    EXPECT_TRUE(
        std::ranges::all_of(images.pee().bytes().first(0x1000), [](auto b) { return b == 0xFF; }));
    // An invalid model index is refused and the current selection stays.
    EXPECT_FALSE(images.selectModel(4));
    EXPECT_EQ(images.modelIndex(), 1);
}

TEST(ImageSet, ClearKeepsTheChecksumWordUntilTheNextRecomputation)
{
    ImageSet images(0);
    images.pee().bytes()[5] = 0x00;
    const auto word = images.recomputeChecksum(0).word;
    images.clear();
    // clear zeroes the used length but keeps the stored checksum word. Only recomputeChecksum
    // refreshes it, here back to the blank value 0x6F80.
    EXPECT_EQ(images.checksumWord(), word);
    EXPECT_EQ(images.usedLength(), 0);
    EXPECT_EQ(images.recomputeChecksum(0).word, 0x6F80);
}

TEST(UsedLength, ScanFindsTheLastNonBlankByteAndLimitStaysAtTheActiveLength)
{
    ImageSet images(0);
    images.rescanUsedLength();
    EXPECT_EQ(images.usedLength(), 0);
    images.pee().bytes()[0] = 0x12;
    images.pee().bytes()[0x0FFF] = 0x00;
    images.pee().bytes()[0x2000] = 0x00; // beyond the active length: not counted
    images.rescanUsedLength();
    EXPECT_EQ(images.usedLength(), 0x1000);

    // setUsedLength takes a value beyond the active length; limitUsedLength clamps it to 0x1000
    // and returns that.
    images.setUsedLength(0x2010);
    EXPECT_EQ(images.limitUsedLength(), 0x1000);
    ASSERT_TRUE(images.selectModel(1));
    EXPECT_EQ(images.usedLength(), 0x1000);
}

} // namespace
