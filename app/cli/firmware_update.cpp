/*
 * Wraps the app/update firmware loader, image check and update run for the command line, turning
 * their error values into English sentences. The calls go in a fixed order. loadFirmwareImage
 * fills an image, refuseNonFirmware checks it against the target version, and updateFirmware sends
 * it to an opened programmer. updateFirmware succeeds only when the restarted programmer reports
 * the target version. Each function returns an empty optional on success and the sentence
 * otherwise.
 */
#include "app/cli/firmware_update.h"

#include "app/update/firmware_updater.h"

#include <atomic>

namespace kfp::cli {

std::optional<std::string> loadFirmwareImage(const std::string& path, FirmwareImage& image)
{
    // A missing file gets a short "no such file" text. Every other load error kind is worded by
    // update::describe.
    if (const auto refused = update::loadFirmwareFile(path, image)) {
        if (refused->kind == update::FirmwareFileError::Kind::Missing)
            return path + ": no such file";
        return update::describe(*refused, path);
    }
    // A file that loads but yields zero blocks is refused here, so an empty HEX file never reaches
    // the update run.
    if (image.blocks() == 0)
        return path + ": holds no data";
    return std::nullopt;
}

std::optional<std::string> refuseNonFirmware(const std::string& path, const FirmwareImage& image,
                                             const engine::FirmwareVersion& target)
{
    if (const auto refused = update::checkFirmwareImage(image, target))
        return update::describe(*refused, path);
    return std::nullopt;
}

std::optional<std::string> updateFirmware(int device, const FirmwareImage& image,
                                          const engine::FirmwareVersion& target,
                                          const std::function<void(const std::string&)>& progress)
{
    // The block count is formatted once and reused in every progress line.
    const std::string blocks = std::to_string(image.blocks());
    // The flag handed to runFirmwareUpdate is false and is never set in this function.
    const std::atomic<bool> never{false};
    const update::DfuOutcome outcome = update::runFirmwareUpdate(
        device, image, target, never, [&](update::DfuNotice notice, int value) {
            if (notice == update::DfuNotice::Phase)
                progress((value == static_cast<int>(update::DfuPhase::Writing) ? "writing "
                                                                               : "checking ") +
                         blocks + " blocks");
            else if (notice == update::DfuNotice::Restarting)
                progress("restarting the programmer");
        });
    // An outcome other than Done is worded by update::describe, and the restart wait is skipped.
    if (outcome.status != update::DfuOutcome::Status::Done)
        return update::describe(outcome);
    // Installed means: the restarted programmer reports the new version itself.
    const auto version = update::versionAfterRestart(device, kRestartLimit);
    if (!version)
        return std::string("the programmer did not answer after its restart");
    if (*version != target)
        return "the restarted programmer reports version " + std::to_string((*version)[0]) + "." +
               std::to_string((*version)[1]) + "." + std::to_string((*version)[2]) + "." +
               std::to_string((*version)[3]) + ", not the new one";
    return std::nullopt;
}

} // namespace kfp::cli
