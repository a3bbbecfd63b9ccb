// The report exchange shared by every command: the device table and HidExchange.
#pragma once

#include "hid/hid_device.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace kfp::link {

inline constexpr int kDeviceSlots = 127;
inline constexpr std::uint16_t kVendorId = 0x10C4;
inline constexpr std::uint16_t kProductId = 0x8468;
inline constexpr std::size_t kReportSize = HID_DEVICE_REPORT_SIZE;
inline constexpr std::size_t kPayloadPerReport = kReportSize - 2; // 59 frame bytes a report
inline constexpr std::size_t kReceiveReports = 10;                // the usual receive area
inline constexpr std::uint32_t kDefaultInputTimeoutMs = 2000;
inline constexpr std::uint32_t kOutputTimeoutMs = 1000;
inline constexpr std::uint32_t kInputBuffers = 512;

enum class ExchangeMode { SendOnly = 0, SendAndReceive = 1, ReceiveOnly = 2 };

// The handle in a slot; HID_DEVICE_NONE for an empty slot or an index without a slot.
HID_DEVICE slotHandle(int index);
// Stores a handle in a slot (ignored for an index without a slot).
void storeSlot(int index, HID_DEVICE handle);
constexpr bool hasSlot(int index) { return index >= 0 && index < kDeviceSlots; }
// Holds the slot's exchange lock: one exchange at a time per programmer, since replies are
// matched to requests by their order alone. Opening holds it too, so a programmer is not
// reopened under a running exchange. Recursive: opening runs an exchange.
// An index without a slot gives an empty lock.
std::unique_lock<std::recursive_mutex> lockSlot(int index);
// Holds the slot's handle lock, taken only around closing and opening the slot's handle (never
// for a wait): closing does not wait for an exchange, it ends it.
std::unique_lock<std::mutex> lockSlotHandle(int index);
// Closes the slot's handle if it is open. An exchange waiting on it ends at once and fails;
// this returns after it has. Returns whether the handle is closed now. Call under the slot's
// handle lock.
bool closeSlotHandle(int index);
std::uint32_t deviceCount();
void setDeviceCount(std::uint32_t count);

// Reports needed to carry `length` reply bytes.
constexpr std::size_t reportsFor(std::size_t length)
{
    return (length + kPayloadPerReport - 1) / kPayloadPerReport;
}

// Room a reply area needs so that any well-formed answer of `expected` bytes fits: every report
// read may carry a full payload.
constexpr std::size_t replyAreaFor(std::size_t expected)
{
    return reportsFor(expected) * kPayloadPerReport;
}

struct ExchangeResult {
    bool ok = false;
    std::size_t replyLength = 0; // bytes joined into the reply area
};

// One request/reply exchange with the programmer at `index`, under the slot's lock.
//  - Before sending, input reports already waiting (a reply that came after its request had
//    timed out) are dropped without a wait, so the reply read is the one to this frame.
//  - SendOnly sends `frame`; SendAndReceive sends it and reads the reply; ReceiveOnly only reads.
//  - The reply is read as ceil(expected / 59) input reports, in one wait of at most
//    `inputTimeoutMs` (0 means 2000), and their payloads are joined into `reply`.
//  - A reply that does not fit `reply` (a payload count above 59, or more bytes than the area
//    holds) fails as wrong data; nothing is written past the area.
//  - Closing or reopening the programmer from another thread ends the exchange, however long
//    its wait: it fails at once as not connected.
// Writes the exchange's status text into `status` and returns whether it succeeded.
ExchangeResult hidExchange(int index, std::span<const std::uint8_t> frame,
                           std::span<std::uint8_t> reply, std::size_t expected, ExchangeMode mode,
                           char* status, std::uint32_t inputTimeoutMs);

// Copies a fixed status text into the caller's buffer (which may be null: then nothing is written).
void setStatus(char* status, const char* text);

} // namespace kfp::link
