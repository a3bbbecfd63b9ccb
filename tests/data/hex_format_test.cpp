/*
 * Tests the Intel HEX writer and reader, and the AddressRanges set the reader fills. Local helpers
 * build records with correct checksums and split writer output on CR LF. They also run readHex
 * into a 0xFF-filled buffer of kPeeCapacity bytes, so any byte a test finds still 0xFF was never
 * stored. The reader tests cover the used length, the reported data ranges, line-numbered errors,
 * extended address records, tolerance of line ends, and stopping at the end-of-file record.
 */
#include "app/data/hex_format.h"
#include "app/data/memory_image.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kfp::data;

// Splits on CR LF only. A trailing piece without CR LF gets a "<no CRLF>" suffix, so an
// unterminated last line never equals an expected record. Text that ends in CR LF yields no empty
// last element.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CRLF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A well-formed record with its checksum.
std::string record(unsigned type, unsigned address, const std::vector<std::uint8_t>& data)
{
    std::ostringstream out;
    out << ':' << std::hex << std::uppercase;
    // The checksum is the two's complement of the low byte of the sum of count, both address
    // bytes, type and data. For the end record (count 0, address 0, type 1) the sum is 1 and the
    // checksum 0xFF, which gives kEnd.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    const auto put = [&out](unsigned byte) {
        // Digits come from a table lookup, so they are upper case whatever the stream flags say.
        out << "0123456789ABCDEF"[byte >> 4 & 0xF] << "0123456789ABCDEF"[byte & 0xF];
    };
    put(static_cast<unsigned>(data.size()));
    put(address >> 8 & 0xFF);
    put(address & 0xFF);
    put(type);
    for (auto byte : data) {
        put(byte);
        sum += byte;
    }
    put((0x100 - (sum & 0xFF)) & 0xFF);
    return out.str();
}

// A type 00 data record of count equal bytes.
std::string dataRecord(unsigned address, std::size_t count, std::uint8_t value = 0x00)
{
    return record(0x00, address, std::vector<std::uint8_t>(count, value));
}

const std::string kEnd = ":00000001FF";

struct Loaded {
    HexReadResult result;
    // Prefilled with 0xFF so a test can tell bytes the reader stored from bytes it left alone.
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kPeeCapacity, 0xFF);
};

Loaded read(const std::string& text)
{
    Loaded loaded;
    loaded.result = readHex(text, loaded.image);
    return loaded;
}

TEST(HexWriter, BlankKr80m21kImage)
{
    ImageSet images(0);
    const std::string text = writeHex(images.pee().active());
    const auto lines = linesOf(text);
    // A blank model 0 image is 4096 bytes of 0xFF: 256 records of 16 bytes plus the end record.
    // Each record is 43 characters plus CR LF, 45 in all.
    ASSERT_EQ(lines.size(), 257u);
    const std::string f32(32, 'f');
    // The writer uses lower-case digits. Record 0 sums to 0x10 + 16 * 0xFF = 0x1000, so its
    // checksum is 00. At 0x0010 the low byte is 0x10, giving f0; at 0x0FF0 it is 0xFF, giving 01.
    EXPECT_EQ(lines[0], ":10000000" + f32 + "00");
    EXPECT_EQ(lines[1], ":10001000" + f32 + "f0");
    EXPECT_EQ(lines[255], ":100ff000" + f32 + "01");
    EXPECT_EQ(lines[256], kEnd);
    EXPECT_EQ(text.size(), 256u * 45u + kEnd.size() + 2);
}

TEST(HexWriter, RoundTripsThroughTheReader)
{
    ImageSet images(3);
    std::mt19937 random(9);
    for (auto& byte : images.pee().active())
        byte = static_cast<std::uint8_t>(random());
    // A non-blank last active byte makes the used length reach model 3's full active length,
    // 0x3000, whatever the random bytes are.
    images.pee().bytes()[0x2FFF] = 0x00;
    const Loaded loaded = read(writeHex(images.pee().active()));
    ASSERT_TRUE(loaded.result.ok);
    EXPECT_EQ(loaded.result.usedLength, 0x3000);
    EXPECT_TRUE(std::equal(images.pee().active().begin(), images.pee().active().end(),
                           loaded.image.begin()));
    // Only the active part is written, so the byte just past it is still the buffer's 0xFF.
    EXPECT_EQ(loaded.image[0x3000], 0xFF);
}

