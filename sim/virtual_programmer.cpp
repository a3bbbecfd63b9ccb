// The programmer's report handling: frames in, replies out, modes, faults and the command table.
#include "sim/virtual_programmer.h"

#include "sim/state_file.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace kfp::sim {
namespace {

// Reply bytes carried per input report after the id and count bytes: a 120-byte reply goes out as
// 59, 59 and 2.
constexpr std::size_t kPayloadMax = 59;

// An unknown name falls back to the second entry of chipModels() rather than failing.
const ChipModel& modelNamed(const std::string& name)
{
    const ChipModel* model = findChipModel(name);
    return model ? *model : chipModels()[1];
}

struct CommandEntry {
    std::uint8_t code;
    VirtualProgrammer::Handler handler;
    bool anyMode; // answered also while the programmer runs its boot firmware
};

} // namespace

// Faults are queued in option order before the state loads; loadState may then replace the
// firmware taken from the options.
VirtualProgrammer::VirtualProgrammer(ProgrammerOptions options)
    : m_options(std::move(options)),
      m_chip(modelNamed(m_options.chip)),
      m_store(offlineStoreModel()), m_mode(m_options.mode), m_firmware(m_options.firmware)
{
    for (const Fault& fault : m_options.faults)
        m_faults.add(fault);
    loadState();
}

// Saves only when something changed since the last successful save.
VirtualProgrammer::~VirtualProgrammer()
{
    std::lock_guard lock(m_mutex);
    if (m_dirty)
        saveLocked();
}

// ---- Reports ----------------------------------------------------------------------------------

int VirtualProgrammer::onOutputReport(std::span<const std::uint8_t> report)
{
    // With usb timing each output report waits for its own 1 ms slot before it is handled.
    waitForUsbFrame();

    std::optional<Bytes> reply;
    bool unplug = false;
    {
        std::unique_lock lock(m_mutex);
        std::optional<FaultKind> fault;
        // Faults are drawn only on the first report of a frame; later reports join the frame being
        // assembled.
        if (m_assembler.idle()) {
            if (const auto code = FrameAssembler::startsFrameWith(report)) {
                // A reply held back arrives before anything the new frame brings.
                if (m_lateReply) {
                    // releaseLateReply locks m_mutex itself, so the lock is dropped around the
                    // call.
                    lock.unlock();
                    releaseLateReply();
                    lock.lock();
                }
                // Refuse fails the transfer before the report is stored, so that frame never
                // starts.
                fault = m_faults.nextFrame(*code);
                if (fault == FaultKind::Refuse)
                    return HID_DEVICE_TRANSFER_FAILED;
            }
        }
        // A fault drawn on a frame's first report is kept until the frame completes.
        m_pendingFault = fault ? fault : m_pendingFault;
        const auto frame = m_assembler.add(report);
        if (!frame)
            return HID_DEVICE_SUCCESS;
        // Cleared here so a fault applies to one frame only.
        const auto planned = m_pendingFault;
        m_pendingFault.reset();
        if (planned == FaultKind::Unplug) {
            unplug = true;
        } else if (planned == FaultKind::Late) {
            // The frame is handled now and may change the chip, but its reply is held until the
            // next frame starts or the host's read times out.
            m_lateReply = handleFrame(*frame, std::nullopt);
        } else if (planned == FaultKind::Kill) {
            (void)handleFrame(*frame, std::nullopt);
            (void)saveLocked();
            // The state is saved first, so the file reflects the handled frame when the process
            // dies.
            std::raise(SIGKILL);
        } else if (planned == FaultKind::CorruptWrite) {
            Bytes altered = *frame;
            corruptCarriedData(altered);
            reply = handleFrame(altered, std::nullopt);
        } else if (planned != FaultKind::Timeout) {
            reply = handleFrame(*frame, planned);
        }
    }
    // The unplugged frame is never handled; unplugging runs with m_mutex released.
    if (unplug) {
        hid::VirtualBus::instance().unplug(shared_from_this());
        return HID_DEVICE_SUCCESS;
    }
    // Replies go out with m_mutex released.
    if (reply)
        sendReply(*reply);
    return HID_DEVICE_SUCCESS;
}

void VirtualProgrammer::releaseLateReply()
{
    std::optional<Bytes> late;
    {
        std::lock_guard lock(m_mutex);
        // Swapping under the lock empties m_lateReply, so a held reply is sent at most once even
        // when a new frame and a read time-out race.
        late.swap(m_lateReply);
    }
    if (late)
        sendReply(*late);
}

