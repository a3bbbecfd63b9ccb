// Device arrival and removal notices: udev events for real programmers, bus events for virtual
// ones, delivered to every registered callback.
#include "hid/hid_device.h"
#include "hid/hid_virtual.h"

#include "backend.h"
#include "udev_presence.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using kfp::hid::BusEvent;
using kfp::hid::VirtualBus;

// What a udev device tells about a hidraw node: its paths and, while sysfs still has it, the
// vendor and product of the USB device above it.
kfp::hid::UdevEvent describe(udev_device* device)
{
    kfp::hid::UdevEvent event;
    const auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    event.action = text(udev_device_get_action(device));
    event.syspath = text(udev_device_get_syspath(device));
    event.devnode = text(udev_device_get_devnode(device));
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        const char* vid = udev_device_get_sysattr_value(usb, "idVendor");
        const char* pid = udev_device_get_sysattr_value(usb, "idProduct");
        if (vid && pid) {
            event.vendor = static_cast<std::uint16_t>(std::strtoul(vid, nullptr, 16));
            event.product = static_cast<std::uint16_t>(std::strtoul(pid, nullptr, 16));
        }
    }
    return event;
}

class Notifier {
public:
    static Notifier& instance()
    {
        static Notifier notifier;
        return notifier;
    }

    ~Notifier() { stopMonitor(); }

    int add(KfpHidDeviceCallback callback, void* context)
    {
        std::lock_guard lock(m_mutex);
        const int id = m_nextId++;
        m_callbacks[id] = {callback, context};
        if (m_busListener == 0) {
            m_busListener = VirtualBus::instance().addListener(
                [this](BusEvent event, const std::shared_ptr<kfp::hid::VirtualDevice>& device) {
                    char where[32];
                    std::snprintf(where, sizeof where, "virtual-%p", static_cast<void*>(device.get()));
                    deliver(event == BusEvent::Arrival ? KFP_HID_ARRIVAL : KFP_HID_REMOVAL,
                            kfp::hid::interfaceName(device->vendorId(), device->productId(), where));
                });
        }
        if (!m_monitor.joinable())
            startMonitor();
        return id;
    }

    void remove(int id)
    {
        bool last = false;
        {
            std::lock_guard lock(m_mutex);
            m_callbacks.erase(id);
            last = m_callbacks.empty();
            if (last && m_busListener != 0) {
                VirtualBus::instance().removeListener(m_busListener);
                m_busListener = 0;
            }
        }
        if (last)
            stopMonitor();
        // A delivery under way finishes before the caller may release what its callback uses.
        std::lock_guard<std::recursive_mutex> wait(m_deliveryMutex);
    }

private:
    struct Registration {
        KfpHidDeviceCallback callback;
        void* context;
    };

    void deliver(int event, const std::string& name)
    {
        std::lock_guard<std::recursive_mutex> delivering(m_deliveryMutex);
        std::map<int, Registration> callbacks;
        {
            std::lock_guard lock(m_mutex);
            callbacks = m_callbacks;
        }
        for (const auto& [id, registration] : callbacks)
            registration.callback(event, name.c_str(), registration.context);
    }

    // Watches udev for hidraw devices of the programmer coming and going. Without udev (some
    // containers) there are simply no notices for real devices.
    void startMonitor()
    {
        m_stop = eventfd(0, EFD_CLOEXEC);
        if (m_stop < 0)
            return;
        m_monitor = std::thread([this] { watchUdev(); });
    }

    void stopMonitor()
    {
        if (!m_monitor.joinable())
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_stop, &one, sizeof one);
        if (m_monitor.get_id() == std::this_thread::get_id()) {
            // Unregistered from inside a callback on the monitor thread: it ends by itself.
            m_monitor.detach();
            return;
        }
        m_monitor.join();
        close(m_stop);
        m_stop = -1;
    }

    void watchUdev()
    {
        udev* context = udev_new();
        udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor)
                udev_monitor_unref(monitor);
            if (context)
                udev_unref(context);
            return;
        }
        // The programmers present now: their removal must be recognised later, when sysfs no
        // longer knows what they were.
        kfp::hid::ProgrammerPresence presence(kfp::hid::kProgrammerVendorId,
                                              kfp::hid::kProgrammerProductId);
        if (udev_enumerate* present = udev_enumerate_new(context)) {
            udev_enumerate_add_match_subsystem(present, "hidraw");
            udev_enumerate_scan_devices(present);
            udev_list_entry* entry = nullptr;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(present))
            {
                if (udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry))) {
                    presence.remember(describe(device));
                    udev_device_unref(device);
                }
            }
            udev_enumerate_unref(present);
        }
        pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {m_stop, POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            if (!(fds[0].revents & POLLIN))
                continue;
            udev_device* device = udev_monitor_receive_device(monitor);
            if (!device)
                continue;
            const auto notice = presence.onEvent(describe(device));
            udev_device_unref(device);
            // Real devices matter only while the usb backend is the one in use.
            if (notice && std::string(kfp::hid::activeBackend().name()) == "usb")
                deliver(notice->event, notice->interfaceName);
        }
        udev_monitor_unref(monitor);
        udev_unref(context);
    }

    std::mutex m_mutex;
    // Held while callbacks run; recursive so a callback may unregister or plug devices itself.
    std::recursive_mutex m_deliveryMutex;
    std::map<int, Registration> m_callbacks;
    int m_nextId = 1;
    int m_busListener = 0;
    std::thread m_monitor;
    int m_stop = -1;
};

} // namespace

extern "C" {

int KfpHid_RegisterDeviceNotification(KfpHidDeviceCallback callback, void* context)
{
    if (!callback)
        return 0;
    return Notifier::instance().add(callback, context);
}

void KfpHid_UnregisterDeviceNotification(int registration)
{
    Notifier::instance().remove(registration);
}

} // extern "C"
