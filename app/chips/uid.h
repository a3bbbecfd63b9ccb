// The UID a chip carries: a number held least significant byte first, shown as hexadecimal
// digits in two edit fields (the counter and the rest) and written to the chip most significant
// byte first. The counter part is what the spin control and the automatic increment step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::chips {

inline constexpr std::size_t kUidCapacity = 48;
// Meaningful bytes of the UID of every model.
inline constexpr std::size_t kUidLength = 14;
inline constexpr std::size_t kUidCounterDigits = 8;
inline constexpr std::size_t kUidSecondDigits = 20;

class ChipHost;

// UID text refused: wrong length (argument: the number of digits needed) / not hexadecimal. The
// fixed Chinese texts, and the keys that give them in the current language; a refusal's text is
// followed by a line end.
inline constexpr std::string_view kUidLengthErrorFormat = "UID输入不合法,需要输入%d个字符!";
inline constexpr std::string_view kUidLengthErrorKey = "uid_length_err";
inline constexpr std::string_view kUidHexErrorText = "UID输入不合法，需要输入16进制数据!";
inline constexpr std::string_view kUidHexErrorKey = "uid_hex_err";

// Why a UID text was refused.
struct UidError {
    enum class Kind { Length, NotHex };
    Kind kind = Kind::Length;
    std::size_t digits = 0; // Length: the number of digits needed

    std::string_view key() const;
    // The fixed Chinese text (for Length a format taking `digits`).
    std::string_view chineseFormat() const;
    // The text in the host's language, line end included.
    std::string text(const ChipHost& host) const;
    bool operator==(const UidError&) const = default;
};

// The texts of the two UID edit fields.
struct UidFields {
    std::string counter = std::string(kUidCounterDigits, '0');
    std::string second = std::string(kUidSecondDigits, '0');
    bool operator==(const UidFields&) const = default;
};

enum class UidStep { Increment, Decrement };

class UidValue {
public:
    explicit UidValue(std::size_t length = kUidLength);

    std::size_t length() const { return m_length; }
    // All bytes, least significant first; bytes from length() on are 0 after a parse.
    std::span<std::uint8_t, kUidCapacity> bytes() { return m_bytes; }
    std::span<const std::uint8_t, kUidCapacity> bytes() const { return m_bytes; }

    // Reads the two field texts (blanks around each ignored, counter first) as one big-endian
    // hexadecimal number of 2 * length() digits. On failure returns why and leaves the value
    // unchanged.
    std::optional<UidError> parse(std::string_view counter, std::string_view second);

    // 2 * length() upper-case digits, most significant byte first.
    std::string text() const;
    // The text split into the counter digits and the rest.
    UidFields fields() const;

    // Adds or subtracts 1 on the counter bytes, carrying or borrowing into the next byte; a carry
    // out of the counter's top byte is lost.
    void step(UidStep step);

    // Whether a byte of chipOrder() is one the counter steps (the automatic increment changes
    // it from chip to chip) rather than a fixed one.
    bool isCounterChipPosition(std::size_t position) const;

    // The bytes as the chip holds them: length() bytes, the most significant first.
    std::vector<std::uint8_t> chipOrder() const;
    // Takes length() bytes in chip order.
    void setFromChipOrder(std::span<const std::uint8_t> bytes);

private:
    std::size_t m_length;
    std::array<std::uint8_t, kUidCapacity> m_bytes{};
};

} // namespace kfp::chips
