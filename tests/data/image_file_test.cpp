#include "app/data/hex_format.h"
#include "app/data/image_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace kfp::data;

TEST(FileEntry, KindComesFromTheNamesLastCharacterCaseSensitively)
{
    const std::pair<const char*, FileKind> cases[] = {
        {"a.hex", FileKind::hex},
        {"a.bin", FileKind::bin},
        {"a.dee", FileKind::dee},
        {"A.HEX", FileKind::other},
        {"A.BIN", FileKind::other},
        {"firmware.ihx", FileKind::hex},
        {"C:\\work\\x\\", FileKind::other},
        {"/tmp/dir.hex/image.bi", FileKind::other},
        {"", FileKind::other},
        {"/srv/fw/prog.hex", FileKind::hex},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(fileKindOf(path), kind) << path;
    const FileEntry entry = makeFileEntry("C:\\fw\\main.bin");
    EXPECT_EQ(entry.name, "main.bin");
    EXPECT_EQ(makeFileEntry("/home/u/fw/main.dee").name, "main.dee");
}

class ImageFileTest : public ::testing::Test {
protected:
    TempDir dir;
    ImageSet images{1};
    ImageFileLoader loader;
};

TEST_F(ImageFileTest, MissingFileIsSilentOnlyTheFirstTime)
{
    const FileEntry entry = makeFileEntry(dir.file("gone.hex"));
    images.pee().bytes()[0] = 0x12;
    ImageLoadResult result = loader.load(entry, images);
    EXPECT_EQ(result.status, ImageLoadStatus::missing);
    EXPECT_TRUE(result.notices.empty());
    result = loader.load(entry, images);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].text.fixedFormat, "文件 \"%s\" 不存在！");
    EXPECT_EQ(result.notices[0].text.args[0], MessageArg(entry.path));
    EXPECT_EQ(result.notices[0].caption.fixedFormat, "错误提示信息");
    EXPECT_EQ(images.pee().bytes()[0], 0x12);
}

TEST_F(ImageFileTest, BinLoadsUpToTheActiveLengthAndRescans)
{
    std::vector<std::uint8_t> content(100, 0xFF);
    content[40] = 0x00;
    std::ranges::fill(images.pee().bytes(), 0x00);
    const ImageLoadResult result = loader.load(makeFileEntry(dir.write("a.bin", content)), images);
    ASSERT_EQ(result.status, ImageLoadStatus::loaded);
    EXPECT_EQ(images.usedLength(), 41);
    EXPECT_TRUE(std::all_of(images.pee().bytes().begin() + 100, images.pee().bytes().end(),
                            [](auto b) { return b == 0xFF; }));

    // A longer file's excess is ignored; bytes beyond the active length stay.
    images.selectModel(0);
    images.pee().bytes()[0x1000] = 0x77;
    loader.load(makeFileEntry(dir.write("big.bin", std::vector<std::uint8_t>(0x2000, 0x01))),
                images);
    EXPECT_EQ(images.pee().bytes()[0x0FFF], 0x01);
    EXPECT_EQ(images.pee().bytes()[0x1000], 0x77);
    EXPECT_EQ(images.usedLength(), 0x1000);
}

TEST_F(ImageFileTest, DeeLoadsIntoTheDeeImageOnly)
{
    images.setUsedLength(9);
    const ImageLoadResult result =
        loader.load(makeFileEntry(dir.write("d.dee", std::vector<std::uint8_t>{1, 2, 3})), images);
    ASSERT_EQ(result.status, ImageLoadStatus::loaded);
    EXPECT_EQ(images.dee().bytes()[2], 3);
    EXPECT_EQ(images.dee().bytes()[3], 0xFF);
    EXPECT_EQ(images.usedLength(), 9);
    EXPECT_TRUE(std::ranges::all_of(images.pee().bytes(), [](auto b) { return b == 0xFF; }));
}

TEST_F(ImageFileTest, OtherKindLoadsNothing)
{
    const ImageLoadResult result = loader.load(makeFileEntry(dir.write("A.BIN", "\x01")), images);
    EXPECT_EQ(result.status, ImageLoadStatus::ignored);
    EXPECT_TRUE(result.notices.empty());
    EXPECT_EQ(images.pee().bytes()[0], 0xFF);
}

