/*
 * Opens and closes the debug connection and runs the flash download steps the IDE calls. start
 * resets the session and opens the programmer's link; once connected, it puts back breakpoint
 * markers left by an earlier loss. end only sets the shutdown flag and saves the options;
 * finishShutdown later closes the link and releases the shadow. reach reconnects after a link lost
 * during a go, stopping a still-running target first. programStep fetches the image from the IDE
 * once, then programs and verifies it through memory, reporting progress and the first failing
 * address.
 */
#include "driver/connection.h"

#include "driver/breakpoints.h"
#include "driver/commands.h"
#include "driver/dialogs.h"
#include "driver/link.h"
#include "driver/memory.h"
#include "driver/options.h"
#include "driver/registers.h"
#include "driver/run_control.h"
#include "driver/session.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace ztq::connection {
namespace {

constexpr std::uint32_t kFeatures = 0x20;
// The status bit reach tests; when it is clear, the target is stopped with 0x3C.
constexpr std::uint8_t kHaltedStatus = 0x08;

struct Block {
    std::uint32_t start;
    std::vector<std::uint8_t> data;
};

// Fetches the program to download from the IDE, block by block, until a block of length 0.
std::vector<Block> fetchBlocks(std::uint32_t& total)
{
    // Each block's bytes are copied out of the IDE's buffer. total comes from the last block
    // received and stays 0 when there is none.
    std::vector<Block> blocks;
    total = 0;
    for (;;) {
        AgDownloadBlock block{};
        callIde(AG_CB_NEXT_BLOCK, &block);
        if (block.length == 0 || !block.data)
            break;
        blocks.push_back({block.start, {block.data, block.data + block.length}});
        total = block.total;
    }
    return blocks;
}

void progress(std::uint32_t job, const char* label, std::uint32_t value)
{
    // Values above 100 are clamped to 100.
    AgProgress bar{job, label, std::min<std::uint32_t>(value, 100)};
    callIde(AG_CB_PROGRESS, &bar);
}

std::uint32_t percent(std::uint64_t done, std::uint32_t total)
{
    // A total of 0 counts as complete; 512 of 2048 bytes gives 25.
    return total ? static_cast<std::uint32_t>(std::min<std::uint64_t>(done * 100 / total, 100))
                 : 100;
}

std::uint32_t codeAddress(std::uint32_t start)
{
    // The IDE gives plain code offsets; a bank byte in them is kept.
    return AG_MAKE_ADDRESS(AG_AREA_CODE, AG_BANK(start), start);
}

bool programBlocks(const std::vector<Block>& blocks, std::uint32_t total)
{
    progress(AG_PROGRESS_START, "Loading...", 100);
    std::uint64_t written = 0;
    for (const Block& block : blocks) {
        // A write can succeed at the link yet report a refused byte; both count as failure. The
        // message names the refused address or, if there is none, the block's start offset.
        std::optional<std::uint16_t> refusedAt;
        const bool ok = memory::write(codeAddress(block.start), block.data.data(),
                                      static_cast<std::uint32_t>(block.data.size()), &refusedAt);
        if (!ok || refusedAt) {
            // A refused block must not end in "Flash Write Done" as if all was well.
            char text[64];
            std::snprintf(text, sizeof text, "Flash Write Failed at %04X",
                          refusedAt ? *refusedAt : AG_OFFSET(block.start));
            say("*** Error: %s\n", text);
            // The bar is closed on failure too, before returning.
            progress(AG_PROGRESS_CLOSE, nullptr, 0);
            return false;
        }
        written += block.data.size();
        progress(AG_PROGRESS_SET, nullptr, percent(written, total));
    }
    progress(AG_PROGRESS_SET, nullptr, 100);
    say("Flash Write Done: %d bytes programmed.\n", static_cast<int>(written));
    progress(AG_PROGRESS_CLOSE, nullptr, 0);
    return true;
}

bool verifyBlocks(const std::vector<Block>& blocks, std::uint32_t total)
{
    progress(AG_PROGRESS_START, "Verifying...", 100);
    std::uint64_t verified = 0;
    bool ok = true;
    for (const Block& block : blocks) {
        std::vector<std::uint8_t> chip(block.data.size());
        const std::uint32_t address = codeAddress(block.start);
        std::size_t differs = 0;
        // The shadow holds what was written; only the chip can tell whether the flash took it.
        memory::forget(address, static_cast<std::uint32_t>(chip.size()));
        // A failed read leaves differs at 0, so it is reported as a mismatch at the block's first
        // byte. Otherwise differs is the first unequal index: start 0x1000 with bytes 0 to 2 equal
        // gives "Flash Verify Failed at 1003".
        if (!memory::read(address, chip.data(), static_cast<std::uint32_t>(chip.size())))
            differs = 0;
        else
            differs = static_cast<std::size_t>(
                std::mismatch(chip.begin(), chip.end(), block.data.begin()).first - chip.begin());
        if (differs < chip.size()) {
            char text[64];
            std::snprintf(text, sizeof text, "Flash Verify Failed at %04X",
                          static_cast<unsigned>(AG_OFFSET(block.start + differs)));
            say("*** Error: %s\n", text);
            ok = false;
            // Stops at the first failing block; the done message and the final 100% are skipped.
            break;
        }
        verified += block.data.size();
        progress(AG_PROGRESS_SET, nullptr, percent(verified, total));
    }
    if (ok) {
        progress(AG_PROGRESS_SET, nullptr, 100);
        say("Flash Verify Done: %d bytes verified.\n", static_cast<int>(verified));
    }
    progress(AG_PROGRESS_CLOSE, nullptr, 0);
    return ok;
}

} // namespace

