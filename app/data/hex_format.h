#pragma once

#include "app/data/message.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::data {

// Address ranges, each [first, end): in order, none overlapping or touching another.
class AddressRanges {
public:
    struct Range {
        std::uint64_t first = 0;
        std::uint64_t end = 0; // one past the last address
        bool operator==(const Range&) const = default;
    };

    // Adds [first, end); an empty range adds nothing.
    void add(std::uint64_t first, std::uint64_t end);
    bool empty() const { return m_ranges.empty(); }
    const std::vector<Range>& ranges() const { return m_ranges; }
    // The lowest address at or above `limit` that lies in a range; nullopt when none does.
    std::optional<std::uint64_t> firstFrom(std::uint64_t limit) const;

private:
    std::vector<Range> m_ranges;
};

struct HexReadResult {
    bool ok = false;
    int errorLine = 0;           // 1-based line of the first malformed line when not ok
    std::int64_t usedLength = 0; // as counted while reading, not yet limited
    // The lowest and highest address of data at or beyond the `limit` readHex was given (data
    // that lies outside the chip); both empty when there is none.
    std::optional<std::uint64_t> beyondFirst;
    std::optional<std::uint64_t> beyondLast;
    // The addresses of every data byte the records gave, wherever they lie.
    AddressRanges data;
};

// Reads Intel HEX text into `image`. Only data records (type 00) store bytes; extended segment
// and linear address records (02, 04) set the base of the following data records; other record
// types are skipped. Bytes whose address lies at or beyond the image's size are dropped. A data
// record at address A with C bytes raises the used length to A + C when it is not above A.
//
// Every line must be a well-formed record (":" then hex digit pairs, the byte count matching the
// line, a correct record checksum); the first line that is not stops reading with its number.
// Blanks and carriage returns after a record are ignored. Reading ends at the end-of-file record
// (type 01): whatever follows it is not read. A text without one ends at its last line, as the
// files this program saved before it wrote the record do. The image is written as records
// are read, so callers that must not see a partial load read into a copy.
// Data at or beyond `limit` (the chip's size) is reported in beyondFirst/beyondLast.
HexReadResult readHex(std::string_view text, std::span<std::uint8_t> image,
                      std::uint64_t limit = UINT64_MAX);

// One record line (without its line end): its bytes (count, address, type, data, checksum) when
// it is well formed (":" then hex digit pairs, the byte count matching, a correct checksum).
std::optional<std::vector<std::uint8_t>> decodeHexRecord(std::string_view line);

// The text for the active PEE image: one 16-byte data record per block from address 0, lower-case
// hexadecimal, then the end-of-file record ":00000001FF"; each line ended by CR LF.
std::string writeHex(std::span<const std::uint8_t> activePee);

// "读取第 %d 行出错，数据格式不正确!" with the line number.
Message hexLineError(int line);

} // namespace kfp::data
