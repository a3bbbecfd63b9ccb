// hidlink-demo: lists the attached programmers and reads the start of each chip's program memory
// through hidlink. The backend follows KFP_PROGRAMMER ("usb", "virtual[:options]") unless given
// with --programmer.
#include "hid/hid_device.h"
#include "link/hidlink.h"

#include "kfp_version.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

void hexDump(const unsigned char* data, std::size_t size, unsigned base)
{
    for (std::size_t row = 0; row < size; row += 16) {
        std::printf("  %04zx ", base + row);
        for (std::size_t i = row; i < row + 16 && i < size; ++i)
            std::printf(" %02x", data[i]);
        std::printf("\n");
    }
}

int usage(std::FILE* to, int code)
{
    std::fputs("Usage: hidlink-demo [--programmer usb|virtual[:OPTIONS]]\n"
               "  or:  hidlink-demo --help | --version\n",
               to);
    return code;
}

int help()
{
    usage(stdout, 0);
    std::fputs("\nLists the attached KR80 programmers and reads the start of each chip's program\n"
               "memory through libhidlink; an example of the library's use.\n"
               "\n"
               "Options:\n"
               "  --programmer usb|virtual[:OPTIONS]  which programmers to use (default:\n"
               "                                      $KFP_PROGRAMMER, else usb)\n"
               "  --help                              this text\n"
               "  --version                           the program's version\n",
               stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--programmer") == 0 && i + 1 < argc) {
            if (KfpHid_SelectBackend(argv[++i]) != HID_DEVICE_SUCCESS) {
                std::fprintf(stderr, "unknown programmer backend: %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--help") == 0) {
            return help();
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("hidlink-demo %s\n", kfp::kVersion);
            return 0;
        } else {
            return usage(stderr, 2);
        }
    }

    char status[256];
    unsigned char count = 0;
    std::printf("backend: %s\n", KfpHid_BackendName());
    if (!USB_EmuAllDevice(&count, status)) {
        std::printf("no programmer found (%s)\n", status);
        return 1;
    }
    std::printf("%u programmer(s)\n", count);

    int failures = 0;
    for (int index = 0; index < count; ++index) {
        std::printf("programmer %d:\n", index);
        if (!USB_InitOneDevice(index, status)) {
            std::printf("  open: %s\n", status);
            ++failures;
            continue;
        }
        unsigned int version = 0;
        unsigned char v[4];
        if (MCU_DFU_Check_Version(index, &version, status)) {
            std::memcpy(v, &version, 4);
            std::printf("  firmware %u.%u.%u.%u\n", v[0], v[1], v[2], v[3]);
        }
        int mode = -1;
        if (Check_OS(index, &mode, status))
            std::printf("  mode %d (%s)\n", mode, mode == 2 ? "offline" : mode == 1 ? "online" : "other");
        if (mode == 1 && USB_EnterICP(index, status)) {
            // The programmer needs a moment to put the chip into programming mode.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            unsigned char id[7] = {};
            if (USB_ReadNVR(index, 8, id, sizeof id, status) && id[0] == 0x78)
                std::printf("  chip identifies itself as %.6s\n", reinterpret_cast<const char*>(id + 1));
            else
                std::printf("  chip carries no identification (KR80M21K or KR80HQ09S)\n");
            unsigned char block[64];
            if (USB_ReadCode(index, 0, block, sizeof block, status)) {
                std::printf("  program memory, first %zu bytes:\n", sizeof block);
                hexDump(block, sizeof block, 0);
            } else {
                std::printf("  read: %s\n", status);
                ++failures;
            }
            USB_ExitICP(index, status);
        }
        USB_CloseOneDevice(index, status);
    }
    return failures ? 1 : 0;
}
