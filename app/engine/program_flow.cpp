// The programming commands: the gate every command passes, the operations and fixed sequences
// launched on a worker thread, and one-key programming.
#include "app/engine/engine.h"

#include "app/chips/catalogue.h"
#include "app/chips/chip_identification.h"
#include "app/chips/current_chip.h"
#include "app/engine/fixed_texts.h"
#include "app/shell/log_model.h"

namespace kfp::engine {

namespace {

// The phases a command runs when it goes through (each write and erase is followed by its check):
// the share of the whole each phase's progress takes. 0 for the commands without a fixed plan.
int plannedPhases(Command command, int model)
{
    switch (command) {
    case Command::ReadPee:
    case Command::ReadDee:
        return 1;
    case Command::ReadBoth:
    case Command::WritePee:
    case Command::WriteDee:
    case Command::ErasePee:
    case Command::EraseDee:
    case Command::BlankCheck:
        return 2;
    case Command::Verify: // flash, EEPROM, then the configuration area
        return 3;
    case Command::WriteBoth:
        return 4; // flash written and verified, then EEPROM
    case Command::OneKey: // and the configuration area written and checked, but on KR80HQ09S
        return model == chips::kModelKr80hq09s ? 4 : 5;
    default:
        return 0;
    }
}

} // namespace

bool Engine::passGate()
{
    if (!m_connected) {
        m_host.messageBox(
            {text("msg_no_conn"), text(kErrorCaptionKey), BoxIcon::Error, BoxButtons::Ok, false});
        return false;
    }
    if (busy()) {
        m_host.messageBox(
            {text("msg_busy"), text(kErrorCaptionKey), BoxIcon::Error, BoxButtons::Ok, false});
        return false;
    }
    pause(m_delays.commandGate);
    m_host.copyViewsBack(m_images);
    return true;
}

void Engine::launch(std::function<void()> work)
{
    if (!requireIcp()) {
        m_progress.start(0);
        return;
    }
    const std::lock_guard lock(m_workerMutex);
    // The previous command's thread has finished its work (the gate saw it idle); collect it.
    if (m_worker.joinable())
        m_worker.join();
    m_commandRunning = true;
    m_host.commandRunning(true);
    m_worker = std::thread([this, work = std::move(work)] {
        work();
        m_progress.start(0); // later phases outside a command count on their own
        // The host hears of the end while the command still counts as running, so a front end
        // that waits for the end keeps serving the host until then.
        m_host.commandRunning(false);
        m_commandRunning = false;
    });
}

void Engine::waitForOperation()
{
    const std::lock_guard lock(m_workerMutex);
    if (m_worker.joinable())
        m_worker.join();
}

void Engine::command(Command command)
{
    if (!passGate())
        return;
    m_progress.start(plannedPhases(command, m_modelIndex));
    switch (command) {
    case Command::ReadPee:
        launch([this] { readPee(); });
        break;
    case Command::ReadDee:
        launch([this] { readDee(); });
        break;
    case Command::ReadBoth:
        launch([this] {
            readPee();
            readDee();
        });
        break;
    // Every command that writes or erases first makes sure the chip in the socket is of the
    // selected model: a model picked by mistake must not reach a chip of another one.
    case Command::WritePee:
        launch([this] {
            if (checkTarget())
                writePee();
        });
        break;
    case Command::WriteDee:
        launch([this] {
            if (checkTarget())
                writeDee();
        });
        break;
    case Command::WriteBoth:
        launch([this] {
            if (!checkTarget())
                return;
            writePee();
            writeDee();
        });
        break;
    case Command::ErasePee:
        launch([this] {
            if (checkTarget())
                erasePee();
        });
        break;
    case Command::EraseDee:
        // On a worker like the others: the target check talks to the chip, and a time-out must
        // not hold the window.
        launch([this] {
            if (checkTarget())
                eraseDee();
        });
        break;
    case Command::EraseAll: {
        const BoxAnswer answer =
            m_host.messageBox({text("msg_clear_all"), text(kInfoCaptionKey), BoxIcon::Question,
                               BoxButtons::OkCancel, false});
        if (answer == BoxAnswer::Ok)
            eraseAll();
        break;
    }
    case Command::BlankCheck:
        launch([this] {
            blankCheckPee();
            blankCheckDee();
        });
        break;
    case Command::Verify:
        launch([this] { runVerify(); });
        break;
    case Command::OneKey:
        if (oneKeyAllowed())
            launch([this] { runOneKey(); });
        break;
    case Command::FirmwareCheck:
        checkFirmware(true);
        break;
    case Command::ReadConfiguration: {
        const int model = m_modelIndex;
        launch([this, model] { pane(model).readConfiguration(*this); });
        break;
    }
    case Command::WriteConfiguration: {
        const int model = m_modelIndex;
        launch([this, model] { pane(model).writeConfiguration(*this); });
        break;
    }
    }
}

bool Engine::oneKeyAllowed()
{
    const int model = m_modelIndex;
    const bool identifiable = model == chips::kModelKr80b10s || model == chips::kModelKr80r20s;
    if (!identifiable || m_programmerMode != chips::kProgrammerModeOffline)
        return true;
    // An offline project for these models must carry the chip's identification, which is only
    // learnt from a chip connected online. (Online, the run itself checks the chip in the
    // socket before writing, for every model.)
    if (m_chip.chipSubType != chips::chipSubTypeOfModel(model)) {
        m_host.openOfflineHelp();
        return false;
    }
    return true;
}

void Engine::runVerify()
{
    // Every member runs whatever the outcome of the one before; the run ends on the first
    // failure, so a grey success line of a later member never closes a failed verify.
    std::string firstFailure;
    bool failed = false;
    for (void (Engine::*member)() : {&Engine::verifyPee, &Engine::verifyDee, &Engine::verifyConfig}) {
        m_lastFailure.clear();
        (this->*member)();
        if (m_failed && !failed) {
            failed = true;
            firstFailure = m_lastFailure;
        }
    }
    if (!failed)
        return;
    while (!firstFailure.empty() && (firstFailure.back() == '\n' || firstFailure.back() == '\r'))
        firstFailure.pop_back();
    m_failed = true;
    const std::string line = text("func_verify_err");
    logStep(firstFailure.empty() ? line : line + ": " + firstFailure, false);
    m_host.operationResult(false, firstFailure.empty() ? line : line + "\n" + firstFailure);
}

void Engine::runOneKey()
{
    m_lastFailure.clear();
    if (!checkTarget())
        return;
    m_oneKeyRunning = true;
    const bool ok = runOneKeySteps();
    m_oneKeyRunning = false;
    if (ok)
        return;
    // Whatever step failed, the run ends with its own red line and one error box naming the
    // step's failure, so an operator cannot miss it.
    m_failed = true;
    const std::string line = text("func_wall_err");
    logStep(line, false);
    m_host.progressShow(false);
    m_host.operationResult(false, m_lastFailure.empty() ? line : line + "\n" + m_lastFailure);
}

bool Engine::runOneKeySteps()
{
    writePee();
    if (m_failed)
        return false;
    writeDee();
    if (m_failed)
        return false;
    logStep(text("func_wconfig"), true);

    const int model = m_modelIndex;
    chips::PaneConfiguration& configuration = pane(model);
    if (model != chips::kModelKr80hq09s) {
        // One step: the write and its read-back are one exchange each, too quick to count.
        beginPhase("phase_write_config", 1);
        // The checksum word written beside the configuration is that of the images as written,
        // edits carried over from the views included.
        recomputeChecksum();
        shell::Result written = configuration.writeSequence(*this);
        // What the chip holds must be what was sent: a frame altered on the way would leave
        // other option bytes, another UID or a wrong checksum word behind a success line.
        if (written)
            written = configuration.checkWritten(*this);
        if (!written) {
            m_lastFailure = written.error;
            logStep(written.error, false);
            return false;
        }
        advancePhase(1);
    }
    const std::string done = text("func_wall_ok");
    logStep(done, true);
    m_host.operationResult(true, done);

    if (configuration.autoIncrementChecked() && configuration.autoIncrementUid(*this))
        m_host.uidFieldsChanged(model);

    if (m_programmerMode == chips::kProgrammerModeOffline) {
        const std::string stored = text("func_wall_congif_ok");
        logStep(stored, true);
        m_host.operationResult(true, stored);
    }
    return true;
}

} // namespace kfp::engine
