// The programming engine of one programmer: connection, ICP mode, the chip operations and the
// command flow that launches them, over the images, the current-chip record and the
// configuration of each model. Several engines can live in one process, each bound to its own
// device index; nothing here is global.
//
// Threads: every public call comes from the front end's thread except where said otherwise.
// Launched commands run on a worker thread of their own and report through the host from there.
// The busy, failure, ICP and connection flags are atomics; a command is marked running from
// the moment it is launched until its thread ends, so two commands never run side by side.
#pragma once

#include "app/chips/catalogue.h"
#include "app/chips/chip_host.h"
#include "app/chips/current_chip.h"
#include "app/chips/kr80hq09s_configuration.h"
#include "app/chips/kr80m21k_configuration.h"
#include "app/chips/kr80m34k_configuration.h"
#include "app/chips/nvr_access.h"
#include "app/data/memory_image.h"
#include "app/engine/engine_delays.h"
#include "app/engine/engine_host.h"
#include "app/engine/erase_all_copy.h"
#include "app/engine/progress_track.h"
#include "app/shell/message_format.h"
#include "app/shell/settings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kfp::engine {

// The programming commands, numbered as the window's menu numbers them.
enum class Command {
    ReadPee = 32795,
    ReadDee = 32796,
    ReadBoth = 32797,
    WritePee = 32798,
    WriteDee = 32799,
    WriteBoth = 32800,
    ErasePee = 32801,
    EraseDee = 32802,
    EraseAll = 32803,
    BlankCheck = 32804,
    Verify = 32805,
    OneKey = 32816,
    FirmwareCheck = 32833,
    // The configuration pane's Read from MCU / Write to MCU buttons of the selected model (they
    // have no menu entry). Launched like the others: busy gate, worker thread, the window keeps
    // answering; the front end refreshes the pane when the command has ended.
    ReadConfiguration = 40001,
    WriteConfiguration = 40002,
};

// The connection dialog's list: one entry per attached programmer, or why there is none.
struct ProgrammerList {
    std::vector<std::string> entries; // "USB:%d\r\n"
    std::string boxText;              // set when the list is empty: the error box's text
};

class Engine : public chips::ChipHost {
public:
    Engine(EngineHost& host, shell::Settings settings, int deviceIndex = 0);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void setDelays(const EngineDelays& delays) { m_delays = delays; }
    const EngineDelays& delays() const { return m_delays; }

    // --- state -----------------------------------------------------------------------------
    bool connected() const { return m_connected; }
    // What the front end is told of the connection (connectionStateChanged sends the same).
    ConnectionState connectionState() const;
    bool busy() const { return m_busy || m_commandRunning; }
    bool failed() const { return m_failed; }
    data::ImageSet& images() { return m_images; }
    chips::MCU_KR80R20S& chip() { return m_chip; }
    chips::PaneConfiguration& pane(int modelIndex);
    std::uint8_t chipTypeCode() const { return m_chipTypeCode; }
    // After a project was opened into the images: the project's model becomes current when the
    // file named one, and the file's chip-type code is kept, also where it is not the model's own
    // (a KR80B10S/KR80R20S project of no known variant leaves the model as it was).
    void projectOpened(bool modelSelected, std::optional<std::uint8_t> chipTypeCode);
    void setLoginLevel(int level) { m_loginLevel = level; }
    const shell::Settings& settings() const { return m_settings; }
    EngineHost& host() { return m_host; }

    // --- connection (the front end's timers and dialogs call these) ----------------------------
    // Registers for programmer arrival and removal and starts the connect timer.
    void startUp();
    // An arrival or removal notice (any thread): only the programmer's own interfaces count.
    void deviceNotice(int event, std::string_view interfaceName);
    void connect();
    // The connect sequence for a programmer the front end has already opened at this device
    // index (USB_InitOneDevice): no new enumeration, no reopening, so the index stays bound to
    // the programmer opened there even when others leave the bus meanwhile.
    void attachOpened();
    void removal();
    void toggleIcp();
    void refreshIcpButton();
    // Stores the ICP flag and tells the front end.
    void setIcpState(bool active);
    // The connection dialog: the list on opening, OK with a chosen entry, Cancel. On a refused
    // choice the returned text is the error box's text.
    ProgrammerList listProgrammers();
    std::optional<std::string> chooseProgrammer(int index);
    void cancelConnectionDialog();
    void shutDown();

