/*
 * Turns the comma-separated option text for a bus of virtual programmers into one
 * ProgrammerOptions per programmer, and builds the default state-file path. parseBusOptions
 * applies each key=value option to settings shared by all programmers and keeps failN faults aside
 * with their index. After the loop it checks those indices against count. It then copies the
 * shared settings to each programmer and adds that programmer's chip, state path and own faults.
 * The first bad option stops parsing, leaves a message in `error` and returns no result.
 */
#include "sim/options.h"

#include "sim/chip_model.h"

#include <charconv>
#include <cstdlib>

namespace kfp::sim {
namespace {

// Every separator yields a part, empty ones included, because the loop runs while start <= size:
// "a,,b" gives "a", "", "b", "a," gives "a", "", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto stop = end == std::string_view::npos ? text.size() : end;
        parts.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return parts;
}

// Accepts only a complete unsigned decimal with nothing left over, so "12x", "-1", "" and values
// beyond unsigned range all fail.
bool parseNumber(std::string_view text, unsigned& value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool parseVersion(std::string_view text, std::array<std::uint8_t, 4>& version)
{
    const auto parts = split(text, '.');
    if (parts.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        unsigned number = 0;
        if (!parseNumber(parts[i], number) || number > 255)
            return false;
        version[i] = static_cast<std::uint8_t>(number);
    }
    return true;
}

} // namespace

// XDG_STATE_HOME wins over HOME, and an empty variable counts as unset; with HOME=/h, index 2 and
// chip KR80B10S the path is /h/.local/state/kfp/virtual-programmer-2-KR80B10S.state, and with
// neither variable the result is empty.
std::string defaultStatePath(std::size_t index, std::string_view chip)
{
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        folder = std::string(state) + "/kfp";
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.local/state/kfp";
    else
        return {};
    return folder + "/virtual-programmer-" + std::to_string(index) + "-" + std::string(chip) + ".state";
}

std::optional<BusOptions> parseBusOptions(std::string_view text, std::string& error)
{
    // Without options the bus has one programmer with chip KR80B10S and default ProgrammerOptions.
    unsigned count = 1;
    std::vector<std::string> chips = {"KR80B10S"};
    ProgrammerOptions common;
    std::string state;
    bool stateGiven = false;
    std::vector<std::pair<unsigned, Fault>> ownFaults; // failN=: faults of programmer N only

    // Options apply in order, so a repeated key such as count or mode keeps its last value, while
    // fail and failN faults accumulate; empty items from stray commas are skipped.
    for (std::string_view option : split(text, ',')) {
        if (option.empty())
            continue;
        const auto equals = option.find('=');
        const std::string_view key = option.substr(0, equals);
        // A key without '=' gets an empty value, which the number and keyword checks below reject.
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
        if (key == "count") {
            if (!parseNumber(value, count) || count < 1 || count > 16) {
                error = "count must be a number from 1 to 16";
                return std::nullopt;
            }
        } else if (key == "chip") {
            // A chip option replaces the whole list; each '+'-joined name must be known, and the
            // model's own name is stored.
            chips.clear();
            for (std::string_view name : split(value, '+')) {
                const ChipModel* model = findChipModel(name);
                if (!model) {
                    error = "unknown chip \"" + std::string(name) +
                            "\" (KR80M21K, KR80B10S, KR80R20S or KR80HQ09S)";
                    return std::nullopt;
                }
                chips.emplace_back(model->name);
            }
        } else if (key == "mode") {
            if (value == "online")
                common.mode = ProgrammerMode::Online;
            else if (value == "offline")
                common.mode = ProgrammerMode::Offline;
            else if (value == "boot")
                common.mode = ProgrammerMode::Boot;
            else {
                error = "mode must be online, offline or boot";
                return std::nullopt;
            }
        } else if (key == "fw") {
            if (!parseVersion(value, common.firmware)) {
                error = "fw must be a version a.b.c.d";
                return std::nullopt;
            }
            common.firmwareGiven = true;
        } else if (key == "state") {
            stateGiven = true;
            // "none" becomes the empty path, the same value defaultStatePath returns when it finds
            // no folder; an empty value is refused after the assignment.
            state = value == "none" ? std::string() : std::string(value);
            if (value.empty()) {
                error = "state needs a file path or none";
                return std::nullopt;
            }
        } else if (key == "latency") {
            if (value != "usb" && value != "none") {
                error = "latency must be usb or none";
                return std::nullopt;
            }
            common.usbTiming = value == "usb";
        } else if (key == "restart") {
            if (!parseNumber(value, common.restartMs) || common.restartMs > 60000) {
                error = "restart must be a number of milliseconds up to 60000";
                return std::nullopt;
            }
        } else if (key == "timeout") {
            unsigned cap = 0;
            if (!parseNumber(value, cap) || cap > 600000) {
                error = "timeout must be a number of milliseconds up to 600000";
                return std::nullopt;
            }
            common.readTimeoutCapMs = cap;
        } else if (key == "settle") {
            if (!parseNumber(value, common.settleMs) || common.settleMs > 60000) {
                error = "settle must be a number of milliseconds up to 60000";
                return std::nullopt;
            }
        } else if (key == "readlimit") {
            unsigned limit = 0;
            if (value == "off") {
                // "off" clears the limit, so readMemory answers reads of any length instead of
                // refusing those above it.
                common.readLimit.reset();
            } else if (parseNumber(value, limit) && limit >= 1 && limit <= 65535) {
                common.readLimit = limit;
            } else {
                error = "readlimit must be a number of bytes from 1 to 65535 or off";
                return std::nullopt;
            }
        } else if (key.starts_with("fail") && key.size() > 4) {
            unsigned index = 0;
            if (!parseNumber(key.substr(4), index) || index > 15) {
                error = "unknown option \"" + std::string(key) + "\" (failN takes a programmer index 0..15)";
                return std::nullopt;
            }
            for (std::string_view faultText : split(value, '+')) {
                const auto fault = parseFault(faultText);
                if (!fault) {
                    error = "fault \"" + std::string(faultText) +
                            "\" is not CODE@N:KIND (kinds: timeout, refuse, noack, corrupt, corruptwrite, unplug, late, kill)";
                    return std::nullopt;
                }
                // The index is checked against count only after the loop, because count may appear
                // later in the text: "fail3=...,count=4" is accepted.
                ownFaults.emplace_back(index, *fault);
            }
        } else if (key == "fail") {
            for (std::string_view faultText : split(value, '+')) {
                const auto fault = parseFault(faultText);
                if (!fault) {
                    error = "fault \"" + std::string(faultText) +
                            "\" is not CODE@N:KIND (kinds: timeout, refuse, noack, corrupt, corruptwrite, unplug, late, kill)";
                    return std::nullopt;
                }
                common.faults.push_back(*fault);
            }
        } else {
            error = "unknown option \"" + std::string(key) + "\"";
            return std::nullopt;
        }
    }

    for (const auto& [index, fault] : ownFaults) {
        if (index >= count) {
            error = "fail" + std::to_string(index) + " names a programmer beyond count=" +
                    std::to_string(count);
            return std::nullopt;
        }
    }
    BusOptions bus;
    for (unsigned i = 0; i < count; ++i) {
        ProgrammerOptions programmer = common;
        // Programmers beyond the chip list reuse its last chip: chip=KR80M21K+KR80R20S with
        // count=3 gives KR80M21K, KR80R20S, KR80R20S.
        programmer.chip = chips[std::min<std::size_t>(i, chips.size() - 1)];
        if (stateGiven)
            programmer.statePath = state.empty() ? state : (i == 0 ? state : state + "." + std::to_string(i));
        else
            programmer.statePath = defaultStatePath(i, programmer.chip);
        // Each programmer keeps the shared faults first, then its own failN faults in the order
        // they were given.
        for (const auto& [index, fault] : ownFaults)
            if (index == i)
                programmer.faults.push_back(fault);
        bus.programmers.push_back(std::move(programmer));
    }
    return bus;
}

} // namespace kfp::sim
