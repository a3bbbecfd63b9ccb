/*
 * Splits a path into the file name after its last backslash or slash, and classes the file by that
 * name's final character.
 */
#include "app/data/file_entry.h"

#include <utility>

namespace kfp::data {

std::string_view fileNameOf(std::string_view path)
{
    const auto separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

FileKind fileKindOf(std::string_view path)
{
    const std::string_view name = fileNameOf(path);
    // A path that ends in a separator has an empty name and is classed as other.
    if (name.empty())
        return FileKind::other;
    switch (name.back()) {
    case 'x':
        return FileKind::hex;
    case 'n':
        return FileKind::bin;
    case 'e':
        return FileKind::dee;
    default:
        return FileKind::other;
    }
}

FileEntry makeFileEntry(std::string path)
{
    FileEntry entry;
    // The kind and name are taken before path is moved into the entry.
    entry.kind = fileKindOf(path);
    entry.name = std::string(fileNameOf(path));
    entry.path = std::move(path);
    return entry;
}

} // namespace kfp::data
