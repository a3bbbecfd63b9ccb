#include "app/update/keil_copy.h"

#include "app/shell/atomic_file.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace kfp::update {

namespace fs = std::filesystem;

namespace {

// True once the copy is to stop; marks the report.
bool stopRequested(const std::atomic<bool>& cancel, CopyReport& report)
{
    if (cancel.load())
        report.cancelled = true;
    return report.cancelled;
}

// The first path from `root` down to `path` (root itself not included) that is a symbolic link,
// if any: writing through it could land outside the folder the user chose.
std::optional<fs::path> linkBelow(const fs::path& root, const fs::path& path)
{
    if (root.empty())
        return std::nullopt;
    const fs::path relative = path.lexically_relative(root);
    fs::path at = root;
    for (const fs::path& part : relative) {
        if (part == "." || part.empty())
            continue;
        at /= part;
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(at, error)))
            return at;
    }
    return std::nullopt;
}

bool refusedLink(const fs::path& root, const fs::path& destination, CopyReport& report)
{
    const auto link = linkBelow(root, destination);
    if (!link)
        return false;
    report.errors.push_back(
        {*link, "is a symbolic link; nothing is written through it, so that the files stay "
                "inside the chosen folder"});
    return true;
}

void copyFile(const fs::path& source, const fs::path& destination, const fs::path& root,
              const std::atomic<bool>& cancel, CopyReport& report)
{
    if (stopRequested(cancel, report))
        return;
    if (refusedLink(root, destination, report))
        return;
    const auto bytes = shell::readWholeFile(source);
    if (!bytes) {
        report.errors.push_back({source, "cannot be read", true});
        return;
    }
    if (const shell::Result written = shell::writeFileAtomically(destination, *bytes); !written) {
        report.errors.push_back({destination, written.error});
        return;
    }
    ++report.files;
}

void copyFolder(const fs::path& source, const fs::path& destination, const fs::path& root,
                const std::atomic<bool>& cancel, CopyReport& report)
{
    if (stopRequested(cancel, report))
        return;
    if (refusedLink(root, destination, report))
        return;
    std::error_code error;
    fs::create_directories(destination, error);
    if (error || !fs::is_directory(destination, error)) {
        report.errors.push_back({destination, error ? error.message() : "not a folder"});
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error) {
        report.errors.push_back({source, error.message(), true});
        return;
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (stopRequested(cancel, report))
            return;
        const fs::path name = entry.path().filename();
        const fs::file_status own = entry.symlink_status(error);
        if (fs::is_directory(own)) {
            if (!name.string().starts_with('.'))
                copyFolder(entry.path(), destination / name, root, cancel, report);
        } else if (fs::is_regular_file(entry.status(error))) {
            copyFile(entry.path(), destination / name, root, cancel, report);
        }
        // Links to folders, sockets, devices and broken links are left out.
    }
}

} // namespace

void copyTree(const fs::path& source, const fs::path& destination, const std::atomic<bool>& cancel,
              CopyReport& report, const fs::path& confinedTo)
{
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (fs::is_directory(status))
        copyFolder(source, destination, confinedTo, cancel, report);
    else if (fs::is_regular_file(status))
        copyFile(source, destination, confinedTo, cancel, report);
}

CopyReport copyKeilSupportFiles(const fs::path& supportFolder, const fs::path& keilFolder,
                                const std::atomic<bool>& cancel)
{
    CopyReport report;
    for (const SupportFolder& row : kKeilSupportFolders)
        copyTree(supportFolder / row.source, keilFolder / row.destination, cancel, report,
                 keilFolder);
    return report;
}

std::optional<fs::path> findKeilSupportFolder(const shell::SettingsLocations& locations)
{
    std::vector<fs::path> folders{locations.programDir};
    folders.insert(folders.end(), locations.shippedDataDirs.begin(),
                   locations.shippedDataDirs.end());
    folders.insert(folders.end(), locations.shippedLibraryDirs.begin(),
                   locations.shippedLibraryDirs.end());
    for (const auto& folder : folders) {
        std::error_code error;
        if (fs::is_directory(folder / kKeilSupportFolderName, error))
            return folder / kKeilSupportFolderName;
    }
    return std::nullopt;
}

} // namespace kfp::update
