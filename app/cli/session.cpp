/*
 * Sets up and drives one programmer for the command line. Free functions resolve the settings
 * folders, the language table, the HID backend, the number of attached programmers and catalogue
 * model names. A Session owns a TerminalHost, an Engine bound to one device index, and the project
 * configuration built over four of the engine's chip panes. The constructor restores any stored
 * login, and connect chooses a model, opens the programmer and enters ICP mode. When openProject
 * ran before connect, connect reselects the project's model after identification. run issues each
 * engine command and waits for it, with m_projectModel and m_modelApplied carrying the model
 * choice between these calls.
 */
#include "app/cli/session.h"

#include "app/chips/catalogue.h"
#include "app/chips/current_chip.h"
#include "app/chips/model_selection.h"
#include "app/cli/message_text.h"
#include "app/data/project_file.h"
#include "app/engine/login.h"
#include "app/engine/message_text.h"
#include "app/shell/localization.h"
#include "app/shell/settings_locations.h"
#include "hid/hid_device.h"
#include "link/hidlink.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace kfp::cli {

namespace {

// The size of the status buffer handed to USB_EmuAllDevice; only the count it fills in is used.
constexpr std::size_t kStatusSize = 256;

// Makes an upper-case copy so catalogue lookup ignores letter case. The cast to unsigned char
// keeps toupper defined for bytes above 127.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

} // namespace

shell::Settings cliSettings(const Arguments& arguments)
{
    shell::SettingsLocations locations = shell::settingsLocationsForThisProgram();
    // --config-dir puts the config, data and state folders all in that one folder and turns
    // portable mode off.
    if (arguments.configDir) {
        locations.configDir = *arguments.configDir;
        locations.dataDir = *arguments.configDir;
        locations.stateDir = *arguments.configDir;
        locations.portable = false;
    }
#ifdef KFP_CLI_SOURCE_DIR
    // Run from the build folder, the shipped files are found in the source tree.
    for (const std::filesystem::path folder : {KFP_CLI_SOURCE_DIR, KFP_CLI_SHIPPED_DIR}) {
        // This error_code overload makes a missing folder give false instead of throwing.
        std::error_code error;
        if (std::filesystem::is_directory(folder, error))
            locations.shippedDataDirs.push_back(folder);
    }
#endif
    return shell::Settings(locations);
}

std::shared_ptr<const shell::LanguageTable> cliLanguage(const Arguments& arguments,
                                                        const shell::Settings& settings)
{
    shell::Localization localization(settings);
    // A valid name that has a language file returns its table directly, without applyAtStart. An
    // invalid or unknown name falls through to the saved or locale language; languageRefused is
    // what reports the unknown name.
    if (arguments.language) {
        const auto file = shell::isValidLanguageName(*arguments.language)
                              ? localization.languageFile(*arguments.language)
                              : std::nullopt;
        if (file)
            return std::make_shared<shell::LanguageTable>(
                localization.tableOf(*arguments.language, nullptr));
    }
    // No language given: the one the user saved, else the locale's. kfp-cli saves none itself.
    localization.applyAtStart(shell::processEnvironment(), shell::KeepLocaleLanguage::No);
    return localization.table();
}

std::optional<std::string> languageRefused(const Arguments& arguments)
{
    if (!arguments.language)
        return std::nullopt;
    // It builds its own settings from the arguments, so it needs no Session.
    const shell::Settings settings = cliSettings(arguments);
    const shell::Localization localization(settings);
    if (shell::isValidLanguageName(*arguments.language) &&
        localization.languageFile(*arguments.language))
        return std::nullopt;
    return "unknown language \"" + *arguments.language + "\"";
}

std::optional<std::string> selectProgrammer(const Arguments& arguments)
{
    // A null choice lets the backend read KFP_PROGRAMMER instead.
    const char* choice = arguments.programmer ? arguments.programmer->c_str() : nullptr;
    if (KfpHid_SelectBackend(choice) != HID_DEVICE_SUCCESS) {
        const char* why = KfpHid_BackendError();
        // For example, with --programmer foo and backend error "x" the text is: cannot use
        // programmer "foo": x. Without --programmer the name is shown as (KFP_PROGRAMMER), and the
        // ": reason" part is left out when the backend gives no error text.
        return std::string("cannot use programmer \"") +
               (choice != nullptr ? choice : "(KFP_PROGRAMMER)") + "\"" +
               (why != nullptr && *why != '\0' ? std::string(": ") + why : std::string());
    }
    // A wrong KFP_PROGRAMMER leaves an empty bus and says why; pass that on.
    if (choice == nullptr) {
        const char* why = KfpHid_BackendError();
        if (why != nullptr && *why != '\0')
            return std::string("KFP_PROGRAMMER: ") + why;
    }
    return std::nullopt;
}

