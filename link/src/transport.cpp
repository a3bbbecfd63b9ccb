#include "transport.h"

#include "status_texts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace kfp::link {
namespace {

constexpr std::uintptr_t kEmptyMark = ~std::uintptr_t{0};

// Process-wide, as callers expect: a programmer opened by one part of a program is reachable by
// index from every other. Slots are atomic because several programmers may be driven from
// several threads at once.
struct DeviceTable {
    std::array<std::atomic<std::uintptr_t>, kDeviceSlots> slots;
    std::array<std::recursive_mutex, kDeviceSlots> locks;
    std::array<std::mutex, kDeviceSlots> handleLocks;
    std::atomic<std::uint32_t> count{0};

    DeviceTable()
    {
        for (auto& slot : slots)
            slot.store(kEmptyMark);
    }
};

DeviceTable& table()
{
    static DeviceTable instance;
    return instance;
}

} // namespace

HID_DEVICE slotHandle(int index)
{
    if (!hasSlot(index))
        return HID_DEVICE_NONE;
    return reinterpret_cast<HID_DEVICE>(table().slots[static_cast<std::size_t>(index)].load());
}

void storeSlot(int index, HID_DEVICE handle)
{
    if (hasSlot(index))
        table().slots[static_cast<std::size_t>(index)].store(reinterpret_cast<std::uintptr_t>(handle));
}

std::unique_lock<std::recursive_mutex> lockSlot(int index)
{
    if (!hasSlot(index))
        return {};
    return std::unique_lock(table().locks[static_cast<std::size_t>(index)]);
}

std::unique_lock<std::mutex> lockSlotHandle(int index)
{
    if (!hasSlot(index))
        return {};
    return std::unique_lock(table().handleLocks[static_cast<std::size_t>(index)]);
}

bool closeSlotHandle(int index)
{
    const HID_DEVICE handle = slotHandle(index);
    if (handle == HID_DEVICE_NONE || !HidDevice_IsOpened(handle))
        return true;
    const int closed = HidDevice_Close(handle);
    return closed == HID_DEVICE_SUCCESS || closed == HID_DEVICE_NOT_OPENED;
}

std::uint32_t deviceCount()
{
    return table().count.load();
}

void setDeviceCount(std::uint32_t count)
{
    table().count.store(count);
}

void setStatus(char* status, const char* text)
{
    if (status)
        std::strcpy(status, text);
}

ExchangeResult hidExchange(int index, std::span<const std::uint8_t> frame,
                           std::span<std::uint8_t> reply, std::size_t expected, ExchangeMode mode,
                           char* status, std::uint32_t inputTimeoutMs)
{
    const auto exclusive = lockSlot(index);
    const HID_DEVICE device = slotHandle(index);
    if (device == HID_DEVICE_NONE || !HidDevice_IsOpened(device)) {
        setStatus(status, text::kNotConnected);
        return {};
    }
    HidDevice_SetTimeouts(device, inputTimeoutMs ? inputTimeoutMs : kDefaultInputTimeoutMs,
                          kOutputTimeoutMs);

    if (mode != ExchangeMode::ReceiveOnly) {
        // What waits now answers nothing this frame asks; a failure here shows in the writes.
        if (!frame.empty())
            (void)HidDevice_FlushBuffers(device);
        for (std::size_t at = 0; at < frame.size(); at += kPayloadPerReport) {
            const std::size_t n = std::min(kPayloadPerReport, frame.size() - at);
            std::uint8_t report[kReportSize] = {0x02, static_cast<std::uint8_t>(n)};
            std::memcpy(report + 2, frame.data() + at, n);
            const int written = HidDevice_SetOutputReport_Interrupt(device, report, kReportSize);
            if (written != HID_DEVICE_SUCCESS) {
                // Closed by another thread while sending: not connected any more.
                setStatus(status, written == HID_DEVICE_NOT_OPENED ? text::kNotConnected
                                                                   : text::kWriteFailed);
                return {};
            }
        }
    }
    if (mode == ExchangeMode::SendOnly) {
        setStatus(status, text::kOk);
        return {true, 0};
    }

    // Ten reports cover every reply the programmer sends to the usual commands; a longer
    // expected reply gets an area of its own size rather than being cut short.
    const std::size_t reports = reportsFor(expected);
    std::vector<std::uint8_t> area(std::max(kReceiveReports, reports) * kReportSize);
    std::uint32_t returned = 0;
    const int result = HidDevice_GetInputReport_Interrupt(
        device, area.data(), static_cast<std::uint32_t>(area.size()),
        static_cast<std::uint32_t>(reports), &returned);
    if (result == HID_DEVICE_TRANSFER_TIMEOUT) {
        setStatus(status, text::kReadTimeout);
        return {};
    }
    // Closed or reopened by another thread while waiting: the wait ends, the device is gone.
    if (result == HID_DEVICE_NOT_OPENED) {
        setStatus(status, text::kNotConnected);
        return {};
    }
    if (result != HID_DEVICE_SUCCESS || returned > area.size()) {
        setStatus(status, text::kReadWrongData);
        return {};
    }

    std::size_t joined = 0;
    for (std::size_t at = 0; at < returned; at += kReportSize) {
        const std::size_t available = std::min(kReportSize, returned - at);
        if (available < 2)
            break;
        const std::size_t n = area[at + 1];
        if (n > kPayloadPerReport || n + 2 > available || joined + n > reply.size()) {
            setStatus(status, text::kReadWrongData);
            return {};
        }
        std::memcpy(reply.data() + joined, area.data() + at + 2, n);
        joined += n;
    }
    setStatus(status, text::kOk);
    return {true, joined};
}

} // namespace kfp::link
