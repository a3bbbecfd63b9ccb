#include "app/ui/testing/ui_fixture.h"

#include "hid/hid_device.h"
#include "hid/hid_virtual.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <stdexcept>
#include <unistd.h>

namespace kfp::ui::testing {

namespace {

std::filesystem::path freshFolder()
{
    static std::atomic<int> counter{0};
    const auto folder = std::filesystem::path(QDir::tempPath().toStdString()) /
                        ("kfp-ui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

shell::Settings settingsIn(const std::filesystem::path& folder)
{
    shell::SettingsLocations locations;
    locations.programDir = folder;
    locations.configDir = folder;
    locations.dataDir = folder;
    locations.shippedDataDirs = {KFP_UI_SOURCE_DIR, KFP_UI_SHIPPED_DIR};
    return shell::Settings(locations);
}

} // namespace

UiFixture::UiFixture(const std::string& programmer, bool noProgrammer)
    : UiFixture(programmer, noProgrammer, freshFolder(), std::nullopt)
{
}

UiFixture::UiFixture(const std::string& programmer, const shell::SettingsLocations& locations)
    : UiFixture(programmer, false, locations.configDir, locations)
{
}

UiFixture::UiFixture(const std::string& programmer, bool noProgrammer,
                     const std::filesystem::path& settingsFolder,
                     const std::optional<shell::SettingsLocations>& locations)
    : folder(settingsFolder), settings(locations ? shell::Settings(*locations) : settingsIn(folder))
{
    hid::VirtualBus::instance().clear();
    // The engine's fixed waits are shrunk to nothing below, so the chip's settle time after
    // enter-ICP is too (unless the options name their own).
    const std::string backend = "virtual:" + programmer + (programmer.empty() ? "" : ",") +
                                "state=none" +
                                (programmer.find("settle=") == std::string::npos ? ",settle=0" : "");
    if (KfpHid_SelectBackend(backend.c_str()) != HID_DEVICE_SUCCESS)
        throw std::runtime_error(std::string("virtual programmer: ") + KfpHid_BackendError());
    // The virtual backend with every programmer unplugged: an empty bus.
    if (noProgrammer)
        hid::VirtualBus::instance().clear();

    localization = std::make_unique<shell::Localization>(settings);
    localization->apply();
    host = std::make_unique<WindowHost>(settings, *localization);
    host->setBoxHandler([this](const engine::MessageBoxRequest& request) {
        boxes.push_back({request});
        return boxAnswer;
    });
    host->setOfflineHelpHandler([this] { ++offlineHelpShown; });
    host->setUnsavedHandler([this](const QString&) {
        ++unsavedAsked;
        return unsavedAnswer;
    });
    host->setFirmwareOfferHandler([](bool, const engine::FirmwareVersion&) {});

    engine = std::make_unique<engine::Engine>(*host, settings);
    engine::EngineDelays none;
    none.icpSettle = none.readSettle = none.commandGate = none.icpRetry = none.pulseStep =
        none.pulseShort = none.pulseLong = engine::milliseconds(0);
    engine->setDelays(none);
    host->attachEngine(engine.get());
}

UiFixture::~UiFixture()
{
    host->beginClosing();
    // A running command may still be waiting for the window thread: keep serving it until it ends.
    while (engine->busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    engine->waitForOperation();
    engine.reset();
    host.reset();
    hid::VirtualBus::instance().clear();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void UiFixture::connect()
{
    engine->connect();
}

} // namespace kfp::ui::testing
