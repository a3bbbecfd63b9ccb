// Where the program's settings and data files live. A program whose folder is writable keeps them
// beside itself (a portable installation, as the files were always kept). An installed program,
// whose folder belongs to the system, keeps them in the user's XDG folders and reads the files it
// ships (the language tables) from the shared data folders.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::shell {

inline constexpr std::string_view kApplicationFolder = "kfp";

struct SettingsLocations {
    bool portable = false;
    std::filesystem::path programDir;
    std::filesystem::path configDir; // written: DEFAULTCONFIG.ini, language/language.ini
    std::filesystem::path dataDir;   // written: data.xml
    // Written: what the program keeps between runs for itself (copies a whole-chip erase needs
    // back). Empty: the data folder.
    std::filesystem::path stateDir;
    // Read-only files shipped with the program, searched in this order.
    std::vector<std::filesystem::path> shippedDataDirs;
    // Shipped folders that hold program code besides data (the Keil support folder carries the
    // debug driver), which an installation keeps in its library folder, not with the data.
    std::vector<std::filesystem::path> shippedLibraryDirs;

    std::filesystem::path defaultConfigFile() const { return configDir / "DEFAULTCONFIG.ini"; }
    std::filesystem::path languageSelectorFile() const
    {
        return configDir / "language" / "language.ini";
    }
    std::filesystem::path historyFile() const { return dataDir / "data.xml"; }
    // Where a whole-chip erase keeps the chip's configuration area until it is written back.
    std::filesystem::path eraseAllCopyDir() const
    {
        return (stateDir.empty() ? dataDir : stateDir) / "erase-all";
    }
    // The first shipped file at `relative` (e.g. "language/english.ini") that exists.
    std::optional<std::filesystem::path>
    findShippedFile(const std::filesystem::path& relative) const;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Looks variables up in the process environment.
EnvironmentLookup processEnvironment();

// The choice itself, with the folder's writability and the environment given, so it can be
// exercised anywhere. A system program folder (/usr/bin, ...) never counts as portable, even for
// root, who may write there.
SettingsLocations chooseSettingsLocations(const std::filesystem::path& programDir,
                                          bool programDirWritable, const EnvironmentLookup& env);

// The folder of the running executable (from /proc/self/exe), or the current folder when that
// cannot be read.
std::filesystem::path runningProgramDir();

bool isWritableFolder(const std::filesystem::path& folder);

// chooseSettingsLocations for the running program and the process environment.
SettingsLocations settingsLocationsForThisProgram();

} // namespace kfp::shell
