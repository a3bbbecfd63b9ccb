// Copies the Keil support files shipped with the program (the folder "keil") into a Keil
// installation, folder by folder as the table says.
#pragma once

#include "app/shell/settings_locations.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::update {

struct SupportFolder {
    std::string_view source;      // under the shipped "keil" folder
    std::string_view destination; // under the Keil installation
};

inline constexpr std::string_view kKeilSupportFolderName = "keil";

inline constexpr std::array<SupportFolder, 5> kKeilSupportFolders{{
    {"KORVEX", "C51/INC/KORVEX"},
    {"AStyle", "AStyle"},
    {"C51", "C51"},
    {"Tools", "Tools"},
    {"UV4", "UV4"},
}};

struct CopyError {
    std::filesystem::path path; // what could not be read, made or written
    std::string reason;
    bool reading = false; // a shipped file or folder could not be read
};

struct CopyReport {
    std::size_t files = 0;
    std::vector<CopyError> errors;
    bool cancelled = false; // stopped on request before every file was copied
};

// Copies a file, or a folder tree depth first: files (whatever their names) are copied into the
// destination folder, which is made when missing; subfolders whose names begin with "." are
// skipped; links to folders are not followed. Every file is written aside and renamed into place,
// so a failed copy never leaves a partial file. A missing source creates nothing. `cancel` is
// looked at before each file: once set, the copy stops there and the report says so. With
// `confinedTo`, nothing is created or written through a symbolic link below that folder: such a
// link is reported as an error and what lies behind it is left alone.
void copyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::atomic<bool>& cancel, CopyReport& report,
              const std::filesystem::path& confinedTo = {});

// Copies each table row from `supportFolder` into `keilFolder`; rows whose source is missing
// are skipped. Nothing is written through a symbolic link inside `keilFolder`. Stops between files once `cancel` is set.
CopyReport copyKeilSupportFiles(const std::filesystem::path& supportFolder,
                                const std::filesystem::path& keilFolder,
                                const std::atomic<bool>& cancel);

// The shipped "keil" folder: beside the program, else in the first shipped data folder with one.
std::optional<std::filesystem::path>
findKeilSupportFolder(const shell::SettingsLocations& locations);

} // namespace kfp::update
