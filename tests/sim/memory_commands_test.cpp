// Every memory command on every chip model, through the link's exports.
#include "programmer_fixture.h"

#include <cstring>

namespace kfp::test {
namespace {

struct Geometry {
    const char* chip;
    unsigned short peeSize, deeSize, peeBlock, deePage;
};

const Geometry kGeometries[] = {
    {"KR80M21K", 4096, 128, 32, 32},
    {"KR80B10S", 16384, 256, 64, 64},
    {"KR80R20S", 16384, 256, 64, 64},
    {"KR80HQ09S", 12288, 4096, 64, 64},
};

class MemoryCommandsTest : public ProgrammerTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(MemoryCommandsTest, ProgramMemoryWriteReadEraseBlank)
{
    const Geometry g = GetParam();
    start(std::string("chip=") + g.chip);
    const Bytes image = pattern(g.peeSize, 0x11);
    const unsigned short blocks = static_cast<unsigned short>(g.peeSize / g.peeBlock);
    for (unsigned short block = 0; block < blocks; ++block)
        ASSERT_EQ(USB_WriteCode(0, block, image.data() + block * g.peeBlock, g.peeBlock, status), 1)
            << block << ": " << status;
    Bytes back(g.peeSize);
    for (unsigned short block = 0; block < blocks; ++block)
        ASSERT_EQ(USB_ReadCode(0, block, back.data() + block * g.peeBlock, g.peeBlock, status), 1) << status;
    EXPECT_EQ(back, image);

    // Beyond the end of program memory: not acknowledged.
    EXPECT_EQ(USB_WriteCode(0, blocks, image.data(), g.peeBlock, status), 0);
    EXPECT_STREQ(status, "error.Write_PEE_Error,Target_Board_No_Ack!");
    EXPECT_EQ(USB_ReadCode(0, blocks, back.data(), g.peeBlock, status), 0);
    EXPECT_STREQ(status, "error.Target_Board_No_Ack!");

    // Byte access to the first 256 bytes.
    unsigned char bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(USB_ByteWritePEE(0, 0x10, bytes, 4, status), 1) << status;
    unsigned char read[4] = {};
    ASSERT_EQ(USB_ByteReadPEE(0, 0x10, read, 4, status), 1) << status;
    EXPECT_EQ(std::memcmp(read, bytes, 4), 0);

    // Whole-chip erase leaves it blank.
    ASSERT_EQ(USB_WriteAllPmem(0, 0xFF, 0, status), 1) << status;
    for (unsigned short block = 0; block < blocks; ++block)
        ASSERT_EQ(USB_ReadCode(0, block, back.data() + block * g.peeBlock, g.peeBlock, status), 1);
    EXPECT_EQ(back, Bytes(g.peeSize, 0xFF));
}

TEST_P(MemoryCommandsTest, DataEepromPagesAndXramWindow)
{
    const Geometry g = GetParam();
    start(std::string("chip=") + g.chip);
    const Bytes image = pattern(g.deeSize, 0x40);
    const unsigned pages = g.deeSize / g.deePage;
    for (unsigned page = 0; page < pages; ++page)
        ASSERT_EQ(USB_PageWriteDEE(0, static_cast<unsigned char>(page), image.data() + page * g.deePage,
                                   g.deePage, status), 1) << status;

    // Through the XRAM window in one piece (as much as one read returns), and page by page.
    const unsigned short window = std::min<unsigned short>(g.deeSize, 512);
    Bytes whole(g.deeSize), paged(g.deeSize);
    ASSERT_EQ(USB_ReadXRAM(0, 0, whole.data(), window, status), 1) << status;
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + window), Bytes(image.begin(), image.begin() + window));
    for (unsigned page = 0; page < pages; ++page)
        ASSERT_EQ(USB_PageReadDEE(0, static_cast<unsigned char>(page), paged.data() + page * g.deePage,
                                  g.deePage, status), 1) << status;
    EXPECT_EQ(paged, image);

    // Writes through the window land in the same memory.
    const unsigned char two[2] = {0x5A, 0xA5};
    ASSERT_EQ(USB_WriteXRAM(0, 3, two, 2, status), 1) << status;
    unsigned char check[2] = {};
    ASSERT_EQ(USB_PageReadDEE(0, 0, whole.data(), g.deePage, status), 1);
    std::memcpy(check, whole.data() + 3, 2);
    EXPECT_EQ(std::memcmp(check, two, 2), 0);

