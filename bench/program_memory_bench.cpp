// Programming throughput through hidlink on the virtual programmer: a whole 16 KB program memory
// written block by block and read back, without and with the USB timing model (one 1 ms frame
// per report). With USB timing the protocol's own minimum is 6 reports per 64-byte block
// (2 out + 1 in to write, 1 out + 2 in to read), so 256 blocks need at least 1.536 s; the
// benchmark reports how close the link and the HID layer come to that.
#include "hid/hid_device.h"
#include "hid/hid_virtual.h"
#include "link/hidlink.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kBlock = 64;
constexpr unsigned kBlocks = 16384 / kBlock;

void writeAndVerify(benchmark::State& state, const char* options)
{
    char status[256];
    if (KfpHid_SelectBackend(options) != HID_DEVICE_SUCCESS) {
        state.SkipWithError(KfpHid_BackendError());
        return;
    }
    unsigned char count = 0;
    if (!USB_EmuAllDevice(&count, status) || !USB_InitOneDevice(0, status) || !USB_EnterICP(0, status)) {
        state.SkipWithError(status);
        return;
    }
    // The chip needs its time after enter-ICP, as the application gives it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<unsigned char> image(kBlocks * kBlock);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 13);
    std::vector<unsigned char> back(image.size());
    for (auto _ : state) {
        for (unsigned block = 0; block < kBlocks; ++block)
            USB_WriteCode(0, static_cast<unsigned short>(block), image.data() + block * kBlock, kBlock, status);
        for (unsigned block = 0; block < kBlocks; ++block)
            USB_ReadCode(0, static_cast<unsigned short>(block), back.data() + block * kBlock, kBlock, status);
        if (back != image)
            state.SkipWithError("read back differs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
    state.counters["exchanges"] = benchmark::Counter(2.0 * kBlocks * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    USB_CloseOneDevice(0, status);
}

void BM_WriteVerify16K_NoTiming(benchmark::State& state)
{
    writeAndVerify(state, "virtual:state=none");
}

void BM_WriteVerify16K_UsbTiming(benchmark::State& state)
{
    writeAndVerify(state, "virtual:state=none,latency=usb");
}

BENCHMARK(BM_WriteVerify16K_NoTiming)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteVerify16K_UsbTiming)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