int programmerCount()
{
    std::array<char, kStatusSize> status{};
    unsigned char count = 0;
    (void)USB_EmuAllDevice(&count, status.data());
    return count;
}

std::optional<int> modelByName(std::string_view name)
{
    const std::string wanted = upper(name);
    // A linear scan that returns the index of the first catalogue entry with the upper-cased name.
    for (int i = 0; i < chips::kModelCount; ++i)
        if (chips::kCatalogue[static_cast<std::size_t>(i)].name == wanted)
            return i;
    return std::nullopt;
}

std::string modelName(int modelIndex)
{
    // An index without a catalogue entry gives "unknown" instead of failing.
    const auto entry = chips::catalogueEntry(modelIndex);
    return entry ? std::string(entry->name) : std::string("unknown");
}

std::string openFailureAdvice()
{
    const char* backend = KfpHid_BackendName();
    // Advice is given only for the "usb" backend; the empty string tells connect to append
    // nothing.
    if (backend == nullptr || std::string_view(backend) != "usb")
        return {};
    return "The programmer is attached but cannot be opened: on Linux only root may open it "
           "until the udev rule is installed. Install the kfp package, which brings the rule, or "
           "install packaging/60-kfp-programmer.rules into /etc/udev/rules.d (sudo cmake "
           "--install build does it) and run "
           "\"sudo udevadm control --reload && sudo udevadm trigger\", then unplug and plug the "
           "programmer in again. The rule serves the user at the desktop and members of the "
           "plugdev group (for a session without a desktop: sudo adduser $USER plugdev).";
}

int loginLevelNeeded(int modelIndex)
{
    // Only KR80HQ09S requires level 2; every other index needs 0.
    return modelIndex == chips::kModelKr80hq09s ? 2 : 0;
}

Session::Session(const Arguments& arguments, int deviceIndex, std::string linePrefix)
    : m_arguments(arguments), m_deviceIndex(deviceIndex), m_settings(cliSettings(arguments))
{
    // The bar is drawn only when allDevices is off and stderr is a terminal; otherwise only lines
    // are written.
    const bool bar = !arguments.allDevices && ::isatty(STDERR_FILENO) == 1;
    m_host = std::make_unique<TerminalHost>(cliLanguage(arguments, m_settings),
                                            std::move(linePrefix), bar);
    // The engine holds the host by reference. m_host is declared before m_engine, so it is
    // destroyed after it.
    m_engine = std::make_unique<engine::Engine>(*m_host, m_settings, deviceIndex);
    engine::Engine& e = *m_engine;
    // A dynamic_cast on a reference throws std::bad_cast if the pane has another type. KR80B10S
    // and KR80R20S share the Kr80m34k configuration type.
    auto& kr80m21k = dynamic_cast<chips::Kr80m21kConfiguration&>(e.pane(chips::kModelKr80m21k));
    auto& kr80b10s = dynamic_cast<chips::Kr80m34kConfiguration&>(e.pane(chips::kModelKr80b10s));
    auto& kr80r20s = dynamic_cast<chips::Kr80m34kConfiguration&>(e.pane(chips::kModelKr80r20s));
    auto& kr80hq09s = dynamic_cast<chips::Kr80hq09sConfiguration&>(e.pane(chips::kModelKr80hq09s));
    // The lambda captures the engine by reference, so the configuration always sees the currently
    // selected model. m_projectConfiguration is declared after m_engine and so is destroyed first.
    m_projectConfiguration = std::make_unique<chips::ChipProjectConfiguration>(
        chips::PaneConfigurations{kr80m21k, kr80b10s, kr80r20s, kr80hq09s}, e.chip(),
        [&e] { return e.modelIndex(); });

    engine::AdvancedLogin login(m_settings);
    // Restores the login level against the current time; at 0 no login is applied to the engine.
    m_loginLevel = login.restore(std::time(nullptr));
    if (m_loginLevel > 0)
        engine::applyLogin(e, m_loginLevel, false);
}

Session::~Session()
{
    // A connected engine is shut down; otherwise the destructor only waits for any operation still
    // running.
    if (m_connected)
        m_engine->shutDown();
    else
        m_engine->waitForOperation();
}

