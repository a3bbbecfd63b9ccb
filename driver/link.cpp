#include "driver/link.h"

#include "hid/hid_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace ztq {
namespace {

constexpr std::uint32_t kInputBuffers = 512;
constexpr std::uint32_t kInputTimeoutMs = 2000;
constexpr std::uint32_t kOutputTimeoutMs = 1000;

// The slot holds null while no device is open; a closing thread sets it back to null, which an
// exchange waiting for its reply notices ("usb closed!").
std::atomic<HID_DEVICE> g_slot{nullptr};
std::uint32_t g_deviceCount = 0;
bool g_normal = false;
std::atomic<std::uint64_t> g_exchanges{0};

// The status text is one process-wide buffer; the mutex keeps a reader from seeing half a text.
std::mutex g_statusMutex;
std::string g_status = "ok";

// A stop request arrives on another thread while a go owns the link: exchanges never overlap,
// since replies are matched to requests by their order alone. Held for the whole exchange, and
// by open and close, so the device is not reopened under a running exchange.
std::recursive_mutex g_exchangeMutex;

} // namespace

Link& Link::instance()
{
    static Link link;
    return link;
}

void Link::setStatus(const char* text)
{
    std::lock_guard lock(g_statusMutex);
    g_status = text;
}

std::string Link::status() const
{
    std::lock_guard lock(g_statusMutex);
    return g_status;
}

std::uint32_t Link::countProgrammers()
{
    return HidDevice_GetNumHidDevices(kVendorId, kProductId) % 256;
}

bool Link::normalFirmware() const
{
    return g_normal;
}

std::uint64_t Link::exchanges() const
{
    return g_exchanges;
}

void Link::resetExchanges()
{
    g_exchanges = 0;
}

bool Link::isOpen() const
{
    const HID_DEVICE device = g_slot.load();
    return device && HidDevice_IsOpened(device);
}

bool Link::open()
{
    std::lock_guard exclusive(g_exchangeMutex);
    g_deviceCount = countProgrammers();
    if (g_deviceCount == 0) {
        setStatus("error.deviceIndex_exceed_total_deviceNum");
        return false;
    }
    if (HID_DEVICE old = g_slot.exchange(nullptr); old && HidDevice_IsOpened(old))
        HidDevice_Close(old);
    HID_DEVICE device = nullptr;
    if (HidDevice_Open(&device, 0, kVendorId, kProductId, kInputBuffers) != HID_DEVICE_SUCCESS) {
        setStatus("error.cannot_opening_usb_device,it's maybe occupied by other app!");
        return false;
    }
    g_slot.store(device);
    HidDevice_SetTimeouts(device, kInputTimeoutMs, kOutputTimeoutMs);
    const std::uint8_t modeQuery[] = {0x80, 0x00, 0x00};
    Bytes reply;
    if (!exchange(modeQuery, reply, 4, ExchangeMode::SendReceive, kInputTimeoutMs)) {
        setStatus("error.Error_Checking_MCU_OS");
        return false;
    }
    reply.resize(4, 0);
    g_normal = !(reply[0] == 0x80 && reply[3] == 0);
    if (g_normal) {
        const std::uint8_t initialise[] = {0x3B, 0x00, 0x00};
        Bytes ignored;
        if (!exchange(initialise, ignored, 3))
            return false;
    }
    setStatus("ok");
    return true;
}

void Link::close()
{
    std::lock_guard exclusive(g_exchangeMutex);
    if (HID_DEVICE device = g_slot.exchange(nullptr); device && HidDevice_IsOpened(device))
        HidDevice_Close(device);
    g_normal = false;
}

bool Link::exchange(std::span<const std::uint8_t> frame, Bytes& reply, std::size_t expected,
                    ExchangeMode mode, std::uint32_t timeoutMs)
{
    std::lock_guard exclusive(g_exchangeMutex);
    ++g_exchanges;
    reply.clear();
    HID_DEVICE device = g_slot.load();
    if (!device || !HidDevice_IsOpened(device)) {
        setStatus("error.device maybe not connnected!");
        return false;
    }
    HidDevice_SetTimeouts(device, timeoutMs ? timeoutMs : kInputTimeoutMs, kOutputTimeoutMs);
    if (mode != ExchangeMode::ReceiveOnly) {
        // A reply that came after its request timed out must not be taken for this frame's.
        if (!frame.empty())
            (void)HidDevice_FlushBuffers(device);
        for (std::size_t at = 0; at < frame.size(); at += kPiece) {
            const std::size_t n = std::min(kPiece, frame.size() - at);
            std::array<std::uint8_t, HID_DEVICE_REPORT_SIZE> report{};
            report[0] = 0x02;
            report[1] = static_cast<std::uint8_t>(n);
            std::memcpy(report.data() + 2, frame.data() + at, n);
            if (HidDevice_SetOutputReport_Interrupt(device, report.data(),
                                                    HID_DEVICE_REPORT_SIZE) != HID_DEVICE_SUCCESS) {
                setStatus("error.write data to usb fail!");
                return false;
            }
        }
    }
    if (mode == ExchangeMode::SendOnly) {
        setStatus("ok");
        return true;
    }
    const std::size_t areaReports =
        mode == ExchangeMode::SendReceive ? kReceiveReports : kReceiveOnlyReports;
    const std::size_t reports = (expected + kPiece - 1) / kPiece;
    if (reports > areaReports) {
        // The receive area could not hold such a reply.
        setStatus("error.read data from usb fail,data wrong!");
        return false;
    }
    if (mode == ExchangeMode::SendReceive) {
        device = g_slot.load();
        if (!device) {
            setStatus("usb closed!");
            return false;
        }
    }
    std::array<std::uint8_t, kReceiveReports * HID_DEVICE_REPORT_SIZE> area{};
    std::uint32_t returned = 0;
    const int result = HidDevice_GetInputReport_Interrupt(
        device, area.data(), static_cast<std::uint32_t>(areaReports * HID_DEVICE_REPORT_SIZE),
        static_cast<std::uint32_t>(reports), &returned);
    if (result == HID_DEVICE_TRANSFER_TIMEOUT) {
        setStatus("error.read data from usb fail\xA3\xACovertime!");
        return false;
    }
    if (result != HID_DEVICE_SUCCESS) {
        setStatus("error.read data from usb fail,data wrong!");
        return false;
    }
    returned = std::min<std::uint32_t>(returned, static_cast<std::uint32_t>(area.size()));
    for (std::size_t at = 0; at + 1 < returned; at += HID_DEVICE_REPORT_SIZE) {
        const std::size_t n = std::min<std::size_t>(area[at + 1], HID_DEVICE_REPORT_SIZE - 2);
        reply.insert(reply.end(), area.begin() + static_cast<std::ptrdiff_t>(at + 2),
                     area.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
    }
    if (reply.size() > kReceiveReports * kPiece)
        reply.resize(kReceiveReports * kPiece);
    setStatus("ok");
    return true;
}

} // namespace ztq
