// Target test runs, target power and port settings, the test-station commands and SPI access.
// The programmer's firmware decides what these do; the virtual one acknowledges them with short
// texts and result areas of the right size, and delivers the results of started runs when they end.
#include "sim/virtual_programmer.h"

#include "sim/replies.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace kfp::sim {
namespace {

constexpr unsigned kRunMs = 30; // how long a started test run takes

// A reply whose byte 3 is the acknowledge byte and whose result follows from byte 4, padded with
// zeros to `resultSize` bytes (a text is zero-terminated by the padding).
Bytes stationReply(std::uint8_t code, bool ok, std::span<const std::uint8_t> result, std::size_t resultSize)
{
    Bytes body(1 + resultSize, 0);
    body[0] = ok ? 1 : 0;
    std::copy_n(result.begin(), std::min(result.size(), resultSize), body.begin() + 1);
    return replyWith(code, body);
}

Bytes textReply(std::uint8_t code, bool ok, const char* text)
{
    // 14-byte replies: code, two count bytes, acknowledge, ten bytes of text.
    return stationReply(code, ok, {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)}, 10);
}

// A result area derived from the request, so a caller can tell its own answer from another's.
Bytes resultArea(std::span<const std::uint8_t> request, std::size_t size)
{
    Bytes area(size);
    const std::uint8_t seed = static_cast<std::uint8_t>(std::accumulate(request.begin(), request.end(), 0u));
    for (std::size_t i = 0; i < size; ++i)
        area[i] = static_cast<std::uint8_t>(seed + i);
    return area;
}

} // namespace

std::optional<Bytes> VirtualProgrammer::targetTest(const Bytes& frame, Context& context)
{
    if (frame[0] == 0x10) { // prepare a test run: three parameter bytes
        return textReply(0x10, frame.size() >= 6 && !context.noAck, frame.size() >= 6 ? "prepared" : "bad frame");
    }
    // Start: acknowledged at once; the result arrives by itself when the run ends.
    deliverLater(textReply(0x12, true, "pass"), kRunMs);
    return textReply(0x11, !context.noAck, "started");
}

std::optional<Bytes> VirtualProgrammer::targetSetting(const Bytes& frame, Context& context)
{
    return ackReply(frame[0], frame.size() >= 4 && !context.noAck);
}

std::optional<Bytes> VirtualProgrammer::testStation(const Bytes& frame, Context& context)
{
    const std::size_t body = frame.size() - 3;
    const std::span<const std::uint8_t> request(frame.data() + 3, body);
    const bool ok = !context.noAck;
    if (body == 0)
        return std::nullopt;

    // Program download: a, b, c, length L, L data bytes and a sum over b, c, L and the data.
    if (body >= 6) {
        const std::size_t length = wordAt(frame, 6);
        if (body == length + 6) {
            const unsigned sum = std::accumulate(frame.begin() + 4, frame.end() - 1, 0u);
            const bool intact = static_cast<std::uint8_t>(sum) == frame.back();
            return stationReply(0xD0, ok && intact, resultArea(request, 64), 64);
        }
    }
    switch (body) {
    case 1: {
        const std::uint8_t kind = frame[3];
        if (kind == 0x01) // scan: a 16-byte block
            return stationReply(0xD0, ok, resultArea(request, 16), 16);
        // Start a test: the long form of the result for kinds from 0x80, the short form otherwise.
        const std::size_t size = kind >= 0x80 ? 128 : 64;
        return stationReply(0xD0, ok, resultArea(request, size), size);
    }
    case 2: // set switch a, b
        return textReply(0xD0, ok, "switched");
    case 4: // configuration 0x0B with three parameter bytes: a 16-byte result
        return stationReply(0xD0, ok && frame[3] == 0x0B, resultArea(request, 16), 16);
    case 0x11: // prepare programming: v and a 16-byte block
        return textReply(0xD0, ok, "ready");
    case 0x12: // select MCU a, b and a 16-byte block: a 64-byte result
        return stationReply(0xD0, ok, resultArea(request, 64), 64);
    case 0x13: // retention test
    case 0x15: // cycling test
        // Acknowledged at once; the result comes by itself when the run ends.
        deliverLater(textReply(0xD0, true, "done"), kRunMs);
        return textReply(0xD0, ok, "running");
    default:
        return textReply(0xD0, false, "unknown");
    }
}

std::optional<Bytes> VirtualProgrammer::spiAccess(const Bytes& frame, Context& context)
{
    const bool ok = !context.noAck;
    if (frame[0] == 0x20) {
        // Write: the first data byte is the register address, the rest its values.
        const std::size_t count = frame.size() - 3;
        if (count >= 1) {
            const std::uint8_t address = frame[3];
            for (std::size_t i = 1; i < count; ++i)
                m_spi[static_cast<std::uint8_t>(address + i - 1)] = frame[3 + i];
        }
        return ackReply(0x20, ok);
    }
    if (frame.size() < 5)
        return ackReply(0x21, false);
    const std::uint8_t address = frame[3];
    const std::size_t length = frame[4];
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = m_spi[static_cast<std::uint8_t>(address + i)];
    return stationReply(0x21, ok, data, length);
}

} // namespace kfp::sim
