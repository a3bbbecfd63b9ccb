// One NVR transfer through the link, with the link's status text kept for the message that
// reports a failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kfp::chips {

struct NvrTransfer {
    bool ok = false;
    std::string status; // the link's status text, "ok..." or "error..."
    explicit operator bool() const { return ok; }
};

// Reads out.size() bytes at an NVR address; `out` is untouched when the read fails.
NvrTransfer readNvr(int deviceIndex, int address, std::span<std::uint8_t> out);
NvrTransfer writeNvr(int deviceIndex, int address, std::span<const std::uint8_t> data);

} // namespace kfp::chips
