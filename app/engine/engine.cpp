/*
 * Builds and tears down the engine, maps a model to its configuration pane, and answers the
 * chips::ChipHost calls that chip code makes back into the engine. selectModel keeps the model
 * index, chip-type code, images and front end in step. It may also leave ICP or rewrite the
 * programmer's chip-type byte. checkTarget turns the socket check's verdict into either a go-ahead
 * or a refused write.
 */
#include "app/engine/engine.h"

#include "app/chips/catalogue.h"
#include "app/chips/chip_identification.h"
#include "app/chips/nvr_access.h"
#include "app/chips/option_form.h"
#include "app/chips/pane_configuration.h"
#include "app/engine/fixed_texts.h"
#include "app/shell/log_model.h"
#include "hid/hid_device.h"

#include <thread>

namespace kfp::engine {

// The two Kr80m34k panes hold m_chip and their own model constant. m_chip is declared before the
// pane pointers, so it exists before they are built.
Engine::Engine(EngineHost& host, shell::Settings settings, int deviceIndex)
    : m_host(host), m_settings(std::move(settings)), m_deviceIndex(deviceIndex),
      m_kr80m21k(std::make_unique<chips::Kr80m21kConfiguration>(
          chips::makeOptionForm(chips::Layout::Kr80m21k))),
      m_kr80b10s(std::make_unique<chips::Kr80m34kConfiguration>(
          chips::makeOptionForm(chips::Layout::Kr80m34k), m_chip, chips::kModelKr80b10s)),
      m_kr80r20s(std::make_unique<chips::Kr80m34kConfiguration>(
          chips::makeOptionForm(chips::Layout::Kr80m34k), m_chip, chips::kModelKr80r20s)),
      m_kr80hq09s(std::make_unique<chips::Kr80hq09sConfiguration>(
          chips::makeOptionForm(chips::Layout::Kr80hq09s)))
{
    // The model is set up here directly rather than through selectModel, so construction logs
    // nothing and sends nothing to the host.
    const int model = m_modelIndex;
    m_images.selectModel(model);
    m_chipTypeCode = chips::kCatalogue[static_cast<std::size_t>(model)].chipTypeCode;
}

Engine::~Engine()
{
    if (m_notification != 0)
        KfpHid_UnregisterDeviceNotification(m_notification);
    // A launched command is waited for here, before the members it uses are destroyed.
    waitForOperation();
}

chips::PaneConfiguration& Engine::pane(int modelIndex)
{
    // Any index other than the three named here, including an unknown one, falls to the KR80B10S
    // pane.
    switch (modelIndex) {
    case chips::kModelKr80m21k:
        return *m_kr80m21k;
    case chips::kModelKr80r20s:
        return *m_kr80r20s;
    case chips::kModelKr80hq09s:
        return *m_kr80hq09s;
    default:
        return *m_kr80b10s;
    }
}

std::string Engine::format(std::string_view key, std::initializer_list<shell::FormatArg> args) const
{
    // The span points into the initializer list's storage, so it is valid only for this call.
    return shell::formatMessage(text(key),
                                std::span<const shell::FormatArg>(args.begin(), args.size()));
}

void Engine::logStep(std::string_view text, bool success)
{
    m_host.log(shell::line::step(shell::currentTimeStamp(), text), success);
}

void Engine::pause(milliseconds delay) const
{
    // A zero or negative delay returns at once, so a delay set to 0 skips the wait.
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);
}

int Engine::ramCheckCode() const
{
    // There is no range check here. m_modelIndex only takes values that catalogueEntry accepted,
    // or its KR80B10S default.
    return chips::kCatalogue[static_cast<std::size_t>(m_modelIndex.load())].ramCheckCode;
}

bool Engine::chipLockedForModels12() const
{
    // The model is loaded once, so both comparisons see the same value.
    const int model = m_modelIndex;
    return (model == chips::kModelKr80b10s || model == chips::kModelKr80r20s) &&
           m_chip.chipLocked != 0;
}

// --- chips::ChipHost ---------------------------------------------------------------------------

void Engine::log(std::string_view text, bool success)
{
    m_host.log(text, success);
}

void Engine::showMessage(std::string_view text, std::string_view caption)
{
    m_host.messageBox(
        {std::string(text), std::string(caption), BoxIcon::Error, BoxButtons::Ok, false});
}

std::string Engine::text(std::string_view key) const
{
    return m_host.language()->text(key);
}

