// The firmware HEX reader: where records land, the image end and block count, and the files it
// refuses.
#include "app/update/firmware_image.h"
#include "tests/update/firmware_hex.h"
#include "tests/update/update_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace kfp::test {
namespace {

using update::FirmwareFileError;
using update::FirmwareImage;
using update::kFirmwareMinimumBytes;

// Short name for hexRecord so the cases fit on one line; the checksum it appends is always
// correct, so a case that needs a bad one must change the text afterwards.
std::string record(unsigned address, unsigned type, const std::vector<std::uint8_t>& data)
{
    return hexRecord(address, type, data);
}

// Each byte depends on its own address, (start + i) * 7 + 1 cut to 8 bits, so data placed at a
// wrong offset shows up: bytesFrom(0x1000, 1) gives 0x7001, kept as 0x01. Two records that both
// use bytesFrom of their start address agree wherever they overlap.
std::vector<std::uint8_t> bytesFrom(unsigned start, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((start + i) * 7 + 1);
    return bytes;
}

// 16-byte data records covering [from, to), in the given order, then the end-of-file record.
std::string contiguous(unsigned from, unsigned to, bool descending = false)
{
    std::vector<std::string> lines;
    // The last record holds only what is left: contiguous(0, 0x1008) ends with an 8-byte record at
    // 0x1000.
    for (unsigned a = from; a < to; a += 16)
        lines.push_back(record(a, 0, bytesFrom(a, std::min(16u, to - a))));
    // Reversing the records checks that placement follows each record's address, not the order of
    // the lines.
    if (descending)
        std::reverse(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines)
        text += line;
    // The end-of-file record is added after the reversal so it stays last.
    return text + record(0, 1, {});
}

TEST(FirmwareImage, EndAndBlockCount)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t end;
        std::size_t blocks;
    };
    // Blocks are 64 bytes and a partial last block counts whole: 0x1010 bytes give 64 full blocks
    // and one of 16 bytes, 65 in all. In the LF-only case substr(0, 15) keeps a two-byte record's
    // colon, 8 header digits, 4 data digits and 2 checksum digits and drops its CR LF.
    const Case cases[] = {
        {"0x1000 bytes", contiguous(0, 0x1000), 0x1000, 64},
        {"0x1010 bytes", contiguous(0, 0x1010), 0x1010, 65},
        {"descending", contiguous(0, 0x1000, true), 0x1000, 64},
        {"no data records", record(0, 4, {0, 0}) + record(0, 1, {}), 0, 0},
        {"whole area", contiguous(0, 0x8000), 0x8000, 512},
        // A record that starts below the end but reaches past it still raises the end.
        {"overlap", record(0, 0, bytesFrom(0, 32)) + record(16, 0, bytesFrom(16, 32)), 48, 1},
        {"blank lines, LF only", "\n" + record(0, 0, {1, 2}).substr(0, 15) + "\n\n", 2, 1},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        const auto error = update::readFirmwareText(c.text, image);
        // error->detail is streamed only when the assertion fails, that is only when error holds a
        // value.
        ASSERT_FALSE(error) << c.name << ": " << error->detail;
        EXPECT_EQ(image.end, c.end) << c.name;
        EXPECT_EQ(image.blocks(), c.blocks) << c.name;
    }
}

TEST(FirmwareImage, BytesLandAtTheirAddressesAndTheRestIsBlank)
{
    FirmwareImage image;
    ASSERT_FALSE(update::readFirmwareText(contiguous(0, 0x1010), image));
    const auto expected = bytesFrom(0x1000, 16);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.bytes.begin() + 0x1000));
    // The last of 65 blocks: 16 image bytes, then 48 bytes of 0xFF.
    EXPECT_TRUE(std::all_of(image.bytes.begin() + 0x1010, image.bytes.begin() + 0x1040,
                            [](std::uint8_t b) { return b == 0xFF; }));
    // image.bytes reaches 0x7FFF although the end is 0x1010; bytes no record wrote read as 0xFF.
    EXPECT_EQ(image.bytes[0x7FFF], 0xFF);
}

TEST(FirmwareImage, RefusedFilesLeaveTheImageAsItWas)
{
    struct Case {
        const char* name;
        std::string text;
        FirmwareFileError::Kind kind;
        int line;
    };
    std::string badChecksum = record(0x10, 0, {1, 2, 3});
    // size() - 3 is the last checksum digit, before CR and LF; flipping its low bit breaks the
    // record, which is refused as Malformed.
    badChecksum[badChecksum.size() - 3] ^= 1;
    const Case cases[] = {
        {"beyond the area", record(0x7FE0, 0, bytesFrom(0, 16)) + record(0x7FF8, 0, bytesFrom(0, 16)),
         FirmwareFileError::Kind::BeyondArea, 2},
        {"extended address", record(0, 0, {1}) + record(0, 4, {0, 1}) + record(0, 0, {2}),
         FirmwareFileError::Kind::BeyondArea, 2},
        {"checksum", record(0, 0, {1}) + badChecksum, FirmwareFileError::Kind::Malformed, 2},
        {"not hex", ":0100000ZZ1\r\n", FirmwareFileError::Kind::Malformed, 1},
        {"count", ":0200000001FF\r\n", FirmwareFileError::Kind::Malformed, 1},
        {"no colon", "0100000001FE\r\n", FirmwareFileError::Kind::Malformed, 1},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        // Each case starts from a one-byte image, 0x55 at address 0 with end 1. In "extended
        // address" and "checksum" the good first record would turn address 0 into 1 if records
        // were applied before the whole text was accepted.
        ASSERT_FALSE(update::readFirmwareText(record(0, 0, {0x55}), image));
        const auto error = update::readFirmwareText(c.text, image);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, c.kind) << c.name;
        EXPECT_EQ(error->line, c.line) << c.name;
        EXPECT_EQ(image.end, 1u) << c.name;
        EXPECT_EQ(image.bytes[0], 0x55) << c.name;
        EXPECT_EQ(image.bytes[0x10], 0xFF) << c.name;
    }
}

