// The driver's settings as they travel in the IDE's project: "-A%d -P%d -C%d -S%d -B%d -O%d".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ztq {

struct Options {
    std::int64_t a = 0, p = 0, c = 0, s = 0, b = 0;
    std::int64_t o = 7;
    std::vector<std::uint8_t> u; // kept, not used

    static constexpr std::int64_t kErase = 0x100;
    static constexpr std::int64_t kProgram = 0x200;
    static constexpr std::int64_t kVerify = 0x400;

    bool operator==(const Options&) const = default;
};

// Scans text for "-" with a letter of A, B, C, O, P, S and a decimal number, or with U and pairs
// of hexadecimal digits; anything else is skipped. O starts at 7; the others keep their values.
void readOptions(const char* text, Options& options);
std::string formatOptions(const Options& options);
// Writes the formatted text into an area of size bytes (cut to fit, always terminated).
void writeOptions(const Options& options, char* area, std::size_t size);

Options& currentOptions();

} // namespace ztq
