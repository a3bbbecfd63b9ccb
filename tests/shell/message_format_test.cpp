/*
 * Tests for the printf-like formatter used with language texts that users may edit. checkFormat
 * accepts only integer (i) and text (s) conversions with modest flags, width and precision, and it
 * reports the kinds it found or a problem. formatFits checks a format against the kinds of the
 * arguments. formatMessage prints what fits and writes the rest of the format out literally.
 */
#include "app/shell/message_format.h"

#include <gtest/gtest.h>

namespace kfp::shell {
namespace {

TEST(MessageFormatTest, CheckFormatListsArgumentKindsAndRefusesUnsafeConversions)
{
    const struct {
        const char* format;
        bool ok;
        // One letter per conversion, in order: s for text, i for any integer conversion, including
        // %c.
        const char* kinds;
    } cases[] = {
        {"plain text, 100%% sure", true, ""},
        {"[%s] block %d: %s", true, "sis"},
        {"0x%04X=0x%02x %o %u %i %c %-5s|%.3s", true, "iiiiiiss"},
        {"%+d % d %#x %08d", true, "iiii"},
        {"%n", false, ""},
        {"%p", false, ""},
        {"%f", false, ""},
        {"%ld", false, ""},
        {"%lld", false, ""},
        {"%*d", false, ""},
        {"%.*s", false, ""},
        {"%1$s", false, ""},
        {"%9999d", false, ""},
        {"%.9999s", false, ""},
        {"%#d", false, ""},
        {"%05s", false, ""},
        {"%+s", false, ""},
        {"%.2c", false, ""},
        {"ends with %", false, ""},
        {"%-", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const FormatCheck check = checkFormat(c.format);
        EXPECT_EQ(check.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(check.kinds, c.kinds);
        } else {
            EXPECT_FALSE(check.problem.empty());
        }
    }
}

TEST(MessageFormatTest, FitsWhenTheConversionsTakeALeadingPartOfTheArguments)
{
    // A format fits when its kinds are a leading part of the argument kinds, so it may use fewer
    // arguments than are given, but never more or different ones.
    EXPECT_TRUE(formatFits("[%s] programmer %d", "si"));
    EXPECT_TRUE(formatFits("[%s] connected", "si"));
    EXPECT_TRUE(formatFits("no arguments used", "si"));
    EXPECT_FALSE(formatFits("[%s] programmer %s", "si"));
    EXPECT_FALSE(formatFits("%d", "si"));
    EXPECT_FALSE(formatFits("[%s] %d %d", "si"));
    EXPECT_FALSE(formatFits("[%s] %n", "si"));
}

TEST(MessageFormatTest, FormatsAsPrintfDoes)
{
    EXPECT_EQ(formatMessage("[%s] programmer %d connected", {"2024-05-06 07:08:09", 3}),
              "[2024-05-06 07:08:09] programmer 3 connected");
    EXPECT_EQ(
        formatMessage("0x%04X 0x%02x %5d|%-4s|%.2s|%c|%%", {0x123, 0xab, -7, "ab", "xyz", 65}),
        "0x0123 0xab    -7|ab  |xy|A|%");
    // Unsigned conversions print int-sized values as printf prints an int.
    EXPECT_EQ(formatMessage("%x %u", {-1, 4294967295u}), "ffffffff 4294967295");
    EXPECT_EQ(formatMessage("%d %x", {5000000000LL, 0x123456789LL}), "5000000000 123456789");
    const std::string path = "/home/ann/fw.hex";
    EXPECT_EQ(formatMessage("%s", {path}), path);
}

// A user-edited language text reaches the formatter with arguments it does not fit: it prints
// what it can and writes the rest out instead of reading arguments that are not there.
TEST(MessageFormatTest, MaliciousFormatsCannotReadOrWriteMemory)
{
    const struct {
        const char* format;
        std::string expected;
    } cases[] = {
        {"%s%s%s%s%s%s", "ab%s%s%s%s"},
        {"block %d failed", "block %d failed"},
        {"%n%n%n", "%n%n%n"},
        {"%d %d %d %d", "1 %d %d %d"},
        {"%*d", "%*d"},
        {"%99999999s", "%99999999s"},
        {"%1$s", "%1$s"},
        {"%lu %p", "%lu %p"},
        {"100%", "100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The first argument is an integer for the %d case and a text otherwise.
        const bool integerFirst = std::string_view(c.format).starts_with("%d");
        const std::string out =
            integerFirst ? formatMessage(c.format, {1}) : formatMessage(c.format, {"a", "b"});
        EXPECT_EQ(out, c.expected);
    }
}

} // namespace
} // namespace kfp::shell
