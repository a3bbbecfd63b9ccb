#include "app/shell/text_encoding.h"

#include <gtest/gtest.h>

namespace kfp::shell {
namespace {

// Log lines are UTF-8 language texts with the link's GBK status texts inside them; the screen
// must show both.
TEST(TextEncodingTest, DisplayTextReadsGbkRunsInsideUtf8)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"utf8 unchanged", "读FLASH ok", "读FLASH ok"},
        // "error.read data from usb fail，data wrong!" with the GBK full-width comma A3 AC.
        {"gbk comma",
         "失败: fail\xA3\xAC"
         "data wrong!",
         "失败: fail，data wrong!"},
        // GBK "中" is D6 D0; a GBK trail byte may lie in the ASCII range (\x81\x40 is "丂").
        {"gbk words", "x\xD6\xD0y\x81\x40z", "x中y丂z"},
        {"lone lead byte at the end", "abc\xA3", "abc\xEF\xBF\xBD"},
        {"not gbk either",
         "a\xFF\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayText(c.bytes), c.shown);
        EXPECT_TRUE(isValidUtf8(displayText(c.bytes)));
    }
}

} // namespace
} // namespace kfp::shell
