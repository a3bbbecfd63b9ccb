// Entering and leaving ICP mode, the whole-chip erase with the restore of the configuration
// area, and the configuration check.
#include "app/engine/engine.h"

#include "app/chips/catalogue.h"
#include "app/chips/chip_identification.h"
#include "app/chips/config_messages.h"
#include "app/chips/nvr_access.h"
#include "app/engine/erase_all_copy.h"
#include "app/engine/fixed_texts.h"
#include "app/shell/log_model.h"
#include "link/hidlink.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

namespace kfp::engine {

namespace {

constexpr int kIdentificationMarkerAddress = 8;
// The trim written when the chip holds no usable trim or reference any more: the middle of the
// trim range, an untrimmed oscillator.
constexpr std::uint8_t kNominalTrim = 0x80;
constexpr int kUserAreaAddress = 64;
constexpr int kRestoreAddress = 111;
constexpr int kRestoreAttempts = 3;
constexpr int kConfigCount = 13;
constexpr int kConfigReadLength = 16;
constexpr int kConfigAddressKr80m21k = 48;
constexpr int kConfigAddressOthers = 112;
constexpr int kUidAddressKr80m21k = 32;
constexpr int kUidAddressOthers = 64;
constexpr int kComparedKr80m21k = 6;
// The trim byte's position among the configuration bytes of KR80B10S/KR80R20S: the chip's own,
// never the project's.
constexpr int kSkippedTrimPosition = 11;

using StatusBuffer = std::array<char, kCheckStatusSize>;

} // namespace

bool Engine::enterIcp()
{
    m_failed = false;
    StatusBuffer status{};
    (void)USB_EnterICP(m_deviceIndex, status.data());
    logStep(text("func_enter_icp"), true);
    pause(m_delays.icpSettle);

    auto outcome = [&]() -> std::string {
        const std::string stamp = shell::currentTimeStamp();
        int mode = m_programmerMode;
        if (!Check_OS(m_deviceIndex, &mode, status.data())) {
            m_failed = true;
            return shell::line::stepFailedCheck(stamp, text("func_chkos_err"));
        }
        m_programmerMode = mode;
        const auto code = static_cast<unsigned char>(ramCheckCode());
        if (!USB_CheckSRAM(m_deviceIndex, code, status.data()) ||
            !USB_CheckSRAM(m_deviceIndex, code, status.data())) {
            m_failed = true;
            return shell::line::stepFailedCheck(
                stamp, text("func_chkram_err") +
                           (m_modelChangedSinceIcp ? text("chkram_model_hint") : std::string()));
        }
        m_modelChangedSinceIcp = false;
        const bool offline = m_programmerMode == chips::kProgrammerModeOffline;
        return shell::line::icpConfirmed(stamp,
                                         text(offline ? "func_offline_dev" : "func_chkram_ok"));
    }();
    const bool ok = !m_failed;
    m_host.log(outcome, ok);
    return ok;
}

void Engine::exitIcp()
{
    StatusBuffer status{};
    (void)USB_ExitICP(m_deviceIndex, status.data());
    logStep(text("func_exit_icp"), true);
}

bool Engine::requireIcp()
{
    if (m_icpActive)
        return true;
    m_host.messageBox({fixedText(kEnterIcpFirstKey, kEnterIcpFirstText),
                       {},
                       BoxIcon::None,
                       BoxButtons::Ok,
                       true});
    return false;
}

void Engine::eraseChip()
{
    m_failed = false;
    StatusBuffer status{};
    if (USB_WriteAllPmem(m_deviceIndex, 0xFF, 0, status.data())) {
        logStep(text("func_eall_ok"), true);
        return;
    }
    m_failed = true;
    m_host.log(shell::line::withStatus(*m_host.language(), shell::currentTimeStamp(),
                                       text("func_eall_err"), status.data()),
               false);
}

void Engine::reEntryPulse(milliseconds firstDelay)
{
    pause(firstDelay);
    exitIcp();
    pause(m_delays.pulseStep);
    (void)enterIcp();
    pause(m_delays.pulseStep);
}

bool Engine::checkSramTwice()
{
    StatusBuffer status{};
    const auto code = static_cast<unsigned char>(ramCheckCode());
    return USB_CheckSRAM(m_deviceIndex, code, status.data()) &&
           USB_CheckSRAM(m_deviceIndex, code, status.data());
}

void Engine::eraseAll(bool forced)
{
    // A chip whose check failed made ICP be left; the forced erase enters it again, which runs
    // the RAM check of the selected model and nothing more.
    if (forced && !m_icpActive && m_connected) {
        if (enterIcp())
            setIcpState(true);
        refreshIcpButton();
    }
    if (!requireIcp())
        return;
    m_failed = false;
    const int model = m_modelIndex;
    // KR80B10S/KR80R20S keep their oscillator trim in the configuration area that the erase
    // clears; it is put back from copies read and checked from this very chip just now, never
    // from a record an earlier check (or another chip) left behind.
    const bool keepsTrim = model == chips::kModelKr80b10s || model == chips::kModelKr80r20s;

    if (m_programmerMode == chips::kProgrammerModeOffline) {
        // The stand-alone store: no chip to identify, nothing to keep.
        if (!checkSramTwice()) {
            leaveAfterFailedRamCheck(std::string());
            return;
        }
        std::array<std::uint8_t, 1> marker{};
        if (!chips::readNvr(m_deviceIndex, kIdentificationMarkerAddress, marker))
            reEntryPulse(m_delays.pulseLong);
        eraseChip();
        return;
    }

    // Another model's chip is never erased: its own model's erase keeps what it must keep.
    const chips::SocketChip found = chips::checkSocketChip(m_chip, m_deviceIndex, model, *this);
    m_host.subVersionChanged();
    std::optional<std::string> recoveryReason;
    switch (found.verdict) {
    case chips::SocketChip::Verdict::OtherModel:
        refuseWrite(format("target_other_model", {chips::socketModelName(found.model),
                                                  chips::socketModelName(model)}));
        return;
    case chips::SocketChip::Verdict::NoAnswer:
        if (!found.ramCheckPassed) {
            leaveAfterFailedRamCheck(found.failure);
            return;
        }
        if (!keepsTrim) {
            // Nothing to keep: the identification read is not needed to erase.
            reEntryPulse(m_delays.pulseLong);
            eraseChip();
            if (!m_failed)
                (void)confirmWholeErase();
            return;
        }
        recoveryReason = found.failure;
        break;
    case chips::SocketChip::Verdict::Unidentified:
        recoveryReason = text("chip_no_identification");
        break;
    case chips::SocketChip::Verdict::Fits:
        if (keepsTrim && chips::checkChipId(m_chip, *this) < 0) {
            recoveryReason = !m_chip.checkFailure.empty()
                                 ? m_chip.checkFailure
                                 : (m_chip.identificationReadFailure.empty()
                                        ? std::string(chips::kCheckChipIdFailText)
                                        : chips::identificationFailureLine(m_chip, *this));
        }
        break;
    }
    if (recoveryReason && keepsTrim) {
        // An erase of this chip that did not finish left its configuration area on disk: that
        // copy, read from this very chip, brings it back as it was, trim and UID included. The
        // erase the user asked for then runs on the restored chip as on any other.
        switch (restoreSavedCopy(false)) {
        case SavedCopyOutcome::None:
            break;
        case SavedCopyOutcome::Restored:
            recoveryReason.reset();
            m_chip.chipLocked = chips::readLockState(m_deviceIndex) < 0 ? 1 : 0;
            break;
        case SavedCopyOutcome::Declined:
        case SavedCopyOutcome::Failed:
        case SavedCopyOutcome::Ambiguous:
            m_failed = true;
            return;
        }
    }
    if (recoveryReason) {
        if (!forced && !confirmRecovery(*recoveryReason)) {
            m_failed = true;
            logStep(fixedText("eraseall_not_identified", kEraseAllNotIdentifiedText) + " " +
                        *recoveryReason,
                    false);
            return;
        }
        recoverChip();
        return;
    }

    std::array<std::uint8_t, 64> savedUserArea{};
    const bool identified = keepsTrim;
    std::optional<SavedChipCopy> copy;
    if (keepsTrim) {
        if (const auto read = readNvrConfirmed(kUserAreaAddress, savedUserArea); !read) {
            failEraseAll(std::string(kReadConfigFailPrefix) + read.status);
            return;
        }
        // The lock of this chip, not of the chip the last check saw.
        m_chip.chipLocked = chips::readLockState(m_deviceIndex) < 0 ? 1 : 0;
        forgetRedundantCopies(model, savedUserArea);
        if (m_chip.chipLocked != 0) {
            // A locked chip is erased as a whole, its configuration area with it: the area goes
            // to disk first, so that neither an unplug nor a killed process can lose it.
            copy = saveConfigurationCopy(model, savedUserArea);
            if (!copy)
                return;
        }
    }

    bool erased = true;
    const bool wholeChip = !identified || m_chip.chipLocked != 0;
    if (wholeChip) {
        eraseChip();
        erased = !m_failed;
    } else {
        erasePee();
        erased = !m_failed;
        eraseDee();
        erased = erased && !m_failed;
    }
    reEntryPulse(m_delays.pulseShort);
    bool restored = true;
    if (identified && !restoreConfigurationArea(savedUserArea)) {
        restored = false;
        const std::string failed = fixedText(kConfigRestoreFailedKey, kConfigRestoreFailedText);
        logStep(failed, false);
        // What is lost until the copy is written back, and where the copy is.
        std::string detail;
        if (copy) {
            detail = format("eraseall_copy_kept", {copy->file.string()});
            logStep(detail, false);
        }
        m_host.messageBox({detail.empty() ? failed : failed + "\n" + detail, {}, BoxIcon::None,
                           BoxButtons::Ok, true});
    } else if (copy) {
        // The area reads back as it was: the copy has done its job.
        (void)removeCopy(*copy);
    }
    if (wholeChip && erased && restored)
        erased = confirmWholeErase();
    // The re-entry pulse clears the failure flag; the command's outcome is that of its steps.
    m_failed = !erased || !restored;
}

bool Engine::confirmWholeErase()
{
    // The whole-chip erase is one fill command whose acknowledge says nothing of the value the
    // chip received: a fill that went wrong on the way, or an erase that did not happen, must not
    // pass for an erase. Both memories are read back blank (the erase of a single memory checks
    // itself the same way).
    blankCheckPee();
    if (!m_failed)
        blankCheckDee();
    return !m_failed;
}

void Engine::leaveAfterFailedRamCheck(const std::string& failure)
{
    // The chip does not answer as this model: nothing is erased, and the command says so.
    m_failed = true;
    std::string reason = text("func_chkram_err");
    if (!failure.empty())
        reason += ": " + failure;
    m_host.log(shell::line::stepFailedCheck(shell::currentTimeStamp(), reason), false);
    exitIcp();
    setIcpState(false);
    refreshIcpButton();
}

bool Engine::confirmRecovery(const std::string& reason)
{
    MessageBoxRequest question{format("recovery_question", {reason}), text(kInfoCaptionKey),
                               BoxIcon::Question, BoxButtons::OkCancel, false};
    question.destructive = true;
    return m_host.messageBox(question) == BoxAnswer::Ok;
}

void Engine::recoverChip()
{
    // What the chip still holds of its trim, read now from this chip, twice: a read that fails,
    // or two that disagree (a reply altered on the way), is a link fault, not a damaged chip, and
    // nothing is erased on it. Taken from one altered reply, a whole trim would look damaged and
    // be replaced. NVR 111..116 holds the backup first and the trim last.
    constexpr int kTrimSpan = chips::kTrimAddress - chips::kTrimBackupAddress + 1;
    std::array<std::uint8_t, kTrimSpan> trimArea{};
    std::array<std::uint8_t, 1> reference{};
    for (const auto& [address, out] :
         {std::pair{chips::kTrimBackupAddress, std::span<std::uint8_t>(trimArea)},
          std::pair{chips::kTrimReferenceAddress, std::span<std::uint8_t>(reference)}}) {
        if (const auto read = readNvrConfirmed(address, out); !read) {
            failEraseAll(format("recovery_read_failed",
                                {chips::readFailureText(address, read.status)}));
            return;
        }
    }
    const std::uint8_t backup = trimArea.front();
    const std::uint8_t trim = trimArea.back();
    // The trim pair agrees with itself: it is the chip's own and is kept. Otherwise the factory
    // reference byte stands in for it, and without one a nominal value does.
    std::uint8_t value = kNominalTrim;
    std::string outcome;
    if (trim == backup && trim != 0xFF) {
        value = trim;
        outcome = format("recovery_trim_kept", {int{value}});
    } else if (reference[0] != 0xFF && reference[0] != 0x00) {
        value = reference[0];
        outcome = format("recovery_trim_reference", {int{value}});
    } else {
        outcome = format("recovery_trim_nominal", {int{value}});
    }
    const bool referenceFits =
        reference[0] != 0xFF && chips::trimFitsReference(value, reference[0]);

    eraseChip();
    if (m_failed) {
        m_host.operationResult(false, text("func_eall_err"));
        return;
    }
    reEntryPulse(m_delays.pulseShort);
    m_chip.trimByte = value;
    m_chip.trimBackupByte = value;
    m_chip.chipLocked = 0;
    bool rebuilt = true;
    if (!referenceFits) {
        // As the restore below: a write or read-back that fails costs an attempt, not the chip.
        const std::array<std::uint8_t, 1> newReference{value};
        rebuilt = false;
        for (int attempt = 0; attempt < kRestoreAttempts && !rebuilt; ++attempt) {
            std::array<std::uint8_t, 1> readBack{};
            rebuilt = chips::writeNvr(m_deviceIndex, chips::kTrimReferenceAddress, newReference) &&
                      chips::readNvr(m_deviceIndex, chips::kTrimReferenceAddress, readBack) &&
                      readBack == newReference;
        }
    }
    // The erased user area (UID, checksum word) is written back as erased.
    std::array<std::uint8_t, 64> erasedUserArea{};
    erasedUserArea.fill(0xFF);
    rebuilt = rebuilt && restoreConfigurationArea(erasedUserArea);
    if (!rebuilt) {
        const std::string failed = fixedText(kConfigRestoreFailedKey, kConfigRestoreFailedText);
        m_failed = true;
        logStep(failed, false);
        m_host.messageBox({failed, {}, BoxIcon::None, BoxButtons::Ok, true});
        return;
    }
    // Entered again, the chip must now pass the check it failed.
    reEntryPulse(m_delays.pulseShort);
    if (chips::checkChipId(m_chip, *this) < 0) {
        failEraseAll(text("recovery_incomplete"));
        return;
    }
    m_chip.chipLocked = chips::readLockState(m_deviceIndex) < 0 ? 1 : 0;
    m_chipCheckFailed = false;
    if (!confirmWholeErase()) {
        m_host.operationResult(false, text("func_eall_err"));
        return;
    }
    m_failed = false;
    const std::string done = format("recovery_done", {outcome});
    logStep(done, true);
    m_host.operationResult(true, done);
}

void Engine::failEraseAll(const std::string& reason)
{
    m_failed = true;
    logStep(reason, false);
    m_host.messageBox({reason, text(kErrorCaptionKey), BoxIcon::Error, BoxButtons::Ok, false});
}

bool Engine::restoreConfigurationArea(const std::array<std::uint8_t, 64>& savedUserArea)
{
    // What a fresh chip holds at 111..127: its trim bytes kept, marker, identification marker
    // and the default configuration around them. The trim bytes are the copies that eraseAll
    // read from this chip and checked before erasing.
    const std::array<std::uint8_t, 17> block{m_chip.trimBackupByte,
                                             0x00,
                                             0xAA,
                                             0x55,
                                             0x08,
                                             m_chip.trimByte,
                                             0x78,
                                             0x08,
                                             0x00,
                                             0x00,
                                             0x00,
                                             0x06,
                                             0xFF,
                                             0xFF,
                                             0x92,
                                             0x10,
                                             0xC2};
    // With the user area written back first, the whole area 64..127 is what must read back.
    std::array<std::uint8_t, 64> expected = savedUserArea;
    std::copy(block.begin(), block.end(),
              expected.begin() + (kRestoreAddress - kUserAreaAddress));

    for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
        if (attempt > 0)
            reEntryPulse(m_delays.pulseShort);
        const bool locked = m_chip.chipLocked != 0;
        if (locked && !chips::writeNvr(m_deviceIndex, kUserAreaAddress, savedUserArea))
            continue;
        if (!chips::writeNvr(m_deviceIndex, kRestoreAddress, block))
            continue;
        // A read-back that fails proves nothing about the area: the attempt counts as failed.
        bool matches = false;
        if (locked) {
            std::array<std::uint8_t, 64> readBack{};
            matches = chips::readNvr(m_deviceIndex, kUserAreaAddress, readBack) &&
                      readBack == expected;
        } else {
            std::array<std::uint8_t, 17> readBack{};
            matches = chips::readNvr(m_deviceIndex, kRestoreAddress, readBack) && readBack == block;
        }
        if (matches) {
            m_chip.chipLocked = 0;
            return true;
        }
    }
    return false;
}

