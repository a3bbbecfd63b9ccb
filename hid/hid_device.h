/*
 * HID device API: the small C interface through which the programmer link and the debug driver
 * reach a USB-HID programmer. Devices are addressed by their position among the devices that
 * match a vendor/product pair; reports are exchanged over the interrupt endpoints.
 *
 * Every call returns a status: 0 (HID_DEVICE_SUCCESS) on success, 4 (HID_DEVICE_TRANSFER_TIMEOUT)
 * when input reports did not all arrive in time, other non-zero values for other failures.
 *
 * Where the devices come from is decided at run time by the backend:
 *   usb      the real programmer over hidapi (hidraw)
 *   virtual  in-process virtual devices (see hid/hid_virtual.h)
 * The environment variable KFP_PROGRAMMER names the backend ("usb", "virtual" or
 * "virtual:<options>", see sim/options.h); KfpHid_SelectBackend() overrides it. Default: usb.
 *
 * KFP_HID_TRACE=FILE appends every output and input report to FILE, one line each.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KFP_HID_API __declspec(dllexport)
#else
#define KFP_HID_API __attribute__((visibility("default")))
#endif

/* Opaque device handle. Handles stay valid for the life of the process, also after
 * HidDevice_Close, so a table may keep them and ask HidDevice_IsOpened later. */
typedef struct HidDeviceObject* HID_DEVICE;

/* The "no device" mark for tables of handles: all bits set. */
#define HID_DEVICE_NONE ((HID_DEVICE)(~(uintptr_t)0))

/* Size of every report of the programmer, report id included. */
#define HID_DEVICE_REPORT_SIZE 61

enum HidDeviceStatus {
    HID_DEVICE_SUCCESS = 0x00,
    HID_DEVICE_NOT_FOUND = 0x01,        /* no device at that index, or unknown backend */
    HID_DEVICE_NOT_OPENED = 0x02,       /* the handle is closed */
    HID_DEVICE_ALREADY_OPENED = 0x03,
    HID_DEVICE_TRANSFER_TIMEOUT = 0x04, /* input reports did not all arrive in time */
    HID_DEVICE_TRANSFER_FAILED = 0x05,  /* the device refused a report or is gone */
    HID_DEVICE_INVALID_BUFFER_SIZE = 0x06,
    HID_DEVICE_HANDLE_ERROR = 0x07,     /* not a handle this library issued */
    HID_DEVICE_UNKNOWN_ERROR = 0xFF
};

/* A 128-bit interface class identifier, laid out like the platform's GUID. */
typedef struct HidGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} HidGuid;

/* Number of connected devices with this vendor and product id. */
KFP_HID_API uint32_t HidDevice_GetNumHidDevices(uint16_t vid, uint16_t pid);

/* Opens the device at position deviceNum among the matching devices and stores its handle in
 * *device. numInputBuffers is how many input reports are kept while nobody reads them. */
KFP_HID_API int HidDevice_Open(HID_DEVICE* device, uint32_t deviceNum, uint16_t vid, uint16_t pid,
                               uint32_t numInputBuffers);

/* Closes the handle. A read waiting on it in another thread ends at once with
 * HID_DEVICE_NOT_OPENED (however long its timeout), and Close returns once that read has. */
KFP_HID_API int HidDevice_Close(HID_DEVICE device);

/* 1 when the handle is open, 0 otherwise (also for HID_DEVICE_NONE and unknown handles). */
KFP_HID_API int HidDevice_IsOpened(HID_DEVICE device);

/* Timeouts in milliseconds for reading input reports and for writing output reports. */
KFP_HID_API int HidDevice_SetTimeouts(HID_DEVICE device, uint32_t getReportTimeoutMs,
                                      uint32_t setReportTimeoutMs);
KFP_HID_API int HidDevice_GetTimeouts(HID_DEVICE device, uint32_t* getReportTimeoutMs,
                                      uint32_t* setReportTimeoutMs);

/* Sends one output report of HID_DEVICE_REPORT_SIZE bytes (byte 0 is the report id). */
KFP_HID_API int HidDevice_SetOutputReport_Interrupt(HID_DEVICE device, const uint8_t* buffer,
                                                    uint32_t bufferSize);

/* Waits until numReports input reports have arrived or the input timeout has passed, and copies
 * the reports received, HID_DEVICE_REPORT_SIZE bytes each, into buffer. *bytesReturned tells how
 * many bytes were written; it is never more than bufferSize. A buffer too small for numReports
 * reports is refused with HID_DEVICE_INVALID_BUFFER_SIZE before anything is read. */
KFP_HID_API int HidDevice_GetInputReport_Interrupt(HID_DEVICE device, uint8_t* buffer,
                                                   uint32_t bufferSize, uint32_t numReports,
                                                   uint32_t* bytesReturned);

/* Drops the input reports that have arrived and were not read yet, without waiting for any
 * more: a caller about to send a request clears out a reply that came too late for the request
 * before it, so the next read gets the reply to its own request. */
KFP_HID_API int HidDevice_FlushBuffers(HID_DEVICE device);

/* Fills *guid (a HidGuid) with the HID device-interface class identifier. */
KFP_HID_API void HidDevice_GetHidGuid(void* guid);

/* Chooses the backend for devices opened from now on: "usb", "virtual" or "virtual:<options>".
 * NULL returns to what KFP_PROGRAMMER says. Returns HID_DEVICE_NOT_FOUND for an unknown name and
 * keeps the current backend. Handles already open keep talking to the backend they came from. */
KFP_HID_API int KfpHid_SelectBackend(const char* spec);

/* The active backend's name ("usb" or "virtual"). */
KFP_HID_API const char* KfpHid_BackendName(void);

/* Why the last backend choice was refused (e.g. an unknown virtual-programmer option); empty
 * after a successful one. The text stays valid until the calling thread asks again. */
KFP_HID_API const char* KfpHid_BackendError(void);

/* Device arrival and removal notices, from whichever backend produces them: the system's device
 * events for real programmers (while the usb backend is active) and plug/unplug of virtual
 * devices. interfaceName has the form "hid#vid_10c4&pid_8468#<where>" (lower case), so callers
 * can recognise the programmer by the "_10c4" and "_8468" in it. The callback runs on a thread
 * of its own (usb) or on the thread that plugs the virtual device; keep it short. */
enum KfpHidDeviceEvent { KFP_HID_ARRIVAL = 1, KFP_HID_REMOVAL = 2 };
typedef void (*KfpHidDeviceCallback)(int event, const char* interfaceName, void* context);

/* Returns a registration id above 0, or 0 when callback is NULL. */
KFP_HID_API int KfpHid_RegisterDeviceNotification(KfpHidDeviceCallback callback, void* context);
/* After it returns, the callback of that registration is not running and will not be called. */
KFP_HID_API void KfpHid_UnregisterDeviceNotification(int registration);

/* Starts (path) or stops (NULL) the report trace, overriding KFP_HID_TRACE. Returns 0, or
 * HID_DEVICE_UNKNOWN_ERROR when the file cannot be opened for appending. */
KFP_HID_API int KfpHid_SetTraceFile(const char* path);

#ifdef __cplusplus
}
#endif
