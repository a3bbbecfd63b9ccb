/*
 * hidlink: the programmer link library.
 *
 * Each export performs one programmer operation as a request/reply exchange of HID reports:
 * it builds a command frame, sends it to the programmer in 61-byte output reports, joins the
 * payloads of the input reports into a reply frame and checks it.
 *
 * Conventions shared by every export:
 *   - the first argument is the device index (0..126), the programmer's position among the
 *     attached programmers as counted by USB_EmuAllDevice;
 *   - the last argument is a caller-owned status buffer (200 bytes or more) that always
 *     receives a zero-terminated text: "ok..." on success, "error..." on failure;
 *   - the result is 1 for success and 0 for failure (USB_GETHIDGUID returns nothing);
 *   - buffers belong to the caller; the library keeps only its device table and device count.
 *
 * The library takes no locks of its own around a programmer: replies are matched to requests by
 * order, so issue one operation at a time per programmer. Different programmers may be driven
 * from different threads at once.
 */
#ifndef KFP_HIDLINK_H
#define KFP_HIDLINK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define HIDLINK_API __declspec(dllexport)
#else
#define HIDLINK_API __attribute__((visibility("default")))
#endif

/* ---- Devices ---------------------------------------------------------------------------- */

/* Fills guid (16 bytes, laid out as a GUID) with the HID device-interface class identifier,
 * for registering device arrival and removal notices. */
HIDLINK_API void USB_GETHIDGUID(void* guid);

/* Counts the attached programmers (modulo 256) into *count. */
HIDLINK_API int USB_EmuAllDevice(unsigned char* count, char* status);

/* Opens the programmer at index (closing it first if it is open) and checks that its firmware
 * answers the mode query. */
HIDLINK_API int USB_InitOneDevice(int index, char* status);

HIDLINK_API int USB_CloseOneDevice(int index, char* status);

/* ---- In-circuit programming: modes -------------------------------------------------------- */

/* Send-only: they do not wait for an answer; give the programmer time before the next command
 * (about 200 ms after entering ICP). */
HIDLINK_API int USB_EnterICP(int index, char* status);
HIDLINK_API int USB_ExitICP(int index, char* status);
HIDLINK_API int USB_EnterICD(int index, char* status);

/* Reads the programmer's mode into *mode: 1 normal (online) firmware, 2 stand-alone (offline). */
HIDLINK_API int Check_OS(int index, int* mode, char* status);

/* ---- In-circuit programming: reads ---------------------------------------------------------
 * buffer receives length bytes (bit 15 of length is a flag sent to the programmer, not part of
 * the count). A failed read leaves buffer untouched. */
HIDLINK_API int USB_ReadCode(int index, unsigned short block, unsigned char* buffer,
                             unsigned short length, char* status);
HIDLINK_API int USB_ReadXRAM(int index, unsigned char address, unsigned char* buffer,
                             unsigned short length, char* status);
HIDLINK_API int USB_ReadNVR(int index, unsigned char address, unsigned char* buffer,
                            unsigned short length, char* status);
/* All 16 bits of length count bytes here; no flag. */
HIDLINK_API int USB_ReadEEoption(int index, unsigned char address, unsigned char* buffer,
                                 unsigned short length, char* status);
HIDLINK_API int USB_PageReadNVR(int index, unsigned char address, unsigned char* buffer,
                                unsigned short length, char* status);
HIDLINK_API int USB_PageReadDEE(int index, unsigned char page, unsigned char* buffer,
                                unsigned short length, char* status);
HIDLINK_API int USB_ByteReadPEE(int index, unsigned char address, unsigned char* buffer,
                                unsigned short length, char* status);

/* ---- In-circuit programming: writes --------------------------------------------------------
 * At most 1024 data bytes per call; longer writes are refused without sending anything. */
HIDLINK_API int USB_WriteCode(int index, unsigned short block, const unsigned char* data,
                              unsigned short length, char* status);
HIDLINK_API int USB_WriteXRAM(int index, unsigned char address, const unsigned char* data,
                              unsigned short length, char* status);
HIDLINK_API int USB_WriteNVR(int index, unsigned char address, const unsigned char* data,
                             unsigned short length, char* status);
HIDLINK_API int USB_WriteEEoption(int index, unsigned short address, const unsigned char* data,
                                  unsigned short length, char* status);
HIDLINK_API int USB_PageWriteNVR(int index, unsigned char address, const unsigned char* data,
                                 unsigned short length, char* status);
HIDLINK_API int USB_PageWriteDEE(int index, unsigned char page, const unsigned char* data,
                                 unsigned short length, char* status);
HIDLINK_API int USB_ByteWritePEE(int index, unsigned char address, const unsigned char* data,
                                 unsigned short length, char* status);

/* ---- In-circuit programming: fills and checks ----------------------------------------------
 * flag == 1 sets the programmer-side flag bit; any other value leaves it clear. */
HIDLINK_API int USB_WriteAllPmem(int index, unsigned char value, int flag, char* status);
HIDLINK_API int USB_WriteEvenPmem(int index, unsigned char value, int flag, char* status);
HIDLINK_API int USB_WriteOddPmem(int index, unsigned char value, int flag, char* status);
HIDLINK_API int USB_WriteAllRam(int index, unsigned char value, char* status);
/* variant 0 writes the first diagonal pattern, any other value the second. */
HIDLINK_API int USB_WriteDiagonalPmem(int index, unsigned char variant, int flag, char* status);
HIDLINK_API int USB_CheckSRAM(int index, unsigned char value, char* status);

/* ---- Programmer firmware update ------------------------------------------------------------
 * Versions are four bytes, the four numbers of a dotted version in memory order. */
HIDLINK_API int MCU_DFU_Check_Version(int index, unsigned int* version, char* status);
HIDLINK_API int MCU_DFU_UpdateData(int index, const unsigned char* data, unsigned short length,
                                   unsigned short block, char* status);
/* buffer must hold 255 bytes: the programmer says how many it returns. */
HIDLINK_API int MCU_DFU_CheckData(int index, unsigned short length, unsigned short block,
                                  unsigned char* buffer, char* status);
HIDLINK_API int MCU_DFU_UpdateStatus(int index, unsigned char state, const unsigned int* version,
                                     char* status);
HIDLINK_API int MCU_DFU_RST(int index, char* status);

#ifdef __cplusplus
}
#endif

#endif /* KFP_HIDLINK_H */
