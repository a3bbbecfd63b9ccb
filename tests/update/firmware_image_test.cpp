// The firmware HEX reader: where records land, the image end and block count, and the files it
// refuses.
#include "app/update/firmware_image.h"
#include "tests/update/update_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace kfp::test {
namespace {

using update::FirmwareFileError;
using update::FirmwareImage;

std::string record(unsigned address, unsigned type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> fields{
        static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
        static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
    fields.insert(fields.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const auto b : fields)
        sum += b;
    fields.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    std::string line = ":";
    char pair[3];
    for (const auto b : fields) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\r\n";
}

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
    for (unsigned a = from; a < to; a += 16)
        lines.push_back(record(a, 0, bytesFrom(a, std::min(16u, to - a))));
    if (descending)
        std::reverse(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines)
        text += line;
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
    badChecksum[badChecksum.size() - 3] ^= 1;
    const Case cases[] = {
        {"beyond the area", contiguous(0x7FE0, 0x7FF0) + record(0x7FF8, 0, bytesFrom(0, 16)),
         FirmwareFileError::Kind::BeyondArea, 3},
        {"extended address", record(0, 0, {1}) + record(0, 4, {0, 1}) + record(0, 0, {2}),
         FirmwareFileError::Kind::BeyondArea, 2},
        {"checksum", record(0, 0, {1}) + badChecksum, FirmwareFileError::Kind::Malformed, 2},
        {"not hex", ":0100000ZZ1\r\n", FirmwareFileError::Kind::Malformed, 1},
        {"count", ":0200000001FF\r\n", FirmwareFileError::Kind::Malformed, 1},
        {"no colon", "0100000001FE\r\n", FirmwareFileError::Kind::Malformed, 1},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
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

TEST(FirmwareImage, OnlyAProgrammerFirmwareImageOfTheTargetVersionIsAccepted)
{
    update::FirmwareImage shipped;
    ASSERT_FALSE(update::loadFirmwareFile(KFP_UPDATE_SHIPPED_DIR "/HID_Dongle.hex", shipped));
    EXPECT_EQ(update::checkFirmwareIdentity(shipped, {1, 0, 0, 1}), std::nullopt);

    // Another version than the settings name.
    const auto other = update::checkFirmwareIdentity(shipped, {1, 0, 0, 2});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind, FirmwareFileError::Kind::NotFirmware);

    // A user's application: well-formed HEX inside the area, but no firmware mark.
    update::FirmwareImage application;
    ASSERT_FALSE(update::readFirmwareText(":0300000002004CAF\n:03004C0080FE0033\n:00000001FF\n",
                                          application));
    ASSERT_GT(application.blocks(), 0u);
    const auto refused = update::checkFirmwareIdentity(application, {1, 0, 0, 1});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, FirmwareFileError::Kind::NotFirmware);

    // No data at all.
    EXPECT_TRUE(update::checkFirmwareIdentity(update::FirmwareImage{}, {1, 0, 0, 1}));
}

TEST(FirmwareImage, FileLookupAndTheShippedSample)
{
    const auto folder = freshFolder();
    shell::SettingsLocations locations;
    locations.programDir = folder / "bin";
    locations.shippedDataDirs = {folder / "share"};
    std::filesystem::create_directories(folder / "share");
    std::filesystem::copy_file(KFP_UPDATE_SHIPPED_DIR "/HID_Dongle.hex",
                               folder / "share" / "HID_Dongle.hex");
    const auto found = update::firmwareFile(locations, "HID_Dongle");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, folder / "share" / "HID_Dongle.hex");
    for (const char* bad : {"../HID_Dongle", "a/b", "a\\b", "", ".."})
        EXPECT_FALSE(update::firmwareFile(locations, bad)) << bad;

    FirmwareImage image;
    ASSERT_FALSE(update::loadFirmwareFile(*found, image));
    EXPECT_EQ(image.blocks(), 65u);
    const auto missing = update::loadFirmwareFile(folder / "none.hex", image);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, FirmwareFileError::Kind::Missing);
}

} // namespace
} // namespace kfp::test