bool Session::connect(OperationReport& report, bool alreadyOpened)
{
    // The device index goes into the report even when connecting fails.
    report.device = m_deviceIndex;
    // With alreadyOpened there is no enumeration: count becomes index + 1, so both checks below
    // pass. For example, index 2 with two attached programmers gives "no programmer at index 2 (2
    // attached)".
    const int count = alreadyOpened ? m_deviceIndex + 1 : programmerCount();
    if (count == 0) {
        report.fail(ExitCode::NoProgrammer, "no programmer is attached");
        return false;
    }
    if (m_deviceIndex >= count) {
        report.fail(ExitCode::NoProgrammer, "no programmer at index " +
                                                std::to_string(m_deviceIndex) + " (" +
                                                std::to_string(count) + " attached)");
        return false;
    }
    // The RAM check on entering ICP mode asks for the model's own code, so the model is chosen
    // before connecting: the project's, --model, else the one stored by the last selection.
    if (!m_projectModel && !applyModel(report))
        return false;
    // Cleared so that firstError holds only what this connection attempt logs.
    m_host->resetOutcome();
    if (alreadyOpened)
        m_engine->attachOpened();
    else
        m_engine->connect();
    if (!m_engine->connected()) {
        // The failure text is the host's first error followed by the usb advice, separated by a
        // space only when both are present.
        std::string text = m_host->firstError();
        const std::string advice = openFailureAdvice();
        if (!advice.empty())
            text += (text.empty() ? "" : " ") + advice;
        report.fail(ExitCode::NoProgrammer, text);
        return false;
    }
    // Set before the ICP check, so the destructor shuts the engine down even when ICP mode is
    // refused below.
    m_connected = true;
    // A chip that answers but fails its identification or trim check can only be brought back
    // by erasing it as a whole: `erase all --force` goes on to do that.
    const bool recoverable = m_engine->chipCheckFailed();
    // Connecting goes on without ICP mode only when the chip check failed and --force was given.
    if (!m_engine->icpActive() && !(recoverable && m_arguments.force)) {
        std::string why = m_host->firstError();
        if (why.empty())
            why = "the chip could not be put in ICP mode";
        // The check failed because an unfinished erase took the chip's configuration area, and
        // the saved copy could not be written back: that is what the user must know.
        if (const std::string pending = m_engine->savedCopyPending(); !pending.empty()) {
            // A pending saved copy replaces both the generic reason and the hint to erase.
            report.fail(ExitCode::IcpFailure, pending);
            return false;
        }
        if (recoverable)
            why += "; the chip fails its check: \"kfp-cli erase all --force\" erases it as a "
                   "whole and rebuilds it (its factory oscillator trim may be lost)";
        report.fail(ExitCode::IcpFailure, why);
        return false;
    }
    // Cleared again so that later firstError reads show only what happens after connecting.
    m_host->resetOutcome();
    // Connecting selects the identified chip's model; a project keeps its own, and the engine
    // then refuses a chip that does not fit it.
    if (m_projectModel) {
        // Identification may have selected another model, so the project's model is selected again
        // under the login check, and the engine is told the project's chip type.
        if (!selectModelChecked(*m_projectModel, report))
            return false;
        m_engine->projectOpened(false, m_projectChipType);
        return true;
    }
    // Without a project and without --model, m_modelApplied is now true, so the model chosen by
    // identification is kept and only reported.
    return applyModel(report);
}

bool Session::selectModelChecked(int modelIndex, OperationReport& report)
{
    // For example, KR80HQ09S needs level 2, so a restored level 0 or 1 gives NotPermitted before
    // the engine is touched.
    if (m_loginLevel < loginLevelNeeded(modelIndex)) {
        report.fail(ExitCode::NotPermitted,
                    modelName(modelIndex) + " needs the advanced-user login (kfp-cli login)");
        return false;
    }
    m_engine->selectModel(modelIndex);
    report.model = modelName(modelIndex);
    return true;
}

std::optional<int> Session::modelToApply() const
{
    // An unknown --model name gives nullopt here. Otherwise the stored setting code is mapped to a
    // model with the current login level.
    if (m_arguments.model)
        return modelByName(*m_arguments.model);
    return chips::modelFromSettingsCode(m_settings.read(shell::setting::kMcuType), m_loginLevel);
}

bool Session::applyModel(OperationReport& report)
{
    if (!m_arguments.model) {
        // The first call selects the stored model. Later calls keep the engine's current model and
        // only put its name in the report.
        if (!m_modelApplied) {
            m_engine->selectModel(*modelToApply());
            m_modelApplied = true;
        }
        report.model = modelName(m_engine->modelIndex());
        return true;
    }
    // An explicit --model is resolved and login-checked on every call.
    const auto model = modelToApply();
    if (!model) {
        report.fail(ExitCode::Usage, "unknown model \"" + *m_arguments.model + "\"");
        return false;
    }
    return selectModelChecked(*model, report);
}