    // --- ICP operations, on the calling thread ----------------------------------------------
    bool enterIcp();
    void exitIcp();
    bool requireIcp() override;
    void readPee();
    void readDee();
    void writePee();
    void writeDee();
    void erasePee();
    void eraseDee();
    void blankCheckPee();
    void blankCheckDee();
    void verifyPee();
    void verifyDee();
    void verifyConfig();
    void eraseChip();
    // With `forced`, a chip of the selected model whose identification or trim check fails is
    // erased as a whole and its configuration area rebuilt without asking (the user confirmed
    // beforehand); without it, the user is asked first. ICP is entered first when it is off.
    void eraseAll(bool forced = false);
    // The last chip check after entering ICP found the chip's identification or trim bytes
    // wrong and left ICP: only a forced erase-all can bring the chip back.
    bool chipCheckFailed() const { return m_chipCheckFailed; }
    // When the last chip check failed on a chip whose configuration area a whole-chip erase
    // left saved on disk and that was not written back: why, naming the copy. Empty otherwise.
    std::string savedCopyPending() const;


    // --- program flow ------------------------------------------------------------------------
    // A command of the window: the gate, then the command (launched ones on a worker thread).
    void command(Command command);
    // Waits until a launched command has finished (tests, the command line, shutting down).
    void waitForOperation();

    // The programmer firmware check; `manual` from the menu command, quiet after connecting.
    void checkFirmware(bool manual);

    // --- chips::ChipHost ---------------------------------------------------------------------
    void log(std::string_view text, bool success) override;
    void showMessage(std::string_view text, std::string_view caption) override;
    std::string text(std::string_view key) const override;
    std::string fixedText(std::string_view key, std::string_view chinese) const override;
    int modelIndex() const override { return m_modelIndex; }
    // Selects a model for the program's own reasons (start-up, a project, the identified chip,
    // the command line's --model): a RAM check failing afterwards names no model change.
    void selectModel(int modelIndex) override;
    // The user picked another model while a programmer is connected: a RAM check failing before
    // the chip next passes it adds that the model was just changed.
    void selectModelByUser(int modelIndex);
    bool icpActive() const override { return m_icpActive; }
    void leaveIcp() override;
    int programmerMode() const override { return m_programmerMode; }
    int deviceIndex() const override { return m_deviceIndex; }
    int loginLevel() const override { return m_loginLevel; }
    std::uint16_t checksumWord() const override { return m_images.checksumWord(); }
    void recomputeChecksum() override;
    void refreshSubVersionDisplay() override { m_host.subVersionChanged(); }
    bool checkTarget() override;

private:
    using UnitStep = std::function<std::optional<std::string>(int unit)>;

    std::string format(std::string_view key, std::initializer_list<shell::FormatArg> args) const;
    void logStep(std::string_view text, bool success);
    void pause(milliseconds delay) const;
    int ramCheckCode() const;
    bool chipLockedForModels12() const;
    // A failure text joined with the link's status text (or another reason), as the log joins
    // them.
    std::string withStatus(std::string_view failure, std::string_view status) const;
    // The reason given when no two reads of a unit agreed.
    std::string unconfirmedReads() const;
    // Runs the units in order, advancing the progress bar when asked; the first failure's text.
    std::optional<std::string> runUnits(int count, bool progress, const UnitStep& step);
    // The failure path common to the family: flag, line, result when the member sends one.
    void failOperation(const std::string& error, bool sendResult);
    // The result notice of an operation. While one-key programming runs, a step's failure is
    // held back: the run ends with its own final line and one failure notice.
    void reportResult(bool success, std::string_view text);
    // Ends a blank check or verify: its error line or the `okKey` line, progress bar hidden,
    // busy flag cleared (no result notice: checks run inside other operations too).
    void endCheck(const std::optional<std::string>& error, const char* okKey);
    // Ends a write or erase: after a failed unit its error line, result and busy flag; otherwise
    // the follow-up check (verify or blank check) and, when that passes, the `okKey` line and
    // result.
    void finishWithCheck(const std::optional<std::string>& error, void (Engine::*check)(),
                         const char* okKey);
    void reEntryPulse(milliseconds firstDelay);
    // After a whole-chip erase: flash and data EEPROM read back blank (their blank checks run,
    // with their lines). False, with the failure flag set, when either is not.
    bool confirmWholeErase();
    bool checkSramTwice();
    bool restoreConfigurationArea(const std::array<std::uint8_t, 64>& savedUserArea);
    // The configuration check's second half: NVR marker (from the configuration block read),
    // UID and checksum word as the chip holds them against the pane and the images.
    std::optional<std::string> checkMarkerUidAndChecksum(
        int model, std::span<const std::uint8_t> configurationBlock);
    // Ends an erase-all that stopped before erasing: failure flag, line and error box.
    void failEraseAll(const std::string& reason);
    // The RAM check of erase-all failed: the line (with the link's status), and ICP is left.
    void leaveAfterFailedRamCheck(const std::string& failure);
    // Asks whether a chip that fails its check (`reason`) may be erased as a whole, saying what
    // may be lost. Front ends without a user to ask answer no unless told otherwise.
    bool confirmRecovery(const std::string& reason);
    // Erases a chip of the KR80B10S/KR80R20S family as a whole and rebuilds its configuration
    // area around the best trim value this chip still holds.
    void recoverChip();
    // Reads NVR bytes until two of their reads agree (readConfirmed): one altered reply never
    // becomes a copy that is written back to a chip. `out` is untouched on failure.
    chips::NvrTransfer readNvrConfirmed(int address, std::span<std::uint8_t> out);
    // What became of a copy of this chip's configuration area that an unfinished whole-chip
    // erase left on disk.
    enum class SavedCopyOutcome { None, Restored, Declined, Failed, Ambiguous };
    // Looks for such a copy of the chip in the socket and writes it back, after asking when
    // `ask`; None when there is none (or the chip cannot be read to tell).
    SavedCopyOutcome restoreSavedCopy(bool ask);
    // Before a whole-chip erase of a locked chip: saves its configuration area (read just now,
    // `userArea`) with its never-erased lower NVR half to disk. Nothing when that failed, after
    // ending the erase-all with the reason (nothing is erased then).
    std::optional<SavedChipCopy> saveConfigurationCopy(int model,
                                                       const std::array<std::uint8_t, 64>& userArea);
    // Removes saved copies of the chip in the socket that it holds in full again (`userArea` read
    // from it just now).
    void forgetRedundantCopies(int model, const std::array<std::uint8_t, 64>& userArea);
    // Logs the refusal of a write in red and shows it in an error box.
    void refuseWrite(const std::string& reason);
    // Runs the chip check after an ICP entry; offers the recovery when it failed on bytes the
    // chip answered with.
    void checkChipAfterEntry();
    // The verify sequence: every member runs; a failure ends it with a red line and a box.
    void runVerify();

