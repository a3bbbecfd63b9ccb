#include "settings.h"

#include "ini_file.h"

#include <system_error>

namespace kfp::shell {

namespace {

std::filesystem::path relativeName(SettingsFile file)
{
    switch (file) {
    case SettingsFile::DefaultConfig:
        return "DEFAULTCONFIG.ini";
    case SettingsFile::LanguageSelector:
        return std::filesystem::path("language") / "language.ini";
    }
    return {};
}

} // namespace

std::filesystem::path Settings::fileOf(SettingsFile file) const
{
    return m_locations.configDir / relativeName(file);
}

std::string Settings::read(const SettingKey& setting) const
{
    std::filesystem::path file = fileOf(setting.file);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        if (auto shipped = m_locations.findShippedFile(relativeName(setting.file))) {
            file = std::move(*shipped);
        }
    }
    return readProfileString(file, setting.section, setting.key, setting.defaultValue);
}

std::optional<std::string> Settings::readSaved(const SettingKey& setting) const
{
    return readProfileString(fileOf(setting.file), setting.section, setting.key);
}

Result Settings::write(const SettingKey& setting, std::string_view value) const
{
    const std::filesystem::path file = fileOf(setting.file);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        return Result::failure("cannot create " + file.parent_path().string() + ": " +
                               error.message());
    }
    return writeProfileString(file, setting.section, setting.key, value);
}

} // namespace kfp::shell
