#include "app/chips/catalogue.h"

#include <gtest/gtest.h>

namespace {

using kfp::chips::catalogueEntry;

TEST(Catalogue, LooksUpOnlyTheFourModels)
{
    EXPECT_FALSE(catalogueEntry(-1));
    EXPECT_FALSE(catalogueEntry(4));
    ASSERT_TRUE(catalogueEntry(3));
    EXPECT_EQ(catalogueEntry(3)->name, "KR80HQ09S");
}

TEST(Catalogue, ImageSizesAreWholeBlocksAndPages)
{
    // The ICP operations and the HEX writer walk the images in whole blocks and 16-byte records.
    for (const auto& entry : kfp::chips::kCatalogue) {
        EXPECT_EQ(entry.peeSize % entry.peeBlockSize, 0) << entry.name;
        EXPECT_EQ(entry.deeSize % entry.deePageSize, 0) << entry.name;
        EXPECT_EQ(entry.peeSize % 16, 0) << entry.name;
    }
}

} // namespace
