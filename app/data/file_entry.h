#pragma once

#include <string>
#include <string_view>

namespace kfp::data {

// The kind of a single-image file; the numbers are the ones stored and compared elsewhere.
enum class FileKind : int { other = 0, hex = 1, bin = 2, dee = 3 };

struct FileEntry {
    FileKind kind = FileKind::other;
    std::string name; // the path after its last separator
    std::string path;

    bool operator==(const FileEntry&) const = default;
};

// The part of the path after its last "\" or "/".
std::string_view fileNameOf(std::string_view path);

// Decided by the last character of the file name alone, case-sensitively: "x" HEX, "n" BIN,
// "e" DEE, anything else (including "X", "N", "E") other.
FileKind fileKindOf(std::string_view path);

FileEntry makeFileEntry(std::string path);

} // namespace kfp::data
