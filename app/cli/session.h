// One programmer as the command line uses it: settings, language, a terminal host and an engine
// bound to the device index, connected and in ICP mode.
#pragma once

#include "app/chips/project_configuration_impl.h"
#include "app/cli/arguments.h"
#include "app/cli/report.h"
#include "app/cli/terminal_host.h"
#include "app/data/project_file.h"
#include "app/engine/engine.h"
#include "app/shell/settings.h"

#include <memory>
#include <optional>
#include <string>

namespace kfp::cli {

// Where settings are read and written: beside the program or the XDG folders, or the folder of
// --config-dir. The language tables and default settings shipped in the source tree are found
// too, so a program run from its build folder works.
shell::Settings cliSettings(const Arguments& arguments);

// The language of --language, else the one the user saved, else the one the locale asks for
// (LC_ALL, LC_MESSAGES, LANG).
std::shared_ptr<const shell::LanguageTable> cliLanguage(const Arguments& arguments,
                                                        const shell::Settings& settings);

// Why --language cannot be used (no such language file); nothing when it can or is not given.
std::optional<std::string> languageRefused(const Arguments& arguments);

// Selects the HID backend from --programmer (KFP_PROGRAMMER otherwise); the error text on refusal.
std::optional<std::string> selectProgrammer(const Arguments& arguments);

// How many programmers are attached (0 when none).
int programmerCount();

// The model index of a catalogue name (any letter case); nullopt for an unknown one.
std::optional<int> modelByName(std::string_view name);
std::string modelName(int modelIndex);

// What to say when a programmer is listed but cannot be opened.
std::string openFailureAdvice();

class Session {
public:
    Session(const Arguments& arguments, int deviceIndex, std::string linePrefix = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the programmer and enters ICP mode, restores the stored login and applies --model.
    // On failure fills `report` and returns false.
    // With `alreadyOpened` the programmer was opened at this index beforehand (a gang opens all
    // of its programmers up front) and is neither looked for again nor reopened.
    bool connect(OperationReport& report, bool alreadyOpened = false);
    // Applies --model; without it the model stored by the last selection (in the window) the
    // first time, after that the current one (which identification may have changed).
    // Level-2 models need the login.
    bool applyModel(OperationReport& report);
    // The model applyModel selects first, before anything is connected: --model (nothing for an
    // unknown name), else the one stored by the last selection. Changes nothing.
    std::optional<int> modelToApply() const;
    bool selectModelChecked(int modelIndex, OperationReport& report);

    // Opens a project into the images and the configuration and selects its model.
    // `opened` receives what the reading found.
    bool openProject(const std::string& path, OperationReport& report,
                     data::ProjectOpenResult* opened = nullptr);
    // Saves the images and the configuration to the project file (atomically).
    bool saveProject(const std::string& path, OperationReport& report);

    // Runs a command of the engine and waits for it; false when it failed (the text in the host).
    bool run(engine::Command command);

    engine::Engine& engine() { return *m_engine; }
    TerminalHost& host() { return *m_host; }
    chips::ChipProjectConfiguration& projectConfiguration() { return *m_projectConfiguration; }
    const shell::Settings& settings() const { return m_settings; }
    int deviceIndex() const { return m_deviceIndex; }
    int loginLevel() const { return m_loginLevel; }
    const Arguments& arguments() const { return m_arguments; }

private:
    const Arguments& m_arguments;
    int m_deviceIndex;
    shell::Settings m_settings;
    std::unique_ptr<TerminalHost> m_host;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<chips::ChipProjectConfiguration> m_projectConfiguration;
    int m_loginLevel = 0;
    std::optional<int> m_projectModel;
    std::optional<std::uint8_t> m_projectChipType;
    bool m_modelApplied = false;
    bool m_connected = false;
};

// The level the model needs: 2 for KR80HQ09S, else 0.
int loginLevelNeeded(int modelIndex);

} // namespace kfp::cli
