// Entering and leaving ICP mode, the whole-chip erase with the restore of the configuration
// area, and the configuration check.
#include "app/engine/engine.h"

#include "app/chips/catalogue.h"
#include "app/chips/chip_identification.h"
#include "app/chips/nvr_access.h"
#include "app/engine/fixed_texts.h"
#include "app/shell/log_model.h"
#include "link/hidlink.h"

#include <algorithm>
#include <array>

namespace kfp::engine {

namespace {

constexpr int kIdentificationMarkerAddress = 8;
constexpr int kUserAreaAddress = 64;
constexpr int kRestoreAddress = 111;
constexpr int kRestoreAttempts = 3;
constexpr int kConfigCount = 13;
constexpr int kConfigReadLength = 16;
constexpr int kConfigAddressKr80m21k = 48;
constexpr int kConfigAddressOthers = 112;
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
    m_host.messageBox({std::string(kEnterIcpFirstText), {}, BoxIcon::None, BoxButtons::Ok, true});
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
    m_host.log(
        shell::line::withStatus(shell::currentTimeStamp(), text("func_eall_err"), status.data()),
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

void Engine::eraseAll()
{
    if (!requireIcp())
        return;
    m_failed = false;
    if (!checkSramTwice()) {
        exitIcp();
        setIcpState(false);
        refreshIcpButton();
        return;
    }

    std::array<std::uint8_t, 1> marker{};
    if (!chips::readNvr(m_deviceIndex, kIdentificationMarkerAddress, marker)) {
        reEntryPulse(m_delays.pulseLong);
        eraseChip();
        return;
    }
    if (m_programmerMode == chips::kProgrammerModeOffline) {
        eraseChip();
        return;
    }

    const bool identified = chips::detectChip(m_chip, m_deviceIndex);
    m_host.subVersionChanged();
    std::array<std::uint8_t, 64> savedUserArea{};
    if (identified) {
        const int model = m_modelIndex;
        if (chips::modelOfChipSubType(m_chip.chipSubType) != model) {
            m_host.log(shell::line::modelMismatch(shell::currentTimeStamp()), false);
            return;
        }
        (void)chips::readNvr(m_deviceIndex, kUserAreaAddress, savedUserArea);
    }

    if (!identified || m_chip.chipLocked != 0) {
        eraseChip();
    } else {
        erasePee();
        eraseDee();
    }
    reEntryPulse(m_delays.pulseShort);
    if (identified && !restoreConfigurationArea(savedUserArea)) {
        m_host.messageBox(
            {std::string(kConfigRestoreFailedText), {}, BoxIcon::None, BoxButtons::Ok, true});
    }
}

bool Engine::restoreConfigurationArea(const std::array<std::uint8_t, 64>& savedUserArea)
{
    // What a fresh chip holds at 111..127: its trim bytes kept, marker, identification marker
    // and the default configuration around them.
    // The trim bytes are the chip check's copies of NVR 111 and 116.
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

    for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
        if (m_chip.chipLocked != 0)
            (void)chips::writeNvr(m_deviceIndex, kUserAreaAddress, savedUserArea);
        if (!chips::writeNvr(m_deviceIndex, kRestoreAddress, block))
            continue;
        std::array<std::uint8_t, 17> readBack{};
        // A read-back that fails proves nothing about the area: the attempt counts as failed.
        if (chips::readNvr(m_deviceIndex, kRestoreAddress, readBack) && readBack == block) {
            m_chip.chipLocked = 0;
            return true;
        }
        reEntryPulse(m_delays.pulseShort);
    }
    return false;
}

void Engine::verifyConfig()
{
    m_failed = false;
    const int model = m_modelIndex;
    if (chipLockedForModels12()) {
        m_host.log(shell::line::checkConfigFail(shell::currentTimeStamp()), false);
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
        return std::nullopt;
    }();

    if (check) {
        m_failed = true;
        logStep(*check, false);
    } else {
        logStep(text("func_cbcode_ok"), true);
    }
    m_host.progressShow(false);
    m_busy = false;
}

} // namespace kfp::engine
