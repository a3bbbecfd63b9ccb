// The virtual programmer's state file: any file is taken whole or set aside; a refused file leaves
// the chips as they were and is moved only beside itself.
#include "fuzz/scratch_folder.h"
#include "sim/chip_model.h"
#include "sim/state_file.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& folder()
{
    return kfp::fuzz::scratchFolder("kfp-state-fuzz");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kfp::sim;
    kfp::fuzz::emptyFolder(folder());
    const auto path = folder() / "chip.state";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const ChipModel& model = chipModels()[0];
    Chip chip(model), store(model);
    const Chip before = chip;
    std::string problem;
    const auto firmware = loadProgrammerState(path.string(), chip, store, problem);
    if (!firmware) {
        for (const Memory which : {Memory::Pee, Memory::Dee, Memory::Nvr, Memory::EeOption}) {
            const auto now = chip.memory(which);
            const auto was = before.memory(which);
            if (!std::equal(now.begin(), now.end(), was.begin(), was.end()))
                std::abort();
        }
        // Whatever the file claims, it is only ever moved within its own folder.
        std::size_t files = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
            (void)entry;
            ++files;
        }
        if (files != 1)
            std::abort();
    }
    return 0;
}
