// Where the software update comes from and goes to: the server address setting, the addresses of
// the version file and the installer on it, the program's own version and the download folder.
#pragma once

#include "app/shell/settings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::update {

// The update server, e.g. "https://updates.example.com". Empty: no server, no check.
inline constexpr shell::SettingKey kUpdateServer{shell::SettingsFile::DefaultConfig, "UPDATE",
                                                 "UPDATE_SERVER", ""};

inline constexpr std::string_view kVersionFilePath = "/mcu/burning_software/Version.xml";
inline constexpr std::string_view kInstallerPath = "/mcu/burning_software/mysetup.exe";
inline constexpr std::string_view kInstallerFileName = "mysetup.exe";
inline constexpr std::string_view kDownloadFolder = "output";
// What the program calls its own version when none was compiled in.
inline constexpr std::string_view kNoOwnVersion = "None VerSion Supprot";

// The version this program was built as.
std::string ownVersion();

// Why the server address may not be used, or nothing when it may: it must be an https address,
// or plain http to this machine's loopback (127.0.0.1, ::1, localhost) for local testing.
std::optional<std::string> refuseServerAddress(std::string_view server);
// The same rule for any address a transfer reaches (queries allowed).
std::optional<std::string> refuseTransferAddress(std::string_view address);

std::string versionFileAddress(std::string_view server);
// The installer's address with the query "?skq=<tick>" that keeps caches from answering.
std::string installerAddress(std::string_view server, std::uint32_t tick);

// "output/mysetup.exe" in the folder where the program keeps its data (beside the program when
// that folder is writable).
std::filesystem::path installerDestination(const shell::SettingsLocations& locations);

} // namespace kfp::update
