// The virtual programmer: the programmer's firmware with a KR80 chip in its socket, behind the HID
// device API. It takes the command frames the link sends, acts on its chip (or, in offline mode,
// on its stand-alone store) and answers with the replies the real programmer gives.
#pragma once

#include "hid/hid_virtual.h"
#include "sim/chip.h"
#include "sim/debug_target.h"
#include "sim/fault_plan.h"
#include "sim/frame_assembler.h"
#include "sim/options.h"
#include "sim/sim_export.h"

#include <array>
#include <chrono>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>


namespace kfp::sim {

class KFP_SIM_API VirtualProgrammer : public hid::VirtualDevice,
                                      public std::enable_shared_from_this<VirtualProgrammer> {
public:
    // Builds the programmer; when options.statePath names a saved state of the same chip model,
    // the chip and the stand-alone store come back as they were saved.
    explicit VirtualProgrammer(ProgrammerOptions options);
    ~VirtualProgrammer() override;

    int onOutputReport(std::span<const std::uint8_t> report) override;
    std::optional<std::uint32_t> readTimeoutCapMs() const override;
    void onInputTimeout() override;
    void onOpen() override;
    void onClose() override;

    // ---- Inspection and control, for tests, the window and the command line. Thread-safe. ----
    ProgrammerMode mode() const;
    void setMode(ProgrammerMode mode);
    std::array<std::uint8_t, 4> firmwareVersion() const;
    bool icpActive() const;
    bool icdActive() const;
    void addFault(const Fault& fault);
    // Runs `action` on the chip in the socket, or on the stand-alone store (the images and
    // configuration received in offline mode), under the programmer's lock.
    void withChip(const std::function<void(Chip&)>& action);
    void withOfflineStore(const std::function<void(Chip&)>& action);
    // Writes the state file now (it is also written when ICP is left, on close and on restart).
    bool saveState();
    const ProgrammerOptions& options() const { return m_options; }

    // Frame handlers, one per command code (see the command table in the .cpp).
    struct Context {
        bool noAck = false;
    };
    using Handler = std::optional<Bytes> (VirtualProgrammer::*)(const Bytes& frame, Context& context);

private:
    std::optional<Bytes> handleFrame(const Bytes& frame, std::optional<FaultKind> fault);
    // A `corruptwrite` fault: inverts the last byte of what the frame carries to the chip (a
    // write's last data byte, a fill's or check's value). Frames that carry nothing to store or
    // compare are left as they are.
    static void corruptCarriedData(Bytes& frame);
    Chip& target();
    // In programming mode, not debugging, and the chip settled since it entered programming mode.
    bool memoryReady() const;
    // Sends the reply held back by a `late` fault, if one is waiting.
    void releaseLateReply();

    // Memory commands.
    std::optional<Bytes> modeQuery(const Bytes& frame, Context& context);
    std::optional<Bytes> enterIcp(const Bytes& frame, Context& context);
    std::optional<Bytes> exitIcp(const Bytes& frame, Context& context);
    std::optional<Bytes> enterIcd(const Bytes& frame, Context& context);
    std::optional<Bytes> readMemory(const Bytes& frame, Context& context);
    std::optional<Bytes> writeMemory(const Bytes& frame, Context& context);
    std::optional<Bytes> fillMemory(const Bytes& frame, Context& context);
    std::optional<Bytes> checkSram(const Bytes& frame, Context& context);
    // Firmware update.
    std::optional<Bytes> firmwareUpdate(const Bytes& frame, Context& context);
    // Test station and other commands.
    std::optional<Bytes> targetTest(const Bytes& frame, Context& context);
    std::optional<Bytes> targetSetting(const Bytes& frame, Context& context);
    std::optional<Bytes> testStation(const Bytes& frame, Context& context);
    std::optional<Bytes> spiAccess(const Bytes& frame, Context& context);
    // Debugging (ICD mode) and the firmware version in packed decimal.
    std::optional<Bytes> debugCommand(const Bytes& frame, Context& context);
    std::optional<Bytes> initialiseEmulator(const Bytes& frame, Context& context);
    std::optional<Bytes> firmwareVersionBcd(const Bytes& frame, Context& context);

    // Sends a report later, by itself, as when a started operation ends.
    void deliverLater(Bytes reply, unsigned delayMs);
    void restartLater();
    void sendReply(const Bytes& reply);
    // With the USB timing model: waits for the next 1 ms bus frame.
    void waitForUsbFrame();
    void markDirty() { m_dirty = true; }
    bool saveLocked();
    void loadState();

    ProgrammerOptions m_options;
    mutable std::mutex m_mutex;
    Chip m_chip;
    Chip m_store;
    ProgrammerMode m_mode;
    std::array<std::uint8_t, 4> m_firmware;
    bool m_icpActive = false;
    bool m_icdActive = false;
    FrameAssembler m_assembler;
    FaultPlan m_faults;
    std::optional<FaultKind> m_pendingFault; // planned for the frame being assembled
    std::optional<Bytes> m_lateReply;        // held back by a `late` fault
    std::chrono::steady_clock::time_point m_icpEnteredAt{};
    std::atomic<bool> m_dirty{false}; // also raised by the running target's data-EEPROM writes
    // Firmware update in progress: the new image and the version it will run after a restart.
    Bytes m_updateImage;
    std::optional<std::array<std::uint8_t, 4>> m_pendingFirmware;
    // Test station state.
    std::array<std::uint8_t, 256> m_spi{};
    std::mutex m_frameMutex;
    std::chrono::steady_clock::time_point m_nextFrame{};
    // The chip under the debugger; declared after the chip it runs, so it stops first.
    DebugTarget m_debug{m_chip, m_dirty};
};

// Builds the bus from "virtual:<options>"; returns an error sentence, empty on success.
KFP_SIM_API std::string populateBus(hid::VirtualBus& bus, std::string_view options);

} // namespace kfp::sim
