// The "usb" backend: real programmers through hidapi (hidraw on Linux).
#include "backend.h"
#include "timed_writer.h"

#include "hid/hid_device.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kfp::hid {
namespace {

constexpr std::size_t kReportSize = HID_DEVICE_REPORT_SIZE;

bool initialise()
{
    static const bool ok = hid_init() == 0;
    return ok;
}

// Device paths of the matching devices, sorted so that a device keeps its number for as long as
// the set of attached devices does not change (hidapi's own order follows the system's device
// list, which carries no such promise).
std::vector<std::string> matchingPaths(std::uint16_t vid, std::uint16_t pid)
{
    std::vector<std::string> paths;
    if (!initialise())
        return paths;
    hid_device_info* list = hid_enumerate(vid, pid);
    for (const hid_device_info* info = list; info; info = info->next) {
        if (info->path)
            paths.emplace_back(info->path);
    }
    hid_free_enumeration(list);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

class UsbConnection final : public Connection {
public:
    explicit UsbConnection(hid_device* device)
        : m_device(device),
          m_writer(std::in_place, [device](const std::uint8_t* data, std::size_t size) {
              return hid_write(device, data, size) == static_cast<int>(size);
          })
    {
    }
    ~UsbConnection() override { close(); }

    int write(const std::uint8_t* report, std::size_t size, std::uint32_t timeoutMs) override
    {
        if (!m_device || m_cancelled.load())
            return HID_DEVICE_NOT_OPENED;
        switch (m_writer->write(report, size, timeoutMs)) {
        case TimedWriter::Outcome::Written:
            return HID_DEVICE_SUCCESS;
        case TimedWriter::Outcome::TimedOut:
            return HID_DEVICE_TRANSFER_TIMEOUT;
        case TimedWriter::Outcome::Failed:
            break;
        }
        return HID_DEVICE_TRANSFER_FAILED;
    }

    // Reports are taken one by one as they arrive: hidraw keeps at most 64 unread reports per
    // open node and drops what comes beyond, so a long reply must not wait for its reader.
    // hidapi's wait cannot be interrupted, so a long wait is made of short ones, and a cancel
    // (the handle being closed) is seen within one of them.
    int read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs,
             std::uint32_t& received) override
    {
        constexpr std::int64_t kSliceMs = 20;
        received = 0;
        if (!m_device)
            return HID_DEVICE_NOT_OPENED;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received < count) {
            if (m_cancelled.load())
                return HID_DEVICE_NOT_OPENED;
            const std::int64_t left = std::max<std::int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count(),
                0);
            const std::int64_t wait = std::min(left, kSliceMs);
            std::uint8_t* report = buffer + received * kReportSize;
            std::memset(report, 0, kReportSize);
            // Past the deadline, reports already waiting are still taken, without a wait.
            const int got =
                hid_read_timeout(m_device, report, kReportSize, static_cast<int>(wait));
            if (got < 0)
                return HID_DEVICE_TRANSFER_FAILED;
            if (got > 0)
                ++received;
            else if (wait == left)
                return HID_DEVICE_TRANSFER_TIMEOUT;
        }
        return HID_DEVICE_SUCCESS;
    }

    int flush(std::uint32_t& dropped) override
    {
        dropped = 0;
        std::uint8_t report[kReportSize];
        // Bounded: a device that keeps sending cannot hold the caller here.
        for (int i = 0; i < 1024; ++i) {
            const int got = hid_read_timeout(m_device, report, kReportSize, 0);
            if (got < 0)
                return HID_DEVICE_TRANSFER_FAILED;
            if (got == 0)
                break;
            ++dropped;
        }
        return HID_DEVICE_SUCCESS;
    }

    void cancel() override { m_cancelled.store(true); }

    void close() override
    {
        if (m_device) {
            m_writer.reset(); // a write still under way ends before the device goes
            hid_close(m_device);
            m_device = nullptr;
        }
    }

private:
    hid_device* m_device;
    std::optional<TimedWriter> m_writer;
    std::atomic<bool> m_cancelled{false};
};

class UsbBackend final : public Backend {
public:
    const char* name() const override { return "usb"; }

    std::uint32_t count(std::uint16_t vid, std::uint16_t pid) override
    {
        return static_cast<std::uint32_t>(matchingPaths(vid, pid).size());
    }

    // The kernel keeps its own queue of input reports per open hidraw device, so the number of
    // input buffers asked for needs no setting here.
    int open(std::uint32_t position, std::uint16_t vid, std::uint16_t pid, std::uint32_t,
             std::unique_ptr<Connection>& connection) override
    {
        const auto paths = matchingPaths(vid, pid);
        if (position >= paths.size())
            return HID_DEVICE_NOT_FOUND;
        hid_device* device = hid_open_path(paths[position].c_str());
        if (!device)
            return HID_DEVICE_NOT_FOUND;
        connection = std::make_unique<UsbConnection>(device);
        return HID_DEVICE_SUCCESS;
    }
};

} // namespace

std::unique_ptr<Backend> makeUsbBackend()
{
    return std::make_unique<UsbBackend>();
}

} // namespace kfp::hid
