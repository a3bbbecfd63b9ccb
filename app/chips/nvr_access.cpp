/*
 * Wraps the link's NVR read and write calls. Each call checks the address and length, passes a
 * zeroed status buffer, and returns the call's success together with the status text.
 */
#include "app/chips/nvr_access.h"

#include "link/hidlink.h"

#include <array>
#include <cstring>
#include <limits>

namespace kfp::chips {

namespace {

constexpr std::size_t kStatusSize = 256;
constexpr int kNvrSize = 256;

bool fitsNvr(int address, std::size_t length)
{
    // Only the start address is held to the NVR size; the length is bounded by the unsigned short
    // length argument the link takes.
    return address >= 0 && address < kNvrSize &&
           length <= std::numeric_limits<unsigned short>::max();
}

std::string statusText(const std::array<char, kStatusSize>& status)
{
    // strnlen stops at the buffer end, so a status the link leaves without a terminator still
    // yields at most 256 characters.
    return std::string(status.data(), ::strnlen(status.data(), status.size()));
}

} // namespace

NvrTransfer readNvr(int deviceIndex, int address, std::span<std::uint8_t> out)
{
    if (!fitsNvr(address, out.size()))
        return {false, "error.NVR address out of range"};
    std::array<char, kStatusSize> status{};
    const int ok = USB_ReadNVR(deviceIndex, static_cast<unsigned char>(address), out.data(),
                               static_cast<unsigned short>(out.size()), status.data());
    return {ok != 0, statusText(status)};
}

NvrTransfer writeNvr(int deviceIndex, int address, std::span<const std::uint8_t> data)
{
    if (!fitsNvr(address, data.size()))
        return {false, "error.NVR address out of range"};
    std::array<char, kStatusSize> status{};
    const int ok = USB_WriteNVR(deviceIndex, static_cast<unsigned char>(address), data.data(),
                                static_cast<unsigned short>(data.size()), status.data());
    return {ok != 0, statusText(status)};
}

} // namespace kfp::chips
