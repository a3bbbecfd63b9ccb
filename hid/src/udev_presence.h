// Which udev events announce a programmer coming or going. Kept apart from the udev monitor so a
// test can feed it recorded events.
//
// At a hidraw "remove" event the USB device above the node is usually gone from sysfs already,
// so its vendor and product can no longer be read there. The nodes of programmers seen at
// enumeration or arrival are remembered by syspath and device node, and a removal is matched
// against them; a node never seen is still recognised by the HID device name in its syspath
// ("0003:10C4:8468.0007": bus, vendor, product, instance).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kfp::hid {

// One hidraw event, with what udev could tell about it.
struct UdevEvent {
    std::string action;  // "add", "remove", "change", ... (empty for a device seen at enumeration)
    std::string syspath; // the hidraw node's syspath
    std::string devnode; // "/dev/hidrawN", when known
    // Vendor and product of the USB device above the node, when sysfs still had them.
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
};

struct PresenceNotice {
    int event = 0;             // KFP_HID_ARRIVAL or KFP_HID_REMOVAL
    std::string interfaceName; // as KfpHid_RegisterDeviceNotification hands it on
};

// "hid#vid_10c4&pid_8468#<where>", lower case.
std::string interfaceName(std::uint16_t vid, std::uint16_t pid, std::string_view where);

// Vendor and product from the HID device name in a hidraw syspath, when it has one.
std::optional<std::pair<std::uint16_t, std::uint16_t>> idsFromSyspath(std::string_view syspath);

class ProgrammerPresence {
public:
    ProgrammerPresence(std::uint16_t vid, std::uint16_t pid) : m_vid(vid), m_pid(pid) {}

    // A node present when watching starts (from an enumeration): remembered, no notice.
    void remember(const UdevEvent& present);
    // The notice an event gives, if it concerns a programmer.
    std::optional<PresenceNotice> onEvent(const UdevEvent& event);

private:
    bool isProgrammer(const UdevEvent& event) const;
    std::map<std::string, std::string>::iterator findKnown(const UdevEvent& event);

    std::uint16_t m_vid;
    std::uint16_t m_pid;
    std::map<std::string, std::string> m_known; // syspath -> device node
};

} // namespace kfp::hid
