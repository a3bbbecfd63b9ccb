// Firmware update of the programmer itself: version, start and end marks, block writes and
// read-backs, restart. The new version runs after the restart that follows a completed update.
#include "sim/virtual_programmer.h"

#include "sim/replies.h"

#include <algorithm>

namespace kfp::sim {
namespace {
constexpr std::uint8_t kDfu = 0x5A;
constexpr std::size_t kImageSize = 0x8000;
constexpr std::size_t kBlockSize = 64;

enum : std::uint8_t {
    kVersionQuery = 0x80,
    kWriteBlock = 0x81,
    kReadBlock = 0x82,
    kUpdateState = 0x83,
    kRestart = 0x84,
};
enum : std::uint8_t { kUpdateStarts = 1, kUpdateEnds = 2 };
} // namespace

std::optional<Bytes> VirtualProgrammer::firmwareUpdate(const Bytes& frame, Context&)
{
    // Frames shorter than six bytes get no reply; the block number sits at offset 3 and the
    // sub-command at offset 5.
    if (frame.size() < 6)
        return std::nullopt;
    const std::size_t block = wordAt(frame, 3);
    switch (frame[5]) {
    case kVersionQuery:
        return replyWith(kDfu, m_firmware);
    case kWriteBlock: {
        // A block written before any start mark creates a blank 0xFF image first.
        if (m_updateImage.empty())
            m_updateImage.assign(kImageSize, 0xFF);
        const std::span<const std::uint8_t> data(frame.data() + 6, frame.size() - 6);
        const std::size_t at = block * kBlockSize;
        // Writes are clipped to the 32 KiB image: block 511 (offset 0x7FC0) keeps only its first
        // 64 bytes, and a block beyond the image is acknowledged without being stored.
        if (at < kImageSize)
            std::copy_n(data.begin(), std::min(data.size(), kImageSize - at), m_updateImage.begin() + static_cast<long>(at));
        const Bytes result{frame[3], frame[4]};
        return replyWith(kDfu, result);
    }
    case kReadBlock: {
        if (frame.size() < 8)
            return std::nullopt;
        const std::size_t length = wordAt(frame, 6);
        const std::size_t at = block * kBlockSize;
        // The count is one byte: at most 255 bytes come back, and none from beyond the image.
        std::size_t count = std::min<std::size_t>(length, 255);
        // Example: block 511 with length 300 gives min(300, 255) = 255, then the 64 left in the
        // image; the reply is then zero-padded to 300 + 5 bytes.
        count = at < kImageSize ? std::min(count, kImageSize - at) : 0;
        Bytes result{frame[3], frame[4], kReadBlock, 0, static_cast<std::uint8_t>(count)};
        for (std::size_t i = 0; i < count; ++i)
            result.push_back(m_updateImage.empty() ? 0xFF : m_updateImage[at + i]);
        result.resize(std::max<std::size_t>(result.size(), length + 5), 0);
        return replyWith(kDfu, result);
    }
    case kUpdateState: {
        if (frame.size() < 11)
            return std::nullopt;
        const std::uint8_t state = frame[6];
        // A start mark blanks the image and drops any recorded version; an end mark records the
        // four version bytes; other states are just acknowledged.
        if (state == kUpdateStarts) {
            m_updateImage.assign(kImageSize, 0xFF);
            m_pendingFirmware.reset();
        } else if (state == kUpdateEnds) {
            m_pendingFirmware = std::array<std::uint8_t, 4>{frame[7], frame[8], frame[9], frame[10]};
        }
        return replyWith(kDfu, {});
    }
    case kRestart:
        // No reply is sent for a restart.
        restartLater();
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace kfp::sim
