/*
 * Tests for where the settings files live and how Settings reads them. A writable program folder
 * that is not a system folder makes the installation portable, with everything beside the program.
 * Otherwise, the files go in the XDG config and data folders under HOME. Settings reads built-in
 * defaults, then the shipped copy, then the user's file, and it writes only the user's file.
 */
#include "app/shell/settings.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace kfp::shell {
namespace {

using testing::TempDir;

// The map is moved into the lambda, which owns it from then on.
EnvironmentLookup environment(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

TEST(SettingsLocationsTest, WritableProgramFolderKeepsEverythingBesideTheProgram)
{
    // The program folder is writable and is not a system folder, so HOME is not consulted.
    const auto locations =
        chooseSettingsLocations("/opt/kfp", true, environment({{"HOME", "/home/ann"}}));
    EXPECT_TRUE(locations.portable);
    EXPECT_EQ(locations.defaultConfigFile(), "/opt/kfp/DEFAULTCONFIG.ini");
    EXPECT_EQ(locations.languageSelectorFile(), "/opt/kfp/language/language.ini");
    EXPECT_EQ(locations.historyFile(), "/opt/kfp/data.xml");
    // A writable program folder may still be a prefix installation (~/.local/bin/kfp): the
    // shipped files are looked for in <prefix>/share/kfp after the program's own folder.
    EXPECT_EQ(locations.shippedDataDirs,
              (std::vector<std::filesystem::path>{"/opt/kfp", "/opt/share/kfp"}));
}

TEST(SettingsLocationsTest, InstalledProgramUsesTheXdgFolders)
{
    const struct {
        std::map<std::string, std::string> env;
        std::filesystem::path config;
        std::filesystem::path data;
    } cases[] = {
        {{{"HOME", "/home/ann"}}, "/home/ann/.config/kfp", "/home/ann/.local/share/kfp"},
        {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/dat"}},
         "/cfg/kfp",
         "/dat/kfp"},
        // Relative XDG paths are ignored, as the XDG rules say.
        {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}},
         "/home/ann/.config/kfp",
         "/home/ann/.local/share/kfp"},
    };
    for (const auto& c : cases) {
        // Not writable, so not portable: config and data come from XDG_CONFIG_HOME and
        // XDG_DATA_HOME, or else from HOME.
        const auto locations = chooseSettingsLocations("/usr/bin", false, environment(c.env));
        // Root may write into the system's program folders; an installed program still keeps
        // its settings with the user, never beside itself in /usr/bin.
        for (const char* system : {"/usr/bin", "/usr/local/bin/", "/bin"}) {
            // /usr/local/bin/ with its trailing slash is matched as a system folder too.
            const auto asRoot = chooseSettingsLocations(system, true, environment(c.env));
            EXPECT_FALSE(asRoot.portable) << system;
            EXPECT_EQ(asRoot.configDir, c.config) << system;
        }
        EXPECT_FALSE(locations.portable);
        EXPECT_EQ(locations.configDir, c.config);
        EXPECT_EQ(locations.dataDir, c.data);
        EXPECT_EQ(locations.historyFile(), c.data / "data.xml");
    }

    // The relative entry in XDG_DATA_DIRS is skipped.
    const auto shared = chooseSettingsLocations(
        "/usr/bin", false,
        environment({{"HOME", "/h"}, {"XDG_DATA_DIRS", "/usr/local/share:relative:/usr/share"}}));
    // The order is the program folder, the user's data folder, the share folder of the program's
    // own prefix, then each absolute XDG_DATA_DIRS entry with kfp added.
    EXPECT_EQ(shared.shippedDataDirs, (std::vector<std::filesystem::path>{
                                          "/usr/bin", "/h/.local/share/kfp", "/usr/share/kfp",
                                          "/usr/local/share/kfp", "/usr/share/kfp"}));
    // The library folder of the program's own prefix, which holds the Keil support folder.
    ASSERT_EQ(shared.shippedLibraryDirs.size(), 1u);
    const auto libraryDir = shared.shippedLibraryDirs.front();
    EXPECT_EQ(libraryDir.filename(), "kfp");
    // Only the start is checked, so lib, lib64 and similar prefix library folders all pass.
    EXPECT_TRUE(libraryDir.string().starts_with("/usr/lib")) << libraryDir;
}

TEST(SettingsLocationsTest, RunningProgramFolderIsFound)
{
    const auto folder = runningProgramDir();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    TempDir dir;
    EXPECT_TRUE(isWritableFolder(dir.path()));
    // A folder that does not exist is not writable.
    EXPECT_FALSE(isWritableFolder(dir.path() / "absent"));
}

TEST(SettingsTest, ReadsDefaultsThenShippedCopyThenTheUsersFile)
{
    TempDir program;
    TempDir home;
    // Not portable, so the program folder serves only as a shipped folder, and the user's files go
    // under the given XDG_CONFIG_HOME.
    const Settings settings(chooseSettingsLocations(
        program.path(), false, environment({{"XDG_CONFIG_HOME", home.path().string()}})));

    // With no files anywhere, each setting reads its built-in default.
    EXPECT_EQ(settings.read(setting::kMcuType), "2");
    EXPECT_EQ(settings.read(setting::kLoginPassword), "empty");
    EXPECT_EQ(settings.read(setting::kLoginTime), "0");
    EXPECT_EQ(settings.read(setting::kFirmwareNotifyUser), "1");
    EXPECT_EQ(settings.read(setting::kFirmwareVersion), "1.0.0.1");
    EXPECT_EQ(settings.read(setting::kFirmwareName), "HID_Dongle");
    EXPECT_EQ(settings.read(setting::kLanguage), "chinese");

    // A shipped selector that appears later is seen on the next read, so reads do not keep an
    // earlier value.
    program.write("language/language.ini", "[settings]\nlanguage=english\n");
    EXPECT_EQ(settings.read(setting::kLanguage), "english");

    ASSERT_TRUE(settings.write(setting::kMcuType, "0"));
    ASSERT_TRUE(settings.write(setting::kLanguage, "chinese"));
    // The user's DEFAULTCONFIG.ini holds only the written MCU type. The language goes to the
    // user's own selector file, not into this file.
    EXPECT_EQ(TempDir::read(home.path() / "kfp" / "DEFAULTCONFIG.ini"), "[DEFAULT]\nMCUTYPE=0\n");
    EXPECT_EQ(settings.read(setting::kLanguage), "chinese");
    EXPECT_EQ(settings.read(setting::kMcuType), "0");
    // The shipped file is never written.
    EXPECT_EQ(TempDir::read(program.path() / "language" / "language.ini"),
              "[settings]\nlanguage=english\n");
}

} // namespace
} // namespace kfp::shell
