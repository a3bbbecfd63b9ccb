/*
 * Parses, formats, steps and reorders the UID held by UidValue, and builds the refusal texts of
 * UidError. The value lives in a fixed 48-byte array, least significant byte first, and only its
 * first length() bytes are meaningful. text() and fields() read it most significant first, and
 * parse() writes it from that same digit order. chipOrder() and setFromChipOrder() convert to and
 * from the chip's byte order.
 */
#include "app/chips/uid.h"

#include "app/chips/chip_host.h"

#include "app/shell/hex_digit.h"
#include "app/shell/message_format.h"

#include <algorithm>
#include <cstdio>

namespace kfp::chips {

namespace {

constexpr std::size_t kGroupDigits = 8;
constexpr std::size_t kPaddedDigits = kUidCapacity * 2;
constexpr std::string_view kBlanks = " \t";
// With the usual length the counter is the top four bytes; other lengths step the whole value.
constexpr std::size_t kCounterFirstByte = 10;
constexpr std::size_t kCounterLastByte = 13;

// An empty or all-blank text gives an empty view; otherwise only spaces and tabs at the two ends
// are removed.
std::string_view stripBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::string_view UidError::key() const
{
    return kind == Kind::Length ? kUidLengthErrorKey : kUidHexErrorKey;
}

std::string_view UidError::chineseFormat() const
{
    return kind == Kind::Length ? kUidLengthErrorFormat : kUidHexErrorText;
}

std::string UidError::text(const ChipHost& host) const
{
    const std::string format = host.fixedText(key(), chineseFormat());
    // The NotHex text takes no argument, so it is used as looked up; a Length text gets `digits`
    // filled in, for example 28 for the usual length.
    if (kind == Kind::NotHex)
        return format + "\n";
    return shell::formatMessage(format, {digits}) + "\n";
}

// A length of 0 becomes 1 and anything above 48 becomes 48, so every loop bounded by m_length
// stays inside m_bytes.
UidValue::UidValue(std::size_t length) : m_length(std::clamp<std::size_t>(length, 1, kUidCapacity))
{
}

std::optional<UidError> UidValue::parse(std::string_view counter, std::string_view second)
{
    const std::string joined = std::string(stripBlanks(counter)) + std::string(stripBlanks(second));
    // With the usual length 14 the two stripped fields together must give exactly 28 digits, for
    // example 8 + 20; the blanks removed beforehand do not count.
    if (joined.size() != 2 * m_length) {
        return UidError{UidError::Kind::Length, 2 * m_length};
    }
    // Left-padding to 96 digits lets every length be read as twelve groups of eight digits, and
    // the zeros clear the bytes from length() upward.
    const std::string padded = std::string(kPaddedDigits - joined.size(), '0') + joined;
    std::array<std::uint8_t, kUidCapacity> bytes{};
    for (std::size_t group = 0; group < kPaddedDigits / kGroupDigits; ++group) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < kGroupDigits; ++i) {
            const int digit = shell::hexDigitValue(padded[group * kGroupDigits + i]);
            // A bad digit returns before m_bytes is assigned, so a refused text leaves the
            // previous value in place.
            if (digit < 0)
                return UidError{UidError::Kind::NotHex};
            value = value << 4 | static_cast<std::uint32_t>(digit);
        }
        // The first group is the most significant one: bytes 44..47.
        const std::size_t low = kUidCapacity - 4 * (group + 1);
        // Within a group the lowest byte is stored first: group 0 holding 0x11223344 puts 0x44 at
        // byte 44 and 0x11 at byte 47.
        for (std::size_t i = 0; i < 4; ++i)
            bytes[low + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    m_bytes = bytes;
    return std::nullopt;
}

std::string UidValue::text() const
{
    std::string text;
    for (std::size_t i = m_length; i-- > 0;) {
        char digits[3];
        // Three chars hold the two hex digits plus the terminator.
        std::snprintf(digits, sizeof digits, "%02X", m_bytes[i]);
        text += digits;
    }
    return text;
}

UidFields UidValue::fields() const
{
    const std::string all = text();
    UidFields fields;
    // With length 14 the 28 digits split into 8 counter digits and 20 for the second field; a
    // shorter length gives the second field what remains, or nothing.
    fields.counter = all.substr(0, std::min(all.size(), kUidCounterDigits));
    fields.second = all.size() > kUidCounterDigits ? all.substr(kUidCounterDigits, kUidSecondDigits)
                                                   : std::string();
    return fields;
}

void UidValue::step(UidStep step)
{
    const bool usual = m_length == kUidLength;
    const std::size_t first = usual ? kCounterFirstByte : 0;
    const std::size_t last = usual ? kCounterLastByte : m_length - 1;
    const std::uint8_t wrapped = step == UidStep::Increment ? 0x00 : 0xFF;
    // Increment stops at the first byte that did not wrap to 0x00, decrement at the first that did
    // not wrap to 0xFF; for example bytes 11,10 holding 0x00,0xFF increment to 0x01,0x00.
    for (std::size_t i = first; i <= last; ++i) {
        m_bytes[i] =
            static_cast<std::uint8_t>(step == UidStep::Increment ? m_bytes[i] + 1 : m_bytes[i] - 1);
        if (m_bytes[i] != wrapped)
            break;
    }
}

bool UidValue::isCounterChipPosition(std::size_t position) const
{
    if (position >= m_length)
        return false;
    const bool usual = m_length == kUidLength;
    const std::size_t first = usual ? kCounterFirstByte : 0;
    const std::size_t last = usual ? kCounterLastByte : m_length - 1;
    // With length 14, positions 0 to 3 map to bytes 13 down to 10, the counter, and positions 4
    // onward are fixed.
    const std::size_t byte = m_length - 1 - position; // chip order runs from the top byte down
    return byte >= first && byte <= last;
}

std::vector<std::uint8_t> UidValue::chipOrder() const
{
    // rend() minus length starts the reverse walk at byte length()-1, so the vector runs from the
    // top meaningful byte down to byte 0.
    return {m_bytes.rend() - static_cast<std::ptrdiff_t>(m_length), m_bytes.rend()};
}

void UidValue::setFromChipOrder(std::span<const std::uint8_t> bytes)
{
    const std::size_t count = std::min(bytes.size(), m_length);
    // Input bytes beyond length() are ignored; a shorter input fills only the lowest bytes, its
    // first byte going highest, and leaves the bytes above them as they were.
    for (std::size_t i = 0; i < count; ++i)
        m_bytes[i] = bytes[count - 1 - i];
}

} // namespace kfp::chips
