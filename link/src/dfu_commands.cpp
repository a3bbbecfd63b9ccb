// Programmer firmware update: version query, block writes and read-backs, state marks, restart.
// Every frame is command 0x5A with a block number and a sub-command.
#include "link/hidlink.h"

#include "command.h"
#include "status_texts.h"

#include <algorithm>
#include <cstring>

using namespace kfp::link;

namespace {

constexpr std::uint8_t kDfu = 0x5A;
enum SubCommand : std::uint8_t {
    kVersionQuery = 0x80,
    kWriteBlock = 0x81,
    kReadBlock = 0x82,
    kUpdateState = 0x83,
    kRestart = 0x84,
};

// Frame header: 0x5A, length field (block number, sub-command and `extra` bytes), block, sub-command.
Frame dfuFrame(std::uint16_t block, SubCommand sub, std::size_t extra)
{
    return std::move(Frame(kDfu).word(static_cast<std::uint16_t>(3 + extra)).word(block).byte(sub));
}

bool exchange(int index, const Frame& frame, std::span<std::uint8_t> reply, std::size_t expected,
              const char* failedText, char* status)
{
    if (hidExchange(index, frame.span(), reply, expected, ExchangeMode::SendAndReceive, status,
                    kDefaultInputTimeoutMs)
            .ok)
        return true;
    setStatus(status, failedText);
    return false;
}

} // namespace

extern "C" {

int MCU_DFU_Check_Version(int index, unsigned int* version, char* status)
{
    std::uint8_t reply[replyAreaFor(7)] = {};
    if (!exchange(index, dfuFrame(0, kVersionQuery, 0), reply, 7,
                  "error.mcu_dfu_check_version_error", status))
        return 0;
    // Reply bytes 3..6 land in the caller's variable in memory order.
    if (version)
        std::memcpy(version, reply + 3, 4);
    setStatus(status, text::kOk);
    return 1;
}

int MCU_DFU_UpdateData(int index, const unsigned char* data, unsigned short length,
                       unsigned short block, char* status)
{
    static constexpr char kFailed[] = "error.MCU_DFU_update_Error!";
    if (length > kMaxWriteData || (!data && length > 0)) {
        setStatus(status, kFailed);
        return 0;
    }
    Frame frame = dfuFrame(block, kWriteBlock, length);
    frame.bytes(data, length);
    std::uint8_t reply[replyAreaFor(5)] = {};
    // The programmer's reply carries nothing to check: a completed exchange is success.
    if (!exchange(index, frame, reply, 5, kFailed, status))
        return 0;
    setStatus(status, text::kOk);
    return 1;
}

int MCU_DFU_CheckData(int index, unsigned short length, unsigned short block,
                      unsigned char* buffer, char* status)
{
    const std::size_t expected = std::size_t{length} + 8;
    std::vector<std::uint8_t> reply(std::max<std::size_t>(1030, replyAreaFor(expected)));
    Frame frame = dfuFrame(block, kReadBlock, 2);
    frame.word(length);
    if (!exchange(index, frame, reply, expected, "errorMCU_FDU_Check_Error", status))
        return 0;
    // Byte 7 says how many data bytes follow from byte 8; the caller compares them with what it
    // wrote. The count is one byte, so at most 255 bytes are copied.
    const std::size_t count = reply[7];
    if (buffer)
        std::copy_n(reply.begin() + 8, count, buffer);
    setStatus(status, text::kOk);
    return 1;
}

int MCU_DFU_UpdateStatus(int index, unsigned char state, const unsigned int* version, char* status)
{
    std::uint8_t versionBytes[4] = {};
    if (version)
        std::memcpy(versionBytes, version, 4);
    Frame frame = dfuFrame(0, kUpdateState, 5);
    frame.byte(state).bytes(versionBytes, 4);
    std::uint8_t reply[replyAreaFor(3)] = {};
    if (!exchange(index, frame, reply, 3, "error.mcu_dfu_update_version_error", status))
        return 0;
    setStatus(status, text::kOk);
    return 1;
}

int MCU_DFU_RST(int index, char* status)
{
    return sendOnlyCommand(index, dfuFrame(0, kRestart, 0), "error.mcu_dfu_rst_error", status);
}

} // extern "C"
