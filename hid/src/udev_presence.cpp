/*
 * Decides which hidraw udev events concern the programmer and gives each one its interface name.
 * remember seeds m_known from the enumeration, and onEvent adds an entry on "add" and erases it on
 * "remove". Both rely on isProgrammer, which prefers the vendor and product read from sysfs and
 * falls back to parsing the syspath. findKnown matches a removal by syspath, or failing that by
 * device node, so a programmer is reported gone even when sysfs no longer shows its ids.
 */
#include "udev_presence.h"

#include "hid/hid_device.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace kfp::hid {

std::string interfaceName(std::uint16_t vid, std::uint16_t pid, std::string_view where)
{
    char ids[40];
    // For example, vid 0x10C4 and pid 0x8468 give "hid#vid_10c4&pid_8468#" followed by where. The
    // whole name is lowercased, where included.
    std::snprintf(ids, sizeof ids, "hid#vid_%04x&pid_%04x#", vid, pid);
    std::string name = std::string(ids) + std::string(where);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> idsFromSyspath(std::string_view syspath)
{
    // The HID device's directory name, BBBB:VVVV:PPPP.IIII, is the one just above "hidraw/".
    const auto hidraw = syspath.rfind("/hidraw/");
    if (hidraw == std::string_view::npos)
        return std::nullopt;
    // This finds the slash before the directory name. In ".../0003:10C4:8468.0007/hidraw/hidraw0"
    // the name is "0003:10C4:8468.0007": 19 characters, colons at 4 and 9, a dot at 14, the vendor
    // at 5–8 and the product at 10–13.
    const auto start = syspath.rfind('/', hidraw - 1);
    const std::string_view name =
        syspath.substr(start == std::string_view::npos ? 0 : start + 1,
                       hidraw - (start == std::string_view::npos ? 0 : start + 1));
    if (name.size() != 19 || name[4] != ':' || name[9] != ':' || name[14] != '.')
        return std::nullopt;
    unsigned vid = 0;
    unsigned pid = 0;
    const auto hex = [](std::string_view text, unsigned& value) {
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        // All four characters must parse, so a field such as "10G4" rejects the whole syspath.
        return result.ec == std::errc() && result.ptr == text.data() + text.size();
    };
    if (!hex(name.substr(5, 4), vid) || !hex(name.substr(10, 4), pid))
        return std::nullopt;
    return std::make_pair(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
}

bool ProgrammerPresence::isProgrammer(const UdevEvent& event) const
{
    // When sysfs supplied both ids, they alone decide, even if the syspath would say otherwise.
    if (event.vendor && event.product)
        return *event.vendor == m_vid && *event.product == m_pid;
    const auto ids = idsFromSyspath(event.syspath);
    return ids && ids->first == m_vid && ids->second == m_pid;
}

std::map<std::string, std::string>::iterator ProgrammerPresence::findKnown(const UdevEvent& event)
{
    if (!event.syspath.empty()) {
        if (const auto it = m_known.find(event.syspath); it != m_known.end())
            return it;
    }
    // The linear scan by node catches a removal whose syspath differs from the remembered one.
    if (!event.devnode.empty()) {
        for (auto it = m_known.begin(); it != m_known.end(); ++it) {
            if (it->second == event.devnode)
                return it;
        }
    }
    return m_known.end();
}

void ProgrammerPresence::remember(const UdevEvent& present)
{
    if (!present.syspath.empty() && isProgrammer(present))
        m_known[present.syspath] = present.devnode;
}

std::optional<PresenceNotice> ProgrammerPresence::onEvent(const UdevEvent& event)
{
    if (event.action == "add") {
        if (event.syspath.empty() || !isProgrammer(event))
            return std::nullopt;
        // An "add" for a syspath already known overwrites its node and still gives an arrival
        // notice.
        m_known[event.syspath] = event.devnode;
        return PresenceNotice{KFP_HID_ARRIVAL, interfaceName(m_vid, m_pid, event.syspath)};
    }
    if (event.action == "remove") {
        const auto known = findKnown(event);
        if (known == m_known.end() && !isProgrammer(event))
            return std::nullopt;
        // The remembered syspath is preferred, so the removal's name matches the name its arrival
        // was given. A removal never remembered is still reported when its syspath names the
        // programmer.
        const std::string where = known != m_known.end() ? known->first : event.syspath;
        if (known != m_known.end())
            m_known.erase(known);
        return PresenceNotice{KFP_HID_REMOVAL, interfaceName(m_vid, m_pid, where)};
    }
    // Any other action, such as "change", gives no notice.
    return std::nullopt;
}

} // namespace kfp::hid
