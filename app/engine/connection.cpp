// The connection to the programmer: start-up, arrival and removal, the connect sequence, the ICP
// button, the connection dialog's choices and shutting down.
#include "app/engine/engine.h"

#include "app/chips/chip_identification.h"
#include "app/chips/nvr_access.h"
#include "app/chips/pane_configuration.h"
#include "app/engine/fixed_texts.h"
#include "app/engine/programmer_identity.h"
#include "app/shell/log_model.h"
#include "hid/hid_device.h"
#include "link/hidlink.h"

#include <array>

namespace kfp::engine {

namespace {

constexpr std::size_t kConnectStatusSize = 200;
using ConnectStatus = std::array<char, kConnectStatusSize>;

// Opening a programmer failed: a programmer that opened but did not answer its mode query is
// said so, with the link's status text, rather than taken for one another program holds.
std::string openFailureLine(const shell::LanguageTable& language, int device, const char* status)
{
    if (std::string_view(status).find("Error_Checking_MCU_OS") == std::string_view::npos)
        return shell::keyLine(language, "msg_usb_error", {shell::currentTimeStamp(), device});
    return shell::formatMessage(
               language.fixedText(kProgrammerUnusableKey, kProgrammerUnusableFormat),
               {shell::currentTimeStamp(), device, status}) +
           "\r\n";
}

void onDeviceNotice(int event, const char* interfaceName, void* context)
{
    static_cast<Engine*>(context)->deviceNotice(event,
                                                interfaceName != nullptr ? interfaceName : "");
}

} // namespace

void Engine::startUp()
{
    std::array<std::uint8_t, 16> guid{};
    USB_GETHIDGUID(guid.data());
    if (m_notification == 0)
        m_notification = KfpHid_RegisterDeviceNotification(&onDeviceNotice, this);
    m_host.startConnectTimer(kConnectDelayAtStartMs);
}

void Engine::deviceNotice(int event, std::string_view interfaceName)
{
    if (!isProgrammerInterface(interfaceName))
        return;
    if (event == KFP_HID_ARRIVAL)
        m_host.startConnectTimer(kConnectDelayAfterArrivalMs);
    else if (event == KFP_HID_REMOVAL)
        m_host.startRemovalTimer(kRemovalDelayMs);
}

void Engine::connect()
{
    const auto language = m_host.language();
    ConnectStatus status{};
    unsigned char count = 0;
    (void)USB_EmuAllDevice(&count, status.data());
    if (count == 0) {
        m_host.log(shell::keyLine(*language, "msg_no_usb_detect",
                                  {shell::currentTimeStamp(), status.data()}),
                   false);
        setConnected(false);
        setIcpState(false);
        refreshIcpButton();
        return;
    }
    const int device = m_deviceIndex;
    if (!USB_InitOneDevice(device, status.data())) {
        m_host.log(openFailureLine(*language, device, status.data()), false);
        setConnected(false);
        setIcpState(false);
        refreshIcpButton();
        return;
    }
    afterOpen();
}

void Engine::attachOpened()
{
    afterOpen();
}

void Engine::afterOpen()
{
    const auto language = m_host.language();
    m_host.log(
        shell::keyLine(*language, "msg_conn_ok", {shell::currentTimeStamp(), m_deviceIndex.load()}),
        true);
    setConnected(true);

    setIcpState(enterIcp());
    checkFirmware(false);
    if (!m_icpActive) {
        exitIcp();
        setIcpState(false);
    }
    checkChipAfterEntry();
    refreshIcpButton();
}

void Engine::checkChipAfterEntry()
{
    if (m_programmerMode == chips::kProgrammerModeOffline)
        return;
    const bool wasActive = m_icpActive;
    m_chipCheckFailed = false;
    if (chips::checkChipAfterIcpEntry(m_chip, *this) || !wasActive)
        return;
    // The chip answered but its identification or trim bytes are wrong: every later entry
    // would end the same way, so the way back is offered now. A read that failed is a link
    // matter, not a damaged chip, and gets no such offer.
    if (m_chip.checkFailure.empty())
        return;
    m_chipCheckFailed = true;
    // A whole-chip erase that did not finish leaves this very check failing, with the chip's
    // configuration area kept on disk: writing that copy back is the way back, and nothing that
    // would lose the chip's own trim and UID is offered while it exists.
    if (restoreSavedCopy(true) != SavedCopyOutcome::None)
        return;
    if (confirmRecovery(m_chip.checkFailure))
        eraseAll(true);
}

void Engine::removal()
{
    const auto language = m_host.language();
    m_host.log(shell::keyLine(*language, "msg_usb_remove", {shell::currentTimeStamp(), ""}) +
                   "\r\n\r\n",
               true);
    setConnected(false);
    setIcpState(false);
    refreshIcpButton();
}

void Engine::setIcpState(bool active)
{
    m_icpRamCode = active ? ramCheckCode() : 0;
    m_icpActive = active;
    if (!active)
        m_identifiedModel = -1;
    m_host.icpStateChanged(active);
    publishConnection();
}

void Engine::setConnected(bool connected)
{
    m_connected = connected;
    if (!connected) {
        const std::lock_guard lock(m_firmwareMutex);
        m_firmwareVersion.reset();
    }
    publishConnection();
}

ConnectionState Engine::connectionState() const
{
    ConnectionState state;
    state.connected = m_connected;
    state.programmerIndex = m_deviceIndex;
    {
        const std::lock_guard lock(m_firmwareMutex);
        state.firmware = m_firmwareVersion;
    }
    state.icpActive = state.connected && m_icpActive;
    state.identifiedModel = state.icpActive ? m_identifiedModel.load() : -1;
    return state;
}

void Engine::publishConnection()
{
    m_host.connectionStateChanged(connectionState());
}

void Engine::toggleIcp()
{
    // Without a connection (the connection dialog was cancelled, the programmer left) the
    // button connects again, with the ICP entry that belongs to connecting: entering ICP on a
    // programmer the program counts as disconnected would leave the commands refusing it.
    if (!m_connected) {
        connect();
        return;
    }
    bool active = false;
    if (m_icpActive) {
        exitIcp();
    } else if (enterIcp()) {
        active = true;
    } else {
        pause(m_delays.icpRetry);
        exitIcp();
    }
    setIcpState(active);
    checkChipAfterEntry();
    refreshIcpButton();
}

void Engine::refreshIcpButton()
{
    // A chip checked after this ICP entry (not in offline mode, where none is checked) is the
    // selected model's.
    m_identifiedModel = m_icpActive && m_programmerMode != chips::kProgrammerModeOffline &&
                                !m_chipCheckFailed
                            ? m_modelIndex.load()
                            : -1;
    publishConnection();
    if (!m_icpActive) {
        m_host.icpButtonImage(false);
        return;
    }
    m_host.icpButtonImage(true);
    if (m_programmerMode == chips::kProgrammerModeOffline) {
        const std::uint8_t code = m_chipTypeCode;
        ConnectStatus status{};
        (void)USB_WriteNVR(m_deviceIndex, static_cast<unsigned char>(chips::kChipTypeAddress),
                           &code, 1, status.data());
    }
}

ProgrammerList Engine::listProgrammers()
{
    ProgrammerList list;
    ConnectStatus status{};
    unsigned char count = 0;
    (void)USB_EmuAllDevice(&count, status.data());
    if (count == 0) {
        const std::string line = shell::keyLine(*m_host.language(), "msg_no_usb_detect",
                                                {shell::currentTimeStamp(), status.data()});
        m_host.log(line, false);
        list.boxText = shell::withoutTimeStamp(line);
        setConnected(false);
        return list;
    }
    for (int i = 0; i < count; ++i)
        list.entries.push_back(shell::formatMessage(kUsbEntryFormat, {i}));
    return list;
}

std::optional<std::string> Engine::chooseProgrammer(int index)
{
    const auto language = m_host.language();
    if (index != m_deviceIndex && m_connected && m_icpActive) {
        // The programmer left behind would otherwise keep its chip held in ICP mode with nothing
        // on the screen saying so; it is let go before another one is opened.
        exitIcp();
        setIcpState(false);
        refreshIcpButton();
    }
    ConnectStatus status{};
    if (index < 0 || !USB_InitOneDevice(index, status.data())) {
        const std::string line = openFailureLine(*language, index, status.data());
        m_host.log(line, false);
        setConnected(false);
        return shell::withoutTimeStamp(line);
    }
    m_host.log(shell::keyLine(*language, "msg_conn_ok", {shell::currentTimeStamp(), index}), true);
    // Another programmer was opened: it has not entered ICP mode, whatever the previous one did.
    const bool other = index != m_deviceIndex;
    m_deviceIndex = index;
    if (other) {
        const std::lock_guard lock(m_firmwareMutex);
        m_firmwareVersion.reset(); // the new programmer has not told its version yet
    }
    setConnected(true);
    if (other && m_icpActive) {
        setIcpState(false);
        refreshIcpButton();
    }
    return std::nullopt;
}

void Engine::cancelConnectionDialog()
{
    // Cancel disconnects: a chip held in ICP mode is let go first, so nothing shows ICP on (or
    // offers the programming commands) for a programmer the program no longer uses.
    if (m_icpActive) {
        exitIcp();
        setIcpState(false);
        refreshIcpButton();
    }
    setConnected(false);
    m_host.log(shell::keyLine(*m_host.language(), "msg_usb_disconn", {shell::currentTimeStamp()}),
               true);
}

void Engine::shutDown()
{
    waitForOperation();
    if (m_notification != 0) {
        KfpHid_UnregisterDeviceNotification(m_notification);
        m_notification = 0;
    }
    if (m_icpActive)
        exitIcp();
    ConnectStatus status{};
    (void)USB_CloseOneDevice(m_deviceIndex, status.data());
}

} // namespace kfp::engine
