// The "virtual" backend: devices plugged into the in-process VirtualBus.
#include "backend.h"

#include "hid/hid_virtual.h"
#include "sim/virtual_programmer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kfp::hid {

// ---- VirtualDevice ---------------------------------------------------------------------------

VirtualDevice::VirtualDevice() = default;

VirtualDevice::~VirtualDevice() = default;

// Copies the attached queues under the lock and pushes outside it, so a queue's lock is never
// taken while m_inputMutex is held and an attach or detach from another thread cannot disturb the
// loop. Each attached queue gets its own copy of the report.
void VirtualDevice::sendInputReport(const Report& report)
{
    std::vector<std::shared_ptr<InputQueue>> inputs;
    {
        std::lock_guard lock(m_inputMutex);
        inputs = m_inputs;
    }
    for (const auto& input : inputs)
        input->push(report);
}

// Nothing stops the same queue being attached twice; each entry then receives every report.
void VirtualDevice::attach(const std::shared_ptr<InputQueue>& queue)
{
    std::lock_guard lock(m_inputMutex);
    m_inputs.push_back(queue);
}

// Matches by raw pointer so a connection can detach with only m_input.get(); every entry for that
// queue is removed, and a queue that was never attached changes nothing.
void VirtualDevice::detach(const InputQueue* queue)
{
    std::lock_guard lock(m_inputMutex);
    std::erase_if(m_inputs, [queue](const auto& input) { return input.get() == queue; });
}

// ---- InputQueue ------------------------------------------------------------------------------

InputQueue::InputQueue(std::size_t capacity)
    : m_capacity(std::clamp<std::size_t>(capacity, 1, kInputQueueLimit))
{
}

// Bumping m_generation makes a waiting take() see a change; notify_all runs after the lock is
// released so woken waiters do not block straight away on the mutex.
void InputQueue::push(const Report& report)
{
    {
        std::lock_guard lock(m_mutex);
        // A full queue takes nothing more: the report is lost, as the kernel loses it.
        if (m_reports.size() >= m_capacity)
            return;
        m_reports.push_back(report);
        ++m_generation;
    }
    m_changed.notify_all();
}

// Returns how many reports were discarded; the generation bump wakes a waiting take(), which finds
// the queue empty and waits on until its deadline or giveUp.
std::size_t InputQueue::clear()
{
    std::lock_guard lock(m_mutex);
    const std::size_t dropped = m_reports.size();
    m_reports.clear();
    ++m_generation;
    return dropped;
}

// Queues nothing and only changes the generation, so a take() blocked in wait_until returns and
// asks giveUp() at once instead of after up to kRecheck.
void InputQueue::wake()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

std::size_t InputQueue::take(std::size_t count, std::chrono::steady_clock::time_point deadline,
                             const std::function<bool()>& giveUp, std::vector<Report>& out)
{
    // giveUp() is asked without holding the queue's lock: a device may hold its own lock while
    // queueing a report, and asking it under ours could deadlock. A change that giveUp() should
    // see but that queues nothing is caught by re-asking every few milliseconds.
    constexpr auto kRecheck = std::chrono::milliseconds(10);
    // Appends to out without clearing it and returns the number appended. It returns early with
    // fewer than count only when giveUp says stop or the deadline has passed and the queue is
    // empty, so queued reports are drained first. Example: count 3, two reports queued, deadline
    // past: both are taken, the queue is then empty past the deadline, and 2 is returned.
    std::size_t taken = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (taken < count && !m_reports.empty()) {
            out.push_back(m_reports.front());
            m_reports.pop_front();
            ++taken;
        }
        if (taken == count)
            break;
        // Snapshot taken before the lock is dropped: a push while giveUp() runs changes the
        // generation, so the wait predicate is already true and that report is not slept through.
        const std::uint64_t seen = m_generation;
        lock.unlock();
        const bool stop = giveUp && giveUp();
        lock.lock();
        // Reports that arrived while giveUp() ran are taken on the next pass even when stopping.
        if (stop && m_reports.empty())
            break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline && m_reports.empty())
            break;
        if (!m_reports.empty())
            continue;
        // Waits at most kRecheck: with the deadline 500 ms away it sleeps 10 ms and loops to ask
        // giveUp again; with it 3 ms away it sleeps only 3 ms.
        m_changed.wait_until(lock, std::min(deadline, now + kRecheck),
                             [&] { return m_generation != seen; });
    }
    return taken;
}

