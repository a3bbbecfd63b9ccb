// The read, write, erase, blank-check and verify family over program memory (blocks) and data
// EEPROM (pages or one whole-area transfer). Each member walks its units in order and ends at the
// first failing unit or byte, with the unit's number or the byte's address in the line.
//
// A read that fills the buffer is confirmed: each unit is read until two reads agree, so one
// altered reply never reaches the buffer, a file or a chip. A check (blank check, verify) compares
// against data that did not come over the link, so an altered reply cannot make it pass; a unit
// that fails its check is read once more before the failure counts, so an altered reply does not
// fail a good chip either.
#include "app/engine/engine.h"

#include "app/engine/confirmed_read.h"

#include "app/chips/catalogue.h"
#include "app/engine/fixed_texts.h"
#include "app/shell/log_model.h"
#include "link/hidlink.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

namespace kfp::engine {

namespace {

// Erase writes come from a 256-byte buffer of kBlank. The block and page sizes are clamped to it
// so a write never reads past the buffer.
constexpr std::size_t kEraseBufferSize = 256;
constexpr std::uint8_t kBlank = 0xFF;
// The reason given in a data-EEPROM failure line when the locked chip is not even asked.
constexpr const char* kLockedStatus = "chip locked";

using CheckStatus = std::array<char, kCheckStatusSize>;
using WriteStatus = std::array<char, kWriteStatusSize>;

// Sizes are in bytes, taken from the catalogue. blocks() and pages() round down, so a peeSize of
// 8192 with blockSize 512 walks 16 blocks.
struct Geometry {
    int peeSize;
    int deeSize;
    int blockSize;
    int pageSize;
    int blocks() const { return peeSize / blockSize; }
    int pages() const { return deeSize / pageSize; }
};

Geometry geometryOf(int modelIndex)
{
    // The model index is clamped into the catalogue. An out-of-range index uses the first or last
    // entry instead of reading past the table.
    const auto& entry = chips::kCatalogue[static_cast<std::size_t>(
        std::clamp(modelIndex, 0, chips::kModelCount - 1))];
    return {entry.peeSize, entry.deeSize, entry.peeBlockSize, entry.deePageSize};
}

unsigned short u16(int value)
{
    return static_cast<unsigned short>(value);
}

unsigned char pageNumber(int page)
{
    // Only the low 8 bits travel: page 256 would be sent as page 0.
    return static_cast<unsigned char>(page & 0xFF);
}

std::size_t at(int value)
{
    return static_cast<std::size_t>(value);
}

// The first byte of `chip` that differs from `image`, as an offset.
std::optional<int> firstDifference(std::span<const std::uint8_t> chip,
                                   std::span<const std::uint8_t> image)
{
    // std::mismatch walks the image as far as the chip span goes, so every caller passes an image
    // slice of the same length.
    const auto [c, i] = std::mismatch(chip.begin(), chip.end(), image.begin());
    if (c == chip.end())
        return std::nullopt;
    return static_cast<int>(c - chip.begin());
}

std::optional<int> firstNotBlank(std::span<const std::uint8_t> bytes)
{
    const auto it = std::find_if(bytes.begin(), bytes.end(), [](auto b) { return b != kBlank; });
    if (it == bytes.end())
        return std::nullopt;
    return static_cast<int>(it - bytes.begin());
}

} // namespace

// Joins a failure line and the device's status text with the "status_join" pattern.
std::string Engine::withStatus(std::string_view failure, std::string_view status) const
{
    return shell::formatMessage(fixedText("status_join", "%s，%s"), {failure, status});
}

std::string Engine::unconfirmedReads() const
{
    return format("read_unconfirmed", {kReadAttempts});
}

namespace {
// Every step of the current phase (advancePhase clamps it to the phase's steps).
constexpr int kWholePhase = std::numeric_limits<int>::max();
} // namespace

std::optional<std::string> Engine::runUnits(int count, bool progress, const UnitStep& step)
{
    // Units run in order from 0. The first unit to return an error stops the walk. The phase
    // advances after each unit, so a failure leaves it at the count of units done, and the
    // progress bar moves only when `progress` is set.
    for (int i = 0; i < count; ++i) {
        if (auto error = step(i))
            return error;
        if (progress)
            m_host.progressPosition(i + 1);
        advancePhase(i + 1);
    }
    return std::nullopt;
}

void Engine::beginPhase(std::string_view phaseKey, int units)
{
    m_phaseKey = phaseKey.data(); // the keys are literals
    m_host.commandProgress({phaseKey, m_progress.beginPhase(units)});
}

void Engine::advancePhase(int done)
{
    m_host.commandProgress({m_phaseKey.load(), m_progress.advance(done)});
}

void Engine::failOperation(const std::string& error, bool sendResult)
{
    // m_failed is how finishWithCheck learns that a check it called has already failed.
    m_failed = true;
    m_lastFailure = error;
    logStep(error, false);
    if (sendResult)
        reportResult(false, error);
}

void Engine::reportResult(bool success, std::string_view text)
{
    // While m_oneKeyRunning is set, failures are not passed to the host here; successes always
    // are.
    if (!success && m_oneKeyRunning)
        return;
    m_host.operationResult(success, text);
}

// Ends a blank check or verify. It never calls operationResult: it only logs, hides the progress
// bar and clears m_busy. When a write or erase called the check, finishWithCheck sends the result.
void Engine::endCheck(const std::optional<std::string>& error, const char* okKey)
{
    if (error) {
        failOperation(*error, false);
    } else {
        advancePhase(kWholePhase);
        logStep(text(okKey), true);
    }
    m_host.progressShow(false);
    m_busy = false;
}

// The check runs only after the write or erase succeeded. The check opens its own phase, and on
// success it clears m_busy and m_failed, so the write's ok line and result follow it.
void Engine::finishWithCheck(const std::optional<std::string>& error, void (Engine::*check)(),
                             const char* okKey)
{
    if (!error) {
        (this->*check)();
        if (m_failed)
            return; // the check has logged and ended the operation itself
    }
    const std::string line = error ? *error : text(okKey);
    if (error)
        failOperation(line, false);
    else
        logStep(line, true);
    m_host.progressShow(false);
    // On success the result carries the write's or erase's ok text, not the check's.
    reportResult(!error, line);
    m_busy = false;
}

namespace {

void startProgress(EngineHost& host, int units)
{
    host.progressRange(units);
    host.progressPosition(0);
    host.progressShow(true);
}

} // namespace

void Engine::readPee()
{
    m_busy = true;
    m_failed = false;
    const Geometry g = geometryOf(m_modelIndex);
    beginPhase("phase_read_pee", g.blocks());
    startProgress(m_host, g.blocks());
    // The chip is read into a scratch image; the buffer takes it only when every block was read,
    // so a failed read leaves the user's data as it was.
    std::vector<std::uint8_t> scratch(at(g.peeSize), kBlank);
    logStep(text("func_rpee"), true);
    const std::string errorFormat = text("func_rpee_err");

    CheckStatus status{};
    // readConfirmed gets a callback that clears status before each attempt, so a reply from an
    // earlier attempt cannot leave its text behind.
    const auto error = runUnits(g.blocks(), true, [&](int i) -> std::optional<std::string> {
        const auto block = std::span<std::uint8_t>(scratch).subspan(at(i * g.blockSize),
                                                                    at(g.blockSize));
        const auto outcome = readConfirmed(block, [&](std::uint8_t* into) {
            status.fill(0);
            return USB_ReadCode(m_deviceIndex, u16(i), into, u16(g.blockSize), status.data()) != 0;
        });
        if (outcome == ReadOutcome::Confirmed)
            return std::nullopt;
        // The reason given is the device's status text when the link failed, and the
        // unconfirmedReads line when the reads never agreed.
        return withStatus(shell::formatMessage(errorFormat, {i}),
                          outcome == ReadOutcome::LinkFailed ? std::string(status.data())
                                                             : unconfirmedReads());
    });
    if (error) {
        // A locked chip refuses reads until Erase All unlocks it; the line says so.
        const std::string line =
            *error + (m_chip.chipLocked != 0 ? text("read_chip_locked") : std::string()) +
            text("read_buffer_kept");
        m_failed = true;
        logStep(line, false);
        m_host.progressShow(false);
        // operationResult is called directly, not through reportResult, so this failure is
        // reported even while m_oneKeyRunning is set.
        m_host.operationResult(false, line);
        m_busy = false;
        return;
    }
    // The buffer is overwritten only here, after every block was confirmed.
    std::copy(scratch.begin(), scratch.end(), m_images.pee().bytes().begin());
    const std::string ok = text("func_rpee_ok");
    logStep(ok, true);
    pause(m_delays.readSettle);
    m_host.progressShow(false);
    m_host.reloadView(HexView::Pee);
    // The used length is rescanned and sent out before the result, so the host sees the new length
    // when the read is announced.
    m_images.rescanUsedLength();
    m_host.usedLengthChanged(m_images.usedLength());
    m_host.operationResult(true, ok);
    recomputeChecksum();
    m_busy = false;
}

void Engine::readDee()
{
    m_busy = true;
    m_failed = false;
    const int model = m_modelIndex;
    const Geometry g = geometryOf(model);
    // Read aside, as Flash is: a failed read leaves the buffer as it was.
    std::vector<std::uint8_t> scratch(at(g.deeSize), kBlank);
    // The kr80hq09s model is read page by page. Every other model is read in one transfer, which
    // counts as a single unit.
    beginPhase("phase_read_dee", model == chips::kModelKr80hq09s ? g.pages() : 1);

    const auto error = [&]() -> std::optional<std::string> {
        // When chipLockedForModels12() holds, the chip is not asked at all. The line names page 0
        // and the locked reason.
        if (chipLockedForModels12())
            return format("func_rdee_err", {0, fixedText("reason_chip_locked", kLockedStatus)});
        CheckStatus status{};
        const std::string errorFormat = text("func_rdee_err");
        const auto failure = [&](int page, ReadOutcome outcome) -> std::optional<std::string> {
            if (outcome == ReadOutcome::Confirmed)
                return std::nullopt;
            const std::string reason = outcome == ReadOutcome::LinkFailed
                                           ? std::string(status.data())
                                           : unconfirmedReads();
            return shell::formatMessage(errorFormat, {page, reason});
        };
        if (model == chips::kModelKr80hq09s) {
            return runUnits(g.pages(), false, [&](int i) -> std::optional<std::string> {
                const auto page = std::span<std::uint8_t>(scratch).subspan(at(i * g.pageSize),
                                                                           at(g.pageSize));
                return failure(i, readConfirmed(page, [&](std::uint8_t* into) {
                                   status.fill(0);
                                   return USB_PageReadDEE(m_deviceIndex, pageNumber(i), into,
                                                          u16(g.pageSize), status.data()) != 0;
                               }));
            });
        }
        // The whole memory is read at once, from page 0.
        return failure(0, readConfirmed(scratch, [&](std::uint8_t* into) {
                           status.fill(0);
                           return USB_ReadXRAM(m_deviceIndex, 0, into, u16(g.deeSize),
                                               status.data()) != 0;
                       }));
    }();
    if (error) {
        // A locked chip refuses reads until Erase All unlocks it; the line says so.
        const std::string line =
            *error + (m_chip.chipLocked != 0 ? text("read_chip_locked") : std::string()) +
            text("read_buffer_kept");
        m_failed = true;
        logStep(line, false);
        m_host.operationResult(false, line);
        m_busy = false;
        return;
    }
    std::copy(scratch.begin(), scratch.end(), m_images.dee().bytes().begin());
    // kWholePhase fills the phase, whether it had one unit or many.
    advancePhase(kWholePhase);
    const std::string ok = text("func_rdee_ok");
    logStep(ok, true);
    m_host.progressShow(false);
    m_host.reloadView(HexView::Dee);
    m_host.operationResult(true, ok);
    recomputeChecksum();
    m_busy = false;
}

void Engine::writePee()
{
    m_busy = true;
    m_failed = false;
    const Geometry g = geometryOf(m_modelIndex);
    beginPhase("phase_write_pee", g.blocks());
    startProgress(m_host, g.blocks());
    logStep(text("func_wpee"), true);
    const std::string errorFormat = text("func_wpee_err");
    const auto image = m_images.pee().bytes();

    WriteStatus status{};
    const auto error = runUnits(g.blocks(), true, [&](int i) -> std::optional<std::string> {
        status.fill(0);
        // Each block is written from its own slice of the buffer. A write is not read back here;
        // the verify that finishWithCheck runs next does that.
        if (USB_WriteCode(m_deviceIndex, u16(i), image.data() + at(i * g.blockSize),
                          u16(g.blockSize), status.data()))
            return std::nullopt;
        return shell::formatMessage(errorFormat, {i, status.data()});
    });
    finishWithCheck(error, &Engine::verifyPee, "func_wpee_ok");
}

void Engine::writeDee()
{
    m_busy = true;
    m_failed = false;
    const int model = m_modelIndex;
    const Geometry g = geometryOf(model);
    const auto image = m_images.dee().bytes();
    beginPhase("phase_write_dee", g.pages());

    const auto error = [&]() -> std::optional<std::string> {
        // The kr80b10s refuses DEE writes whenever it is locked, and the kr80r20s only when it is
        // locked and the programmer is not offline. Every other case still tries the write.
        const bool locked = m_chip.chipLocked != 0;
        const bool offline = m_programmerMode == chips::kProgrammerModeOffline;
        if ((model == chips::kModelKr80b10s && locked) ||
            (model == chips::kModelKr80r20s && locked && !offline))
            return format("func_wdee_err", {0, fixedText("reason_chip_locked", kLockedStatus)});
        const std::string errorFormat = text("func_wdee_err");
        WriteStatus status{};
        return runUnits(g.pages(), false, [&](int i) -> std::optional<std::string> {
            status.fill(0);
            if (USB_PageWriteDEE(m_deviceIndex, pageNumber(i), image.data() + at(i * g.pageSize),
                                 u16(g.pageSize), status.data()))
                return std::nullopt;
            return shell::formatMessage(errorFormat, {i, status.data()});
        });
    }();
    finishWithCheck(error, &Engine::verifyDee, "func_wdee_ok");
}

void Engine::erasePee()
{
    m_busy = true;
    m_failed = false;
    const Geometry g = geometryOf(m_modelIndex);
    beginPhase("phase_erase_pee", g.blocks());
    startProgress(m_host, g.blocks());
    logStep(text("func_epee"), true);
    const std::string errorFormat = text("func_epee_err");
    std::array<std::uint8_t, kEraseBufferSize> blank{};
    blank.fill(kBlank);
    // With blocks of 256 bytes or fewer, each block is written in full with kBlank.
    const int blockSize = std::min(g.blockSize, static_cast<int>(kEraseBufferSize));

    WriteStatus status{};
    const auto error = runUnits(g.blocks(), true, [&](int i) -> std::optional<std::string> {
        status.fill(0);
        if (USB_WriteCode(m_deviceIndex, u16(i), blank.data(), u16(blockSize), status.data()))
            return std::nullopt;
        return shell::formatMessage(errorFormat, {i, status.data()});
    });
    // After the erase, finishWithCheck runs a blank check on the whole memory.
    finishWithCheck(error, &Engine::blankCheckPee, "func_epee_ok");
}

void Engine::eraseDee()
{
    m_busy = true;
    m_failed = false;
    const Geometry g = geometryOf(m_modelIndex);
    const std::string errorFormat = text("func_edee_err");
    std::array<std::uint8_t, kEraseBufferSize> blank{};
    blank.fill(kBlank);
    const int pageSize = std::min(g.pageSize, static_cast<int>(kEraseBufferSize));
    beginPhase("phase_erase_dee", g.pages());

    WriteStatus status{};
    const auto error = runUnits(g.pages(), false, [&](int i) -> std::optional<std::string> {
        status.fill(0);
        if (USB_PageWriteDEE(m_deviceIndex, pageNumber(i), blank.data(), u16(pageSize),
                             status.data()))
            return std::nullopt;
        return shell::formatMessage(errorFormat, {i, status.data()});
    });
    finishWithCheck(error, &Engine::blankCheckDee, "func_edee_ok");
}

void Engine::blankCheckPee()
{
    m_busy = true;
    m_failed = false;
    const Geometry g = geometryOf(m_modelIndex);
    // One block-sized buffer is reused for every block.
    std::vector<std::uint8_t> scratch(at(g.blockSize));
    beginPhase("phase_blank_pee", g.blocks());
    startProgress(m_host, g.blocks());
    logStep(text("func_cepee"), true);

    CheckStatus status{};
    // readForCheck is given the blank test so it can judge each read. Afterwards scratch holds the
    // bytes that are examined below.
    const auto blank = [](std::span<const std::uint8_t> bytes) { return !firstNotBlank(bytes); };
    const auto error = runUnits(g.blocks(), true, [&](int i) -> std::optional<std::string> {
        const bool read = readForCheck(scratch, [&](std::uint8_t* into) {
            status.fill(0);
            return USB_ReadCode(m_deviceIndex, u16(i), into, u16(g.blockSize), status.data()) != 0;
        }, blank);
        // A false result is reported with the device's status text, under the block's number.
        if (!read)
            return withStatus(format("func_cepee_rerr", {i}), status.data());
        if (const auto offset = firstNotBlank(scratch)) {
            // The address is the block's base plus the offset. Block 3 of 512-byte blocks with a
            // bad byte at offset 5 gives 1541, shown together with that byte.
            return format("func_cepee_err", {i * g.blockSize + *offset, int{scratch[at(*offset)]}});
        }
        return std::nullopt;
    });
    // The failure is logged without a result. When the erase called this check, finishWithCheck
    // sees m_failed and stops.
    if (error) {
        failOperation(*error, false);
        m_host.progressShow(false);
        m_busy = false;
        return;
    }
    logStep(text("func_cepee_ok"), true);
    m_busy = false;
}

void Engine::blankCheckDee()
{
    m_busy = true;
    m_failed = false;
    const int model = m_modelIndex;
    const Geometry g = geometryOf(model);
    std::vector<std::uint8_t> scratch(at(g.deeSize));
    beginPhase("phase_blank_dee", model == chips::kModelKr80hq09s ? g.pages() : 1);

    const auto error = [&]() -> std::optional<std::string> {
        CheckStatus status{};
        const auto blank = [](std::span<const std::uint8_t> bytes) { return !firstNotBlank(bytes); };
        if (model == chips::kModelKr80hq09s) {
            // Its 4096 bytes are far more than one read may return: page by page, as the reads
            // and verifies of this model go.
            const auto pages = std::span<std::uint8_t>(scratch);
            return runUnits(g.pages(), false, [&](int i) -> std::optional<std::string> {
                const auto page = pages.subspan(at(i * g.pageSize), at(g.pageSize));
                const bool read = readForCheck(page, [&](std::uint8_t* into) {
                    status.fill(0);
                    return USB_PageReadDEE(m_deviceIndex, pageNumber(i), into, u16(g.pageSize),
                                           status.data()) != 0;
                }, blank);
                if (!read)
                    return withStatus(format("func_cedee_rerr", {i}), status.data());
                if (const auto offset = firstNotBlank(page))
                    return format("func_cedee_err",
                                  {i * g.pageSize + *offset, int{page[at(*offset)]}});
                return std::nullopt;
            });
        }
        // Other models are read whole from address 0 in one transfer, so an offset found there is
        // already the byte's address.
        const bool read = readForCheck(scratch, [&](std::uint8_t* into) {
            status.fill(0);
            return USB_ReadXRAM(m_deviceIndex, 0, into, u16(g.deeSize), status.data()) != 0;
        }, blank);
        if (!read)
            return withStatus(format("func_cedee_rerr", {}), status.data());
        if (const auto offset = firstNotBlank(scratch))
            return format("func_cedee_err", {*offset, int{scratch[at(*offset)]}});
        return std::nullopt;
    }();
    endCheck(error, "func_cedee_ok");
}

void Engine::verifyPee()
{
    m_busy = true;
    m_failed = false;
    const Geometry g = geometryOf(m_modelIndex);
    std::vector<std::uint8_t> scratch(at(g.blockSize));
    const auto image = m_images.pee().bytes();
    beginPhase("phase_verify_pee", g.blocks());
    startProgress(m_host, g.blocks());
    logStep(text("func_cbpee"), true);

    CheckStatus status{};
    const auto error = runUnits(g.blocks(), true, [&](int i) -> std::optional<std::string> {
        // expected is this block's slice of the buffer, which is what the check compares against.
        const auto expected = image.subspan(at(i * g.blockSize), at(g.blockSize));
        const bool read = readForCheck(
            scratch,
            [&](std::uint8_t* into) {
                status.fill(0);
                return USB_ReadCode(m_deviceIndex, u16(i), into, u16(g.blockSize),
                                    status.data()) != 0;
            },
            [&](std::span<const std::uint8_t> chip) { return !firstDifference(chip, expected); });
        if (!read)
            return withStatus(format("func_cbpee_rerr", {i}), status.data());
        if (const auto offset = firstDifference(scratch, expected)) {
            const int address = i * g.blockSize + *offset;
            // The address is given twice, once with the buffer's byte and once with the chip's
            // byte.
            return format("func_cbpee_err", {address, int{expected[at(*offset)]}, address,
                                             int{scratch[at(*offset)]}});
        }
        return std::nullopt;
    });
    endCheck(error, "func_cbpee_ok");
}

void Engine::verifyDee()
{
    m_busy = true;
    m_failed = false;
    const int model = m_modelIndex;
    const Geometry g = geometryOf(model);
    const auto image = m_images.dee().bytes();
    beginPhase("phase_verify_dee", model == chips::kModelKr80hq09s ? g.pages() : 1);

    // Compares chip bytes with the image slice that starts at `base`. It serves both as
    // readForCheck's test (through matchesAt) and for the final failure line.
    const auto mismatch = [&](std::span<const std::uint8_t> chip,
                              int base) -> std::optional<std::string> {
        const auto expected = image.subspan(at(base), chip.size());
        if (const auto offset = firstDifference(chip, expected)) {
            const int address = base + *offset;
            return format("func_cbdee_err",
                          {address, int{expected[at(*offset)]}, address, int{chip[at(*offset)]}});
        }
        return std::nullopt;
    };

    const auto error = [&]() -> std::optional<std::string> {
        // Unlike readDee, the locked check here applies only when the programmer is not offline.
        // The line uses the read error's text.
        if (chipLockedForModels12() && m_programmerMode != chips::kProgrammerModeOffline)
            return format("func_rdee_err", {0, fixedText("reason_chip_locked", kLockedStatus)});
        CheckStatus status{};
        const auto matchesAt = [&](int base) {
            // base is captured by value and mismatch by reference. The predicate only lives inside
            // this function's lambdas, where mismatch is still in scope.
            return [&mismatch, base](std::span<const std::uint8_t> chip) {
                return !mismatch(chip, base);
            };
        };
        if (model == chips::kModelKr80hq09s) {
            std::vector<std::uint8_t> page(at(g.pageSize));
            return runUnits(g.pages(), false, [&](int i) -> std::optional<std::string> {
                const bool read = readForCheck(page, [&](std::uint8_t* into) {
                    status.fill(0);
                    return USB_PageReadDEE(m_deviceIndex, pageNumber(i), into, u16(g.pageSize),
                                           status.data()) != 0;
                }, matchesAt(i * g.pageSize));
                if (!read)
                    return format("func_cbdee_rerr", {i, status.data()});
                return mismatch(page, i * g.pageSize);
            });
        }
        // Non-kr80hq09s models compare the whole memory from address 0 in one read.
        std::vector<std::uint8_t> whole(at(g.deeSize));
        const bool read = readForCheck(whole, [&](std::uint8_t* into) {
            status.fill(0);
            return USB_ReadXRAM(m_deviceIndex, 0, into, u16(g.deeSize), status.data()) != 0;
        }, matchesAt(0));
        if (!read)
            return format("func_cbdee_rerr", {0, status.data()});
        return mismatch(whole, 0);
    }();
    endCheck(error, "func_cbdee_ok");
}

} // namespace kfp::engine
