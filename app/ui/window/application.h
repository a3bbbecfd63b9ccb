// The application: what it holds for the whole run and what it does between process start and
// the main window, which is its only top-level window; when that closes the application ends.
#pragma once

#include "app/shell/localization.h"
#include "app/shell/settings.h"

#include <QApplication>
#include <QString>

#include <memory>
#include <optional>

namespace kfp::engine {
class Engine;
}

namespace kfp::ui {

class WindowHost;
class CDlgMain;

struct StartOptions {
    QString projectFile; // a project to open once the window shows
    QString programmer;  // "usb", "virtual" or "virtual:<options>"; empty: setting or env
    bool checkSoftwareUpdate = true;
};

// The command line: an optional project path and --programmer=usb|virtual[:options]. The error
// text for anything else.
std::optional<QString> parseStartOptions(const QStringList& arguments, StartOptions& options);

class CkfpApp {
public:
    CkfpApp(QApplication& app, StartOptions options);
    ~CkfpApp();

    // Creates and shows the main window; false (after saying why) when the program cannot run.
    bool start();
    int run();
    CDlgMain* window() const { return m_window.get(); }

private:
    QApplication& m_app;
    StartOptions m_options;
    std::unique_ptr<shell::Settings> m_settings;
    std::unique_ptr<shell::Localization> m_localization;
    std::unique_ptr<WindowHost> m_host;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<CDlgMain> m_window;
};

} // namespace kfp::ui