TEST(HexReader, UsedLengthFollowsTheRecordAddresses)
{
    struct Case {
        const char* what;
        std::vector<std::string> records;
        std::int64_t used;
    };
    std::vector<std::string> full;
    for (unsigned address = 0; address < 0x1000; address += 16)
        full.push_back(dataRecord(address, 16));
    // The used length is the highest end address over all data records. It is not the end of the
    // last record read and is not clipped to an active length, as the descending and beyond-active
    // cases show.
    const Case cases[] = {
        {"contiguous 0000..0FF0", full, 0x1000},
        {"record beyond the active length still counts", {dataRecord(0x2000, 16)}, 0x2010},
        {"descending order keeps the first",
         {dataRecord(0x0100, 16), dataRecord(0x0000, 16)},
         0x0110},
        {"gap then higher", {dataRecord(0x0000, 4), dataRecord(0x0800, 2)}, 0x0802},
        {"only an end record", {kEnd}, 0},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const auto& line : c.records)
            text += line + "\r\n";
        const Loaded loaded = read(text);
        ASSERT_TRUE(loaded.result.ok) << c.what;
        EXPECT_EQ(loaded.result.usedLength, c.used) << c.what;
    }
}

TEST(HexReader, ClipsAtTheImageCapacity)
{
    // A 16-byte record at 0x3FF8 runs 8 bytes past the capacity, and those bytes are dropped. The
    // used length still counts the record's full end, 0x3FF8 + 16 = 0x4008. Lines here end in LF
    // alone.
    const Loaded loaded = read(dataRecord(0x3FF8, 16, 0x42) + "\n" + kEnd + "\n");
    ASSERT_TRUE(loaded.result.ok);
    for (unsigned address = 0x3FF8; address < 0x4000; ++address)
        EXPECT_EQ(loaded.image[address], 0x42);
    EXPECT_EQ(loaded.result.usedLength, 0x4008);
}

TEST(HexReader, AcceptsRecordsOfAnyValidLength)
{
    std::vector<std::uint8_t> data(255);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    // Records of 32, 255 and 0 data bytes. The empty one at 0x0300 still sets the used length to
    // its address, above the 255-byte record's last byte at 0x01FF.
    const std::string text = dataRecord(0x0000, 32, 0x11) + "\n" + record(0, 0x0100, data) + "\n" +
                             record(0, 0x0300, {}) + "\n" + kEnd;
    const Loaded loaded = read(text);
    ASSERT_TRUE(loaded.result.ok);
    EXPECT_EQ(loaded.image[31], 0x11);
    EXPECT_EQ(loaded.image[0x0100 + 254], 254);
    EXPECT_EQ(loaded.result.usedLength, 0x0300);
}

TEST(HexReader, MalformedLinesAreRefusedWithTheirNumber)
{
    const std::string good = dataRecord(0x0000, 16, 0x22);
    std::string badChecksum = dataRecord(0x0010, 16);
    // Swapping the last checksum digit between 0 and 1 always breaks the checksum.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string line;
    };
    const Case cases[] = {
        {"wrong checksum", badChecksum},
        {"no leading colon", good.substr(1)},
        {"other leading character", ";" + good.substr(1)},
        {"odd number of digits", good + "0"},
        {"non-hex digit", ":1000100G" + good.substr(9)},
        {"shorter than its byte count", ":10001000" + std::string(30, '0') + "E0"},
        {"longer than its byte count", record(0, 0x10, {1, 2}).replace(1, 2, "01")},
        {"too short for a record", ":0000"},
        {"empty line before the end record", ""},
        {"blank line before the end record", "   "},
        {"segment record with three bytes", record(0x02, 0, {0, 0, 0})},
        {"linear record with one byte", record(0x04, 0, {1})},
    };
    for (const Case& c : cases) {
        // The bad line is always the second, so errorLine is 1-based and names the line that
        // failed.
        const std::string text = good + "\r\n" + c.line + "\r\n" + kEnd + "\r\n";
        const Loaded loaded = read(text);
        EXPECT_FALSE(loaded.result.ok) << c.what;
        EXPECT_EQ(loaded.result.errorLine, 2) << c.what;
    }
    // The message is a fixed format with the line number as its one int64 argument.
    const Message message = hexLineError(2);
    EXPECT_EQ(message.fixedFormat, "读取第 %d 行出错，数据格式不正确!");
    EXPECT_EQ(message.args, std::vector<MessageArg>{std::int64_t{2}});
}

