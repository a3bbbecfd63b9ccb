// Intel HEX reader: any text either loads or names a line, never touches memory outside the
// image, and whatever loads writes back and reads again to the same image.
#include "app/data/hex_format.h"
#include "app/data/memory_image.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kfp::data;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> image(kPeeCapacity, kBlankByte);
    const HexReadResult result = readHex(text, image);
    if (!result.ok) {
        if (result.errorLine < 1)
            std::abort();
        return 0;
    }
    std::vector<std::uint8_t> again(kPeeCapacity, 0x00);
    const HexReadResult reread = readHex(writeHex(image), again);
    if (!reread.ok || again != image)
        std::abort();
    return 0;
}