    EXPECT_EQ(USB_PageWriteDEE(0, static_cast<unsigned char>(pages), image.data(), g.deePage, status), 0);
    EXPECT_STREQ(status, "error.Write_DEE_Error:Target_Board_No_Ack");

    ASSERT_EQ(USB_WriteAllPmem(0, 0xFF, 0, status), 1);
    for (unsigned page = 0; page < pages; ++page)
        ASSERT_EQ(USB_PageReadDEE(0, static_cast<unsigned char>(page), whole.data() + page * g.deePage,
                                  g.deePage, status), 1) << status;
    EXPECT_EQ(whole, Bytes(g.deeSize, 0xFF)) << "whole-chip erase blanks the data EEPROM too";
}

TEST_P(MemoryCommandsTest, ConfigurationAreaAndOptionArea)
{
    const Geometry g = GetParam();
    start(std::string("chip=") + g.chip);
    const Bytes uid = pattern(14, 0x90);
    ASSERT_EQ(USB_WriteNVR(0, 64, uid.data(), 14, status), 1) << status;
    EXPECT_EQ(readNvr(0, 64, 14), uid);
    ASSERT_EQ(USB_PageWriteNVR(0, 200, uid.data(), 8, status), 1) << status;
    Bytes page(8);
    ASSERT_EQ(USB_PageReadNVR(0, 200, page.data(), 8, status), 1) << status;
    EXPECT_EQ(page, Bytes(uid.begin(), uid.begin() + 8));
    EXPECT_EQ(USB_WriteNVR(0, 250, uid.data(), 14, status), 0) << "runs past the 256-byte area";

    ASSERT_EQ(USB_WriteEEoption(0, 0x0123, uid.data(), 14, status), 1) << status;
    Bytes option(14);
    ASSERT_EQ(USB_ReadEEoption(0, 0x23, option.data(), 14, status), 1) << status;
    EXPECT_NE(option, uid) << "the 8-bit read address reaches only the first 256 bytes";
    ASSERT_EQ(USB_WriteEEoption(0, 0x0010, uid.data(), 14, status), 1) << status;
    ASSERT_EQ(USB_ReadEEoption(0, 0x10, option.data(), 14, status), 1) << status;
    EXPECT_EQ(option, uid);
}

TEST_P(MemoryCommandsTest, SramCheckAcknowledgesOnlyTheFittedChipsCode)
{
    const Geometry g = GetParam();
    start(std::string("chip=") + g.chip);
    const unsigned char expected = std::string(g.chip) == "KR80M21K" ? 3 : std::string(g.chip) == "KR80HQ09S" ? 5 : 4;
    for (unsigned char code = 2; code <= 6; ++code) {
        EXPECT_EQ(USB_CheckSRAM(0, code, status), code == expected ? 1 : 0) << int(code);
        if (code != expected) {
            EXPECT_STREQ(status, "error.Check_SRAM_Error:Target_Board_No_Ack");
        }
    }
}

TEST_P(MemoryCommandsTest, FillPatterns)
{
    const Geometry g = GetParam();
    start(std::string("chip=") + g.chip);
    Bytes block(g.peeBlock);
    ASSERT_EQ(USB_WriteAllPmem(0, 0x00, 1, status), 1);
    ASSERT_EQ(USB_WriteOddPmem(0, 0x55, 0, status), 1);
    ASSERT_EQ(USB_ReadCode(0, 0, block.data(), g.peeBlock, status), 1);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x55);
    ASSERT_EQ(USB_WriteEvenPmem(0, 0xAA, 0, status), 1);
    ASSERT_EQ(USB_ReadCode(0, 1, block.data(), g.peeBlock, status), 1);
    EXPECT_EQ(block[0], 0xAA);
    EXPECT_EQ(block[1], 0x55);
    ASSERT_EQ(USB_WriteDiagonalPmem(0, 0, 0, status), 1);
    ASSERT_EQ(USB_ReadCode(0, 0, block.data(), g.peeBlock, status), 1);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 9), (Bytes{1, 2, 4, 8, 16, 32, 64, 128, 1}));
    ASSERT_EQ(USB_WriteDiagonalPmem(0, 1, 0, status), 1);
    ASSERT_EQ(USB_ReadCode(0, 0, block.data(), g.peeBlock, status), 1);
    EXPECT_EQ(block[0], 0xFE);
    EXPECT_EQ(USB_WriteAllRam(0, 0x3C, status), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, MemoryCommandsTest, ::testing::ValuesIn(kGeometries),
                         [](const ::testing::TestParamInfo<Geometry>& model) { return std::string(model.param.chip); });

} // namespace
} // namespace kfp::test