TEST_F(ImageFileTest, MalformedHexChangesNothing)
{
    std::ranges::fill(images.pee().bytes(), 0x5A);
    images.setUsedLength(0x1234);
    const std::string text = ":0100000011EE\r\n:01000100220\r\n:00000001FF\r\n";
    const ImageLoadResult result = loader.load(makeFileEntry(dir.write("bad.hex", text)), images);
    EXPECT_EQ(result.status, ImageLoadStatus::malformed);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].text, hexLineError(2));
    EXPECT_TRUE(std::ranges::all_of(images.pee().bytes(), [](auto b) { return b == 0x5A; }));
    EXPECT_EQ(images.usedLength(), 0x1234);
}

// A FIFO (which would wait for a writer), a link to /dev/zero (which never ends) and a HEX text
// far larger than any image are refused at once; the images stay as they were.
TEST_F(ImageFileTest, NonRegularAndOversizedFilesAreRefused)
{
    ASSERT_EQ(::mkfifo(dir.file("fifo.hex").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo.bin").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.hex"));
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.dee"));
    std::filesystem::create_directory(dir.file("folder.hex"));
    std::string huge;
    while (huge.size() <= (4u << 20))
        huge += ":0100000011EE\r\n";
    dir.write("huge.hex", huge);
    std::ranges::fill(images.pee().bytes(), 0x5A);
    for (const char* name : {"fifo.hex", "fifo.bin", "zero.hex", "zero.dee", "folder.hex",
                             "huge.hex"}) {
        SCOPED_TRACE(name);
        const ImageLoadResult result = loader.load(makeFileEntry(dir.file(name)), images);
        EXPECT_EQ(result.status, ImageLoadStatus::unreadable);
        EXPECT_EQ(result.notices.size(), 1u);
    }
    EXPECT_TRUE(std::ranges::all_of(images.pee().bytes(), [](auto b) { return b == 0x5A; }));
    // A BIN or DEE file longer than its image is still read up to the image's length.
    dir.write("long.bin", std::string(100000, '\x11'));
    EXPECT_EQ(loader.load(makeFileEntry(dir.file("long.bin")), images).status,
              ImageLoadStatus::loaded);
}

TEST_F(ImageFileTest, HexLoadBlanksTheActiveLengthAndLimitsTheUsedLength)
{
    images.selectModel(0);
    std::ranges::fill(images.pee().bytes(), 0x5A);
    const std::string text = ":0100000011EE\n:0120000022BD\n:00000001FF\n";
    ASSERT_EQ(loader.load(makeFileEntry(dir.write("a.hex", text)), images).status,
              ImageLoadStatus::loaded);
    EXPECT_EQ(images.pee().bytes()[0], 0x11);
    EXPECT_EQ(images.pee().bytes()[1], 0xFF);
    EXPECT_EQ(images.pee().bytes()[0x2000], 0x22); // stored beyond the active length
    EXPECT_EQ(images.pee().bytes()[0x2001], 0x5A); // not blanked: beyond the active length
    EXPECT_EQ(images.usedLength(), 0x1000);
}