// ---- VirtualBus ------------------------------------------------------------------------------

VirtualBus::VirtualBus() : m_provider(&sim::populateBus) {}

// Function-local static: one process-wide bus, built on first use with sim::populateBus as its
// provider; a connection's alive() checks this same instance.
VirtualBus& VirtualBus::instance()
{
    static VirtualBus bus;
    return bus;
}

// Returns the device's index at the time of plugging; unplugging an earlier device shifts later
// ones down. Listeners are told after the lock is released, so a listener may call back into the
// bus.
std::size_t VirtualBus::plug(std::shared_ptr<VirtualDevice> device)
{
    std::size_t position;
    {
        std::lock_guard lock(m_mutex);
        m_devices.push_back(device);
        position = m_devices.size() - 1;
    }
    notify(BusEvent::Arrival, device);
    return position;
}

// A device not on the bus is ignored and no listener hears of it; only the first matching entry is
// removed.
void VirtualBus::unplug(const std::shared_ptr<VirtualDevice>& device)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find(m_devices.begin(), m_devices.end(), device);
        if (it == m_devices.end())
            return;
        m_devices.erase(it);
    }
    // The counter is raised before queues are woken, so a connection opened earlier sees a count
    // different from its snapshot and stays dead even if the device is plugged again; woken reads
    // find giveUp true.
    ++device->m_removals;
    std::vector<std::shared_ptr<InputQueue>> inputs;
    {
        std::lock_guard lock(device->m_inputMutex);
        inputs = device->m_inputs;
    }
    for (const auto& input : inputs)
        input->wake(); // a read waiting on the device gives up now
    notify(BusEvent::Removal, device);
}

// Iterates a snapshot from devices(), because unplug takes m_mutex itself and erases from
// m_devices.
void VirtualBus::clear()
{
    for (const auto& device : devices())
        unplug(device);
}

std::vector<std::shared_ptr<VirtualDevice>> VirtualBus::devices() const
{
    std::lock_guard lock(m_mutex);
    return m_devices;
}

// position counts only devices with this vendor and product id, in bus order: with A(1,2), B(3,4),
// C(1,2), position 1 for (1,2) yields C. Past the last match the result is nullptr.
std::shared_ptr<VirtualDevice> VirtualBus::matching(std::uint32_t position, std::uint16_t vid,
                                                    std::uint16_t pid) const
{
    std::lock_guard lock(m_mutex);
    std::uint32_t seen = 0;
    for (const auto& device : m_devices) {
        if (device->vendorId() != vid || device->productId() != pid)
            continue;
        if (seen++ == position)
            return device;
    }
    return nullptr;
}

std::uint32_t VirtualBus::countMatching(std::uint16_t vid, std::uint16_t pid) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::uint32_t>(std::count_if(
        m_devices.begin(), m_devices.end(),
        [&](const auto& device) { return device->vendorId() == vid && device->productId() == pid; }));
}

bool VirtualBus::isPlugged(const VirtualDevice* device) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const auto& plugged) { return plugged.get() == device; });
}

// Ids grow by one per call, so removing one listener does not remove one added later.
int VirtualBus::addListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextListenerId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void VirtualBus::removeListener(int id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
}

// An empty provider brings back the default, so populate() has a callable provider.
void VirtualBus::setProvider(Provider provider)
{
    std::lock_guard lock(m_mutex);
    m_provider = provider ? std::move(provider) : Provider(&sim::populateBus);
}

// The provider is copied under the lock and called without it, because it plugs devices into this
// bus, which takes m_mutex. A non-empty returned string is an error, and the bus is emptied again
// rather than left half-filled.
std::string VirtualBus::populate(std::string_view options)
{
    Provider provider;
    {
        std::lock_guard lock(m_mutex);
        provider = m_provider;
    }
    clear();
    std::string error = provider(*this, options);
    if (!error.empty())
        clear();
    return error;
}

// Listeners are copied and called outside the lock, so a listener may query the bus or add and
// remove listeners; one removed meanwhile can still be called for this event.
void VirtualBus::notify(BusEvent event, const std::shared_ptr<VirtualDevice>& device)
{
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (const auto& listener : listeners)
        listener(event, device);
}

// ---- The backend -----------------------------------------------------------------------------

