// The window's update commands: the programmer firmware update, the Keil device-list installer
// and the software update check. The folder chooser and the start of a downloaded installer are
// replaceable, so tests run neither a modal file dialog nor an outside program.
#pragma once

#include "app/engine/engine_host.h"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

namespace kfp::ui {

class WindowHost;

// Command 32833 and the check after connecting (installed as the host's firmware offer handler):
// loads the firmware file and opens the firmware dialog modally. A file that is missing or
// refused is told only when the user asked (`manual`); the check after connecting stays quiet.
// While a firmware dialog is open, a further offer does nothing.
void showFirmwareUpdateDialog(WindowHost& host, bool manual,
                              const engine::FirmwareVersion& programmerVersion);

// Command 32827: asks for the Keil folder, registers the chips and the driver in its TOOLS.INI
// and copies the support files on a worker thread; the log says when the copy has finished.
void runKeilInstaller(WindowHost& host);

// Fetches the server's version file on a worker thread and offers a newer release in the update
// dialog. Quietly (`interactive` false) nothing else is shown; interactively the user is also
// told when the program is up to date or the check failed. One check runs at a time. The offer
// never opens over another modal dialog: a quiet one is dropped then, an interactive one waits
// until that dialog has closed. One offer is open at a time.
void checkSoftwareUpdate(WindowHost& host, bool interactive);

using FolderChooser =
    std::function<std::optional<std::filesystem::path>(QWidget* owner, const QString& title)>;
// Starts a checked installer; false when it could not be started.
using InstallerStarter = std::function<bool(const std::filesystem::path& installer)>;

// Replace the folder dialog of the Keil installer; an empty function brings the system's back.
void setKeilFolderChooser(FolderChooser chooser);
// Replace what starts a checked installer (by default: open it with the desktop and, once that
// worked, end the application with exit code 0); an empty function brings the default back.
void setInstallerStarter(InstallerStarter starter);

} // namespace kfp::ui