std::string Engine::fixedText(std::string_view key, std::string_view chinese) const
{
    return m_host.language()->fixedText(key, chinese);
}

void Engine::leaveIcp()
{
    // Unlike the connection paths, this does not call refreshIcpButton, so the button image is
    // left as it was.
    exitIcp();
    setIcpState(false);
}

void Engine::recomputeChecksum()
{
    // The seed comes from the selected model's pane, so the same images give a different word
    // under another model.
    const auto& parts = m_images.recomputeChecksum(pane(m_modelIndex).seed());
    m_host.checksumRefresh(parts.word);
}

void Engine::projectOpened(bool modelSelected, std::optional<std::uint8_t> chipTypeCode)
{
    // The model is selected first because selectModel overwrites m_chipTypeCode with the
    // catalogue's code. Setting the file's code after it keeps that code.
    if (modelSelected)
        selectModel(m_images.modelIndex());
    if (chipTypeCode)
        m_chipTypeCode = *chipTypeCode;
}

void Engine::selectModelByUser(int modelIndex)
{
    // The flag is set only on a real change to a valid model while connected; nothing here clears
    // it.
    if (chips::catalogueEntry(modelIndex) && modelIndex != m_modelIndex && m_connected)
        m_modelChangedSinceIcp = true;
    selectModel(modelIndex);
}

void Engine::selectModel(int modelIndex)
{
    const auto entry = chips::catalogueEntry(modelIndex);
    if (!entry)
        return;
    const bool changed = m_modelIndex != modelIndex;
    m_modelIndex = modelIndex;
    // With a programmer connected the model decides what reaches the chip: the change is logged.
    if (changed && m_connected)
        logStep(format("model_selected", {std::string(entry->name)}), true);
    m_chipTypeCode = entry->chipTypeCode;
    m_images.selectModel(modelIndex);
    m_host.modelSelected(modelIndex);
    // ICP was entered with the RAM check of the previous model's family. A model of another
    // family would run every later command on a chip that was never checked as that model, so
    // programming mode is left and must be entered again (which checks the chip anew).
    if (changed && m_icpActive && m_connected && !busy() &&
        m_programmerMode != chips::kProgrammerModeOffline && m_icpRamCode != 0 &&
        m_icpRamCode != entry->ramCheckCode) {
        logStep(format("icp_left_model", {std::string(entry->name)}), false);
        exitIcp();
        setIcpState(false);
        refreshIcpButton();
    }
    // In offline mode the programmer keeps the chip type of what it stores; it only takes it
    // while ICP is on and nothing else is talking to it.
    if (m_programmerMode == chips::kProgrammerModeOffline && m_icpActive && m_connected &&
        !busy()) {
        // Only the one chip-type byte is written. A failure is logged, and the model stays
        // selected.
        const std::uint8_t code = m_chipTypeCode;
        const auto written =
            chips::writeNvr(m_deviceIndex, chips::kChipTypeAddress, std::span(&code, 1));
        if (!written) {
            logStep("Update Config Fail:Write NVR Chip_Type Error!\n" + written.status, false);
        }
    }
}

bool Engine::checkTarget()
{
    // In offline mode the programmer's stand-alone store takes the data; there is no chip.
    if (m_programmerMode == chips::kProgrammerModeOffline)
        return true;
    const int selected = m_modelIndex;
    const chips::SocketChip found = chips::checkSocketChip(m_chip, m_deviceIndex, selected, *this);
    m_host.subVersionChanged();
    const std::string selectedName = chips::socketModelName(selected);
    // Every verdict but Fits logs the refusal and shows an error box, then ends with false.
    switch (found.verdict) {
    case chips::SocketChip::Verdict::Fits:
        return true;
    case chips::SocketChip::Verdict::OtherModel:
        refuseWrite(format("target_other_model", {chips::socketModelName(found.model), selectedName}));
        break;
    case chips::SocketChip::Verdict::Unidentified:
        refuseWrite(format("target_unidentified", {selectedName}));
        break;
    case chips::SocketChip::Verdict::NoAnswer:
        refuseWrite(format("target_no_answer", {selectedName, found.failure}));
        break;
    }
    return false;
}

void Engine::refuseWrite(const std::string& reason)
{
    // The failure flag and text are set before the log line and the box, so they are already in
    // place while the box is open.
    m_failed = true;
    m_lastFailure = reason;
    logStep(reason, false);
    m_host.messageBox({reason, text(kErrorCaptionKey), BoxIcon::Error, BoxButtons::Ok, false});
}

} // namespace kfp::engine
