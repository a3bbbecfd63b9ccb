// A window host and an engine on a virtual programmer, with settings in a fresh folder, the
// shipped language tables, and message boxes recorded instead of shown. For widget tests: make
// one per test, after the QApplication (Qt Test's QTEST_MAIN with the offscreen platform).
#pragma once

#include "app/engine/engine.h"
#include "app/shell/localization.h"
#include "app/shell/settings_locations.h"
#include "app/ui/window_host.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kfp::ui::testing {

struct RecordedBox {
    engine::MessageBoxRequest request;
};

class UiFixture {
public:
    // `programmer` is the virtual programmer's option string ("count=1,chip=KR80B10S", ...);
    // "state=none" is added. With `noProgrammer` the bus is left empty (nothing plugged in).
    explicit UiFixture(const std::string& programmer = "count=1", bool noProgrammer = false);
    // The same with the settings at `locations` (e.g. a program folder laid out as users get it)
    // instead of a fresh folder that sees the source tree's shipped files.
    UiFixture(const std::string& programmer, const shell::SettingsLocations& locations);
    ~UiFixture();
    UiFixture(const UiFixture&) = delete;
    UiFixture& operator=(const UiFixture&) = delete;

    // Opens the programmer and enters ICP the way the connect timer does (synchronously).
    void connect();

    std::filesystem::path folder; // settings, history and projects of this test
    shell::Settings settings;
    std::unique_ptr<shell::Localization> localization;
    std::unique_ptr<WindowHost> host;
    std::unique_ptr<engine::Engine> engine;

    // Every box the host was asked to show, and the answer each gets (Ok by default).
    std::vector<RecordedBox> boxes;
    engine::BoxAnswer boxAnswer = engine::BoxAnswer::Ok;
    int offlineHelpShown = 0;
    // The Save / Discard / Cancel question before unsaved edits are replaced: how often it was
    // asked and the answer it gets (Discard by default).
    int unsavedAsked = 0;
    WindowHost::UnsavedAnswer unsavedAnswer = WindowHost::UnsavedAnswer::Discard;

private:
    UiFixture(const std::string& programmer, bool noProgrammer,
              const std::filesystem::path& settingsFolder,
              const std::optional<shell::SettingsLocations>& locations);
};

} // namespace kfp::ui::testing