TEST(HexReader, ExtendedAddressRecordsMoveTheFollowingData)
{
    // Page 1 of a linear address space must not land on page 0.
    std::string text = record(0x04, 0, {0x00, 0x01}) + "\n" + dataRecord(0x0000, 16, 0x33) + "\n" +
                       record(0x04, 0, {0x00, 0x00}) + "\n" + dataRecord(0x0010, 16, 0x44) + "\n" +
                       kEnd + "\n";
    Loaded loaded = read(text);
    ASSERT_TRUE(loaded.result.ok);
    // The first linear record sets the upper address bits to 1, so the first data lies at 0x10000,
    // outside the buffer. The second linear record resets the base to 0 for the 0x44 bytes.
    EXPECT_EQ(loaded.image[0x0000], 0xFF);
    EXPECT_EQ(loaded.image[0x0010], 0x44);

    // A segment base of 0x0300 puts offset 0x0010 at 0x3010.
    text = record(0x02, 0, {0x03, 0x00}) + "\n" + dataRecord(0x0010, 2, 0x55) + "\n" + kEnd;
    loaded = read(text);
    ASSERT_TRUE(loaded.result.ok);
    EXPECT_EQ(loaded.image[0x3010], 0x55);
    EXPECT_EQ(loaded.image[0x0010], 0xFF);
    // The used length follows the absolute address: 0x3010 + 2.
    EXPECT_EQ(loaded.result.usedLength, 0x3012);
}

TEST(HexReader, LineEndsAndBlankLinesAfterTheEndRecord)
{
    const std::string data = dataRecord(0x0000, 1, 0x66);
    // Accepted: LF, CR LF, blank and white-space lines after the end record, and a lone CR ending
    // the end record.
    for (const std::string& text :
         {data + "\n" + kEnd, data + "\r\n" + kEnd + "\r\n\r\n",
          data + "\n" + kEnd + "\n\n  \n\t\r\n", data + "\n" + kEnd + "\r"}) {
        const Loaded loaded = read(text);
        EXPECT_TRUE(loaded.result.ok) << text;
        EXPECT_EQ(loaded.image[0], 0x66);
    }
    // White space after the checksum and extra carriage returns are no part of the record.
    for (const std::string& end : {std::string("  \n"), std::string("\t\r\n"),
                                   std::string("\r\r\n"), std::string(" \r \r\n")}) {
        const Loaded loaded = read(data + end + kEnd + end);
        EXPECT_TRUE(loaded.result.ok) << testing::PrintToString(end);
        EXPECT_EQ(loaded.image[0], 0x66);
    }
    // Anything else after the checksum still makes the line malformed.
    EXPECT_EQ(read(data + " x\n" + kEnd).result.errorLine, 1);
    EXPECT_EQ(read(data + "\r0\n" + kEnd).result.errorLine, 1);
    // Lower-case digits are as good as upper-case ones.
    const Loaded lower = read(":01000000ab54\n");
    // 0x01 + 0xAB = 0xAC, and 0x100 - 0xAC = 0x54, so the checksum holds. The missing end record
    // is no error.
    EXPECT_TRUE(lower.result.ok);
    EXPECT_EQ(lower.image[0], 0xAB);
}

