// Backends behind the HidDevice_* API: where devices are counted and opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kfp::hid {

// One open device. Calls on one connection are serialised by the caller (the handle's lock),
// except cancel(), which another thread calls while a read or write may be under way.
class Connection {
public:
    virtual ~Connection() = default;
    // Sends one report; returns a HidDeviceStatus.
    virtual int write(const std::uint8_t* report, std::size_t size, std::uint32_t timeoutMs) = 0;
    // Waits until `count` reports have arrived or `timeoutMs` has passed, writing them to
    // `buffer` (room for `count` reports). Sets `received` to the number of reports written and
    // returns HID_DEVICE_SUCCESS, HID_DEVICE_TRANSFER_TIMEOUT or another failure.
    virtual int read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs,
                     std::uint32_t& received) = 0;
    // Drops the input reports that arrived and were not read yet, without waiting for more.
    // Sets `dropped` to how many; returns a HidDeviceStatus.
    virtual int flush(std::uint32_t& dropped) = 0;
    // Ends a read under way at once and makes every later read and write fail with
    // HID_DEVICE_NOT_OPENED: the handle is being closed. Safe from any thread; stays in force.
    virtual void cancel() = 0;
    virtual void close() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;
    virtual std::uint32_t count(std::uint16_t vid, std::uint16_t pid) = 0;
    // Opens the device at `position` among those matching vid/pid; returns a HidDeviceStatus.
    virtual int open(std::uint32_t position, std::uint16_t vid, std::uint16_t pid,
                     std::uint32_t inputBuffers, std::unique_ptr<Connection>& connection) = 0;
};

std::unique_ptr<Backend> makeUsbBackend();
std::unique_ptr<Backend> makeVirtualBackend();

// The active backend; chosen from KFP_PROGRAMMER on first use unless selectBackend() was called.
Backend& activeBackend();
// Parses "usb", "virtual" or "virtual:<options>"; false for anything else (nothing changes).
bool selectBackend(const std::string& spec);
// Why the last selection failed.
std::string lastSelectionError();
// Drops an explicit choice and follows KFP_PROGRAMMER again.
void resetToEnvironment();

} // namespace kfp::hid
