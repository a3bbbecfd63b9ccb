/*
 * Checks that ImageFileLoader reads the Intel HEX output of the SDCC tools, both the raw .ihx file
 * and the packihx-packed .hex file, into the same bytes that makebin writes. onPath and run go
 * through the shell with std::system, and the test is skipped when any tool is missing. The loaded
 * pee image must equal the makebin binary at its start and be 0xFF after it.
 */
#include "app/data/image_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace kfp::data;

bool onPath(const char* tool)
{
    // `command -v` exits with 0 only when the tool is found; its output is thrown away.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::string& command)
{
    // Returns std::system's raw status, which callers only compare with 0.
    return std::system(command.c_str());
}

// Compiles a small 8051 program whose code holds a 40-byte table (SDCC writes it as 32-byte
// records), packs it with packihx and compares the loaded image with the binary that SDCC's own
// makebin produces from the same output.
TEST(SdccHexFiles, LoadLikeSdccsOwnBinary)
{
    if (!onPath("sdcc") || !onPath("packihx") || !onPath("makebin"))
        GTEST_SKIP() << "sdcc, packihx or makebin is not on PATH";

    TempDir dir;
    dir.write("prog.c", "__code const unsigned char table[40] = {\n"
                        "  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,\n"
                        "  21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,\n"
                        "  38, 39, 40};\n"
                        "volatile unsigned char sink;\n"
                        "void main(void) {\n"
                        "  unsigned char i;\n"
                        "  for (i = 0; i < 40; ++i) sink += table[i];\n"
                        "  for (;;) {}\n"
                        "}\n");
    // Single quotes keep a temp path with spaces as one shell word.
    const std::string d = "'" + dir.path().string() + "'";
    ASSERT_EQ(run("cd " + d + " && sdcc -mmcs51 prog.c -o prog.ihx >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("cd " + d + " && packihx prog.ihx > prog.hex 2>/dev/null"), 0);
    ASSERT_EQ(run("cd " + d + " && makebin -p prog.ihx prog.bin"), 0);
    const std::string binary = TempDir::read(dir.file("prog.bin"));
    // More than 40 bytes shows that both the code and the table made it into the binary.
    ASSERT_GT(binary.size(), 40u);

    for (const char* name : {"prog.hex", "prog.ihx"}) {
        // The ImageSet is given 1 here, as in the other tests in this folder.
        ImageSet images(1);
        ImageFileLoader loader;
        const ImageLoadResult result = loader.load(makeFileEntry(dir.file(name)), images);
        ASSERT_EQ(result.status, ImageLoadStatus::loaded) << name;
        const auto pee = images.pee().bytes();
        EXPECT_EQ(
            std::string(pee.begin(), pee.begin() + static_cast<std::ptrdiff_t>(binary.size())),
            binary)
            << name;
        // Every byte past the binary's length keeps the 0xFF fill.
        EXPECT_TRUE(std::all_of(pee.begin() + static_cast<std::ptrdiff_t>(binary.size()), pee.end(),
                                [](auto b) { return b == 0xFF; }))
            << name;
        EXPECT_GT(images.usedLength(), 0) << name;
        // The used length must be positive and no larger than the binary.
        EXPECT_LE(images.usedLength(), static_cast<std::int32_t>(binary.size())) << name;
    }
}

} // namespace