std::optional<std::string>
Engine::checkMarkerUidAndChecksum(int model, std::span<const std::uint8_t> configurationBlock)
{
    // The NVR marker opens the configuration block of KR80M21K and KR80B10S/KR80R20S.
    std::vector<std::pair<int, std::uint8_t>> expected;
    if (model != chips::kModelKr80hq09s) {
        const int base = model == chips::kModelKr80m21k ? kConfigAddressKr80m21k : kConfigAddressOthers;
        const std::array<std::uint8_t, 3> marker{0x00, 0xAA, 0x55};
        for (std::size_t i = 0; i < marker.size(); ++i) {
            if (configurationBlock[i] != marker[i])
                return shell::formatMessage(chips::config_text::kNvrMismatch,
                                            {base + static_cast<int>(i), int{configurationBlock[i]},
                                             int{marker[i]}});
        }
    }

    // The UID as the pane holds it, then the checksum word of the images, high byte first.
    chips::PaneConfiguration& configuration = pane(model);
    if (const auto refused = configuration.parseUid())
        return refused->text(*this);
    std::vector<std::uint8_t> wanted = configuration.uid().chipOrder();
    // With "Auto" the project fixes only part of the UID: the counting digits differ from chip
    // to chip (and the fields already show the next chip's), so only the fixed digits, the
    // marker and the checksum word are the project's promise.
    const bool counting = configuration.autoIncrementChecked();
    const std::size_t uidLength = wanted.size();
    const std::uint16_t word = m_images.checksumWord();
    wanted.push_back(static_cast<std::uint8_t>(word >> 8));
    wanted.push_back(static_cast<std::uint8_t>(word & 0xFF));
    const int uidAddress = model == chips::kModelKr80m21k ? kUidAddressKr80m21k : kUidAddressOthers;
    std::vector<std::uint8_t> read(wanted.size());
    if (const auto transfer = chips::readNvr(m_deviceIndex, uidAddress, read); !transfer)
        return std::string(kReadConfigFailPrefix) + transfer.status;
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (counting && i < uidLength && configuration.uid().isCounterChipPosition(i))
            continue;
        if (read[i] != wanted[i])
            return shell::formatMessage(chips::config_text::kNvrMismatch,
                                        {uidAddress + static_cast<int>(i), int{read[i]},
                                         int{wanted[i]}});
    }
    return std::nullopt;
}