std::optional<std::uint32_t> VirtualProgrammer::readTimeoutCapMs() const
{
    return m_options.readTimeoutCapMs;
}

void VirtualProgrammer::onInputTimeout()
{
    // The host stopped waiting for the held reply: now it comes.
    releaseLateReply();
}

void VirtualProgrammer::sendReply(const Bytes& reply)
{
    // The `at == 0` term makes an empty reply still send one report with count 0; a 3-byte reply
    // sends one report with count 3.
    for (std::size_t at = 0; at < reply.size() || at == 0; at += kPayloadMax) {
        const std::size_t n = std::min(kPayloadMax, reply.size() - at);
        hid::Report report{};
        report[0] = 0x02;
        report[1] = static_cast<std::uint8_t>(n);
        // Bytes after the payload stay zero from the value-initialised report.
        std::copy_n(reply.begin() + static_cast<long>(at), n, report.begin() + 2);
        waitForUsbFrame();
        sendInputReport(report);
        if (reply.empty())
            break;
    }
}

void VirtualProgrammer::waitForUsbFrame()
{
    if (!m_options.usbTiming)
        return;
    // Interrupt transfers ride on the bus's 1 ms frames: each report takes the next free frame.
    // Within a burst the frames follow the running frame clock, not the moment this thread woke,
    // so the small oversleep of each wait does not add up over a long transfer.
    constexpr auto kFrame = std::chrono::milliseconds(1);
    std::chrono::steady_clock::time_point slot;
    {
        std::lock_guard lock(m_frameMutex);
        const auto now = std::chrono::steady_clock::now();
        // Within a burst the slot is the previous slot plus 1 ms, even when that slot is still in
        // the future; after more than 1 ms idle it is 1 ms from now.
        m_nextFrame = now - m_nextFrame < kFrame ? m_nextFrame + kFrame : now + kFrame;
        slot = m_nextFrame;
    }
    std::this_thread::sleep_until(slot);
}

void VirtualProgrammer::onOpen()
{
    std::lock_guard lock(m_mutex);
    // A half-assembled frame from an earlier session is dropped, so the first report after opening
    // starts a new frame.
    m_assembler.reset();
}

void VirtualProgrammer::onClose()
{
    std::lock_guard lock(m_mutex);
    if (m_dirty)
        saveLocked();
}

// ---- Dispatch ---------------------------------------------------------------------------------