// A firmware image as a vendor ships it carries no mark of ours and no version: it is taken for
// any expected version. Our own sample names its version, which must then be the expected one.
TEST(FirmwareImage, VendorImagesAndOurSampleAreAccepted)
{
    // kFirmwareMinimumBytes itself is accepted here, while one byte fewer is refused as TooSmall
    // in the next test.
    for (const std::size_t size : {std::size_t{0x3000}, kFirmwareMinimumBytes, std::size_t{0x8000}}) {
        SCOPED_TRACE(size);
        FirmwareImage vendor;
        const auto read = update::readFirmwareText(vendorFirmwareHex(size), vendor);
        ASSERT_FALSE(read) << read->detail;
        EXPECT_EQ(vendor.end, size);
        // A vendor image names no version, so two different targets are both accepted.
        EXPECT_EQ(update::checkFirmwareImage(vendor, {1, 0, 0, 1}), std::nullopt);
        EXPECT_EQ(update::checkFirmwareImage(vendor, {2, 3, 0, 9}), std::nullopt);
    }

    FirmwareImage shipped;
    ASSERT_FALSE(update::loadFirmwareFile(KFP_UPDATE_SHIPPED_DIR "/HID_Dongle.hex", shipped));
    EXPECT_EQ(update::checkFirmwareImage(shipped, {1, 0, 0, 1}), std::nullopt);
    // With another target the refusal carries the version the sample names, 1.0.0.1.
    const auto other = update::checkFirmwareImage(shipped, {1, 0, 0, 2});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind, FirmwareFileError::Kind::OtherVersion);
    EXPECT_EQ(other->version, "1.0.0.1");
}

// Files that cannot be the programmer's firmware are refused before anything is sent.
TEST(FirmwareImage, ImagesThatCannotBeProgrammerFirmwareAreRefused)
{
    using Kind = FirmwareFileError::Kind;
    const std::string vendor = vendorFirmwareHex(0x2000);
    const std::string end = record(0, 1, {});
    std::string blank;
    // 0x800 bytes, all 0xFF, the same value as bytes no record writes, in 128 records.
    for (unsigned a = 0; a < 0x800; a += 16)
        blank += record(a, 0, std::vector<std::uint8_t>(16, 0xFF));
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
    };
    const Case cases[] = {
        // A chip's application: LJMP to a loop, well formed and inside the area, but small.
        {"application", ":0300000002004CAF\r\n:03004C0080FE0033\r\n" + end, Kind::TooSmall},
        {"no data", end, Kind::TooSmall},
        {"one byte short", vendorFirmwareHex(kFirmwareMinimumBytes - 1), Kind::TooSmall},
        // The address record (17 characters) and the first 64 data records (77 each).
        {"cut short", vendor.substr(0, 17 + 64 * 77), Kind::NoEndRecord},
        {"only blank bytes", blank + end, Kind::Blank},
        {"record after the end", vendor + record(0x2000, 0, {1, 2}), Kind::Malformed},
        {"data beyond the area", vendorFirmwareHex(0x8000).insert(0, record(0x7FF0, 0, bytesFrom(0, 32))),
         Kind::BeyondArea},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareImage image;
        auto refused = update::readFirmwareText(c.text, image);
        // A file that reads without error is then checked as an image; each case must be refused
        // by one step or the other, and its kind comes from whichever refused it.
        if (!refused)
            refused = update::checkFirmwareImage(image, {1, 0, 0, 1});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind, c.kind) << refused->detail;
    }
}

TEST(FirmwareImage, FileLookupAndTheShippedSample)
{
    const auto folder = freshFolder();
    shell::SettingsLocations locations;
    locations.programDir = folder / "bin";
    // Only the share folder is created and holds the file, so the lookup is found through
    // shippedDataDirs.
    locations.shippedDataDirs = {folder / "share"};
    std::filesystem::create_directories(folder / "share");
    std::filesystem::copy_file(KFP_UPDATE_SHIPPED_DIR "/HID_Dongle.hex",
                               folder / "share" / "HID_Dongle.hex");
    // The name is given without .hex; the found path carries it.
    const auto found = update::firmwareFile(locations, "HID_Dongle");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, folder / "share" / "HID_Dongle.hex");
    // Names with either path separator, a parent step or nothing at all are refused rather than
    // resolved.
    for (const char* bad : {"../HID_Dongle", "a/b", "a\\b", "", ".."})
        EXPECT_FALSE(update::firmwareFile(locations, bad)) << bad;

    FirmwareImage image;
    ASSERT_FALSE(update::loadFirmwareFile(*found, image));
    // 65 blocks of 64 bytes put the sample's end above 0x1000 and at most 0x1040.
    EXPECT_EQ(image.blocks(), 65u);
    const auto missing = update::loadFirmwareFile(folder / "none.hex", image);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, FirmwareFileError::Kind::Missing);
}

} // namespace
} // namespace kfp::test
