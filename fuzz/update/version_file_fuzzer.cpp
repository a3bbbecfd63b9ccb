// The software update's version file and its signature: any text is read or refused with a
// reason, and no signature made without the private key verifies. The input is a signature
// line, a line end, then the version file.
#include "app/update/release_info.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kfp::update;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view signature = input.substr(0, newline);
    const std::string_view body =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    std::string error;
    const auto release = readReleaseInfo(body, error);
    if (!release && error.empty())
        std::abort();
    if (release && release->sha256.size() != 64)
        std::abort();
    if (versionFileSigned(body, signature, builtInUpdateKey()))
        std::abort(); // a forgery
    return 0;
}
