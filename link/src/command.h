// Building blocks of the command exports: a frame builder and the common read, write and
// acknowledge patterns, so each export is one line of its command's particulars.
#pragma once

#include "transport.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace kfp::link {

// Writes of more data bytes than this are refused: the programmer's frame buffer for a write holds
// the header and at most this much data.
inline constexpr std::size_t kMaxWriteData = 1024;

// Status texts of a command. `exchangeFailed` null keeps the exchange's own text.
struct CommandTexts {
    const char* exchangeFailed;
    const char* noAck;
};

class Frame {
public:
    explicit Frame(std::uint8_t code)
    {
        m_bytes.reserve(64); // most frames fit; spares the small reallocations
        m_bytes.push_back(code);
    }
    Frame& byte(std::uint8_t value)
    {
        m_bytes.push_back(value);
        return *this;
    }
    Frame& word(std::uint16_t value) // high byte first
    {
        m_bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        m_bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    Frame& bytes(const std::uint8_t* data, std::size_t count)
    {
        m_bytes.insert(m_bytes.end(), data, data + count);
        return *this;
    }
    std::span<const std::uint8_t> span() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Sends `frame`, expects a reply of `count` + 3 bytes whose byte 0 is not `noAckCode`, and copies
// `count` bytes from reply byte 3 into `buffer`. The buffer is untouched on failure.
int readCommand(int index, const Frame& frame, std::uint8_t noAckCode, std::uint8_t* buffer,
                std::size_t count, const CommandTexts& texts, char* status);

// Sends `frame` and expects a 4-byte reply whose byte 3 is the acknowledge byte 1.
int acknowledgedCommand(int index, const Frame& frame, const CommandTexts& texts, char* status,
                        std::uint32_t inputTimeoutMs = kDefaultInputTimeoutMs);

// Sends `frame` without waiting for an answer.
int sendOnlyCommand(int index, const Frame& frame, const char* failedText, char* status);

} // namespace kfp::link
