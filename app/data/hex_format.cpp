/*
 * Reads and writes Intel HEX text. decodeHexRecord checks one line and returns its bytes. readHex
 * walks the text line by line, keeping the address base set by segment and linear records, copying
 * data into the caller's image and noting every address in an AddressRanges. AddressRanges keeps
 * sorted intervals that never overlap or touch, and firstFrom on them finds data at or beyond the
 * chip limit. writeHex emits 16-byte data records from address 0, then the end record.
 */
#include "app/data/hex_format.h"

#include "app/shell/hex_digit.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace kfp::data {

namespace {

constexpr std::uint8_t kDataRecord = 0x00;
constexpr std::uint8_t kEndOfFileRecord = 0x01;
constexpr std::uint8_t kSegmentAddressRecord = 0x02;
constexpr std::uint8_t kLinearAddressRecord = 0x04;
// Byte count, two address bytes, record type and checksum.
constexpr std::size_t kRecordOverhead = 5;

} // namespace

void AddressRanges::add(std::uint64_t first, std::uint64_t end)
{
    if (first >= end)
        return;
    // Records usually follow each other: extend or append at the back.
    if (m_ranges.empty() || first >= m_ranges.back().first) {
        // Here first is at least the last range's first, so first <= its end means overlap or
        // contact: last [0,16) with add(16,32) becomes [0,32).
        if (!m_ranges.empty() && first <= m_ranges.back().end) {
            m_ranges.back().end = std::max(m_ranges.back().end, end);
            return;
        }
        m_ranges.push_back({first, end});
        return;
    }
    // Elsewhere: join every range that overlaps or touches [first, end).
    auto from = std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                                 [](const Range& r, std::uint64_t a) { return r.end < a; });
    // from is the first range whose end reaches first, and the loop absorbs ranges starting at or
    // before end, so ranges touching either side merge: [0,4),[10,12),[20,24) with add(3,10)
    // becomes [0,12),[20,24).
    auto to = from;
    while (to != m_ranges.end() && to->first <= end) {
        first = std::min(first, to->first);
        end = std::max(end, to->end);
        ++to;
    }
    from = m_ranges.erase(from, to);
    m_ranges.insert(from, {first, end});
}

std::optional<std::uint64_t> AddressRanges::firstFrom(std::uint64_t limit) const
{
    // Finds the first range ending above limit and returns its start, or limit when it straddles
    // it: ranges [0,0x100),[0x2000,0x2010) give 0x2000 for limit 0x1000 and 0x80 for limit 0x80.
    const auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), limit,
                                     [](const Range& r, std::uint64_t a) { return r.end <= a; });
    if (it == m_ranges.end())
        return std::nullopt;
    return std::max(it->first, limit);
}