bool openLink()
{
    Link& link = Link::instance();
    // Having no programmer at all gets its own warning; an open failure shows the link's status
    // text instead.
    if (Link::countProgrammers() == 0) {
        dialogs::messageBox("error.No_USB_Device_Connected", "Warning", ZTQ_BOX_WARNING);
        return false;
    }
    if (!link.open()) {
        dialogs::messageBox(link.status().c_str(), "Warning", ZTQ_BOX_WARNING);
        return false;
    }
    return true;
}

std::uint32_t start()
{
    Session& s = session();
    // Every flag of a previous connection is reset before the link opens, so a restart inherits no
    // lost link or pending stop.
    s.shutdown = false;
    s.downloadOutput = false;
    s.stopRequest = false;
    s.runStopRequest = false;
    s.imageValid = false;
    s.linkLost = false;
    s.features = kFeatures;
    registers::resetImage();
    memory::buildAttributeMap();
    bool ok = openLink();
    // A programmer that answers without its normal firmware is refused too, and the session stays
    // unconnected.
    if (ok && !Link::instance().normalFirmware()) {
        dialogs::messageBox("Please Switch MCU to Normal OS!", "Warning", ZTQ_BOX_INFO);
        ok = false;
    }
    s.connected = ok;
    if (ok) {
        // A connection lost during a go may have left markers in the chip.
        if (breakpoints::pending())
            breakpoints::restorePending();
        // Only a successful connection gives the IDE the register view, the command "U $" and a
        // refresh.
        callIde(AG_CB_REGISTER_VIEW, registers::view());
        char command[] = "U $\n";
        callIde(AG_CB_EXECUTE, command);
        callIde(AG_CB_REFRESH, nullptr);
    }
    // The history is reset whether or not the connection succeeded.
    run::resetHistory();
    return ok ? 0 : 1;
}

void end()
{
    Session& s = session();
    s.downloadOutput = false;
    s.shutdown = true;
    dialogs::closeAll();
    // The options are saved only when the session has a settings buffer.
    if (s.settings)
        writeOptions(currentOptions(), s.settings->options, sizeof s.settings->options);
}

void finishShutdown()
{
    Session& s = session();
    // Last chance to put back what a failed removal left in the chip.
    if (s.connected && !s.linkLost && breakpoints::pending())
        breakpoints::restorePending();
    s.connected = false;
    // Markers are put back while the link is still open; only then does it close and the shadow
    // get released, before the IDE is told.
    Link::instance().close();
    memory::release();
    postEnded();
}

bool reach()
{
    Session& s = session();
    if (!s.linkLost)
        return true;
    // A session that is not connected has nothing to reach.
    if (!s.connected)
        return false;
    Link& link = Link::instance();
    // The old link is tried first with a short, silent status query. A stop that is not answered
    // counts as no answer.
    const auto status = cmd::pollStatus(cmd::kPollTimeoutMs);
    bool answered = status.has_value();
    // The go that ran the target has ended: it must not go on running unseen.
    if (answered && !(*status & kHaltedStatus))
        answered = cmd::control(0x3C);
    if (!answered && Link::countProgrammers() > 0) {
        // Plugged in again: a new link, with the emulator initialised as at the start.
        answered = link.open() && link.normalFirmware();
    }
    if (!answered)
        return false;
    // Once reached, the shadow and the register image are dropped, since the target ran unseen,
    // and markers the loss left are put back.
    s.linkLost = false;
    memory::invalidate();
    registers::forgetImage();
    if (breakpoints::pending())
        breakpoints::restorePending();
    return true;
}

std::uint32_t eraseStep()
{
    Session& s = session();
    // The flag is left set; programStep clears it when it ends.
    s.downloadOutput = true;
    // The programmer erases as it programs: nothing is sent for this step.
    if (currentOptions().o & Options::kErase)
        say("Flash Erase Done.\n");
    return 0;
}

std::uint32_t programStep()
{
    Session& s = session();
    s.downloadOutput = true;
    const std::int64_t o = currentOptions().o;
    std::uint32_t result = 0;
    // The image is fetched once for both passes. A programming failure skips verifying, and with
    // only kVerify set, just the verify pass runs.
    if (o & (Options::kProgram | Options::kVerify)) {
        std::uint32_t total = 0;
        const std::vector<Block> blocks = fetchBlocks(total);
        if ((o & Options::kProgram) && !programBlocks(blocks, total))
            result = 1;
        else if ((o & Options::kVerify) && !verifyBlocks(blocks, total))
            result = 1;
    }
    s.downloadOutput = false;
    return result;
}

} // namespace ztq::connection
