// The HidDevice_* calls: handle bookkeeping, argument checks and the trace, over whichever
// backend is active.
#include "hid/hid_device.h"

#include "backend.h"
#include "report_trace.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// Per-handle state. The fields read without a lock are atomics, so IsOpened, the time-out calls
// and the open check work while a transfer holds io. The time-outs start at 1000 ms and survive a
// close and a reopen, because the same object is reused. index is the deviceNum given at open and
// serves only to label trace lines.
struct HidDeviceObject {
    // Opening and closing, one at a time. The connection is replaced only under both locks, so
    // holding either one keeps it in place.
    std::mutex lifecycle;
    // One transfer at a time per device; close cancels a read under way, then waits for it.
    std::mutex io;
    std::shared_ptr<kfp::hid::Connection> connection;
    // Close clears this before cancelling. A read ended by that cancel can then tell a close from
    // a device failure, and any transfer that takes io afterwards refuses with
    // HID_DEVICE_NOT_OPENED instead of touching a connection that is being reset.
    std::atomic<bool> open{false};
    std::atomic<std::uint32_t> inputTimeoutMs{1000};
    std::atomic<std::uint32_t> outputTimeoutMs{1000};
    std::atomic<std::uint32_t> index{0};
};

namespace {

// Transfers move whole reports of this size: a write must be exactly one report, and a read buffer
// must hold numReports of them.
constexpr std::size_t kReportSize = HID_DEVICE_REPORT_SIZE;

// Handles live as long as the process: callers keep them in tables after closing and ask
// whether they are open, so a handle is never freed; a closed one is reused when opened again.
class HandleRegistry {
public:
    // Returns the handle only when this registry created it. Null or any other pointer gives
    // nullptr, so callers answer HID_DEVICE_HANDLE_ERROR without dereferencing it.
    HidDeviceObject* find(HID_DEVICE handle)
    {
        std::lock_guard lock(m_mutex);
        return m_known.count(handle) ? handle : nullptr;
    }

