// The debug commands the driver frames itself, each one exchange over the driver's link. A
// failed exchange is reported to the IDE as "cmd%02x,%s" with the command code and the status.
#pragma once

#include "debugcore/target_link.h"
#include "driver/link.h"

#include <cstdint>
#include <optional>

namespace ztq::cmd {

inline constexpr std::size_t kChunk = 1024;
// A status query is answered within a few USB frames; waiting longer only delays noticing that
// the programmer is gone.
inline constexpr std::uint32_t kPollTimeoutMs = 100;

bool readSfr(std::uint8_t address, std::uint8_t* data, std::size_t count);        // 0x32
bool writeSfr(std::uint8_t address, const std::uint8_t* data, std::size_t count); // 0x33
bool readRam(std::uint8_t address, std::uint8_t* data, std::size_t count);        // 0x34
bool writeRam(std::uint8_t address, const std::uint8_t* data, std::size_t count); // 0x35
bool control(std::uint8_t code);      // 0x3A reset, 0x3C stop, 0x3F step, 0x40 run
std::optional<std::uint8_t> status(); // 0x42
// The status query of the run loop: waits at most timeoutMs for the reply and reports nothing
// itself (the loop decides when failures mean the programmer is gone; Link::status() says why).
std::optional<std::uint8_t> pollStatus(std::uint32_t timeoutMs);
std::optional<std::uint16_t> readPc();          // 0x60
bool writePc(std::uint16_t pc);                 // 0x61
std::optional<std::uint16_t> firmwareVersion(); // 0x93: major byte, minor byte

// One chunk of a block read (0x66 external data, 0x68 program memory): the bytes the reply's
// count announces, at most count; nullopt on failure or a wrong echo.
std::optional<Bytes> readChunk(std::uint8_t code, std::uint16_t address, std::size_t count);
// One chunk of a block write (0x67, 0x69). Returns the error value: 0 written, otherwise the
// failing address + 1; nullopt when the exchange itself failed.
std::optional<std::uint16_t> writeChunk(std::uint8_t code, std::uint16_t address,
                                        const std::uint8_t* data, std::size_t count);
bool hardwareBreakpoint(std::uint16_t start, std::uint16_t end, std::uint8_t value,
                        std::uint8_t mask, std::uint8_t kind); // 0x6E

// The exchanges above as the shared target logic (debugcore) asks for them: block reads and
// writes of program memory (0x68/0x69), external data (0x66/0x67), internal RAM and SFRs, and
// the comparators. Banks are the caller's: it selects one before a banked program transfer.
class ChipLink final : public kfp::debugcore::TargetLink {
public:
    std::optional<std::size_t> readBlock(kfp::debugcore::Area area, std::uint16_t address,
                                         std::span<std::uint8_t> out) override;
    kfp::debugcore::BlockWrite writeBlock(kfp::debugcore::Area area, std::uint16_t address,
                                          std::span<const std::uint8_t> data) override;
    bool setComparator(std::uint16_t start, std::uint16_t end, std::uint8_t value,
                       std::uint8_t mask, std::uint8_t kind) override;
};

} // namespace ztq::cmd
