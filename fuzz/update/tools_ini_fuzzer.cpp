// The Keil installer's TOOLS.INI edit: any file is edited or refused without harm; once both
// entries are registered, a second run finds them and adds nothing.
#include "app/shell/atomic_file.h"
#include "app/update/keil_registration.h"
#include "fuzz/scratch_folder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& folder()
{
    return kfp::fuzz::scratchFolder("kfp-tools-ini-fuzz");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kfp::update;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto toolsIni = folder() / kToolsIniName;
    if (!kfp::shell::writeFileAtomically(toolsIni, bytes))
        return 0;
    const KeilRegistration first = registerWithKeil(folder());
    if (first.status == KeilRegistration::Status::Failed) {
        // A refused edit leaves the file as it was.
        if (kfp::shell::readWholeFile(toolsIni) != bytes)
            std::abort();
        return 0;
    }
    if (first.status != KeilRegistration::Status::Registered)
        std::abort();
    const KeilRegistration second = registerWithKeil(folder());
    if (second.status != KeilRegistration::Status::Registered || !second.addedDatabaseKey.empty() ||
        !second.addedDriverKey.empty())
        std::abort();
    return 0;
}
