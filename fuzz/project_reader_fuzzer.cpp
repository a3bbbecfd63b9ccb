// Project reader: any bytes either load or are refused with a notice, and a loaded project
// saves and reopens to the same images and configuration.
#include "app/data/project_file.h"
#include "app/data/testing/plain_configuration.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kfp::data;
using kfp::data::testing::PlainConfiguration;

// Reads arbitrary bytes as a project and, only when the read succeeds, checks that saving and
// reading it back gives the same model, PEE and DEE images and configuration block.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageSet images(1);
    PlainConfiguration configuration;
    const ProjectOpenResult result =
        readProject(std::span(data, size), "fuzz.prj", images, configuration, true);
    // Every read must leave at least one notice, whether it loads the project or refuses it.
    if (result.notices.empty())
        std::abort();
    if (result.status != ProjectOpenStatus::loaded)
        return 0;

    const auto saved = buildProject(images, configuration);
    if (!saved)
        std::abort();
    // Starting from a model index other than the loaded one means the reopen has to set the model
    // from the saved file. For example, a loaded model 0 reopens into a set that starts at 1.
    ImageSet reopened(images.modelIndex() == 0 ? 1 : 0);
    PlainConfiguration reopenedConfiguration;
    const ProjectOpenResult again =
        readProject(*saved, "again.prj", reopened, reopenedConfiguration, true);
    // The layout of the loaded model chooses which configuration block is compared on both sides.
    const kfp::chips::Layout layout = kfp::chips::layoutOfModel(images.modelIndex());
    if (again.status != ProjectOpenStatus::loaded ||
        reopened.modelIndex() != images.modelIndex() ||
        !std::ranges::equal(reopened.pee().active(), images.pee().active()) ||
        !std::ranges::equal(reopened.dee().active(), images.dee().active()) ||
        !std::ranges::equal(reopenedConfiguration.block(layout), configuration.block(layout)))
        std::abort();
    return 0;
}
