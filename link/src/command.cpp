/*
 * Implements the three exchange patterns declared in command.h: a read that copies reply data
 * starting at byte 3, a send that checks an acknowledge byte, and a send that waits for no reply.
 * Each one runs hidExchange on the frame's bytes, writes a status text, and returns 1 on success
 * or 0 on failure. failWith lets a null failure text keep whatever text the exchange already left
 * in the status.
 */
#include "command.h"

#include "status_texts.h"

#include <algorithm>

namespace kfp::link {

namespace {
void failWith(char* status, const char* text)
{
    if (text)
        setStatus(status, text);
}
} // namespace

int readCommand(int index, const Frame& frame, std::uint8_t noAckCode, std::uint8_t* buffer,
                std::size_t count, const CommandTexts& texts, char* status)
{
    if (!buffer && count > 0) {
        failWith(status, texts.exchangeFailed);
        return 0;
    }
    // The reply carries three header bytes before the data, so a count of 4 expects 7 bytes.
    const std::size_t expected = count + 3;
    std::vector<std::uint8_t> reply(replyAreaFor(expected));
    const ExchangeResult result = hidExchange(index, frame.span(), reply, expected,
                                              ExchangeMode::SendAndReceive, status,
                                              kDefaultInputTimeoutMs);
    if (!result.ok) {
        failWith(status, texts.exchangeFailed);
        return 0;
    }
    // The no-ack code in byte 0 is checked before the length, so a short refusal is still reported
    // as no-ack.
    if (reply[0] == noAckCode) {
        setStatus(status, texts.noAck);
        return 0;
    }
    // A reply shorter than asked for would hand zeros to the caller as if they had been read.
    if (result.replyLength < expected) {
        setStatus(status, texts.exchangeFailed ? texts.exchangeFailed : text::kReadWrongData);
        return 0;
    }
    std::copy_n(reply.begin() + 3, count, buffer);
    setStatus(status, text::kOk);
    return 1;
}

int acknowledgedCommand(int index, const Frame& frame, const CommandTexts& texts, char* status,
                        std::uint32_t inputTimeoutMs)
{
    std::uint8_t reply[64] = {};
    if (!hidExchange(index, frame.span(), reply, 4, ExchangeMode::SendAndReceive, status,
                     inputTimeoutMs)
             .ok) {
        failWith(status, texts.exchangeFailed);
        return 0;
    }
    // The reply area starts zeroed, so a reply that stops before byte 3 reads as 0 and is reported
    // as no-ack.
    if (reply[3] != 1) {
        setStatus(status, texts.noAck);
        return 0;
    }
    setStatus(status, text::kOk);
    return 1;
}

int sendOnlyCommand(int index, const Frame& frame, const char* failedText, char* status)
{
    // With an empty reply area and an expected length of 0, only the send is done.
    if (!hidExchange(index, frame.span(), {}, 0, ExchangeMode::SendOnly, status, 0).ok) {
        failWith(status, failedText);
        return 0;
    }
    setStatus(status, text::kOk);
    return 1;
}

} // namespace kfp::link
