#pragma once

#include "app/shell/atomic_file.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::data {

bool fileExists(const std::string& path);

struct FileReadResult {
    enum class Status { ok, missing, failed };
    Status status = Status::failed;
    std::vector<std::uint8_t> bytes;
    std::string error; // system error text when not ok
};

// Reads a regular file from its start: at most `limit` bytes, or, with `refuse`, fails when the
// file is larger. Anything but a regular file (a FIFO, a device, a directory) fails at once.
FileReadResult readFileBytes(const std::string& path, std::size_t limit,
                             shell::Oversize oversize = shell::Oversize::truncate);

struct FileWriteResult {
    bool ok = false;
    std::string error; // system error text when not ok
};

// Writes the whole file to a new file beside the target and renames it over the target once it
// is complete and flushed, so a failed or interrupted write leaves the old file as it was. An
// existing target keeps its permission bits.
FileWriteResult writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
FileWriteResult writeFileAtomically(const std::string& path, std::string_view text);

} // namespace kfp::data