std::optional<std::vector<std::uint8_t>> decodeHexRecord(std::string_view line)
{
    if (line.empty() || line.front() != ':')
        return std::nullopt;
    const std::string_view digits = line.substr(1);
    // The five overhead bytes must be present, so the shortest record, with no data, has eleven
    // characters counting the colon.
    if (digits.size() % 2 != 0 || digits.size() < 2 * kRecordOverhead)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = shell::hexDigitValue(digits[2 * i]);
        const int low = shell::hexDigitValue(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    // The exact length check also keeps readHex's subspan(4, count) inside the bytes.
    if (bytes.size() != bytes[0] + kRecordOverhead)
        return std::nullopt;
    unsigned sum = 0;
    for (std::uint8_t byte : bytes)
        sum += byte;
    // All bytes, the checksum included, must sum to zero modulo 256.
    if ((sum & 0xFF) != 0)
        return std::nullopt;
    return bytes;
}

HexReadResult readHex(std::string_view text, std::span<std::uint8_t> image, std::uint64_t limit)
{
    HexReadResult result;
    std::uint64_t base = 0;
    int lineNumber = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto lineFeed = text.find('\n', position);
        const auto end = lineFeed == std::string_view::npos ? text.size() : lineFeed;
        std::string_view line = text.substr(position, end - position);
        // A last line without a line feed is still read, and a final line feed adds no empty line;
        // empty text succeeds with no data.
        position = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
        ++lineNumber;
        // Blanks after the checksum, and further carriage returns (CR CR LF line ends), are no
        // part of the record.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);

        const auto record = decodeHexRecord(line);
        // A blank line fails here too, since decodeHexRecord rejects it.
        if (!record) {
            result.errorLine = lineNumber;
            return result;
        }
        const std::vector<std::uint8_t>& bytes = *record;
        const std::size_t count = bytes[0];
        const unsigned offset = static_cast<unsigned>(bytes[1] << 8 | bytes[2]);
        const std::uint8_t type = bytes[3];
        const std::span<const std::uint8_t> data = std::span(bytes).subspan(4, count);

        if (type == kDataRecord) {
            const std::uint64_t address = base + offset;
            // The used length only grows when a record starts at or past it: at 0x20, a record at
            // 0x10 of 0x20 bytes leaves it, one at 0x20 of 0x10 bytes makes it 0x30.
            if (static_cast<std::uint64_t>(result.usedLength) <= address)
                result.usedLength = static_cast<std::int64_t>(address + count);
            result.data.add(address, address + count);
            for (std::size_t k = 0; k < count; ++k) {
                // Bytes past the image are dropped but stay in the ranges, so they can still be
                // reported.
                if (address + k < image.size())
                    image[address + k] = data[k];
            }
        } else if (type == kSegmentAddressRecord || type == kLinearAddressRecord) {
            if (count != 2) {
                result.errorLine = lineNumber;
                return result;
            }
            const std::uint64_t value = static_cast<unsigned>(data[0] << 8 | data[1]);
            // A linear record with 0x0001 sets base 0x10000, so a later offset 0x0010 lands at
            // 0x10010.
            base = type == kSegmentAddressRecord ? value << 4 : value << 16;
        } else if (type == kEndOfFileRecord) {
            break;
        }
    }
    // The data beyond the chip, from the ranges the records filled.
    result.beyondFirst = result.data.firstFrom(limit);
    if (result.beyondFirst)
        result.beyondLast = result.data.ranges().back().end - 1;
    result.ok = true;
    return result;
}

std::string writeHex(std::span<const std::uint8_t> activePee)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    constexpr std::size_t kRecordBytes = 16;
    std::string text;
    // Each record line is 45 characters: the colon, 42 digits and CR LF.
    text.reserve(activePee.size() / kRecordBytes * 45);
    const auto appendByte = [&text](unsigned byte) {
        text += kDigits[(byte >> 4) & 0xF];
        text += kDigits[byte & 0xF];
    };
    for (std::size_t address = 0; address + kRecordBytes <= activePee.size();
         address += kRecordBytes) {
        const auto high = static_cast<unsigned>((address >> 8) & 0xFF);
        const auto low = static_cast<unsigned>(address & 0xFF);
        // The type byte is zero and adds nothing to the sum.
        unsigned sum = static_cast<unsigned>(kRecordBytes) + high + low;
        text += ':';
        appendByte(kRecordBytes);
        appendByte(high);
        appendByte(low);
        appendByte(kDataRecord);
        for (std::uint8_t byte : activePee.subspan(address, kRecordBytes)) {
            appendByte(byte);
            sum += byte;
        }
        // The two's complement of the low byte: a sum of 0x1F3 gives checksum 0x0D.
        appendByte((0x100 - (sum & 0xFF)) & 0xFF);
        text += "\r\n";
    }
    // An image shorter than one block saves as this line alone.
    text += ":00000001FF\r\n";
    return text;
}

Message hexLineError(int line)
{
    return Message::fixedText("hex_line_err", "读取第 %d 行出错，数据格式不正确!",
                              {std::int64_t{line}});
}

} // namespace kfp::data