void Engine::verifyConfig()
{
    m_failed = false;
    const int model = m_modelIndex;
    // One step: the configuration block and the UID are read in one exchange each.
    beginPhase("phase_verify_config", 1);
    if (chipLockedForModels12()) {
        m_failed = true;
        const std::string line = shell::line::checkConfigFail(shell::currentTimeStamp());
        m_lastFailure = shell::withoutTimeStamp(line);
        m_host.log(line, false);
        return;
    }
    m_busy = true;

    auto check = [&]() -> std::optional<std::string> {
        std::array<std::uint8_t, kConfigReadLength> read{};
        const int address =
            model == chips::kModelKr80m21k ? kConfigAddressKr80m21k : kConfigAddressOthers;
        const auto transfer = chips::readNvr(m_deviceIndex, address, read);
        if (!transfer)
            return std::string(kReadConfigFailPrefix) + transfer.status;

        std::array<std::uint8_t, kConfigCount> actual{};
        for (int k = 0; k < kConfigCount; ++k)
            actual[static_cast<std::size_t>(k)] =
                read[static_cast<std::size_t>(kConfigReadLength - 1 - k)];

        const auto expected = model == chips::kModelKr80b10s || model == chips::kModelKr80r20s
                                  ? std::span<const std::uint8_t>(m_chip.codes)
                                  : pane(model).codes();
        int compared = model == chips::kModelKr80m21k ? kComparedKr80m21k : kConfigCount;
        compared = std::min(compared, static_cast<int>(expected.size()));
        const bool skipTrim = model == chips::kModelKr80b10s || model == chips::kModelKr80r20s;
        for (int k = 0; k < compared; ++k) {
            if (skipTrim && k == kSkippedTrimPosition)
                continue;
            const int want = expected[static_cast<std::size_t>(k)];
            const int got = actual[static_cast<std::size_t>(k)];
            if (want != got)
                return format("func_cbcode_err", {k, want, k, got});
        }
        return checkMarkerUidAndChecksum(model, read);
    }();

    if (check) {
        m_failed = true;
        m_lastFailure = *check;
        logStep(*check, false);
    } else {
        std::string done = text("func_cbcode_ok");
        // Every model's check compares the UID, and skips its counting digits with "Auto".
        if (pane(model).autoIncrementChecked())
            done += text("verify_uid_counting");
        advancePhase(1);
        logStep(done, true);
    }
    m_host.progressShow(false);
    m_busy = false;
}

} // namespace kfp::engine