std::optional<Bytes> VirtualProgrammer::handleFrame(const Bytes& frame,
                                                    std::optional<FaultKind> fault)
{
    // Codes absent from this table go unanswered; anyMode marks the entries still answered in boot
    // mode.
    static const CommandEntry kCommands[] = {
        {0x80, &VirtualProgrammer::modeQuery, true},
        {0x5A, &VirtualProgrammer::firmwareUpdate, true},
        {0xA0, &VirtualProgrammer::enterIcp, false},
        {0xA3, &VirtualProgrammer::exitIcp, false},
        {0xAF, &VirtualProgrammer::enterIcd, false},
        // Reads.
        {0xA2, &VirtualProgrammer::readMemory, false},
        {0xA5, &VirtualProgrammer::readMemory, false},
        {0xAD, &VirtualProgrammer::readMemory, false},
        {0xB1, &VirtualProgrammer::readMemory, false},
        {0xB9, &VirtualProgrammer::readMemory, false},
        {0xB8, &VirtualProgrammer::readMemory, false},
        {0xB7, &VirtualProgrammer::readMemory, false},
        // Writes.
        {0xA1, &VirtualProgrammer::writeMemory, false},
        {0xA4, &VirtualProgrammer::writeMemory, false},
        {0xAC, &VirtualProgrammer::writeMemory, false},
        {0xB0, &VirtualProgrammer::writeMemory, false},
        {0xBA, &VirtualProgrammer::writeMemory, false},
        {0xB5, &VirtualProgrammer::writeMemory, false},
        {0xB6, &VirtualProgrammer::writeMemory, false},
        // Fills and checks.
        {0xA6, &VirtualProgrammer::fillMemory, false},
        {0xA7, &VirtualProgrammer::fillMemory, false},
        {0xA8, &VirtualProgrammer::fillMemory, false},
        {0xA9, &VirtualProgrammer::fillMemory, false},
        {0xAA, &VirtualProgrammer::fillMemory, false},
        {0xAB, &VirtualProgrammer::fillMemory, false},
        {0xAE, &VirtualProgrammer::checkSram, false},
        // Target test run, target settings, test station, SPI.
        {0x10, &VirtualProgrammer::targetTest, false},
        {0x11, &VirtualProgrammer::targetTest, false},
        {0xC4, &VirtualProgrammer::targetSetting, false},
        {0xC5, &VirtualProgrammer::targetSetting, false},
        {0xD0, &VirtualProgrammer::testStation, false},
        {0x20, &VirtualProgrammer::spiAccess, false},
        {0x21, &VirtualProgrammer::spiAccess, false},
        // Debugging: initialise enters ICD mode; the others are answered in ICD mode only.
        {0x3B, &VirtualProgrammer::initialiseEmulator, false},
        {0x32, &VirtualProgrammer::debugCommand, false},
        {0x33, &VirtualProgrammer::debugCommand, false},
        {0x34, &VirtualProgrammer::debugCommand, false},
        {0x35, &VirtualProgrammer::debugCommand, false},
        {0x3A, &VirtualProgrammer::debugCommand, false},
        {0x3C, &VirtualProgrammer::debugCommand, false},
        {0x3F, &VirtualProgrammer::debugCommand, false},
        {0x40, &VirtualProgrammer::debugCommand, false},
        {0x42, &VirtualProgrammer::debugCommand, false},
        {0x60, &VirtualProgrammer::debugCommand, false},
        {0x61, &VirtualProgrammer::debugCommand, false},
        {0x66, &VirtualProgrammer::debugCommand, false},
        {0x67, &VirtualProgrammer::debugCommand, false},
        {0x68, &VirtualProgrammer::debugCommand, false},
        {0x69, &VirtualProgrammer::debugCommand, false},
        {0x6E, &VirtualProgrammer::debugCommand, false},
        {0x70, &VirtualProgrammer::debugCommand, false},
        {0x71, &VirtualProgrammer::debugCommand, false},
        {0x72, &VirtualProgrammer::debugCommand, false},
        {0x93, &VirtualProgrammer::firmwareVersionBcd, false},
    };
    // Linear search; the first matching entry wins.
    const std::uint8_t code = frame[0];
    const CommandEntry* entry = nullptr;
    for (const CommandEntry& candidate : kCommands) {
        if (candidate.code == code) {
            entry = &candidate;
            break;
        }
    }
    // Unknown commands, and anything but the mode query and the update commands while the boot
    // firmware runs, go unanswered: the host times out as with the real programmer.
    if (!entry || (m_mode == ProgrammerMode::Boot && !entry->anyMode))
        return std::nullopt;

    Context context;
    // NoAck reaches the handler through the context, so each handler decides how it refuses.
    context.noAck = fault == FaultKind::NoAck;
    auto reply = (this->*entry->handler)(frame, context);
    // The first data byte comes back wrong, in a one-byte reply too (a byte read, an
    // acknowledge, a mode): the link must catch it wherever it lands.
    if (reply && fault == FaultKind::Corrupt && reply->size() > 3)
        (*reply)[3] ^= 0xFF;
    return reply;
}

Chip& VirtualProgrammer::target()
{
    // In offline mode memory commands work on the stand-alone store instead of the chip.
    return m_mode == ProgrammerMode::Offline ? m_store : m_chip;
}

bool VirtualProgrammer::memoryReady() const
{
    // With settle=100, a memory command 50 ms after enter-ICP is not ready yet; an active ICD
    // session also blocks memory access.
    return m_icpActive && !m_icdActive &&
           std::chrono::steady_clock::now() - m_icpEnteredAt >= std::chrono::milliseconds(m_options.settleMs);
}

// ---- Inspection -------------------------------------------------------------------------------

ProgrammerMode VirtualProgrammer::mode() const
{
    std::lock_guard lock(m_mutex);
    return m_mode;
}

void VirtualProgrammer::setMode(ProgrammerMode mode)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
}

std::array<std::uint8_t, 4> VirtualProgrammer::firmwareVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_firmware;
}

bool VirtualProgrammer::icpActive() const
{
    std::lock_guard lock(m_mutex);
    return m_icpActive;
}

bool VirtualProgrammer::icdActive() const
{
    std::lock_guard lock(m_mutex);
    return m_icdActive;
}

void VirtualProgrammer::addFault(const Fault& fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.add(fault);
}