    // m_objects owns each object for the registry's lifetime; m_known lets find look up a raw
    // pointer without scanning the vector.
    HidDeviceObject* create()
    {
        std::lock_guard lock(m_mutex);
        m_objects.push_back(std::make_unique<HidDeviceObject>());
        HidDeviceObject* object = m_objects.back().get();
        m_known.insert(object);
        return object;
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<HidDeviceObject>> m_objects;
    std::unordered_set<HidDeviceObject*> m_known;
};

HandleRegistry& registry()
{
    static HandleRegistry instance;
    return instance;
}

// Every call that reaches a backend first applies KFP_HID_TRACE, so tracing is on before the first
// report. Thanks to call_once, later calls cost almost nothing.
kfp::hid::Backend& backend()
{
    kfp::hid::trace::startFromEnvironment();
    return kfp::hid::activeBackend();
}

} // namespace

extern "C" {

uint32_t HidDevice_GetNumHidDevices(uint16_t vid, uint16_t pid)
{
    return backend().count(vid, pid);
}

int HidDevice_Open(HID_DEVICE* device, uint32_t deviceNum, uint16_t vid, uint16_t pid,
                   uint32_t numInputBuffers)
{
    if (!device)
        return HID_DEVICE_HANDLE_ERROR;
    // *device may hold a handle from an earlier open. When it is known, its lifecycle lock is held
    // through the backend open, so a concurrent Open or Close of that handle waits. Any value the
    // registry does not know gets a fresh object.
    HidDeviceObject* reuse = registry().find(*device);
    std::unique_lock<std::mutex> reuseLifecycle;
    if (reuse) {
        reuseLifecycle = std::unique_lock(reuse->lifecycle);
        if (reuse->open.load())
            return HID_DEVICE_ALREADY_OPENED;
    }

    std::unique_ptr<kfp::hid::Connection> connection;
    // On failure nothing is stored and *device is left as it was.
    const int status = backend().open(deviceNum, vid, pid, numInputBuffers, connection);
    if (status != HID_DEVICE_SUCCESS)
        return status;

    // An unknown *device always gets a fresh object; the earlier one stays in the registry,
    // closed.
    HidDeviceObject* object = reuse ? reuse : registry().create();
    {
        std::lock_guard lock(object->io);
        object->connection = std::move(connection);
        object->index.store(deviceNum);
        object->open.store(true);
    }
    *device = object;
    return HID_DEVICE_SUCCESS;
}

int HidDevice_Close(HID_DEVICE device)
{
    HidDeviceObject* object = registry().find(device);
    if (!object)
        return HID_DEVICE_HANDLE_ERROR;
    // Holding lifecycle keeps two Close calls, or a Close and a reopen, from interleaving.
    std::lock_guard lifecycle(object->lifecycle);
    if (!object->open.load())
        return HID_DEVICE_NOT_OPENED;
    object->open.store(false);
    // A read may be waiting on another thread, for as long as its caller allowed (without a
    // practical limit, for some). Cancelling ends it now, so the transfer lock is free at once.
    object->connection->cancel();
    // The order matters. Open is cleared, the read is cancelled, and only then is io taken. Taking
    // io first would wait behind a pending read for its whole time-out. Once io is held, no
    // transfer is still using the connection that is about to be closed and reset.
    std::lock_guard lock(object->io);
    object->connection->close();
    object->connection.reset();
    return HID_DEVICE_SUCCESS;
}

// An unknown handle reads as not open (0) rather than as an error.
int HidDevice_IsOpened(HID_DEVICE device)
{
    HidDeviceObject* object = registry().find(device);
    return object && object->open.load() ? 1 : 0;
}

// Allowed on a closed handle; the values apply to the next transfer after a reopen. A read already
// waiting keeps the time-out it loaded.
int HidDevice_SetTimeouts(HID_DEVICE device, uint32_t getReportTimeoutMs,
                          uint32_t setReportTimeoutMs)
{
    HidDeviceObject* object = registry().find(device);
    if (!object)
        return HID_DEVICE_HANDLE_ERROR;
    object->inputTimeoutMs.store(getReportTimeoutMs);
    object->outputTimeoutMs.store(setReportTimeoutMs);
    return HID_DEVICE_SUCCESS;
}

int HidDevice_GetTimeouts(HID_DEVICE device, uint32_t* getReportTimeoutMs,
                          uint32_t* setReportTimeoutMs)
{
    HidDeviceObject* object = registry().find(device);
    if (!object)
        return HID_DEVICE_HANDLE_ERROR;
    if (getReportTimeoutMs)
        *getReportTimeoutMs = object->inputTimeoutMs.load();
    if (setReportTimeoutMs)
        *setReportTimeoutMs = object->outputTimeoutMs.load();
    return HID_DEVICE_SUCCESS;
}

int HidDevice_SetOutputReport_Interrupt(HID_DEVICE device, const uint8_t* buffer,
                                        uint32_t bufferSize)
{
    HidDeviceObject* object = registry().find(device);
    if (!object)
        return HID_DEVICE_HANDLE_ERROR;
    // Arguments are checked before the lock, so a bad call fails at once instead of queuing behind
    // a transfer.
    if (!buffer || bufferSize != kReportSize)
        return HID_DEVICE_INVALID_BUFFER_SIZE;
    // Open is checked under io: the connection is reset only under io and after open is cleared,
    // so seeing open here means the connection exists for the whole write.
    std::lock_guard lock(object->io);
    if (!object->open.load())
        return HID_DEVICE_NOT_OPENED;
    const std::uint32_t index = object->index.load();
    kfp::hid::trace::report("OUT", index, buffer, bufferSize);
    const int status = object->connection->write(buffer, bufferSize, object->outputTimeoutMs.load());
    if (status != HID_DEVICE_SUCCESS)
        kfp::hid::trace::event("OUT", index, "refused, status " + std::to_string(status));
    return status;
}

int HidDevice_GetInputReport_Interrupt(HID_DEVICE device, uint8_t* buffer, uint32_t bufferSize,
                                       uint32_t numReports, uint32_t* bytesReturned)
{
    // Zeroed first, so every failure that has somewhere to report leaves 0 there.
    if (bytesReturned)
        *bytesReturned = 0;
    HidDeviceObject* object = registry().find(device);
    if (!object)
        return HID_DEVICE_HANDLE_ERROR;
    // The product is taken in 64 bits so it cannot wrap. For example, numReports 3 needs
    // bufferSize of at least 3 × kReportSize; a larger buffer is accepted, and only its start is
    // filled.
    if (!bytesReturned || (numReports > 0 && !buffer) ||
        static_cast<std::uint64_t>(numReports) * kReportSize > bufferSize)
        return HID_DEVICE_INVALID_BUFFER_SIZE;
    std::lock_guard lock(object->io);
    if (!object->open.load())
        return HID_DEVICE_NOT_OPENED;
    // Zero reports succeed without calling the backend, but only on an open handle.
    if (numReports == 0)
        return HID_DEVICE_SUCCESS;

    const std::uint32_t index = object->index.load();
    const std::uint32_t timeoutMs = object->inputTimeoutMs.load();
    std::uint32_t received = 0;
    int status = object->connection->read(buffer, numReports, timeoutMs, received);
    // Closed while waiting: the read failed because the handle is no longer open.
    if (status != HID_DEVICE_SUCCESS && !object->open.load())
        status = HID_DEVICE_NOT_OPENED;
    // The clamp keeps bytesReturned and the trace loop within the numReports reports the buffer
    // was checked for.
    if (received > numReports)
        received = numReports;
    *bytesReturned = static_cast<std::uint32_t>(received * kReportSize);
    // Reports received before a time-out or a close are still counted and traced, so a partial
    // result is visible.
    for (std::uint32_t i = 0; i < received; ++i)
        kfp::hid::trace::report("IN", index, buffer + i * kReportSize, kReportSize);
    // For example, a 1000 ms time-out with 2 of 5 reports traces "timeout after 1000 ms, 2 of 5
    // reports" and returns bytesReturned = 2 × kReportSize.
    if (status == HID_DEVICE_TRANSFER_TIMEOUT)
        kfp::hid::trace::event("IN", index,
                               "timeout after " + std::to_string(timeoutMs) + " ms, " +
                                   std::to_string(received) + " of " +
                                   std::to_string(numReports) + " reports");
    else if (status == HID_DEVICE_NOT_OPENED)
        kfp::hid::trace::event("IN", index, "ended by closing the device");
    else if (status != HID_DEVICE_SUCCESS)
        kfp::hid::trace::event("IN", index, "failed, status " + std::to_string(status));
    return status;
}

int HidDevice_FlushBuffers(HID_DEVICE device)
{
    HidDeviceObject* object = registry().find(device);
    if (!object)
        return HID_DEVICE_HANDLE_ERROR;
    std::lock_guard lock(object->io);
    if (!object->open.load())
        return HID_DEVICE_NOT_OPENED;
    std::uint32_t dropped = 0;
    const int status = object->connection->flush(dropped);
    // Discarded input reports are traced only when there were some.
    if (dropped > 0)
        kfp::hid::trace::event("IN", object->index.load(),
                               "dropped " + std::to_string(dropped) + " unread reports");
    return status;
}

// Copies sizeof(HidGuid) bytes, so guid must point to at least that much room.
void HidDevice_GetHidGuid(void* guid)
{
    if (!guid)
        return;
    // The HID device-interface class: {4D1E55B2-F16F-11CF-88CB-001111000030}.
    const HidGuid hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    std::memcpy(guid, &hid, sizeof hid);
}

// Null returns the choice to the environment. An unknown spec gives HID_DEVICE_NOT_FOUND, and
// KfpHid_BackendError then reports why.
int KfpHid_SelectBackend(const char* spec)
{
    if (!spec) {
        kfp::hid::resetToEnvironment();
        return HID_DEVICE_SUCCESS;
    }
    return kfp::hid::selectBackend(spec) ? HID_DEVICE_SUCCESS : HID_DEVICE_NOT_FOUND;
}

const char* KfpHid_BackendName(void)
{
    return backend().name();
}

// The string is thread_local, so the pointer stays valid until the same thread calls again, and
// threads do not overwrite each other's text.
const char* KfpHid_BackendError(void)
{
    thread_local std::string text;
    text = kfp::hid::lastSelectionError();
    return text.c_str();
}

// setFile closes any file already open. Null or an empty path stops tracing and still returns
// success.
int KfpHid_SetTraceFile(const char* path)
{
    kfp::hid::trace::startFromEnvironment(); // so a later first use cannot override this choice
    return kfp::hid::trace::setFile(path) ? HID_DEVICE_SUCCESS : HID_DEVICE_UNKNOWN_ERROR;
}

} // extern "C"
