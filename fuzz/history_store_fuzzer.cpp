// data.xml: any file loads (a damaged one is moved aside and a fresh one started) or ends the
// program with a notice; whatever is saved afterwards loads again as it was saved, entry for
// entry.
#include "app/data/history_store.h"
#include "app/shell/atomic_file.h"
#include "fuzz/scratch_folder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& folder()
{
    return kfp::fuzz::scratchFolder("kfp-history-fuzz");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kfp::data;
    kfp::fuzz::emptyFolder(folder());
    const std::string xml = (folder() / "data.xml").string();
    if (!kfp::shell::writeFileAtomically(xml,
                                         std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    FileHistory history;
    const HistoryStoreResult loaded = loadHistory(xml, history);
    if (!loaded.ok)
        return 0;
    history.add(makeFileEntry("/fuzz/a.hex"));
    if (!saveHistory(xml, history).ok)
        std::abort();
    FileHistory again;
    const HistoryStoreResult reloaded = loadHistory(xml, again);
    if (!reloaded.ok || !reloaded.movedAside.empty() || again.count() != history.count())
        std::abort();
    const auto saved = history.oldestFirst();
    const auto read = again.oldestFirst();
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (read[i].path != saved[i].path)
            std::abort();
    }
    return 0;
}
