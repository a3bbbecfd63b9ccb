/* Loads libhidlink.so the way a foreign program does, resolves every export by its plain name with
 * the prototype of link/hidlink.h, and calls the ones that need no programmer. */
#include "link/hidlink.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Checks the shared library's exported surface from plain C, as a foreign program would see it.
   RESOLVE looks one export up with dlsym on the library handle and declares a pointer p_<name>
   carrying the header's prototype, so every later call goes through that signature; it expands to
   a declaration plus an if, so it needs `library` and `failures` in scope. main resolves all
   exports first, then drives the virtual programmer through enumerate, open, mode check,
   enter-ICP, an NVR read and a program-memory round trip, and finally checks the not-connected
   status and the identifier. Exit status is 2 for bad usage, 1 for any failure and 0 when every
   check passes. */
#define RESOLVE(name)                                                                   \
    __typeof__(&name) p_##name = (__typeof__(&name))dlsym(library, #name);             \
    if (!p_##name) {                                                                    \
        fprintf(stderr, "missing export %s\n", #name);                                 \
        ++failures;                                                                     \
    }

/* Takes exactly one argument, the library path, and stops at the first failed check after the
   export pass. */
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s path/to/libhidlink.so\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves the library's own dependencies at load, so a library with unresolved
       symbols fails here rather than at its first call; RTLD_LOCAL keeps its symbols out of the
       global namespace, so they are found only through this handle. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* Counts missing exports; every RESOLVE runs before the check so one run names all missing
       symbols, not only the first. */
    int failures = 0;

    RESOLVE(USB_GETHIDGUID)
    RESOLVE(USB_EmuAllDevice)
    RESOLVE(USB_InitOneDevice)
    RESOLVE(USB_CloseOneDevice)
    RESOLVE(USB_EnterICP)
    RESOLVE(USB_ExitICP)
    RESOLVE(USB_EnterICD)
    RESOLVE(Check_OS)
    RESOLVE(USB_ReadCode)
    RESOLVE(USB_ReadXRAM)
    RESOLVE(USB_ReadNVR)
    RESOLVE(USB_ReadEEoption)
    RESOLVE(USB_PageReadNVR)
    RESOLVE(USB_PageReadDEE)
    RESOLVE(USB_ByteReadPEE)
    RESOLVE(USB_WriteCode)
    RESOLVE(USB_WriteXRAM)
    RESOLVE(USB_WriteNVR)
    RESOLVE(USB_WriteEEoption)
    RESOLVE(USB_PageWriteNVR)
    RESOLVE(USB_PageWriteDEE)
    RESOLVE(USB_ByteWritePEE)
    RESOLVE(USB_WriteAllPmem)
    RESOLVE(USB_WriteEvenPmem)
    RESOLVE(USB_WriteOddPmem)
    RESOLVE(USB_WriteAllRam)
    RESOLVE(USB_WriteDiagonalPmem)
    RESOLVE(USB_CheckSRAM)
    RESOLVE(MCU_DFU_Check_Version)
    RESOLVE(MCU_DFU_UpdateData)
    RESOLVE(MCU_DFU_CheckData)
    RESOLVE(MCU_DFU_UpdateStatus)
    RESOLVE(MCU_DFU_RST)
    RESOLVE(ICD_ReadSFR)
    RESOLVE(ICD_WriteSFR)
    RESOLVE(ICD_ReadRAM)
    RESOLVE(ICD_WriteRAM)
    RESOLVE(ICD_Reset_Emulator)
    RESOLVE(ICD_Init_Emulator)
    RESOLVE(ICD_Stop_Emulator)
    RESOLVE(ICD_Step_Emulator)
    RESOLVE(ICD_Run_Emulator)
    RESOLVE(ICD_Get_Emulator_Status)
    RESOLVE(ICD_ReadPC)
    RESOLVE(ICD_ReadDEE)
    RESOLVE(ICD_WriteDEE)
    RESOLVE(ICD_ReadPEE)
    RESOLVE(ICD_WritePEE)
    RESOLVE(ICD_SetClrHWBp)
    RESOLVE(ICD_Run_instr)
    RESOLVE(ICD_Polling_nr)
    RESOLVE(ICD_Program_eep)
    RESOLVE(ICD_Check_OS)
    RESOLVE(MCU_Prepare)
    RESOLVE(MCU_Start_Test)
    RESOLVE(MCU_Get_Test_Result)
    RESOLVE(MCU_Power)
    RESOLVE(MCU_PortCfg)
    RESOLVE(HiTest_Scan)
    RESOLVE(HiTest_Cycling)
    RESOLVE(HiTest_Retation)
    RESOLVE(HiTest_ProgPrepare)
    RESOLVE(HiTest_DownProg)
    RESOLVE(HiTest_SelMCU)
    RESOLVE(HiTest_Start)
    RESOLVE(HiTest_Start2)
    RESOLVE(HiTest_SetSwitch)
    RESOLVE(HiTest_Config)
    RESOLVE(HiTest_GetResult)
    RESOLVE(TDC_Write)
    RESOLVE(TDC_Read)
    if (failures)
        return 1;

    /* KFP_PROGRAMMER names one built-in virtual programmer with a KR80B10S: the library sees it
     * like a real one. */
    char status[200];
    /* Starts at 99 so a call that never writes the count cannot pass the count == 1 check. */
    unsigned char count = 99;
    if (p_USB_EmuAllDevice(&count, status) != 1 || count != 1) {
        fprintf(stderr, "USB_EmuAllDevice: count %u, status \"%s\"\n", count, status);
        return 1;
    }
    int mode = -1;
    /* Open must succeed and Check_OS must report mode 1 with the status text exactly "ok
       NORMAL_OS"; short-circuiting skips Check_OS when open fails. */
    if (p_USB_InitOneDevice(0, status) != 1 || p_Check_OS(0, &mode, status) != 1 || mode != 1 ||
        strcmp(status, "ok NORMAL_OS") != 0) {
        fprintf(stderr, "open: mode %d, status \"%s\"\n", mode, status);
        return 1;
    }
    p_USB_EnterICP(0, status);
    /* The chip needs its time after enter-ICP, as the application gives it. */
    const struct timespec settle = {0, 200 * 1000 * 1000};
    /* Waits 200 ms: the timespec holds 0 s and 200 × 1000 × 1000 ns. */
    nanosleep(&settle, NULL);
    unsigned char id[7] = {0};
    /* Reads 7 bytes from NVR address 8 and compares them with the identification the virtual
       KR80B10S holds. */
    if (p_USB_ReadNVR(0, 8, id, 7, status) != 1 || id[0] != 0x78 || memcmp(id + 1, "VNX781", 6) != 0) {
        fprintf(stderr, "USB_ReadNVR: status \"%s\"\n", status);
        return 1;
    }
    unsigned char block[64], back[64];
    /* block[i] = i * 3 gives 0, 3, …, 189, distinct bytes, so a shifted or partial read-back fails
       the memcmp. */
    for (int i = 0; i < 64; ++i)
        block[i] = (unsigned char)(i * 3);
    /* Writes block 2 and reads it back only if the write returned 1, then compares all 64 bytes. */
    if (p_USB_WriteCode(0, 2, block, 64, status) != 1 || p_USB_ReadCode(0, 2, back, 64, status) != 1 ||
        memcmp(block, back, 64) != 0) {
        fprintf(stderr, "program memory round trip: status \"%s\"\n", status);
        return 1;
    }
    p_USB_ExitICP(0, status);
    p_USB_CloseOneDevice(0, status);

    /* A never-opened programmer is reported as not connected. */
    if (p_USB_WriteEvenPmem(5, 0xFF, 0, status) != 0 ||
        strcmp(status, "error.device maybe not connnected!") != 0) {
        fprintf(stderr, "USB_WriteEvenPmem: status \"%s\"\n", status);
        return 1;
    }
    /* Checks three of the 16 identifier bytes; the device-table test compares all of them. */
    unsigned char guid[16] = {0};
    p_USB_GETHIDGUID(guid);
    if (guid[0] != 0xB2 || guid[3] != 0x4D || guid[15] != 0x30) {
        fprintf(stderr, "USB_GETHIDGUID: unexpected identifier\n");
        return 1;
    }
    puts("all exports resolved");
    /* The library is closed only on the success path; every failure returns with it still loaded. */
    dlclose(library);
    return 0;
}
