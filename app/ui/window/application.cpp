#include "app/ui/window/application.h"

#include "app/engine/engine.h"
#include "app/ui/skin.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window_host.h"
#include "hid/hid_device.h"

#include <QMessageBox>

#include <cstdlib>

namespace kfp::ui {

namespace {

// The programmer in use: --programmer, else the setting, else KFP_PROGRAMMER, else usb.
const shell::SettingKey kProgrammerSetting{shell::SettingsFile::DefaultConfig, "PROGRAMMER",
                                           "BACKEND", ""};

shell::SettingsLocations locationsForThisProgram()
{
    shell::SettingsLocations locations = shell::settingsLocationsForThisProgram();
#ifdef KFP_UI_SOURCE_DIR
    // Run from the build folder, the shipped files are found in the source tree.
    for (const std::filesystem::path folder : {KFP_UI_SOURCE_DIR, KFP_UI_SHIPPED_DIR}) {
        if (std::filesystem::exists(folder))
            locations.shippedDataDirs.push_back(folder);
    }
#endif
    return locations;
}

} // namespace

std::optional<QString> parseStartOptions(const QStringList& arguments, StartOptions& options)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(QLatin1String("--programmer="))) {
            options.programmer = argument.mid(13);
        } else if (argument == QLatin1String("--programmer")) {
            if (i + 1 >= arguments.size())
                return QStringLiteral("--programmer needs a value: usb or virtual[:options]");
            options.programmer = arguments[++i];
        } else if (argument == QLatin1String("--no-update-check")) {
            options.checkSoftwareUpdate = false;
        } else if (argument.startsWith(QLatin1String("--"))) {
            return QStringLiteral("unknown option: %1").arg(argument);
        } else if (options.projectFile.isEmpty()) {
            options.projectFile = argument;
        } else {
            return QStringLiteral("only one project file can be opened: %1").arg(argument);
        }
    }
    if (!options.programmer.isEmpty() && options.programmer != QLatin1String("usb") &&
        options.programmer != QLatin1String("virtual") &&
        !options.programmer.startsWith(QLatin1String("virtual:")))
        return QStringLiteral("--programmer takes usb or virtual[:options], not %1")
            .arg(options.programmer);
    return std::nullopt;
}

CkfpApp::CkfpApp(QApplication& app, StartOptions options)
    : m_app(app), m_options(std::move(options))
{
}

CkfpApp::~CkfpApp()
{
    if (m_window)
        m_window->shutDown();
    m_window.reset();
    m_engine.reset();
    m_host.reset();
}

bool CkfpApp::start()
{
    loadSkin(m_app);
    m_settings = std::make_unique<shell::Settings>(locationsForThisProgram());

    QString programmer = m_options.programmer;
    if (programmer.isEmpty())
        programmer = QString::fromStdString(m_settings->read(kProgrammerSetting));
    if (!programmer.isEmpty() &&
        KfpHid_SelectBackend(programmer.toStdString().c_str()) != HID_DEVICE_SUCCESS) {
        QMessageBox::critical(nullptr, QStringLiteral("kfp"),
                              QStringLiteral("Programmer \"%1\": %2")
                                  .arg(programmer, QString::fromUtf8(KfpHid_BackendError())));
        return false;
    }
    const QString backend = QString::fromUtf8(KfpHid_BackendName());

    m_localization = std::make_unique<shell::Localization>(*m_settings);
    // The saved language, else the locale's, which becomes the saved one from now on.
    m_localization->applyAtStart(shell::processEnvironment(), shell::KeepLocaleLanguage::Yes);
    m_host = std::make_unique<WindowHost>(*m_settings, *m_localization);
    m_engine = std::make_unique<engine::Engine>(*m_host, *m_settings);
    m_host->attachEngine(m_engine.get());

    CDlgMain::Options options;
    options.startupFile = m_options.projectFile;
    options.virtualProgrammer = backend == QLatin1String("virtual");
    options.programmerLabel = options.virtualProgrammer
                                  ? QStringLiteral("VIRTUAL PROGRAMMER (simulated chip)")
                                  : QStringLiteral("USB programmer");
    options.checkSoftwareUpdate = m_options.checkSoftwareUpdate;
    m_window = std::make_unique<CDlgMain>(*m_host, options);
    if (!m_window->initialise())
        return false;
    m_window->show();
    return true;
}

int CkfpApp::run()
{
    return m_app.exec();
}

} // namespace kfp::ui
