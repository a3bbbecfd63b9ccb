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
 * Replies are matched to requests by order alone, so operations on one programmer run one at a
 * time: an operation called while another runs on the same programmer waits for it. Different
 * programmers may be driven from different threads at once. USB_CloseOneDevice and
 * USB_InitOneDevice do not wait for an operation under way on their programmer: they end it
 * (however long its wait, e.g. HiTest_GetResult's), and it fails at once with
 * "error.device maybe not connnected!" (or its command's own failure text).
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

/* Opens the programmer at index (closing it first if it is open, which ends an operation waiting
 * on it) and checks that its firmware answers the mode query. */
HIDLINK_API int USB_InitOneDevice(int index, char* status);

/* Closes the programmer at index; an operation waiting on it from another thread ends and fails.
 * Succeeds for an index that is not open. */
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

/* ---- In-circuit debugging ------------------------------------------------------------------
 * The programmer answers these after USB_EnterICD or ICD_Init_Emulator. Reads copy count bytes
 * into buffer only on success. */

/* SFRs 0x80..0xFF and internal RAM: the low 8 bits of count go to the programmer, whose 8-bit
 * count 0 stands for 256 bytes; a count of 0 reads nothing and sends nothing. */
HIDLINK_API int ICD_ReadSFR(int index, unsigned char address, unsigned char* buffer,
                            unsigned short count, char* status);
HIDLINK_API int ICD_WriteSFR(int index, unsigned char address, const unsigned char* data,
                             unsigned short count, char* status);
HIDLINK_API int ICD_ReadRAM(int index, unsigned char address, unsigned char* buffer,
                            unsigned short count, char* status);
HIDLINK_API int ICD_WriteRAM(int index, unsigned char address, const unsigned char* data,
                             unsigned short count, char* status);

/* Run control of the target. */
HIDLINK_API int ICD_Reset_Emulator(int index, char* status);
HIDLINK_API int ICD_Init_Emulator(int index, char* status);
HIDLINK_API int ICD_Stop_Emulator(int index, char* status);
HIDLINK_API int ICD_Step_Emulator(int index, char* status);
HIDLINK_API int ICD_Run_Emulator(int index, char* status);
/* *emulatorStatus bit 3 (0x08) set: the target has halted. */
HIDLINK_API int ICD_Get_Emulator_Status(int index, unsigned char* emulatorStatus, char* status);
/* pc receives two bytes: PC high, PC low. */
HIDLINK_API int ICD_ReadPC(int index, unsigned char* pc, char* status);

/* Data EEPROM / XRAM in one frame (at most 1024 bytes; longer transfers are refused unsent). */
HIDLINK_API int ICD_ReadDEE(int index, unsigned short address, unsigned char* buffer,
                            unsigned short count, char* status);
HIDLINK_API int ICD_WriteDEE(int index, unsigned short address, const unsigned char* data,
                             unsigned short count, char* status);
/* Program memory in chunks of 1024 bytes at address + 1024 * k (16-bit). */
HIDLINK_API int ICD_ReadPEE(int index, unsigned short address, unsigned char* buffer,
                            unsigned short count, char* status);
HIDLINK_API int ICD_WritePEE(int index, unsigned short address, const unsigned char* data,
                             unsigned short count, char* status);

/* Sets (kind != 0) or clears (kind 0) the hardware breakpoint on start..end. kind bits 0-1: the
 * access (1, 2 or 3); 0x04: program-memory address; 0x10: internal-data address; neither:
 * external data. The access matches when (data & mask) == (value & mask). */
HIDLINK_API int ICD_SetClrHWBp(int index, unsigned short start, unsigned short end,
                               unsigned char value, unsigned char mask, unsigned char kind,
                               char* status);
/* instruction points to three instruction bytes. */
HIDLINK_API int ICD_Run_instr(int index, const unsigned char* instruction, unsigned char a,
                              unsigned char b, char* status);
HIDLINK_API int ICD_Polling_nr(int index, unsigned char a, unsigned char b, char* status);
HIDLINK_API int ICD_Program_eep(int index, char* status);
/* The mode query without returning the mode: "ok NORMAL_OS" for the normal firmware. */
HIDLINK_API int ICD_Check_OS(int index, char* status);

/* ---- Target test run and target settings ----------------------------------------------------
 * Texts the programmer returns are appended to the status ("ok " + text, "error " + text). */
HIDLINK_API int MCU_Prepare(int index, unsigned char p1, unsigned char p2, unsigned char p3,
                            char* status);
HIDLINK_API int MCU_Start_Test(int index, char* status);
/* Sends nothing: waits up to timeoutMs for the result the programmer sends when the run ends. */
HIDLINK_API int MCU_Get_Test_Result(int index, int timeoutMs, char* status);
HIDLINK_API int MCU_Power(int index, unsigned char value, char* status);
HIDLINK_API int MCU_PortCfg(int index, unsigned char value, char* status);

/* ---- Test station ----------------------------------------------------------------------------
 * Blocks are 16 bytes; result areas are filled only when the programmer reports success. */
HIDLINK_API int HiTest_Scan(int index, unsigned char* block, char* status);
HIDLINK_API int HiTest_Cycling(int index, const unsigned char* block, unsigned char value,
                               unsigned int count, char* status);
HIDLINK_API int HiTest_Retation(int index, const unsigned char* block, int flag,
                                unsigned short value, char* status);
HIDLINK_API int HiTest_ProgPrepare(int index, const unsigned char* block, unsigned char value,
                                   char* status);
/* At most 191 data bytes; result receives 64 bytes. */
HIDLINK_API int HiTest_DownProg(int index, unsigned char a, unsigned char b, unsigned char c,
                                unsigned short length, const unsigned char* data,
                                unsigned char* result, char* status);
HIDLINK_API int HiTest_SelMCU(int index, unsigned char a, unsigned char b,
                              const unsigned char* block, unsigned char* result, char* status);
/* result receives 64 bytes (HiTest_Start) or 128 bytes (HiTest_Start2); the run may take 40 s. */
HIDLINK_API int HiTest_Start(int index, unsigned char value, unsigned char* result, char* status);
HIDLINK_API int HiTest_Start2(int index, unsigned char value, unsigned char* result,
                              char* status);
HIDLINK_API int HiTest_SetSwitch(int index, unsigned char a, unsigned char b, char* status);
/* parameters: 3 bytes; result receives 16 bytes. */
HIDLINK_API int HiTest_Config(int index, const unsigned char* parameters, unsigned char* result,
                              char* status);
/* Sends nothing and waits without a practical limit for the result of a started run; the
 * argument is not examined. */
HIDLINK_API int HiTest_GetResult(int index, unsigned int unused, char* status);

/* ---- SPI on the programmer ------------------------------------------------------------------ */
HIDLINK_API int TDC_Write(int index, const unsigned char* data, unsigned char length,
                          char* status);
HIDLINK_API int TDC_Read(int index, unsigned char address, unsigned char length,
                         unsigned char* buffer, char* status);

#ifdef __cplusplus
}
#endif

#endif /* KFP_HIDLINK_H */
