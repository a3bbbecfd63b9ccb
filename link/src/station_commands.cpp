// Target test runs, target settings, the test-station commands (all under code 0xD0) and SPI
// access on the programmer. The programmer reports success with 1 in reply byte 3; several
// commands pass on a text the programmer returns from reply byte 4.
#include "link/hidlink.h"

#include "command.h"
#include "status_texts.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

using namespace kfp::link;

namespace {

constexpr std::uint8_t kStation = 0xD0;
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kMaxDownloadData = 191; // keeps the download frame within 200 bytes

// How a command is exchanged and how its reply is judged.
struct ReplyRule {
    ExchangeMode mode;
    std::size_t expected;
    std::uint32_t timeoutMs;
    const char* okText;
    const char* refusedText;
    bool appendsReplyText;      // the programmer's text from byte 4 follows okText / refusedText
    const char* exchangeFailed; // null keeps the exchange's own text
};

constexpr std::uint32_t kNoPracticalLimitMs = 0xFFFFFFFF;
constexpr char kCommunicationError[] = "error.usb_commumication_error";

constexpr ReplyRule sendAndReceive(std::size_t expected, std::uint32_t timeoutMs,
                                   const char* okText, const char* refusedText,
                                   bool appendsReplyText = false,
                                   const char* exchangeFailed = nullptr)
{
    return {ExchangeMode::SendAndReceive,
            expected,
            timeoutMs,
            okText,
            refusedText,
            appendsReplyText,
            exchangeFailed};
}

constexpr ReplyRule kTextBlank = sendAndReceive(14, 2000, "ok ", "error ", true);
constexpr ReplyRule kTextPoint = sendAndReceive(14, 2000, "ok.", "error.", true);
constexpr ReplyRule kPower = sendAndReceive(4, 2000, "ok", "error.power_error");
constexpr ReplyRule kPortCfg = sendAndReceive(4, 2000, "ok", "error.port_config_error");
constexpr ReplyRule kScan = sendAndReceive(20, 2000, "ok ", "error ");
constexpr ReplyRule kDownProg = sendAndReceive(68, 10000, "ok.", "error.test fail");
constexpr ReplyRule kSelMcu = sendAndReceive(68, 5000, "ok.", "error.test fail");
constexpr ReplyRule kStart = sendAndReceive(68, 40000, "ok.", "error.test fail");
constexpr ReplyRule kStart2 = sendAndReceive(132, 40000, "ok.", "error.test fail");
constexpr ReplyRule kConfig = sendAndReceive(20, 2000, "ok.", "error.");
constexpr ReplyRule kSpiWrite =
    sendAndReceive(4, 2000, "ok", "error.spi_write_error", false, kCommunicationError);
// Receive-only: the result of a run started earlier, sent by the programmer when it ends.
constexpr ReplyRule kGetResult{
    ExchangeMode::ReceiveOnly, 14, kNoPracticalLimitMs, "ok ", "error ", true, nullptr};

// Writes `prefix` followed by the zero-terminated text that starts at reply byte 4. A text that
// runs to the end of the reply area is cut there and terminated.
void setStatusWithText(char* status, const char* prefix, const std::vector<std::uint8_t>& reply)
{
    if (!status)
        return;
    const auto* text = reinterpret_cast<const char*>(reply.data() + 4);
    const std::size_t length = strnlen(text, reply.size() - 4);
    const std::size_t prefixLength = std::strlen(prefix);
    std::memcpy(status, prefix, prefixLength);
    std::memcpy(status + prefixLength, text, length);
    status[prefixLength + length] = '\0';
}

// One exchange of `frame` judged by `rule`; on success `copyCount` bytes from reply byte 4 go to
// `copyTo`. Nothing is copied unless the programmer reported success.
int stationCommand(int index, const Frame& frame, const ReplyRule& rule, char* status,
                   unsigned char* copyTo = nullptr, std::size_t copyCount = 0)
{
    std::vector<std::uint8_t> reply(replyAreaFor(rule.expected));
    const ExchangeResult result =
        hidExchange(index, frame.span(), reply, rule.expected, rule.mode, status, rule.timeoutMs);
    if (!result.ok || result.replyLength < rule.expected) {
        // A reply shorter than the command's would hand zeros to the caller as a result.
        if (rule.exchangeFailed)
            setStatus(status, rule.exchangeFailed);
        else if (result.ok)
            setStatus(status, text::kReadWrongData);
        return 0;
    }
    const bool accepted = reply[3] == 1;
    const char* prefix = accepted ? rule.okText : rule.refusedText;
    if (rule.appendsReplyText)
        setStatusWithText(status, prefix, reply);
    else
        setStatus(status, prefix);
    if (!accepted)
        return 0;
    if (copyTo)
        std::copy_n(reply.begin() + 4, copyCount, copyTo);
    return 1;
}

// The caller's 16-byte block, or a refusal when it is missing.
bool haveBlock(const unsigned char* block, const ReplyRule& rule, char* status)
{
    if (block)
        return true;
    setStatus(status, rule.refusedText);
    return false;
}

} // namespace

