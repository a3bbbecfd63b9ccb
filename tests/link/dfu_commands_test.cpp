// Programmer firmware-update commands.
#include "link_fixture.h"

#include <cstring>
#include <numeric>

namespace kfp::test {
namespace {

using DfuCommandsTest = LinkTest;

Bytes counting(std::size_t size)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

TEST_F(DfuCommandsTest, Frames)
{
    // Each command below gets its answer queued first, so every call returns 1 and the test can
    // check the recorded frames afterwards.
    connect();
    // With size 64 the block holds 0, 1, ..., 63, so each byte of the update frame's payload can
    // be matched to its place.
    const Bytes block = counting(64);

    device().answer({0x5A, 0, 0, 1, 2, 3, 4});
    unsigned int version = 0;
    ASSERT_EQ(MCU_DFU_Check_Version(0, &version, status), 1) << status;

    device().answer({0x5A, 0, 0, 0, 5});
    ASSERT_EQ(MCU_DFU_UpdateData(0, block.data(), 64, 5, status), 1) << status;

    // The 72 bytes are the 8 reply header bytes plus 64 data bytes, the same layout that
    // CheckDataCopiesTheCountTheProgrammerGives builds. Their content does not matter here,
    // because the test only checks the frame that was sent.
    device().answer(Bytes(72, 0));
    unsigned char buffer[255];
    ASSERT_EQ(MCU_DFU_CheckData(0, 64, 5, buffer, status), 1) << status;

    device().answer({0x5A, 0, 0});
    // The four bytes are copied into the unsigned int instead of being built from a number. The
    // frame then carries them as 01 00 00 01 in memory order on any byte order.
    const unsigned char versionBytes[4] = {1, 0, 0, 1};
    unsigned int sent;
    std::memcpy(&sent, versionBytes, 4);
    ASSERT_EQ(MCU_DFU_UpdateStatus(0, 2, &sent, status), 1) << status;

    // No answer is queued for the reset, yet it returns 1, so the reset does not wait for a reply.
    ASSERT_EQ(MCU_DFU_RST(0, status), 1) << status;

    // The update frame is 6 header bytes plus 64 block bytes, 70 in all. Its length field 0x0043 =
    // 67 is the frame size minus the 3 leading bytes, and bytes 3 and 4 carry the 5 passed as the
    // fourth argument.
    Bytes update{0x5A, 0x00, 0x43, 0x00, 0x05, 0x81};
    update.insert(update.end(), block.begin(), block.end());
    const std::vector<Bytes> expected = {
        {0x5A, 0x00, 0x03, 0x00, 0x00, 0x80},
        update,
        {0x5A, 0x00, 0x05, 0x00, 0x05, 0x82, 0x00, 0x40},
        {0x5A, 0x00, 0x08, 0x00, 0x00, 0x83, 0x02, 0x01, 0x00, 0x00, 0x01},
        {0x5A, 0x00, 0x03, 0x00, 0x00, 0x84},
    };
    EXPECT_EQ(device().frames(), expected);
    // The 70-byte update frame goes out as 59 + 11 frame bytes.
    const auto reports = device().outputReports();
    // Six reports: one each for the version query, the check, the status and the reset, plus two
    // for the 70-byte update frame.
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[1][1], 59);
    EXPECT_EQ(reports[2][1], 11);
}

TEST_F(DfuCommandsTest, VersionBytesLandInMemoryOrder)
{
    connect();
    device().answer({0x5A, 0, 0, 1, 2, 3, 4});
    unsigned int version = 0;
    ASSERT_EQ(MCU_DFU_Check_Version(0, &version, status), 1);
    unsigned char bytes[4];
    std::memcpy(bytes, &version, 4);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(DfuCommandsTest, CheckDataCopiesTheCountTheProgrammerGives)
{
    connect();
    unsigned char buffer[255];
    // 255 is the largest count a one-byte count field can hold, and it exactly fills the 255-byte
    // buffer.
    for (const int count : {0, 3, 64, 255}) {
        const auto n = static_cast<std::uint8_t>(count);
        // The 0xEE sentinel shows any byte written past the count the reply gives.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        Bytes reply{0x5A, 0, 0, 0, 5, 0x82, 0, n};
        const Bytes payload = counting(n);
        reply.insert(reply.end(), payload.begin(), payload.end());
        device().answer(reply);
        ASSERT_EQ(MCU_DFU_CheckData(0, n, 5, buffer, status), 1) << status;
        EXPECT_EQ(Bytes(buffer, buffer + n), payload) << count;
        // When n is 255 the buffer has no byte past the count left to check.
        if (n < 255) {
            EXPECT_EQ(buffer[n], 0xEE) << "nothing beyond the count, n=" << count;
        }
    }
}

TEST_F(DfuCommandsTest, FailureTextsAndUntouchedOutputs)
{
    connect();
    // This value is set so the test can show that a failed version query leaves the output as it
    // was.
    unsigned int version = 0x12345678;
    device().answerNothing();
    EXPECT_EQ(MCU_DFU_Check_Version(0, &version, status), 0);
    EXPECT_STREQ(status, "error.mcu_dfu_check_version_error");
    EXPECT_EQ(version, 0x12345678u);

    const Bytes block = counting(64);
    device().answerNothing();
    EXPECT_EQ(MCU_DFU_UpdateData(0, block.data(), 64, 1, status), 0);
    EXPECT_STREQ(status, "error.MCU_DFU_update_Error!");

    unsigned char buffer[255];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    device().answerNothing();
    EXPECT_EQ(MCU_DFU_CheckData(0, 64, 1, buffer, status), 0);
    EXPECT_STREQ(status, "errorMCU_FDU_Check_Error");
    EXPECT_EQ(buffer[0], 0xEE);

    device().answerNothing();
    EXPECT_EQ(MCU_DFU_UpdateStatus(0, 1, &version, status), 0);
    EXPECT_STREQ(status, "error.mcu_dfu_update_version_error");

    // The reset sends without reading a reply, so its failure has to come from a refused output
    // report rather than a missing answer.
    device().refuseOutputReport(1);
    EXPECT_EQ(MCU_DFU_RST(0, status), 0);
    EXPECT_STREQ(status, "error.mcu_dfu_rst_error");
}

TEST_F(DfuCommandsTest, RepliesAreNotJudged)
{
    connect();
    const Bytes block = counting(16);
    // The reply's first bytes differ from the header of every frame sent, yet the command still
    // succeeds.
    device().answer({0xFF, 0xFF, 0xFF, 0x00, 0x00});
    EXPECT_EQ(MCU_DFU_UpdateData(0, block.data(), 16, 0, status), 1);
    device().answer({0x00, 0x00, 0x00});
    unsigned int version = 0;
    EXPECT_EQ(MCU_DFU_UpdateStatus(0, 0, &version, status), 1);
    EXPECT_STREQ(status, "ok");
}

} // namespace
} // namespace kfp::test