    // Opened: the rest of the connect sequence (ICP entry, firmware check, chip check).
    void afterOpen();
    // Sets the connected flag; without a connection, ICP is off and no chip or firmware is
    // known. Tells the front end.
    void setConnected(bool connected);
    // Sends the connection state to the front end.
    void publishConnection();
    // A phase of a command begins (`phaseKey`, `units` steps) or moves on: the command's progress
    // as a whole goes to the front end.
    void beginPhase(std::string_view phaseKey, int units);
    void advancePhase(int done);
    void launch(std::function<void()> work);
    bool passGate();
    void runOneKey();
    bool runOneKeySteps();
    bool oneKeyAllowed();

    EngineHost& m_host;
    shell::Settings m_settings;
    EngineDelays m_delays;

    std::atomic<int> m_deviceIndex;
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_programmerMode{-1};
    std::atomic<bool> m_icpActive{false};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_oneKeyRunning{false};
    std::string m_lastFailure; // the last failure line, on the command's worker thread
    std::atomic<bool> m_commandRunning{false};
    std::atomic<int> m_modelIndex{chips::kModelKr80b10s};
    // The user changed the model while connected since the chip last passed the RAM check: a
    // failing check then points at the selection first.
    std::atomic<bool> m_modelChangedSinceIcp{false};
    std::atomic<int> m_loginLevel{0};
    // The RAM-check code ICP was last entered with (0 while ICP is off): a model of another
    // family must not be used on that entry.
    std::atomic<int> m_icpRamCode{0};
    std::atomic<bool> m_chipCheckFailed{false};
    mutable std::mutex m_savedCopyMutex;
    std::string m_savedCopyPending; // guarded by m_savedCopyMutex
    std::atomic<std::uint8_t> m_chipTypeCode{0};
    // The chip checked as a model at the last ICP entry (-1: none, or ICP is off).
    std::atomic<int> m_identifiedModel{-1};
    // The firmware version the programmer reported at the last check (guarded).
    mutable std::mutex m_firmwareMutex;
    std::optional<FirmwareVersion> m_firmwareVersion;
    ProgressTrack m_progress;
    std::atomic<const char*> m_phaseKey{""};

    data::ImageSet m_images;
    chips::MCU_KR80R20S m_chip;
    std::unique_ptr<chips::Kr80m21kConfiguration> m_kr80m21k;
    std::unique_ptr<chips::Kr80m34kConfiguration> m_kr80b10s;
    std::unique_ptr<chips::Kr80m34kConfiguration> m_kr80r20s;
    std::unique_ptr<chips::Kr80hq09sConfiguration> m_kr80hq09s;

    int m_notification = 0;
    std::mutex m_workerMutex;
    std::thread m_worker;
};

} // namespace kfp::engine
