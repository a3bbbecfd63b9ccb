// ztq-keil-host: plays the IDE against the debug driver to check a driver build against a
// programmer. It downloads a program (a small built-in one, or an Intel HEX file), sets a
// breakpoint, runs to it, steps, reads registers and memory, and prints what the driver said.
#include "tools/keil_host/keil_host.h"

#include "hid/hid_device.h"

#include "kfp_version.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using kfp::keilhost::Block;
using kfp::keilhost::Bytes;

// MOV A,#1; loop: INC A; MOV 0x30,A; SJMP loop
const Bytes kBuiltIn = {0x74, 0x01, 0x04, 0xF5, 0x30, 0x80, 0xFB};
// Default breakpoint at the loop label of the built-in program, so a run from reset stops there
// and main compares the stop PC with it.
constexpr std::uint32_t kBuiltInLoop = 0x0002;

bool readHex(const std::string& path, Bytes& image)
{
    // The image is cleared first so the built-in program is not merged into the file's data; a
    // missing file, or one without any data record, returns false and main reports it as
    // unreadable.
    std::ifstream file(path);
    if (!file)
        return false;
    image.clear();
    kfp::keilhost::readIntelHex(std::string(std::istreambuf_iterator<char>(file), {}), image);
    return !image.empty();
}

void usage(std::FILE* to)
{
    std::fputs("usage: ztq-keil-host [--driver PATH] [--programmer usb|virtual[:OPTIONS]]\n"
               "                     [--hex FILE --break ADDRESS]\n"
               "       ztq-keil-host --help | --version\n",
               to);
}

// A program-memory address: decimal, 0x-hexadecimal or 0-octal, 0..0xFFFF, nothing after it.
std::optional<std::uint32_t> parseAddress(const char* text)
{
    // strtoul would accept a leading sign or blank, so those are rejected before it runs. Base 0
    // picks the radix from the prefix: "0x30", "060" and "48" all give 48, while "48k" fails on
    // the trailing character and "0x10000" on the range.
    if (!text || !*text || *text == '-' || *text == '+' ||
        std::isspace(static_cast<unsigned char>(*text)))
        return std::nullopt;
    // errno is reset so an ERANGE from strtoul can be told apart from an older error.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

int main(int argc, char** argv)
{
    std::string driver = kfp::keilhost::defaultDriverPath();
    std::string hexFile;
    std::uint32_t breakAt = kBuiltInLoop;
    // An option that needs a value but comes last falls through to the usage branch, as does any
    // unknown argument; both exit with 2, as do a bad --programmer or --break value.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--driver" && hasValue)
            driver = argv[++i];
        else if (argument == "--programmer" && hasValue) {
            // The programmer backend is chosen while options are read, before any driver code
            // runs.
            if (KfpHid_SelectBackend(argv[++i]) != HID_DEVICE_SUCCESS) {
                std::fprintf(stderr, "unknown programmer: %s\n", KfpHid_BackendError());
                return 2;
            }
        } else if (argument == "--hex" && hasValue)
            hexFile = argv[++i];
        else if (argument == "--break" && hasValue) {
            const auto address = parseAddress(argv[++i]);
            if (!address) {
                std::fprintf(stderr, "not a program-memory address: %s\n", argv[i]);
                usage(stderr);
                return 2;
            }
            breakAt = *address;
        } else if (argument == "--help") {
            usage(stdout);
            return 0;
        } else if (argument == "--version") {
            std::printf("ztq-keil-host %s\n", kfp::kVersion);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }

    // Exit code 1 marks a driver that cannot be loaded or a check that failed; 2 marks bad
    // arguments or input.
    kfp::keilhost::KeilHost host;
    if (!host.load(driver)) {
        std::fprintf(stderr, "cannot load the driver: %s\n", host.error().c_str());
        return 1;
    }
    Bytes program = kBuiltIn;
    if (!hexFile.empty() && !readHex(hexFile, program)) {
        std::fprintf(stderr, "cannot read %s\n", hexFile.c_str());
        return 2;
    }

    host.configure("-O1792");
    // When start fails nothing else is tried, but end() still runs and whatever the driver said is
    // printed.
    const bool started = host.start() == 0;
    int result = started ? 0 : 1;
    if (started) {
        // The program always goes to address 0 as one block; a failed download marks the check
        // failed, but the reset, breakpoint and run still happen so their output is shown.
        if (host.download({Block{0, program}}) != 0)
            result = 1;
        // The reset entry point is called directly through api(), as KeilHost has no method for
        // it.
        host.api().init(AG_INIT_RESET, nullptr);
        kfp::keilhost::Breakpoint breakpoint;
        breakpoint.address = AG_MAKE_ADDRESS(AG_AREA_CODE, 0, breakAt);
        host.addBreakpoint(breakpoint);
        host.go();
        std::printf("stopped at C:0x%04X (breakpoint at 0x%04X)\n", AG_OFFSET(host.currentPc()),
                    breakAt);
        // The check passes only when the run stopped exactly at the breakpoint's address;
        // AG_OFFSET strips the area from the PC the driver wrote into the host.
        if (AG_OFFSET(host.currentPc()) != breakAt)
            result = 1;
        host.step(1);
        std::printf("after one step: PC 0x%04X  A 0x%02X  DPTR 0x%04X\n",
                    AG_OFFSET(host.reg(0x500)), host.reg(20), host.reg(23));
        // D:0x30 is where the built-in program stores A; a failed read prints nothing.
        if (const auto ram = host.read(AG_MAKE_ADDRESS(AG_AREA_DATA, 0, 0x30), 1))
            std::printf("D:0x30 = 0x%02X\n", (*ram)[0]);
        // Breakpoints are removed while the session is still started, before end().
        host.removeAllBreakpoints();
    }
    host.end();
    // Texts and message boxes are printed after end(), so they include whatever the shutdown
    // reported.
    for (const std::string& text : host.texts())
        std::fputs(text.c_str(), stdout);
    for (const auto& box : host.messageBoxes())
        std::printf("[%s] %s\n", box.caption.c_str(), box.text.c_str());
    std::puts(result == 0 ? "driver check: ok" : "driver check: FAILED");
    return result;
}
