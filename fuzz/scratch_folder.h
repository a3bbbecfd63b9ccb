// A private temporary folder for fuzz targets that write files: made once per process (each
// target runs in its own), and emptied before each input so no run sees another's files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace kfp::fuzz {

// The folder, made on first use from `prefix` (e.g. "kfp-state-fuzz"); aborts when it cannot be
// made, as the target could test nothing.
inline const std::filesystem::path& scratchFolder(const char* prefix)
{
    static const std::filesystem::path made = [prefix] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return made;
}

inline void emptyFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(entry.path(), error);
}

} // namespace kfp::fuzz
