// Programmer firmware files as the tests need them, written as a vendor's build tools write a HEX
// file: an extended linear address record of 0, 32-byte data records from address 0, the
// end-of-file record, CR LF line ends, and no mark or version text of ours anywhere in the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kfp::test {

inline std::string hexRecord(unsigned address, unsigned type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> fields{
        static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
        static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
    fields.insert(fields.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const auto b : fields)
        sum += b;
    fields.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    std::string line = ":";
    char pair[3];
    for (const auto b : fields) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\r\n";
}

// The image bytes: an 8051 start (LJMP to 0x0100), then pseudo-random code-like bytes.
inline std::vector<std::uint8_t> vendorFirmwareBytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 0x2545F491;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    const std::uint8_t start[] = {0x02, 0x01, 0x00};
    for (std::size_t i = 0; i < sizeof start && i < size; ++i)
        bytes[i] = start[i];
    return bytes;
}

// The HEX text of vendorFirmwareBytes(size); `withEnd` false leaves out the end-of-file record,
// as a file cut short would.
inline std::string vendorFirmwareHex(std::size_t size, bool withEnd = true)
{
    const auto bytes = vendorFirmwareBytes(size);
    std::string text = hexRecord(0, 4, {0x00, 0x00});
    for (std::size_t at = 0; at < size; at += 32) {
        const std::size_t count = size - at < 32 ? size - at : 32;
        text += hexRecord(static_cast<unsigned>(at), 0,
                          std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                    bytes.begin() + static_cast<long>(at + count)));
    }
    return withEnd ? text + hexRecord(0, 1, {}) : text;
}

} // namespace kfp::test
