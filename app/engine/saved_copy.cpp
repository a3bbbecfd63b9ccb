// The copy of a locked chip's configuration area that a whole-chip erase keeps on disk: saving it
// before the erase, and writing it back when an erase did not finish.
#include "app/engine/engine.h"

#include "app/chips/catalogue.h"
#include "app/chips/chip_identification.h"
#include "app/engine/confirmed_read.h"
#include "app/engine/erase_all_copy.h"
#include "app/engine/fixed_texts.h"

#include <algorithm>
#include <vector>

namespace kfp::engine {

chips::NvrTransfer Engine::readNvrConfirmed(int address, std::span<std::uint8_t> out)
{
    chips::NvrTransfer last;
    const auto outcome = readConfirmed(out, [&](std::uint8_t* into) {
        last = chips::readNvr(m_deviceIndex, address, std::span(into, out.size()));
        return last.ok;
    });
    if (outcome == ReadOutcome::Unconfirmed)
        return {false, text("nvr_reads_differ")};
    return last;
}

std::optional<SavedChipCopy>
Engine::saveConfigurationCopy(int model, const std::array<std::uint8_t, 64>& userArea)
{
    SavedChipCopy copy;
    copy.model = model;
    copy.userArea = userArea;
    if (const auto read = readNvrConfirmed(kCopyFactoryAddress, copy.factoryArea); !read) {
        failEraseAll(std::string(kReadConfigFailPrefix) + read.status);
        return std::nullopt;
    }
    // The trim pair inside the area must be the pair the chip check found consistent just now:
    // otherwise one of the reads was not what the chip holds.
    if (copy.userByte(chips::kTrimAddress) != m_chip.trimByte ||
        copy.userByte(chips::kTrimBackupAddress) != m_chip.trimBackupByte) {
        failEraseAll(text("eraseall_copy_inconsistent"));
        return std::nullopt;
    }
    const auto folder = m_settings.locations().eraseAllCopyDir();
    if (const shell::Result saved = saveCopy(folder, copy); !saved) {
        failEraseAll(format("eraseall_copy_not_saved", {saved.error}));
        return std::nullopt;
    }
    return copy;
}

void Engine::forgetRedundantCopies(int model, const std::array<std::uint8_t, 64>& userArea)
{
    const std::vector<SavedChipCopy> copies =
        copiesForChip(m_settings.locations().eraseAllCopyDir(), model, {});
    if (copies.empty())
        return;
    std::array<std::uint8_t, kCopyAreaSize> factoryArea{};
    if (!readNvrConfirmed(kCopyFactoryAddress, factoryArea))
        return;
    // A copy is of no more use once the chip holds what it keeps: the user's bytes below the trim
    // backup and the trim pair. Such copies are left by erases that stopped before erasing, or
    // after the area was written back but before its read-back.
    const auto holdsTheCopy = [&](const SavedChipCopy& copy) {
        const auto userEnd = static_cast<std::size_t>(chips::kTrimBackupAddress - kCopyUserAddress);
        return std::equal(userArea.begin(), userArea.begin() + static_cast<long>(userEnd),
                          copy.userArea.begin()) &&
               copy.userByte(chips::kTrimAddress) == userArea[chips::kTrimAddress - kCopyUserAddress] &&
               copy.userByte(chips::kTrimBackupAddress) ==
                   userArea[chips::kTrimBackupAddress - kCopyUserAddress];
    };
    for (const SavedChipCopy& copy : copies) {
        if (copy.factoryArea == factoryArea && holdsTheCopy(copy))
            (void)removeCopy(copy);
    }
}

std::string Engine::savedCopyPending() const
{
    const std::lock_guard lock(m_savedCopyMutex);
    return m_savedCopyPending;
}

Engine::SavedCopyOutcome Engine::restoreSavedCopy(bool ask)
{
    const int model = m_modelIndex;
    if (model != chips::kModelKr80b10s && model != chips::kModelKr80r20s)
        return SavedCopyOutcome::None;
    const auto pending = [this](std::string why) {
        const std::lock_guard lock(m_savedCopyMutex);
        m_savedCopyPending = std::move(why);
    };
    pending({});

    const auto folder = m_settings.locations().eraseAllCopyDir();
    std::vector<SavedChipCopy> copies = copiesForChip(folder, model, {});
    if (copies.empty())
        return SavedCopyOutcome::None;

    // The failed check left ICP; the RAM check of the entry is all a chip without its
    // configuration area needs to be read and written again. When nothing is written, ICP is
    // left again as the check left it.
    const bool entered = !m_icpActive && m_connected;
    if (entered) {
        if (enterIcp())
            setIcpState(true);
        refreshIcpButton();
    }
    const auto leaveAgain = [&] {
        if (entered && m_icpActive) {
            exitIcp();
            setIcpState(false);
            refreshIcpButton();
        }
    };
    if (!m_icpActive)
        return SavedCopyOutcome::None;

    // The chip is known by its lower NVR half, which no erase touches; a chip that cannot be read
    // is a link matter that the usual failure lines report.
    std::array<std::uint8_t, kCopyAreaSize> factoryArea{};
    if (!readNvrConfirmed(kCopyFactoryAddress, factoryArea)) {
        leaveAgain();
        return SavedCopyOutcome::None;
    }
    std::erase_if(copies, [&](const SavedChipCopy& copy) { return copy.factoryArea != factoryArea; });
    if (copies.empty()) {
        leaveAgain();
        return SavedCopyOutcome::None;
    }

    const auto fail = [&](const std::string& why) {
        leaveAgain();
        m_failed = true;
        pending(why);
        logStep(why, false);
        m_host.messageBox({why, text(kErrorCaptionKey), BoxIcon::Error, BoxButtons::Ok, false});
    };
    if (copies.size() > 1) {
        // Chips alike in their lower half cannot be told apart: which copy is this chip's is for
        // the user to say, never for a guess that could give a chip another chip's UID.
        fail(format("eraseall_copy_ambiguous", {static_cast<int>(copies.size()), folder.string()}));
        return SavedCopyOutcome::Ambiguous;
    }
    const SavedChipCopy& copy = copies.front();
    const std::uint8_t trim = copy.userByte(chips::kTrimAddress);
    const std::uint8_t backup = copy.userByte(chips::kTrimBackupAddress);
    if (trim != backup ||
        !chips::trimFitsReference(trim, factoryArea[chips::kTrimReferenceAddress])) {
        fail(format("eraseall_copy_unfit", {copy.file.string()}));
        return SavedCopyOutcome::Failed;
    }
    if (ask) {
        const MessageBoxRequest question{
            format("eraseall_copy_question", {copy.savedAt, copy.file.string()}),
            text(kInfoCaptionKey), BoxIcon::Question, BoxButtons::OkCancel, false};
        if (m_host.messageBox(question) != BoxAnswer::Ok) {
            leaveAgain();
            const std::string why = format("eraseall_copy_declined", {copy.file.string()});
            pending(why);
            logStep(why, false);
            return SavedCopyOutcome::Declined;
        }
    }
    m_chip.trimByte = trim;
    m_chip.trimBackupByte = backup;
    // Written as after the erase of a locked chip: the whole area, then the fresh configuration
    // around the trim pair.
    m_chip.chipLocked = 1;
    if (!restoreConfigurationArea(copy.userArea)) {
        fail(format("eraseall_copy_restore_failed", {copy.savedAt, copy.file.string()}));
        return SavedCopyOutcome::Failed;
    }
    reEntryPulse(m_delays.pulseShort);
    if (chips::checkChipId(m_chip, *this) < 0) {
        fail(format("eraseall_copy_restore_failed", {copy.savedAt, copy.file.string()}));
        return SavedCopyOutcome::Failed;
    }
    m_chip.chipLocked = chips::readLockState(m_deviceIndex) < 0 ? 1 : 0;
    m_chipCheckFailed = false;
    m_failed = false;
    (void)removeCopy(copy);
    logStep(format("eraseall_copy_restored", {copy.savedAt}), true);
    return SavedCopyOutcome::Restored;
}

} // namespace kfp::engine