// What the loader says about a file's data against the memory of the model selected while
// loading: the first address outside it, or that the file held no data. The file still loads;
// callers decide whether such an image may be written.
TEST_F(ImageFileTest, ReportsDataOutsideTheMemoryAndFilesWithoutData)
{
    // As Keil and SDCC write them: an address record with upper address 0, CR LF, end record.
    const std::string vendor = ":020000040000FA\r\n:03000000020003F8\r\n:0500030075810780FE7D\r\n"
                               ":00000001FF\r\n";
    std::vector<std::uint8_t> paddedBin(0x1000, 0x11);
    paddedBin.resize(0x8000, 0xFF);
    std::vector<std::uint8_t> longBin = paddedBin;
    longBin[0x5000] = 0x00;
    struct Case {
        const char* name;
        std::string content;
        int model;
        bool noData;
        std::optional<std::uint64_t> outsideFirst;
    };
    const Case cases[] = {
        {"vendor.hex", vendor, 1, false, std::nullopt},
        {"no-end.hex", ":03000000020003F8\n", 1, false, std::nullopt},
        {"page1.hex", ":020000040001F9\r\n:020010001234A8\r\n:00000001FF\r\n", 1, false, 0x10010},
        {"straddles.hex", ":043FFE0001020304B5\n:00000001FF\n", 1, false, 0x4000},
        {"above-4k.hex", ":020FFF00AABB8B\n", 0, false, 0x1000},
        {"only-end.hex", ":00000001FF\r\n", 1, true, std::nullopt},
        {"empty.hex", "", 1, true, std::nullopt},
        {"data-after-end.hex", ":00000001FF\n:020010001234A8\n", 1, true, std::nullopt},
        {"padded.bin", std::string(paddedBin.begin(), paddedBin.end()), 1, false, std::nullopt},
        {"long.bin", std::string(longBin.begin(), longBin.end()), 1, false, 0x5000},
        {"empty.bin", "", 1, true, std::nullopt},
        {"long.dee", std::string(300, '\x22'), 1, false, 0x100},
        {"empty.dee", "", 1, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSet set(c.model);
        const ImageLoadResult result =
            loader.load(makeFileEntry(dir.write(c.name, c.content)), set);
        ASSERT_EQ(result.status, ImageLoadStatus::loaded);
        EXPECT_EQ(result.fit.noData, c.noData);
        EXPECT_EQ(result.fit.outsideFirst, c.outsideFirst);
        EXPECT_EQ(result.fit.fits(), !c.noData && !c.outsideFirst);
    }
}

// The window checks what a file held against the model selected when it writes, which may not
// be the one selected when the file was loaded.
TEST_F(ImageFileTest, ContentIsCheckedAgainstAnotherMemorySize)
{
    // Bytes at 0x0000 and 0x27FF, loaded for a 16 KB chip: they fit it, not a 4 KB one.
    ImageLoadResult result =
        loader.load(makeFileEntry(dir.write("a.hex", ":0100000001FE\n:0127FF0002D7\n")), images);
    ASSERT_TRUE(result.fit.fits());
    EXPECT_EQ(imageFit(result.content, 0x1000).outsideFirst, 0x27FFu);
    EXPECT_EQ(imageFit(result.content, 0x2800).outsideFirst, std::nullopt);

    // A BIN loaded for a 4 KB chip keeps only its first 4 KB: the byte at 0x1800 is outside
    // whatever memory the image is written to later.
    std::vector<std::uint8_t> bin(0x2000, 0xFF);
    bin[0x1800] = 0x01;
    images.selectModel(0);
    result = loader.load(makeFileEntry(dir.write("a.bin", bin)), images);
    EXPECT_EQ(result.fit.outsideFirst, 0x1800u);
    EXPECT_EQ(imageFit(result.content, 0x4000).outsideFirst, 0x1800u);
    EXPECT_EQ(imageFit(result.content, 0x0800).outsideFirst, 0x0800u);
}

TEST_F(ImageFileTest, SavePeeAsWritesByTheNamesKind)
{
    images.selectModel(0);
    images.pee().bytes()[0] = 0x00;
    images.dee().bytes()[0] = 0x11;

    ImageSaveResult result = savePeeAs(images, dir.file("out.hex"));
    ASSERT_TRUE(result.written);
    EXPECT_EQ(TempDir::read(dir.file("out.hex")), writeHex(images.pee().active()));
    EXPECT_EQ(result.notices.at(0).text.key, "msg_pee_save_ok");

    ASSERT_TRUE(savePeeAs(images, dir.file("out.bin")).written);
    EXPECT_EQ(TempDir::read(dir.file("out.bin")).size(), 4096u);

    // A name ending in "e" typed into the PEE dialog saves the DEE image.
    ASSERT_TRUE(savePeeAs(images, dir.file("out.dee")).written);
    EXPECT_EQ(TempDir::read(dir.file("out.dee")),
              std::string(1, '\x11') + std::string(127, '\xff'));

    // A name of no known kind: nothing written, and no "saved" line but an error line.
    result = savePeeAs(images, dir.file("out.txt"));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.written);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].channel, Channel::logError);
    EXPECT_NE(result.notices[0].text.key, "msg_pee_save_ok");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
}

TEST_F(ImageFileTest, SaveDeeAsWritesOnlyDeeNames)
{
    ASSERT_TRUE(saveDeeAs(images, dir.file("d.dee")).written);
    EXPECT_EQ(TempDir::read(dir.file("d.dee")).size(), 256u);
    const ImageSaveResult result = saveDeeAs(images, dir.file("d.hex"));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.written);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].channel, Channel::logError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.hex")));
}

TEST_F(ImageFileTest, FailedSaveIsReportedAndNotLoggedAsSuccess)
{
    const ImageSaveResult result = savePeeAs(images, dir.file("no/such/dir/out.bin"));
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].channel, Channel::box);
    EXPECT_EQ(result.notices[0].text.key, "file_write_error");
}

} // namespace
