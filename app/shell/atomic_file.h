// Whole-file reads and atomic whole-file writes.
#pragma once

#include "result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::shell {

// Reading a file whose size is bounded: only a regular file is read (a FIFO, a device such as
// /dev/zero, a directory or a socket is refused without waiting on it, also behind a link), and
// one larger than the limit is refused, or with `truncate` read up to the limit only.
struct BoundedRead {
    enum class Status { ok, missing, notRegular, tooLarge, failed };
    Status status = Status::failed;
    std::string bytes;
    std::string error; // why, when not ok
    bool ok() const { return status == Status::ok; }
};
enum class Oversize { refuse, truncate };
BoundedRead readRegularFile(const std::filesystem::path& path, std::size_t limit,
                            Oversize oversize = Oversize::refuse);

// Size limits of the files the program reads whole.
inline constexpr std::size_t kSettingsFileLimit = 1u << 20; // INI files
inline constexpr std::size_t kLanguageFileLimit = 1u << 20; // language tables
inline constexpr std::size_t kHistoryFileLimit = 1u << 20;  // data.xml
inline constexpr std::size_t kHexFileLimit = 4u << 20; // Intel HEX text for at most 64 KB
inline constexpr std::size_t kWholeFileLimit = 64u << 20; // any other file read whole

// The bytes of a regular file of at most `limit` bytes, or nothing when it cannot be opened or
// read, is not a regular file or is larger.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::size_t limit = kWholeFileLimit);

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk and renames it
// over the target, so readers see either the old or the new file, never a part. An existing
// target keeps its permission bits; a symbolic link is followed. On failure the target is
// untouched and the temporary file is removed. After a save, temporary files of the same pattern
// that a killed save left beside the target (older than a minute, of this user) are removed.
Result writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace kfp::shell
