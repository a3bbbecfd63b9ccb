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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

    // Whether input may still arrive without a further output report (e.g. a long operation
    // still running). While this is false and fewer reports are queued than a read asks for, the
    // read reports a time-out at once instead of waiting through its timeout: nothing will come.
    virtual bool answersPending() const { return false; }

    // The host opened or closed the device.
    virtual void onOpen() {}
    virtual void onClose() {}

protected:
    // Queues one input report for the host. Safe from any thread; dropped while the device is
    // not open, and the oldest report is dropped when the host's buffer is full.
    void sendInputReport(const Report& report);

private:
    friend class VirtualBus;
    friend class VirtualConnection;
    std::shared_ptr<InputQueue> m_input;
};

// The reports a device has sent and the host has not read yet.
class KFP_HID_API InputQueue {
public:
    void open(std::size_t capacity);
    void close();
    void push(const Report& report);
    // Waits until `count` reports are queued, the deadline passes or `giveUp` says nothing more
    // will come. Takes up to `count` reports into `out` and returns how many it took.
    std::size_t take(std::size_t count, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& giveUp, std::vector<Report>& out);
    // Wakes a waiting take() so it re-checks giveUp (e.g. the device was unplugged).
    void wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Report> m_reports;
    std::size_t m_capacity = 0;
    std::uint64_t m_generation = 0; // counts changes, so a waiter knows it missed none
    bool m_open = false;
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