void VirtualProgrammer::withChip(const std::function<void(Chip&)>& action)
{
    std::lock_guard lock(m_mutex);
    // `paused` lives until the function returns, so the action and markDirty both run while it is
    // held.
    const auto paused = m_debug.pause(); // the target may be running the chip's program
    action(m_chip);
    markDirty();
}

void VirtualProgrammer::withOfflineStore(const std::function<void(Chip&)>& action)
{
    std::lock_guard lock(m_mutex);
    action(m_store);
    markDirty();
}

// ---- Things that happen later -----------------------------------------------------------------

void VirtualProgrammer::deliverLater(Bytes reply, unsigned delayMs)
{
    // The thread holds only a weak pointer, so a programmer destroyed before the delay ends sends
    // nothing.
    std::weak_ptr<VirtualProgrammer> weak = weak_from_this();
    std::thread([weak, reply = std::move(reply), delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (auto self = weak.lock())
            self->sendReply(reply);
    }).detach();
}

void VirtualProgrammer::restartLater()
{
    // The programmer drops off the bus while it restarts, then comes back (removal, arrival).
    std::weak_ptr<VirtualProgrammer> weak = weak_from_this();
    const unsigned awayMs = m_options.restartMs;
    std::thread([weak, awayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto self = weak.lock();
        // Nothing happens if the programmer was destroyed or already unplugged during the wait.
        if (!self || !hid::VirtualBus::instance().isPlugged(self.get()))
            return;
        hid::VirtualBus::instance().unplug(self);
        {
            // Under the lock the restart ends ICP, ICD and any debug run, and only here does a
            // pending firmware version take effect.
            std::lock_guard lock(self->m_mutex);
            self->m_debug.stop();
            self->m_icpActive = false;
            self->m_icdActive = false;
            self->m_lateReply.reset(); // whatever the old firmware held back is gone
            if (self->m_pendingFirmware) {
                self->m_firmware = *self->m_pendingFirmware;
                self->m_pendingFirmware.reset();
                self->markDirty();
            }
            // A restart from boot mode comes back online; other modes are kept.
            if (self->m_mode == ProgrammerMode::Boot)
                self->m_mode = ProgrammerMode::Online;
            if (self->m_dirty)
                self->saveLocked();
        }
        // Only a weak pointer is held while away, so a programmer destroyed meanwhile is not
        // plugged back.
        std::weak_ptr<VirtualProgrammer> again = self;
        self.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(awayMs));
        if (auto back = again.lock())
            hid::VirtualBus::instance().plug(back);
    }).detach();
}

// ---- Persistence ------------------------------------------------------------------------------

bool VirtualProgrammer::saveState()
{
    std::lock_guard lock(m_mutex);
    return saveLocked();
}

bool VirtualProgrammer::saveLocked()
{
    // Without a path nothing is persisted: this counts as success and m_dirty is left as it was.
    if (m_options.statePath.empty())
        return true;
    // `paused` is held through the save.
    const auto paused = m_debug.pause(); // the target may be writing its data EEPROM
    const bool saved = saveProgrammerState(m_options.statePath, m_chip, m_store, m_firmware);
    // On failure m_dirty stays set, so the next close or destruction tries again.
    if (saved)
        m_dirty = false;
    return saved;
}

void VirtualProgrammer::loadState()
{
    if (m_options.statePath.empty())
        return;
    std::string problem;
    const auto loaded = loadProgrammerState(m_options.statePath, m_chip, m_store, problem);
    // A missing file is silent; only a file that could not be used is reported.
    if (!loaded && !problem.empty())
        std::fprintf(stderr, "kfp: virtual programmer state %s: %s\n", m_options.statePath.c_str(),
                     problem.c_str());
    // An explicit fw= option wins over the saved version.
    if (loaded && !m_options.firmwareGiven)
        m_firmware = *loaded;
    // Runs whether or not a state was loaded.
    m_chip.latchLock();
}

// ---- The bus provider -------------------------------------------------------------------------

std::string populateBus(hid::VirtualBus& bus, std::string_view options)
{
    std::string error;
    const auto parsed = parseBusOptions(options, error);
    // No programmer is plugged when the options fail to parse; the error text is returned instead,
    // and an empty string means success.
    if (!parsed)
        return error;
    for (const ProgrammerOptions& programmer : parsed->programmers)
        bus.plug(std::make_shared<VirtualProgrammer>(programmer));
    return {};
}

} // namespace kfp::sim
