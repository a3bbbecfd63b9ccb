// The program's settings: which file, section and key each one lives under, with its default.
#pragma once

#include "result.h"
#include "settings_locations.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::shell {

enum class SettingsFile {
    DefaultConfig,    // DEFAULTCONFIG.ini
    LanguageSelector, // language/language.ini
};

struct SettingKey {
    SettingsFile file;
    std::string_view section;
    std::string_view key;
    std::string_view defaultValue;
};

namespace setting {
// Model index selected at the last start-up.
inline constexpr SettingKey kMcuType{SettingsFile::DefaultConfig, "DEFAULT", "MCUTYPE", "2"};
inline constexpr SettingKey kLoginPassword{SettingsFile::DefaultConfig, "LOGIN", "LOGIN_PWD",
                                           "empty"};
inline constexpr SettingKey kLoginTime{SettingsFile::DefaultConfig, "LOGIN", "LOGIN_TIME_T", "0"};
inline constexpr SettingKey kFirmwareNotifyUser{SettingsFile::DefaultConfig, "MCUDFU",
                                                "MCU_DFU_NOTI_USR", "1"};
inline constexpr SettingKey kFirmwareVersion{SettingsFile::DefaultConfig, "MCUDFU",
                                             "MCU_DFU_VERSION", "1.0.0.1"};
inline constexpr SettingKey kFirmwareName{SettingsFile::DefaultConfig, "MCUDFU", "MCU_DFU_NAME",
                                          "HID_Dongle"};
// The folder a file dialog last used, one key per kind of file under this section of
// DEFAULTCONFIG.ini ("LAST_DIR_HEX_BIN" for the hex and bin files); UTF-8, empty when none yet.
inline constexpr std::string_view kLastFolderSection = "FILEDIALOG";
inline constexpr SettingKey kLanguage{SettingsFile::LanguageSelector, "settings", "language",
                                      "chinese"};
} // namespace setting

class Settings {
public:
    explicit Settings(SettingsLocations locations) : m_locations(std::move(locations)) {}

    // The user's value; while the user's file does not exist, the value of the copy shipped with
    // the program under the same name; else the default.
    std::string read(const SettingKey& setting) const;
    // The value in the user's own file only; nothing while that file or the key is missing.
    std::optional<std::string> readSaved(const SettingKey& setting) const;
    // Writes into the user's file, creating it and its folder when needed.
    Result write(const SettingKey& setting, std::string_view value) const;

    std::filesystem::path fileOf(SettingsFile file) const;
    const SettingsLocations& locations() const { return m_locations; }

private:
    SettingsLocations m_locations;
};

} // namespace kfp::shell
