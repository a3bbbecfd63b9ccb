/*
 * Builds each command frame as a code byte, a two-byte big-endian body length and the body, sends
 * it through Link::instance() with run, and unpacks the reply fields that follow its three-byte
 * header. run only guarantees a reply of at least three bytes (or expected, if smaller) and,
 * unless told otherwise, an echoed command code, so each reader checks the length of its own
 * fields again. ChipLink maps debugcore's area-based block transfers onto these commands: internal
 * RAM and SFRs by a one-byte address, program memory and external data by chunks with a 16-bit
 * address.
 */
#include "driver/commands.h"

#include "driver/session.h"

#include <algorithm>
#include <cstring>

namespace ztq::cmd {
namespace {

Bytes frame(std::uint8_t code, std::size_t bodyLength)
{
    // frame(0x34, 2) starts 0x34 0x00 0x02; the caller appends exactly bodyLength body bytes.
    Bytes bytes;
    bytes.reserve(3 + bodyLength);
    bytes.push_back(code);
    bytes.push_back(static_cast<std::uint8_t>(bodyLength >> 8));
    bytes.push_back(static_cast<std::uint8_t>(bodyLength));
    return bytes;
}

// Sends the frame and checks that the reply is long enough and echoes the command code.
bool run(const Bytes& request, Bytes& reply, std::size_t expected, bool checkEcho = true,
         std::uint32_t timeoutMs = 0, bool quiet = false)
{
    Link& link = Link::instance();
    // quiet suppresses only the failure report, so the run loop's status query stays silent;
    // timeoutMs goes to the link unchanged.
    if (!link.exchange(request, reply, expected, ExchangeMode::SendReceive, timeoutMs)) {
        if (!quiet)
            say("cmd%02x,%s\n", request[0], link.status().c_str());
        return false;
    }
    // Only the header is required here even when more was expected: a short reply with a correct
    // echo still passes, so callers needing data bytes check the size themselves.
    if (reply.size() < std::min<std::size_t>(expected, 3))
        return false;
    return !checkEcho || reply[0] == request[0];
}

bool readInternal(std::uint8_t code, std::uint8_t address, std::uint8_t* data, std::size_t count)
{
    Bytes request = frame(code, 2);
    request.push_back(address);
    request.push_back(static_cast<std::uint8_t>(count)); // 256 travels as 0
    Bytes reply;
    // The data starts at reply byte 3, after the header.
    if (!run(request, reply, count + 3) || reply.size() < count + 3)
        return false;
    std::memcpy(data, reply.data() + 3, count);
    return true;
}

bool writeInternal(std::uint8_t code, std::uint8_t address, const std::uint8_t* data,
                   std::size_t count)
{
    // The body is the one-byte address followed by the data, hence count + 1; the reply is only
    // the header.
    Bytes request = frame(code, count + 1);
    request.push_back(address);
    request.insert(request.end(), data, data + count);
    Bytes reply;
    return run(request, reply, 3);
}

} // namespace

bool readSfr(std::uint8_t address, std::uint8_t* data, std::size_t count)
{
    return readInternal(0x32, address, data, count);
}
bool writeSfr(std::uint8_t address, const std::uint8_t* data, std::size_t count)
{
    return writeInternal(0x33, address, data, count);
}
bool readRam(std::uint8_t address, std::uint8_t* data, std::size_t count)
{
    return readInternal(0x34, address, data, count);
}
bool writeRam(std::uint8_t address, const std::uint8_t* data, std::size_t count)
{
    return writeInternal(0x35, address, data, count);
}

bool control(std::uint8_t code)
{
    Bytes reply;
    // Control commands skip the echo check; a three-byte reply suffices.
    return run(frame(code, 0), reply, 3, false);
}

std::optional<std::uint8_t> status()
{
    Bytes reply;
    if (!run(frame(0x42, 0), reply, 4, false) || reply.size() < 4)
        return std::nullopt;
    return reply[3];
}

std::optional<std::uint8_t> pollStatus(std::uint32_t timeoutMs)
{
    Bytes reply;
    // Same query as status, but bounded by timeoutMs and silent on failure.
    if (!run(frame(0x42, 0), reply, 4, false, timeoutMs, true) || reply.size() < 4)
        return std::nullopt;
    return reply[3];
}

std::optional<std::uint16_t> readPc()
{
    Bytes reply;
    if (!run(frame(0x60, 0), reply, 5) || reply.size() < 5)
        return std::nullopt;
    // Bytes 3 and 4 are high then low: 0x12 0x34 gives PC 0x1234.
    return static_cast<std::uint16_t>(reply[3] << 8 | reply[4]);
}

bool writePc(std::uint16_t pc)
{
    Bytes request = frame(0x61, 2);
    request.push_back(static_cast<std::uint8_t>(pc >> 8));
    request.push_back(static_cast<std::uint8_t>(pc));
    Bytes reply;
    return run(request, reply, 3, false);
}

std::optional<std::uint16_t> firmwareVersion()
{
    Bytes reply;
    if (!run(frame(0x93, 0), reply, 5, false) || reply.size() < 5)
        return std::nullopt;
    return static_cast<std::uint16_t>(reply[3] << 8 | reply[4]);
}

std::optional<Bytes> readChunk(std::uint8_t code, std::uint16_t address, std::size_t count)
{
    Bytes request = frame(code, 4);
    request.push_back(static_cast<std::uint8_t>(address >> 8));
    request.push_back(static_cast<std::uint8_t>(address));
    // The body is the address high and low, then the count high and low: 1024 travels as 0x04
    // 0x00.
    request.push_back(static_cast<std::uint8_t>(count >> 8));
    request.push_back(static_cast<std::uint8_t>(count));
    Bytes reply;
    if (!run(request, reply, count + 3))
        return std::nullopt;
    // The programmer says in bytes 1-2 how many data bytes follow.
    const std::size_t announced = std::size_t{reply[1]} << 8 | reply[2];
    // The smallest of the announced count, the requested count and what arrived: count 1024,
    // announced 512 and a 515-byte reply give 512 bytes. A result of 0 counts as failure.
    const std::size_t taken = std::min({announced, count, reply.size() - 3});
    if (taken == 0)
        return std::nullopt;
    return Bytes(reply.begin() + 3, reply.begin() + 3 + static_cast<std::ptrdiff_t>(taken));
}

std::optional<std::uint16_t> writeChunk(std::uint8_t code, std::uint16_t address,
                                        const std::uint8_t* data, std::size_t count)
{
    Bytes request = frame(code, count + 2);
    request.push_back(static_cast<std::uint8_t>(address >> 8));
    request.push_back(static_cast<std::uint8_t>(address));
    request.insert(request.end(), data, data + count);
    Bytes reply;
    // The error word is in reply bytes 3 and 4; the echo is not checked.
    if (!run(request, reply, 5, false) || reply.size() < 5)
        return std::nullopt;
    return static_cast<std::uint16_t>(reply[3] << 8 | reply[4]);
}

bool hardwareBreakpoint(std::uint16_t start, std::uint16_t end, std::uint8_t value,
                        std::uint8_t mask, std::uint8_t kind)
{
    Bytes request = frame(0x6E, 7);
    // Seven body bytes: start and end big-endian, then value, mask and kind.
    for (const std::uint16_t word : {start, end}) {
        request.push_back(static_cast<std::uint8_t>(word >> 8));
        request.push_back(static_cast<std::uint8_t>(word));
    }
    request.push_back(value);
    request.push_back(mask);
    request.push_back(kind);
    Bytes reply;
    return run(request, reply, 3, false);
}

std::optional<std::size_t> ChipLink::readBlock(kfp::debugcore::Area area, std::uint16_t address,
                                               std::span<std::uint8_t> out)
{
    using kfp::debugcore::Area;
    switch (area) {
    case Area::Ram:
    case Area::Sfr: {
        // Internal RAM and SFRs take only the low byte of the address; success reports the whole
        // span as read.
        const auto at = static_cast<std::uint8_t>(address);
        const bool ok = area == Area::Ram ? readRam(at, out.data(), out.size())
                                          : readSfr(at, out.data(), out.size());
        return ok ? std::optional<std::size_t>(out.size()) : std::nullopt;
    }
    case Area::Code:
    case Area::Xdata:
        break;
    }
    // Program memory uses 0x68, external data 0x66. One chunk may return fewer bytes than out
    // holds, and the returned count says how many; it never exceeds out.size().
    const auto chunk = readChunk(area == Area::Code ? 0x68 : 0x66, address, out.size());
    if (!chunk)
        return std::nullopt;
    std::memcpy(out.data(), chunk->data(), chunk->size());
    return chunk->size();
}

kfp::debugcore::BlockWrite ChipLink::writeBlock(kfp::debugcore::Area area, std::uint16_t address,
                                                std::span<const std::uint8_t> data)
{
    using kfp::debugcore::Area;
    using kfp::debugcore::BlockWrite;
    BlockWrite written;
    switch (area) {
    case Area::Ram:
    case Area::Sfr: {
        const auto at = static_cast<std::uint8_t>(address);
        const bool ok = area == Area::Ram ? writeRam(at, data.data(), data.size())
                                          : writeSfr(at, data.data(), data.size());
        written.result = ok ? BlockWrite::Result::Written : BlockWrite::Result::Failed;
        return written;
    }
    case Area::Code:
    case Area::Xdata:
        break;
    }
    const auto error = writeChunk(area == Area::Code ? 0x69 : 0x67, address, data.data(),
                                  data.size());
    if (!error)
        return written; // Failed
    // An error value of 0 means every byte was written.
    if (*error == 0) {
        written.result = BlockWrite::Result::Written;
        return written;
    }
    // The reply names the failing address + 1.
    written.result = BlockWrite::Result::Refused;
    // Error 0x1235 reports the byte at 0x1234 as refused.
    written.refusedAt = static_cast<std::uint16_t>(*error - 1);
    return written;
}

bool ChipLink::setComparator(std::uint16_t start, std::uint16_t end, std::uint8_t value,
                             std::uint8_t mask, std::uint8_t kind)
{
    return hardwareBreakpoint(start, end, value, mask, kind);
}

} // namespace ztq::cmd