bool Session::openProject(const std::string& path, OperationReport& report,
                          data::ProjectOpenResult* openedOut)
{
    // The last argument allows a KR80HQ09S project to be read only at login level 2.
    data::ProjectOpenResult opened =
        data::openProjectFile(path, m_engine->images(), *m_projectConfiguration, m_loginLevel >= 2);
    // KR80B10S and KR80R20S share a layout: the configuration goes to the pane of the model
    // selected while reading, so a project of the other one is read again once it is selected.
    if (opened.status == data::ProjectOpenStatus::loaded &&
        m_engine->images().modelIndex() != m_engine->modelIndex()) {
        // Selects the file's model and reads the file once more, so its configuration lands in
        // that model's pane; there is at most one second read.
        m_engine->selectModel(m_engine->images().modelIndex());
        opened = data::openProjectFile(path, m_engine->images(), *m_projectConfiguration,
                                       m_loginLevel >= 2);
    }
    // Every status other than loaded fills the report and returns false.
    switch (opened.status) {
    case data::ProjectOpenStatus::loaded:
        break;
    case data::ProjectOpenStatus::needsAdvancedUser:
        report.fail(ExitCode::NotPermitted,
                    path + ": a KR80HQ09S project needs the advanced-user login (kfp-cli login)");
        return false;
    case data::ProjectOpenStatus::unreadable:
        report.fail(ExitCode::BadFile, path + ": cannot be read");
        return false;
    case data::ProjectOpenStatus::wrongMagic:
        report.fail(ExitCode::BadFile, path + ": not a project file");
        return false;
    case data::ProjectOpenStatus::oldFormat:
        report.fail(ExitCode::BadFile, path + ": project of an old format, not supported");
        return false;
    case data::ProjectOpenStatus::truncated:
    case data::ProjectOpenStatus::damaged:
        // The field and what is wrong with it; nothing of the file was taken.
        report.fail(ExitCode::BadFile,
                    path + ": not opened, " +
                        (opened.problem
                             ? plainText(engine::messageText(*opened.problem, *m_host->language()))
                             : std::string("damaged project file")));
        return false;
    }
    // The caller gets the reading result only after the file was loaded.
    if (openedOut != nullptr)
        *openedOut = opened;
    const int model = m_engine->images().modelIndex();
    // An unknown --model name compares as nullopt and so also counts as differing from the
    // project's model.
    if (m_arguments.model && modelByName(*m_arguments.model) != model) {
        report.fail(ExitCode::Usage, "--model " + *m_arguments.model +
                                         " differs from the project's model " + modelName(model));
        return false;
    }
    if (!selectModelChecked(model, report))
        return false;
    // Remembered so that connect selects it again after identification, and so that the chip type
    // is passed to the engine.
    m_projectModel = model;
    m_projectChipType = opened.chipTypeCode;
    m_engine->projectOpened(false, m_projectChipType);
    m_engine->recomputeChecksum();
    return true;
}

bool Session::saveProject(const std::string& path, OperationReport& report)
{
    // The word covers the configuration bytes through the pane's seed: after options changed,
    // both are brought up to date first, so the saved project opens with a good word.
    m_engine->pane(m_engine->modelIndex()).computeSeed();
    m_engine->recomputeChecksum();
    // The reported checksum is the freshly computed word, set even when saving fails below.
    report.checksum = m_engine->checksumWord();
    const data::ProjectSaveResult saved =
        data::saveProject(path, m_engine->images(), *m_projectConfiguration);
    if (saved.status == data::ProjectSaveStatus::saved)
        return true;
    // The reason comes from the save notices, except for needsOfflineHelp, which has its own text.
    // A refused save exits with Usage and any other failure with OperationFailed.
    std::string why = noticesText(saved.notices, *m_host->language());
    if (saved.status == data::ProjectSaveStatus::needsOfflineHelp)
        why = "the project's chip identification does not fit its model";
    report.fail(saved.status == data::ProjectSaveStatus::refused ? ExitCode::Usage
                                                                 : ExitCode::OperationFailed,
                path + ": not saved: " + why);
    return false;
}

bool Session::run(engine::Command command)
{
    // The outcome is reset first and read only after waitForOperation, so failed() reflects this
    // command alone.
    m_host->resetOutcome();
    m_engine->command(command);
    m_engine->waitForOperation();
    return !m_host->failed();
}

} // namespace kfp::cli
