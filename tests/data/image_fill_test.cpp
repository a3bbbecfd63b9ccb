/*
 * Tests fillImage, which parses start, count and value texts as hex and writes the value into the
 * PEE or DEE image. A successful fill clips to the active length and reports through one normal
 * log notice. A refusal leaves the image and the used length as they were, and returns one error
 * box with a message key and the field to focus. boxKey reduces a result to that single box's key.
 */
#include "app/data/image_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace kfp::data;

std::string boxKey(const FillResult& result)
{
    // Any other notice shape yields a marker that equals no key, so the key comparison fails.
    if (result.notices.size() != 1 || result.notices[0].channel != Channel::box)
        return "(no single box)";
    return result.notices[0].text.key;
}

TEST(Fill, WritesUpToTheActiveLengthOnly)
{
    ImageSet images(0);
    // Start 0x0FF0 with count 0x100 is cut at model 0's active length 0x1000, so 16 bytes are
    // written. The last written 0x00 makes the used length 0x1000.
    const FillResult result = fillImage(images, MemoryTarget::pee, {"0FF0", "0100", "00"});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.written, 16u);
    const auto bytes = images.pee().bytes();
    EXPECT_EQ(bytes[0x0FEF], 0xFF);
    EXPECT_TRUE(std::all_of(&bytes[0x0FF0], &bytes[0x1000], [](auto b) { return b == 0x00; }));
    EXPECT_EQ(bytes[0x1000], 0xFF);
    EXPECT_EQ(images.usedLength(), 0x1000);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].channel, Channel::logNormal);
    EXPECT_EQ(result.notices[0].text.args[1], MessageArg(KeyTextArg{"buf_fill_peeok"}));
}

TEST(Fill, RefusalsNameTheFieldAndLeaveTheImage)
{
    struct Case {
        FillTexts texts;
        const char* key;
        FillField focus;
    };
    // Start must be below the active length (0x1000 here). Counts above 0xFFFF and values above
    // 0xFF are refused, as are empty or white-space-only fields.
    const Case cases[] = {
        {{"", "", ""}, "buf_addr_err", FillField::start},
        {{" \r\n", "1", "00"}, "buf_addr_err", FillField::start},
        {{"0", "", ""}, "buf_len_err", FillField::count},
        {{"0", "1", "\t"}, "buf_data_err", FillField::value},
        {{"1000", "1", "00"}, "buf_addr_err2", FillField::start}, // start == active length
        {{"FFFF", "1", "00"}, "buf_addr_err2", FillField::start},
        {{"0G", "1", "00"}, "buf_addr_err", FillField::start},
        {{"0", "10000", "00"}, "buf_len_err", FillField::count},
        {{"0", "1", "100"}, "buf_data_err", FillField::value},
    };
    for (const Case& c : cases) {
        ImageSet images(0);
        images.setUsedLength(5);
        const FillResult result = fillImage(images, MemoryTarget::pee, c.texts);
        EXPECT_FALSE(result.ok) << c.key;
        EXPECT_EQ(boxKey(result), c.key);
        EXPECT_EQ(result.focus, c.focus) << c.key;
        EXPECT_EQ(result.notices[0].caption.key, "msg_error");
        EXPECT_TRUE(std::ranges::all_of(images.pee().bytes(), [](auto b) { return b == 0xFF; }));
        EXPECT_EQ(images.usedLength(), 5);
    }
}

TEST(Fill, EdgeCountsAndValues)
{
    ImageSet images(0);
    // Surrounding white space and CR LF are trimmed, and a single digit is a valid value.
    EXPECT_TRUE(fillImage(images, MemoryTarget::pee, {" 0FFF ", "1\r\n", "0"}).ok);
    EXPECT_EQ(images.pee().bytes()[0x0FFF], 0x00);
    EXPECT_EQ(images.usedLength(), 0x1000);

    // Fill byte FF over everything: nothing is used any more.
    EXPECT_TRUE(fillImage(images, MemoryTarget::pee, {"0", "FFFF", "ff"}).ok);
    EXPECT_EQ(images.usedLength(), 0);

    // A zero count is a successful fill that writes nothing.
    const FillResult none = fillImage(images, MemoryTarget::pee, {"10", "0", "00"});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.written, 0u);
    EXPECT_EQ(images.pee().bytes()[0x10], 0xFF);
}

TEST(Fill, DeeDefaultCountChangesExactlyOneByteAndKeepsTheUsedLength)
{
    ImageSet images(0);
    images.setUsedLength(3);
    // A DEE fill leaves the used length as it was.
    const FillResult result = fillImage(images, MemoryTarget::dee, {"0000", "0001", "5a"});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(images.dee().bytes()[0], 0x5A);
    // The count runs over all 4096 DEE bytes, not only the 128 active ones.
    EXPECT_EQ(std::ranges::count(images.dee().bytes(), 0xFF), 4095);
    EXPECT_EQ(images.usedLength(), 3);
    EXPECT_EQ(result.notices[0].text.args[1], MessageArg(KeyTextArg{"buf_fill_deeok"}));
    // The DEE active length of KR80M21K is 128.
    EXPECT_EQ(boxKey(fillImage(images, MemoryTarget::dee, {"80", "1", "00"})), "buf_addr_err2");
}

} // namespace
