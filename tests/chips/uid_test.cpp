/*
 * Tests UidValue. parse joins the counter and second text fields into 28 hex digits, trims blanks,
 * accepts lower case and refuses wrong lengths or non-hex characters without changing the value.
 * The value is held as one big-endian number whose byte 0 is least significant, padded with zeros
 * up to kUidCapacity. text, fields and chipOrder read it back most significant first, and step
 * adds or subtracts one in the 8-digit counter alone, wrapping around. setFromChipOrder is the
 * inverse of chipOrder.
 */
#include "app/chips/uid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kfp::chips;

// The length error carries 28, the number of hex digits a UID needs.
const UidError kLengthError{UidError::Kind::Length, 28};
const UidError kHexError{UidError::Kind::NotHex};

TEST(UidParse, ReadsTheTextAsOneBigEndianNumber)
{
    UidValue uid;
    ASSERT_EQ(uid.parse("01020304", "050CE1D863D7A00A128D"), std::nullopt);
    // The text holds bytes 01 to 0E most significant first, so byte i holds kUidLength - i: byte 0
    // is 0x0E = 14 and byte 13 is 0x01.
    for (std::size_t i = 0; i < kUidLength; ++i)
        EXPECT_EQ(uid.bytes()[i], kUidLength - i) << i; // byte 0 least significant
    for (std::size_t i = kUidLength; i < kUidCapacity; ++i)
        EXPECT_EQ(uid.bytes()[i], 0) << i;
    EXPECT_EQ(uid.chipOrder(),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(uid.text(), "01020304050CE1D863D7A00A128D");
    EXPECT_EQ(uid.fields(), (UidFields{"01020304", "050CE1D863D7A00A128D"}));
}

TEST(UidParse, RefusalsLeaveTheValueUnchanged)
{
    struct Case {
        std::string counter;
        std::string second;
        UidError error;
    };
    // Each case starts from a good parse, so the check on text shows that a refused parse keeps
    // the earlier value.
    for (const Case& c : std::vector<Case>{
             {"0000000", "00000000000000000000", kLengthError},   // 27 characters
             {"000000000", "00000000000000000000", kLengthError}, // 29
             {"", "", kLengthError},
             {"0000000G", "00000000000000000000", kHexError}, // first group
             {"00000000", "0000000000000000000g", kHexError}, // last digit
             {"0000 000", "00000000000000000000", kHexError}, // inner blank
             {"+0000000", "00000000000000000000", kHexError}, // sign
         }) {
        UidValue uid;
        ASSERT_EQ(uid.parse("AAAAAAAA", "BBBBBBBBBBBBBBBBBBBB"), std::nullopt);
        EXPECT_EQ(uid.parse(c.counter, c.second), c.error) << c.counter << "|" << c.second;
        EXPECT_EQ(uid.text(), "AAAAAAAABBBBBBBBBBBBBBBBBBBB");
    }
}

TEST(UidParse, BlanksAroundEachFieldAndLowerCaseAreTaken)
{
    UidValue uid;
    // The tab and spaces around each field are trimmed, and lower-case digits come back upper case
    // in text.
    ASSERT_EQ(uid.parse("  0000abcd\t", " 0000000000000000ff01 "), std::nullopt);
    EXPECT_EQ(uid.text(), "0000ABCD0000000000000000FF01");
    // The split between the fields does not matter, only the joined text.
    ASSERT_EQ(uid.parse("0000ABCD0001", "0000000000000002"), std::nullopt);
    EXPECT_EQ(uid.text(), "0000ABCD00010000000000000002");
}

// Only the first 8 digits step: FFFFFFFF plus one wraps to 00000000 and 00000000 minus one to
// FFFFFFFF, with the second field staying all F.
TEST(UidStep, CounterCarriesAndBorrowsWithinItsFourBytes)
{
    struct Case {
        std::string counter;
        UidStep step;
        std::string result;
    };
    for (const Case& c : std::vector<Case>{
             {"0000000A", UidStep::Increment, "0000000B"},
             {"000000FF", UidStep::Increment, "00000100"},
             {"00FFFFFF", UidStep::Increment, "01000000"},
             {"FFFFFFFF", UidStep::Increment, "00000000"}, // the carry out is lost
             {"00000100", UidStep::Decrement, "000000FF"},
             {"00000000", UidStep::Decrement, "FFFFFFFF"},
             {"12345678", UidStep::Decrement, "12345677"},
         }) {
        UidValue uid;
        ASSERT_EQ(uid.parse(c.counter, "FFFFFFFFFFFFFFFFFFFF"), std::nullopt);
        uid.step(c.step);
        EXPECT_EQ(uid.fields(), (UidFields{c.result, "FFFFFFFFFFFFFFFFFFFF"})) << c.counter;
    }
}

TEST(UidValue, ChipOrderRoundTrips)
{
    UidValue uid;
    // Chip order is text order, most significant first, so DE AD … BE EF reads back as
    // "DEAD…BEEF".
    const std::vector<std::uint8_t> chip{0xDE, 0xAD, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xBE, 0xEF};
    uid.setFromChipOrder(chip);
    EXPECT_EQ(uid.text(), "DEAD00010203040506070809BEEF");
    EXPECT_EQ(uid.chipOrder(), chip);
}

} // namespace