// Reading ends at the end-of-file record: what follows, records or not, is not read. Texts
// without the record (as this program saved them before it wrote one) read to their end.
TEST(HexReader, StopsAtTheEndRecordAndNeedsNone)
{
    const std::string data = dataRecord(0x0000, 2, 0x66);
    const std::string after = dataRecord(0x0010, 2, 0x77);
    struct Case {
        const char* what;
        std::string text;
        bool afterRead;
    };
    const Case cases[] = {
        {"no end record", data + "\r\n" + after + "\r\n", true},
        {"no end record, no final line end", data + "\n" + after, true},
        {"a record after the end record", data + "\n" + kEnd + "\n" + after + "\n", false},
        {"rubbish after the end record", data + "\n" + kEnd + "\r\n\r\nrubbish\n:zz\n", false},
        {"an address record and data after the end record",
         data + "\n" + kEnd + "\n" + record(0x04, 0, {0x00, 0x01}) + "\n" + after + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded loaded = read(c.text);
        ASSERT_TRUE(loaded.result.ok);
        EXPECT_EQ(loaded.image[0x0001], 0x66);
        // When the record at 0x0010 is read, it raises the used length from 0x02 to 0x12 and adds
        // a second range.
        EXPECT_EQ(loaded.image[0x0010], c.afterRead ? 0x77 : 0xFF);
        EXPECT_EQ(loaded.result.usedLength, c.afterRead ? 0x12 : 0x02);
        EXPECT_EQ(loaded.result.data.ranges().size(), c.afterRead ? 2u : 1u);
        // read passes no address limit, and beyondFirst stays unset for every one of these texts.
        EXPECT_FALSE(loaded.result.beyondFirst);
    }
}

// The data addresses a text gave, wherever they lie: the loader checks them against the chip.
TEST(HexReader, ReportsTheAddressesOfItsData)
{
    const std::string text = record(0x04, 0, {0x00, 0x01}) + "\r\n" + dataRecord(0x0000, 16) +
                             "\r\n" + record(0x04, 0, {0x00, 0x00}) + "\r\n" +
                             dataRecord(0x0010, 16) + "\r\n" + dataRecord(0x0000, 16) + "\r\n" +
                             record(0, 0x0040, {}) + "\r\n" + kEnd + "\r\n";
    std::vector<std::uint8_t> image(kPeeCapacity, 0xFF);
    // The third argument is the address from which beyondFirst reports the first data address;
    // here that is firstFrom(0x1000).
    const HexReadResult result = readHex(text, image, 0x1000);
    ASSERT_TRUE(result.ok);
    // The empty record at 0x0040 holds no data.
    const std::vector<AddressRanges::Range> expected{{0x0000, 0x0020}, {0x10000, 0x10010}};
    EXPECT_EQ(result.data.ranges(), expected);
    EXPECT_EQ(result.data.firstFrom(0x1000), 0x10000u);
    EXPECT_EQ(result.beyondFirst, 0x10000u);

    // Only the end record: no data at all.
    EXPECT_TRUE(read(kEnd + "\r\n").result.data.empty());
}

TEST(AddressRanges, JoinsOverlappingAndTouchingRangesInAnyOrder)
{
    using Range = AddressRanges::Range;
    struct Case {
        const char* what;
        std::vector<Range> added;
        std::vector<Range> ranges;
    };
    const Case cases[] = {
        {"ascending and touching", {{0, 16}, {16, 32}, {32, 40}}, {{0, 40}}},
        {"gap", {{0, 16}, {32, 48}}, {{0, 16}, {32, 48}}},
        {"descending", {{32, 48}, {16, 32}, {0, 8}}, {{0, 8}, {16, 48}}},
        {"one bridging three",
         {{0, 4}, {10, 12}, {20, 24}, {40, 44}, {2, 21}},
         {{0, 24}, {40, 44}}},
        {"inside another", {{0, 100}, {10, 20}}, {{0, 100}}},
        {"before all, touching none",
         {{50, 60}, {70, 80}, {10, 20}},
         {{10, 20}, {50, 60}, {70, 80}}},
        {"empty ranges add nothing", {{5, 5}, {9, 3}}, {}},
    };
    for (const Case& c : cases) {
        AddressRanges ranges;
        for (const Range& r : c.added)
            ranges.add(r.first, r.end);
        EXPECT_EQ(ranges.ranges(), c.ranges) << c.what;
    }

    AddressRanges ranges;
    ranges.add(0x0000, 0x0800);
    ranges.add(0x2000, 0x2010);
    // firstFrom gives the lowest covered address at or above its argument, or nothing when none is
    // covered.
    EXPECT_EQ(ranges.firstFrom(0x0000), 0x0000u);
    EXPECT_EQ(ranges.firstFrom(0x0400), 0x0400u); // inside the first range
    EXPECT_EQ(ranges.firstFrom(0x0800), 0x2000u); // the first range ends below it
    EXPECT_EQ(ranges.firstFrom(0x200F), 0x200Fu);
    // 0x2010 is the end of the last range and so is not covered.
    EXPECT_FALSE(ranges.firstFrom(0x2010));
}

} // namespace
