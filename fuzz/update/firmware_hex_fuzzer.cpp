// Programmer firmware HEX: any text either fills the image or names what is wrong; the image end
// never passes the image, and a failed read says why.
#include "app/update/firmware_image.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kfp::update;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FirmwareImage image;
    const auto error = readFirmwareText(text, image);
    if (image.end > image.bytes.size())
        std::abort();
    if (error && error->kind != FirmwareFileError::Kind::Missing && error->detail.empty() && error->line < 1)
        std::abort();
    return 0;
}