class VirtualConnection final : public Connection {
public:
    // Snapshots the removal count at open, and attaches the queue before onOpen so reports the
    // device sends from onOpen reach this handle. InputQueue clamps inputBuffers to
    // 1..kInputQueueLimit.
    VirtualConnection(std::shared_ptr<VirtualDevice> device, std::uint32_t inputBuffers)
        : m_device(std::move(device)), m_input(std::make_shared<InputQueue>(inputBuffers)),
          m_removals(m_device->m_removals.load())
    {
        m_device->attach(m_input);
        m_device->onOpen();
    }

    ~VirtualConnection() override { close(); }

    // Cancellation is checked before the device's state; the timeout is unused since the device
    // handles the report in this call.
    int write(const std::uint8_t* report, std::size_t size, std::uint32_t) override
    {
        if (m_cancelled.load())
            return HID_DEVICE_NOT_OPENED;
        if (!alive())
            return HID_DEVICE_TRANSFER_FAILED;
        return m_device->onOutputReport({report, size});
    }

    int read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs,
             std::uint32_t& received) override
    {
        received = 0;
        if (m_cancelled.load())
            return HID_DEVICE_NOT_OPENED;
        if (!alive())
            return HID_DEVICE_TRANSFER_FAILED;
        if (const auto cap = m_device->readTimeoutCapMs())
            timeoutMs = std::min(timeoutMs, *cap);
        std::vector<Report> reports;
        // Bounded at 1024 so a huge count does not allocate up front.
        reports.reserve(std::min<std::uint32_t>(count, 1024));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        m_device->onReadStarted();
        // The giveUp predicate lets cancel() or an unplug, both of which wake the queue, end the
        // wait early.
        m_input->take(count, deadline, [this] { return m_cancelled.load() || !alive(); }, reports);
        for (const Report& report : reports)
            std::memcpy(buffer + received++ * kReportSize, report.data(), kReportSize);
        // A full read succeeds even if cancelled meanwhile; a short read reports cancellation
        // before removal, and only a plain timeout reaches onInputTimeout.
        if (received == count)
            return HID_DEVICE_SUCCESS;
        if (m_cancelled.load())
            return HID_DEVICE_NOT_OPENED;
        if (!alive())
            return HID_DEVICE_TRANSFER_FAILED;
        m_device->onInputTimeout();
        return HID_DEVICE_TRANSFER_TIMEOUT;
    }

    // Clears even when the device is gone, reporting the dropped count either way.
    int flush(std::uint32_t& dropped) override
    {
        dropped = static_cast<std::uint32_t>(m_input->clear());
        return alive() ? HID_DEVICE_SUCCESS : HID_DEVICE_TRANSFER_FAILED;
    }

    // The flag stays set, so every later write and read on this handle returns
    // HID_DEVICE_NOT_OPENED; wake() ends a read already waiting.
    void cancel() override
    {
        m_cancelled.store(true);
        m_input->wake();
    }

    // Guarded so the destructor after an explicit close does not detach or call onClose a second
    // time.
    void close() override
    {
        if (m_closed)
            return;
        m_closed = true;
        m_device->detach(m_input.get());
        m_device->onClose();
    }

private:
    // Plugged, and not removed since this handle was opened: a handle of a device that left the
    // bus stays dead even when the device comes back.
    bool alive() const
    {
        return m_device->m_removals.load() == m_removals &&
               VirtualBus::instance().isPlugged(m_device.get());
    }

    std::shared_ptr<VirtualDevice> m_device;
    std::shared_ptr<InputQueue> m_input;
    std::uint64_t m_removals;
    std::atomic<bool> m_cancelled{false};
    bool m_closed = false;
};

class VirtualBackend final : public Backend {
public:
    const char* name() const override { return "virtual"; }

    std::uint32_t count(std::uint16_t vid, std::uint16_t pid) override
    {
        return VirtualBus::instance().countMatching(vid, pid);
    }

    // Each open builds a new connection with its own queue, so several handles may be open on one
    // device and each receives every input report.
    int open(std::uint32_t position, std::uint16_t vid, std::uint16_t pid,
             std::uint32_t inputBuffers, std::unique_ptr<Connection>& connection) override
    {
        auto device = VirtualBus::instance().matching(position, vid, pid);
        if (!device)
            return HID_DEVICE_NOT_FOUND;
        connection = std::make_unique<VirtualConnection>(std::move(device), inputBuffers);
        return HID_DEVICE_SUCCESS;
    }
};

std::unique_ptr<Backend> makeVirtualBackend()
{
    return std::make_unique<VirtualBackend>();
}

} // namespace kfp::hid
