// The few exchanges with the programmer that the shared target logic needs: one block of a
// memory area read or written, one comparator set or cleared. The IDE's driver implements it over
// its own report exchange, the command-line debugger over the programmer link library; the
// logic above it (area transfers, the code shadow, breakpoint placement) is then written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kfp::debugcore {

// The memories one exchange reaches: program memory (the flash), the data EEPROM / external
// data window, internal RAM (0x00..0xFF, the upper half indirectly) and the SFRs (0x80..0xFF).
enum class Area { Code, Xdata, Ram, Sfr };

// The most bytes one exchange moves: a kilobyte of program or external data, one 256-byte page
// of internal memory.
constexpr std::size_t blockSize(Area area)
{
    return area == Area::Code || area == Area::Xdata ? 1024 : 256;
}

// What one block write did.
struct BlockWrite {
    enum class Result {
        Written, // acknowledged
        Refused, // the chip answered with an error value: refusedAt was not written
        Failed,  // the exchange itself failed: the chip may hold either content
    };
    Result result = Result::Failed;
    std::uint16_t refusedAt = 0;
};

class TargetLink {
public:
    virtual ~TargetLink() = default;
    // One read exchange of at most blockSize(area) bytes at address: how many bytes the reply
    // carried (1..out.size(), each continuing where the last ended), nothing when it failed.
    virtual std::optional<std::size_t> readBlock(Area area, std::uint16_t address,
                                                 std::span<std::uint8_t> out) = 0;
    // One write exchange of at most blockSize(area) bytes at address.
    virtual BlockWrite writeBlock(Area area, std::uint16_t address,
                                  std::span<const std::uint8_t> data) = 0;
    // Sets (kind != 0) or clears (kind 0) a comparator on start..end. kind bits 0-1: the access
    // (1 write, 2 read, 3 either); 0x04 program memory; 0x10 internal data; neither: external
    // data. An access matches when (data & mask) == (value & mask).
    virtual bool setComparator(std::uint16_t start, std::uint16_t end, std::uint8_t value,
                               std::uint8_t mask, std::uint8_t kind) = 0;
};

} // namespace kfp::debugcore
