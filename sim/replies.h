// Reply frames of the programmer: the command code (or a no-ack code), two count bytes, then the
// result.
#pragma once

#include "sim/frame_assembler.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace kfp::sim {

inline std::uint16_t wordAt(const Bytes& frame, std::size_t at)
{
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

inline Bytes replyWith(std::uint8_t code, std::span<const std::uint8_t> result)
{
    Bytes reply(3 + result.size());
    reply[0] = code;
    reply[1] = static_cast<std::uint8_t>(result.size() >> 8);
    reply[2] = static_cast<std::uint8_t>(result.size());
    std::copy(result.begin(), result.end(), reply.begin() + 3);
    return reply;
}

// A write, fill or check reply: byte 3 is 1 when the target acknowledged.
inline Bytes ackReply(std::uint8_t code, bool acknowledged)
{
    const std::uint8_t ack = acknowledged ? 1 : 0;
    return replyWith(code, {&ack, 1});
}

// A refused read: the no-ack code, padded to the length of the data asked for so the host
// receives every report it waits for.
inline Bytes noAckReply(std::uint8_t noAckCode, std::size_t length)
{
    Bytes zeros(length, 0);
    return replyWith(noAckCode, zeros);
}

} // namespace kfp::sim
