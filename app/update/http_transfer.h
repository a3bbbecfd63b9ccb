// HTTP(S) transfers with libcurl: a small text fetched into memory, and a file downloaded beside
// its destination, checked against its SHA-256 and only then put in place. Certificates and host
// names are always verified; redirects may only lead to https. Both calls block and are meant for
// a worker thread; both stop soon (within about a second) after `cancel` becomes true.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kfp::update {

enum class TransferStatus { Done, Failed, Cancelled, DigestMismatch };

struct TransferResult {
    TransferStatus status = TransferStatus::Failed;
    std::string error; // what failed, for Failed and DigestMismatch
    std::string body;  // fetchText: the text received
    bool ok() const { return status == TransferStatus::Done; }
};

// Bytes received so far and the total (0 while the server has not said).
using TransferProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// The largest installer downloaded; a longer download fails.
inline constexpr std::uint64_t kInstallerLimit = 256ull << 20;

// Fetches at most `limit` bytes; a longer answer fails.
TransferResult fetchText(const std::string& url, std::size_t limit,
                         const std::atomic<bool>& cancel);

// Downloads into "<destination>.part" in the destination's folder (created when missing) while
// computing the SHA-256. When the digest equals `expectedSha256` (lower-case hex) the part file is
// renamed to `destination`; otherwise, and after any failure or cancellation, it is removed. An
// older file at `destination` is removed first, so only a checked download is ever found there.
// A download longer than `limit` fails.
TransferResult downloadChecked(const std::string& url, const std::filesystem::path& destination,
                               std::string_view expectedSha256, const TransferProgress& progress,
                               const std::atomic<bool>& cancel,
                               std::uint64_t limit = kInstallerLimit);

// The SHA-256 of a file in lower-case hex, or an empty text when it cannot be read.
std::string fileSha256(const std::filesystem::path& file);

} // namespace kfp::update
