// Counting, opening and closing programmers.
#include "link/hidlink.h"

#include "status_texts.h"
#include "transport.h"

#include <array>

using namespace kfp::link;

extern "C" {

void USB_GETHIDGUID(void* guid)
{
    HidDevice_GetHidGuid(guid);
}

int USB_EmuAllDevice(unsigned char* count, char* status)
{
    const auto found = static_cast<unsigned char>(HidDevice_GetNumHidDevices(kVendorId, kProductId) % 256);
    if (count)
        *count = found;
    setDeviceCount(found);
    if (found == 0) {
        setStatus(status, text::kNoDevice);
        return 0;
    }
    setStatus(status, text::kOk);
    return 1;
}

int USB_InitOneDevice(int index, char* status)
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= deviceCount() || !hasSlot(index)) {
        setStatus(status, text::kIndexExceedsCount);
        return 0;
    }
    // An exchange waiting on the programmer (a station's wait for a result may have no practical
    // limit) ends now instead of holding the reopening back; then no other exchange runs until
    // the programmer is open again and has answered.
    {
        const auto handleLock = lockSlotHandle(index);
        closeSlotHandle(index);
    }
    const auto exclusive = lockSlot(index);
    int opened = HID_DEVICE_UNKNOWN_ERROR;
    HID_DEVICE handle = HID_DEVICE_NONE;
    {
        const auto handleLock = lockSlotHandle(index);
        handle = slotHandle(index);
        if (handle != HID_DEVICE_NONE && HidDevice_IsOpened(handle))
            HidDevice_Close(handle);
        opened = HidDevice_Open(&handle, static_cast<std::uint32_t>(index), kVendorId, kProductId,
                                kInputBuffers);
        storeSlot(index, handle);
    }
    if (opened != HID_DEVICE_SUCCESS) {
        setStatus(status, text::kCannotOpen);
        return 0;
    }
    HidDevice_SetTimeouts(handle, kDefaultInputTimeoutMs, kOutputTimeoutMs);

    // The programmer's firmware must answer the mode query before the device counts as usable.
    static constexpr std::uint8_t kModeQuery[] = {0x80, 0x00, 0x00};
    std::array<std::uint8_t, replyAreaFor(4)> reply{};
    if (!hidExchange(index, kModeQuery, reply, 4, ExchangeMode::SendAndReceive, status,
                     kDefaultInputTimeoutMs)
             .ok) {
        setStatus(status, text::kCheckingOs);
        return 0;
    }
    setStatus(status, text::kOk);
    return 1;
}

int USB_CloseOneDevice(int index, char* status)
{
    // Does not wait for the exchange lock: an exchange waiting on the programmer ends when its
    // handle closes (it fails as not connected), so closing returns at once.
    const auto handleLock = lockSlotHandle(index);
    if (!closeSlotHandle(index)) {
        setStatus(status, text::kCannotOpen);
        return 0;
    }
    setStatus(status, text::kOk);
    return 1;
}

} // extern "C"
