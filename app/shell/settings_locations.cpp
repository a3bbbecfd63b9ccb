#include "settings_locations.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace kfp::shell {

namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> absoluteFromEnv(const EnvironmentLookup& env, const char* name)
{
    const auto value = env(name);
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

std::filesystem::path xdgFolder(const EnvironmentLookup& env, const char* variable,
                                const char* homeRelative, const std::filesystem::path& lastResort)
{
    if (const auto folder = absoluteFromEnv(env, variable)) {
        return *folder / kApplicationFolder;
    }
    if (const auto home = absoluteFromEnv(env, "HOME")) {
        return *home / homeRelative / kApplicationFolder;
    }
    return lastResort;
}

// The system's program folders are writable for root, yet a program installed there keeps its
// settings in the user's folders like any other: `sudo kfp-cli` must not write into /usr/bin.
bool isSystemProgramFolder(const std::filesystem::path& folder)
{
    auto normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path())
        normal = normal.parent_path(); // "/usr/bin/" names /usr/bin too
    for (const char* system : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin",
                               "/usr/local/sbin", "/usr/games", "/usr/local/games"}) {
        if (normal == std::filesystem::path(system))
            return true;
    }
    return false;
}

} // namespace

std::optional<std::filesystem::path>
SettingsLocations::findShippedFile(const std::filesystem::path& relative) const
{
    for (const auto& folder : shippedDataDirs) {
        std::error_code error;
        const auto candidate = folder / relative;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

SettingsLocations chooseSettingsLocations(const std::filesystem::path& programDir,
                                          bool programDirWritable, const EnvironmentLookup& env)
{
    SettingsLocations locations;
    locations.programDir = programDir;
    programDirWritable = programDirWritable && !isSystemProgramFolder(programDir);
    locations.portable = programDirWritable;
    locations.shippedDataDirs.push_back(programDir);
    // An installation under a prefix: <prefix>/bin/kfp with its data in <prefix>/share/kfp (also
    // when the prefix is the user's own, e.g. ~/.local, and the program folder is writable).
    const auto prefixData = programDir.parent_path() / "share" / kApplicationFolder;
    locations.shippedLibraryDirs.push_back(programDir.parent_path() / KFP_INSTALL_LIBDIR /
                                           kApplicationFolder);
    if (programDirWritable) {
        locations.configDir = programDir;
        locations.dataDir = programDir;
        locations.stateDir = programDir;
        locations.shippedDataDirs.push_back(prefixData);
        return locations;
    }

    locations.configDir = xdgFolder(env, "XDG_CONFIG_HOME", ".config", programDir);
    locations.dataDir = xdgFolder(env, "XDG_DATA_HOME", ".local/share", programDir);
    locations.stateDir = xdgFolder(env, "XDG_STATE_HOME", ".local/state", programDir);
    if (locations.dataDir != programDir) {
        locations.shippedDataDirs.push_back(locations.dataDir);
    }
    locations.shippedDataDirs.push_back(prefixData);
    std::string dataDirs = env("XDG_DATA_DIRS").value_or("");
    if (dataDirs.empty()) {
        dataDirs = "/usr/local/share:/usr/share";
    }
    std::size_t start = 0;
    while (start <= dataDirs.size()) {
        std::size_t end = dataDirs.find(':', start);
        if (end == std::string::npos) {
            end = dataDirs.size();
        }
        const std::string folder = dataDirs.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') {
            locations.shippedDataDirs.push_back(std::filesystem::path(folder) / kApplicationFolder);
        }
        start = end + 1;
    }
    return locations;
}

std::filesystem::path runningProgramDir()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) {
        return std::filesystem::current_path(error);
    }
    return executable.parent_path();
}

bool isWritableFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    return std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

EnvironmentLookup processEnvironment()
{
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

SettingsLocations settingsLocationsForThisProgram()
{
    const auto programDir = runningProgramDir();
    return chooseSettingsLocations(programDir, isWritableFolder(programDir),
                                   processEnvironment());
}

} // namespace kfp::shell
