// Virtual devices: in-process stand-ins for USB-HID programmers, seen through the ordinary
// HidDevice_* calls when the "virtual" backend is active.
//
// A virtual device receives the host's output reports and queues input reports for the host,
// exactly at the report boundary a real device has, so everything above the HID API runs
// unchanged. Devices are plugged into the process-wide VirtualBus; their position on the bus is
// their device number. The bus can be populated by a provider when the backend is selected with
// options ("virtual:<options>"), and tests can plug devices of their own.
#pragma once

#include "hid/hid_device.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::hid {

inline constexpr std::size_t kReportSize = HID_DEVICE_REPORT_SIZE;
using Report = std::array<std::uint8_t, kReportSize>;

inline constexpr std::uint16_t kProgrammerVendorId = 0x10C4;
inline constexpr std::uint16_t kProgrammerProductId = 0x8468;

class InputQueue;

// How many input reports a handle keeps while nobody reads them, whatever it asked for when it
// was opened: the kernel's hidraw queue holds no more, and a device must not count on more.
inline constexpr std::size_t kInputQueueLimit = 64;

class KFP_HID_API VirtualDevice {
public:
    VirtualDevice();
    virtual ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    virtual std::uint16_t vendorId() const { return kProgrammerVendorId; }
    virtual std::uint16_t productId() const { return kProgrammerProductId; }

    // The host sent one output report (kReportSize bytes, byte 0 the report id). Returns a
    // HidDeviceStatus: HID_DEVICE_SUCCESS when taken, non-zero to refuse it.
    virtual int onOutputReport(std::span<const std::uint8_t> report) = 0;

    // The longest a read on this device waits for missing reports before it reports a time-out,
    // in milliseconds; nothing means the whole time-out the host set. A read that gets no answer
    // costs its time-out, as on the wire; tests shorten that wait through this cap.
    virtual std::optional<std::uint32_t> readTimeoutCapMs() const { return std::nullopt; }

    // A host's read gave up: its time-out passed before all reports arrived.
    virtual void onInputTimeout() {}

    // A host's read started to wait for input reports.
    virtual void onReadStarted() {}

    // The host opened or closed the device.
    virtual void onOpen() {}
    virtual void onClose() {}

protected:
    // Queues one input report for every open handle of the device. Safe from any thread; dropped
    // while no handle is open, and dropped for a handle whose queue is full (kInputQueueLimit or
    // the smaller number of buffers it asked for), as the kernel drops them.
    void sendInputReport(const Report& report);

private:
    friend class VirtualBus;
    friend class VirtualConnection;
    void attach(const std::shared_ptr<InputQueue>& queue);
    void detach(const InputQueue* queue);

    mutable std::mutex m_inputMutex;
    std::vector<std::shared_ptr<InputQueue>> m_inputs; // one per open handle
    // Counts the times the device left the bus: a handle opened before the last removal stays
    // dead even when the device comes back, until it is opened again.
    std::atomic<std::uint64_t> m_removals{0};
};

// The reports a device has sent to one open handle and the host has not read yet.
class KFP_HID_API InputQueue {
public:
    explicit InputQueue(std::size_t capacity);
    void push(const Report& report);
    // Moves reports into `out` as they arrive until `count` were taken, the deadline passes or
    // `giveUp` says nothing more will come (e.g. the device left the bus). Returns how many it
    // took. Reports are taken while the wait goes on, so a read of more reports than the queue
    // holds succeeds when the host keeps up.
    std::size_t take(std::size_t count, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& giveUp, std::vector<Report>& out);
    // Drops every report waiting; returns how many.
    std::size_t clear();
    // Wakes a waiting take() so it re-checks giveUp.
    void wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Report> m_reports;
    std::size_t m_capacity = 0;
    std::uint64_t m_generation = 0; // counts changes, so a waiter knows it missed none
};

enum class BusEvent { Arrival, Removal };

class KFP_HID_API VirtualBus {
public:
    using Listener = std::function<void(BusEvent, const std::shared_ptr<VirtualDevice>&)>;
    // Builds devices from the option text; returns an error sentence, empty on success.
    using Provider = std::function<std::string(VirtualBus&, std::string_view options)>;

    static VirtualBus& instance();

    // Adds a device at the end of the enumeration order; returns its position.
    std::size_t plug(std::shared_ptr<VirtualDevice> device);
    // Removes a device; handles open on it fail from now on. Later devices move up one place.
    void unplug(const std::shared_ptr<VirtualDevice>& device);
    void clear();

    std::vector<std::shared_ptr<VirtualDevice>> devices() const;
    std::shared_ptr<VirtualDevice> matching(std::uint32_t position, std::uint16_t vid,
                                            std::uint16_t pid) const;
    std::uint32_t countMatching(std::uint16_t vid, std::uint16_t pid) const;
    bool isPlugged(const VirtualDevice* device) const;

    // Arrival and removal notices, called on the thread that plugs or unplugs. Returns an id
    // for removeListener().
    int addListener(Listener listener);
    void removeListener(int id);

    // The provider builds the bus from the options of "virtual:<options>" when that backend is
    // selected, replacing what was plugged before. The built-in provider plugs virtual
    // programmers (sim/virtual_programmer.h); setProvider(nullptr) brings it back.
    void setProvider(Provider provider);
    // Runs the provider; returns its error sentence (the bus is then left empty).
    std::string populate(std::string_view options);

private:
    VirtualBus();
    void notify(BusEvent event, const std::shared_ptr<VirtualDevice>& device);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<VirtualDevice>> m_devices;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextListenerId = 1;
    Provider m_provider;
};

} // namespace kfp::hid
