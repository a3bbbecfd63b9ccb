// The driver's own report exchange with the programmer: one device slot (index 0), a
// process-wide status text, a receive area of forty input reports for the long debug reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ztq {

using Bytes = std::vector<std::uint8_t>;

enum class ExchangeMode { SendOnly = 0, SendReceive = 1, ReceiveOnly = 2 };

inline constexpr std::uint16_t kVendorId = 0x10C4;
inline constexpr std::uint16_t kProductId = 0x8468;
inline constexpr std::size_t kPiece = 59;
inline constexpr std::size_t kReceiveReports = 40;
inline constexpr std::size_t kReceiveOnlyReports = 10;

class Link {
public:
    // Number of matching programmers on the bus.
    static std::uint32_t countProgrammers();

    // Counts the programmers, opens device 0, checks its firmware and, on the normal firmware,
    // initialises the emulator. Returns false with the reason in status().
    bool open();
    void close();
    bool isOpen() const;
    bool normalFirmware() const;

    // One exchange; reply receives the joined payloads (at most expected bytes are kept).
    bool exchange(std::span<const std::uint8_t> frame, Bytes& reply, std::size_t expected,
                  ExchangeMode mode = ExchangeMode::SendReceive, std::uint32_t timeoutMs = 0);

    // The status text of the last operation.
    std::string status() const;

    // Number of exchanges since the counter was reset (for measurements).
    std::uint64_t exchanges() const;
    void resetExchanges();

    static Link& instance();

private:
    void setStatus(const char* text);
};

} // namespace ztq