extern "C" {

// ---- Target test run and settings ------------------------------------------------------------

int MCU_Prepare(int index, unsigned char p1, unsigned char p2, unsigned char p3, char* status)
{
    return stationCommand(index, Frame(0x10).word(3).byte(p1).byte(p2).byte(p3), kTextBlank,
                          status);
}

int MCU_Start_Test(int index, char* status)
{
    return stationCommand(index, Frame(0x11).word(0), kTextPoint, status);
}

int MCU_Get_Test_Result(int index, int timeoutMs, char* status)
{
    // Receive-only: the result comes by itself when the run ends; the frame is not sent.
    ReplyRule rule = kTextBlank;
    rule.mode = ExchangeMode::ReceiveOnly;
    rule.timeoutMs = static_cast<std::uint32_t>(timeoutMs);
    return stationCommand(index, Frame(0x12).word(0), rule, status);
}

int MCU_Power(int index, unsigned char value, char* status)
{
    return stationCommand(index, Frame(0xC4).word(1).byte(value), kPower, status);
}

int MCU_PortCfg(int index, unsigned char value, char* status)
{
    return stationCommand(index, Frame(0xC5).word(1).byte(value), kPortCfg, status);
}

// ---- Test station -----------------------------------------------------------------------------

int HiTest_Scan(int index, unsigned char* block, char* status)
{
    return stationCommand(index, Frame(kStation).word(1).byte(0x01), kScan, status, block,
                          block ? kBlockSize : 0);
}

int HiTest_Cycling(int index, const unsigned char* block, unsigned char value, unsigned int count,
                   char* status)
{
    if (!haveBlock(block, kTextBlank, status))
        return 0;
    Frame frame(kStation);
    frame.word(0x15).byte(value).bytes(block, kBlockSize);
    frame.word(static_cast<std::uint16_t>(count >> 16)).word(static_cast<std::uint16_t>(count));
    return stationCommand(index, frame, kTextBlank, status);
}

int HiTest_Retation(int index, const unsigned char* block, int flag, unsigned short value,
                    char* status)
{
    if (!haveBlock(block, kTextBlank, status))
        return 0;
    Frame frame(kStation);
    frame.word(0x13).byte(flag != 0 ? 0x04 : 0x03).bytes(block, kBlockSize).word(value);
    return stationCommand(index, frame, kTextBlank, status);
}

int HiTest_ProgPrepare(int index, const unsigned char* block, unsigned char value, char* status)
{
    if (!haveBlock(block, kTextBlank, status))
        return 0;
    Frame frame(kStation);
    frame.word(0x11).byte(value).bytes(block, kBlockSize);
    return stationCommand(index, frame, kTextBlank, status);
}

int HiTest_DownProg(int index, unsigned char a, unsigned char b, unsigned char c,
                    unsigned short length, const unsigned char* data, unsigned char* result,
                    char* status)
{
    // The programmer's download frame holds at most 200 bytes: longer programs are refused
    // before anything is built or sent.
    if (length > kMaxDownloadData || (!data && length > 0)) {
        setStatus(status, kDownProg.refusedText);
        return 0;
    }
    Frame frame(kStation);
    frame.word(static_cast<std::uint16_t>(length + 6)).byte(a).byte(b).byte(c).word(length);
    frame.bytes(data, length);
    // The sum covers b, c, the length and the data: frame bytes 4 up to the last data byte.
    const auto bytes = frame.span();
    const unsigned sum = std::accumulate(bytes.begin() + 4, bytes.end(), 0u);
    frame.byte(static_cast<std::uint8_t>(sum));
    return stationCommand(index, frame, kDownProg, status, result, result ? 64 : 0);
}

int HiTest_SelMCU(int index, unsigned char a, unsigned char b, const unsigned char* block,
                  unsigned char* result, char* status)
{
    if (!haveBlock(block, kSelMcu, status))
        return 0;
    Frame frame(kStation);
    frame.word(0x12).byte(a).byte(b).bytes(block, kBlockSize);
    return stationCommand(index, frame, kSelMcu, status, result, result ? 64 : 0);
}

int HiTest_Start(int index, unsigned char value, unsigned char* result, char* status)
{
    return stationCommand(index, Frame(kStation).word(1).byte(value), kStart, status, result,
                          result ? 64 : 0);
}

int HiTest_Start2(int index, unsigned char value, unsigned char* result, char* status)
{
    return stationCommand(index, Frame(kStation).word(1).byte(value), kStart2, status, result,
                          result ? 128 : 0);
}

int HiTest_SetSwitch(int index, unsigned char a, unsigned char b, char* status)
{
    return stationCommand(index, Frame(kStation).word(2).byte(a).byte(b), kTextBlank, status);
}

int HiTest_Config(int index, const unsigned char* parameters, unsigned char* result, char* status)
{
    if (!haveBlock(parameters, kConfig, status))
        return 0;
    Frame frame(kStation);
    frame.word(4).byte(0x0B).bytes(parameters, 3);
    return stationCommand(index, frame, kConfig, status, result, result ? kBlockSize : 0);
}

int HiTest_GetResult(int index, unsigned int, char* status)
{
    return stationCommand(index, Frame(kStation).word(0), kGetResult, status);
}

// ---- SPI --------------------------------------------------------------------------------------

int TDC_Write(int index, const unsigned char* data, unsigned char length, char* status)
{
    if (!data && length > 0) {
        setStatus(status, kSpiWrite.refusedText);
        return 0;
    }
    // The length field's high byte is 0: a write carries at most 255 bytes.
    Frame frame(0x20);
    frame.byte(0x00).byte(length).bytes(data, length);
    return stationCommand(index, frame, kSpiWrite, status);
}

int TDC_Read(int index, unsigned char address, unsigned char length, unsigned char* buffer,
             char* status)
{
    const ReplyRule rule = sendAndReceive(std::size_t{length} + 4, 2000, "ok",
                                          "error.spi_read_error", false, kCommunicationError);
    if (!buffer && length > 0) {
        setStatus(status, rule.refusedText);
        return 0;
    }
    return stationCommand(index, Frame(0x21).word(2).byte(address).byte(length), rule, status,
                          buffer, length);
}

} // extern "C"
