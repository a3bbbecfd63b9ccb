/*
 * Works out which chip sits in the socket by reading its NVR over the link: the identification
 * marker, the six identification bytes, the sub-version and the trim bytes. detectChip fills the
 * shared MCU_KR80R20S record's sub-type and identification. It leaves identificationReadFailure
 * non-empty only when a read failed, so callers can tell an unreadable chip from one that carries
 * no identification. checkChipId runs detectChip again, then rereads and checks the trim.
 * checkSocketChip runs the catalogue's RAM-check codes before detection. checkChipAfterIcpEntry
 * chains detection, model selection, checkChipId, a RAM check and the lock read, in that order.
 */
#include "app/chips/chip_identification.h"

#include "app/chips/catalogue.h"
#include "app/chips/nvr_access.h"
#include "app/shell/log_model.h"
#include "link/hidlink.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace kfp::chips {

namespace {

constexpr int kMarkerAddress = 8;
constexpr int kIdentificationAddress = 9;
constexpr int kSubVersionAddress = 44;
// Bit 0x80 of this byte set means the flash is unlocked; see readLockState.
constexpr int kLockByteAddress = 127; // CODE0 of KR80B10S/KR80R20S
constexpr std::uint8_t kFlashUnlockedBit = 0x80;
// A trim byte reading 0xFF counts as inconsistent even when its backup matches.
constexpr std::uint8_t kErasedByte = 0xFF;

// On a failed read, value is left unchanged and failure, when given, gets the read's text.
bool readByte(int deviceIndex, int address, std::uint8_t& value, std::string* failure = nullptr)
{
    std::array<std::uint8_t, 1> byte{};
    const NvrTransfer read = readNvr(deviceIndex, address, byte);
    if (!read) {
        if (failure != nullptr)
            *failure = readFailureText(address, read.status);
        return false;
    }
    value = byte[0];
    return true;
}

// Unlike readByte, failure is mandatory here; it is written only when the read fails.
bool readBytes(int deviceIndex, int address, std::span<std::uint8_t> out, std::string& failure)
{
    const NvrTransfer read = readNvr(deviceIndex, address, out);
    if (!read)
        failure = readFailureText(address, read.status);
    return read.ok;
}

// Logs a time-stamped step in the failure colour and returns -1, so callers can return its result
// directly.
int failCheck(ChipHost& host, std::string_view text)
{
    host.log(shell::line::step(shell::currentTimeStamp(), text), false);
    return -1;
}

// All three conditions must hold; for example trim 0x40, backup 0x40 and reference 0x50 pass, but
// backup 0x41 fails.
bool trimConsistent(const MCU_KR80R20S& chip)
{
    return chip.trimByte == chip.trimBackupByte && chip.trimByte != kErasedByte &&
           trimFitsReference(chip.trimByte, chip.trimReferenceByte);
}

// What the trim bytes read: part of the reason a recovery is offered for.
std::string trimDescription(const MCU_KR80R20S& chip, const ChipHost& host)
{
    return " " + shell::formatMessage(
        host.fixedText("chip_trim_bytes", kTrimBytesText),
        {chip.trimByte, chip.trimBackupByte, chip.trimReferenceByte});
}

} // namespace

bool trimFitsReference(std::uint8_t trim, std::uint8_t reference)
{
    // Trim bytes further apart than this from the factory reference mean a damaged trim.
    constexpr int kTrimDistanceLimit = 32;
    // The difference is taken as int, so order does not matter. Reference 0x50 accepts trims
    // 0x31..0x6F; 0x30 and 0x70 are 32 away and fail.
    return std::abs(int{trim} - int{reference}) < kTrimDistanceLimit;
}

std::string readFailureText(int address, std::string_view status)
{
    return "reading NVR " + std::to_string(address) + " failed: " + std::string(status);
}

bool detectChip(MCU_KR80R20S& chip, int deviceIndex)
{
    // Both are reset first, so a failed call never leaves a sub-type or failure text from an
    // earlier call.
    chip.chipSubType = kChipSubTypeNone;
    chip.identificationReadFailure.clear();
    std::uint8_t marker = 0;
    // A readable marker other than 'x' returns false with the failure text still empty: the chip
    // is unidentified, not unreadable.
    if (!readByte(deviceIndex, kMarkerAddress, marker, &chip.identificationReadFailure) ||
        marker != kIdentificationMarker)
        return false;
    SubVersion subVersion{};
    (void)readNvr(deviceIndex, kSubVersionAddress, subVersion); // unreadable: stays zero
    IdentificationString identification{};
    if (!readBytes(deviceIndex, kIdentificationAddress, identification,
                   chip.identificationReadFailure))
        return false;

    // Read from the chip, KR80B10S is tested first (the record's own identify() tests KR80R20S
    // first; the two differ only for a chip whose bytes name both models).
    for (auto it = kChipIdentities.rbegin(); it != kChipIdentities.rend(); ++it) {
        const ChipIdentity& identity = *it;
        if (subVersion == identity.subVersion ||
            identificationEquals(identification, identity.identification)) {
            chip.chipSubType = identity.subType;
            chip.subVersion = subVersion;
            chip.identification = identification;
            return true;
        }
    }
    // On no match the stored identification is cleared, so no earlier chip's bytes stay in the
    // record.
    chip.subVersion = {};
    chip.identification = {};
    return false;
}

// Returns 0 or -1; checkFailure is set only for wrong bytes that read fine, and
// identificationReadFailure only for failed reads.
int checkChipId(MCU_KR80R20S& chip, ChipHost& host)
{
    const int device = host.deviceIndex();
    chip.checkFailure.clear();
    // A read that failed is named with the link's status: it is no verdict on the chip.
    const auto failRead = [&](const std::string& failure) {
        if (!failure.empty())
            chip.identificationReadFailure = failure;
        return failCheck(host, failure.empty() ? std::string(kCheckChipIdFailText)
                                               : std::string(kCheckChipIdFailText) + ": " + failure);
    };
    if (!detectChip(chip, device))
        return failRead(chip.identificationReadFailure);

    std::string failure;
    // Reads 7 bytes from address 8: the marker at index 0, then identification bytes 9..14.
    std::array<std::uint8_t, 7> markerAndString{};
    if (!readBytes(device, kMarkerAddress, markerAndString, failure))
        return failRead(failure);
    // The marker was 'x' in detectChip, so only a changed reading reaches this branch; failure is
    // empty, so the bare text is logged.
    if (markerAndString[0] != kIdentificationMarker) {
        chip.checkFailure = kCheckChipIdFailText;
        return failRead(failure);
    }
    chip.identificationMarker = markerAndString[0];
    std::copy(markerAndString.begin() + 1, markerAndString.end(), chip.identification.begin());

    SubVersion subVersion{};
    // The chain stops at the first failed read; failure then holds that read's text.
    if (!readBytes(device, kSubVersionAddress, subVersion, failure) ||
        !readByte(device, kTrimAddress, chip.trimByte, &failure) ||
        !readByte(device, kTrimBackupAddress, chip.trimBackupByte, &failure) ||
        !readByte(device, kTrimReferenceAddress, chip.trimReferenceByte, &failure))
        return failRead(failure);

    if (!trimConsistent(chip)) {
        // The record keeps the trim values for display, while the log gets only the short text.
        chip.checkFailure = std::string(kCheckChipTrimText) + trimDescription(chip, host);
        return failCheck(host, kCheckChipTrimText);
    }
    // The sub-version display is refreshed only once the chip has passed the check.
    host.refreshSubVersionDisplay();
    return 0;
}

std::string identificationFailureLine(const MCU_KR80R20S& chip, const ChipHost& host)
{
    return host.fixedText("chip_id_read_failed", kIdentificationReadFailText) + " " +
           chip.identificationReadFailure;
}

// Locked and unreadable both give -1, so callers cannot tell them apart.
int readLockState(int deviceIndex)
{
    std::uint8_t code0 = 0;
    if (!readByte(deviceIndex, kLockByteAddress, code0))
        return -1;
    return (code0 & kFlashUnlockedBit) != 0 ? 0 : -1;
}

namespace {

// A non-zero return from USB_CheckSRAM counts as a pass. A failure text is built only when both
// host and failure are given; the probing loop passes nulls so its tries stay quiet.
bool ramCheckPasses(int deviceIndex, std::uint8_t code, const ChipHost* host,
                    std::string* failure)
{
    std::array<char, 500> status{};
    if (USB_CheckSRAM(deviceIndex, code, status.data()) != 0)
        return true;
    if (failure != nullptr && host != nullptr)
        *failure = shell::formatMessage(host->fixedText("chip_ram_check_failed", kRamCheckFailedText),
                                        {static_cast<int>(code), std::string(status.data())});
    return false;
}

// True only for models that have a row in kChipIdentities.
bool identifiable(int model)
{
    return chipSubTypeOfModel(model) != kChipSubTypeNone;
}

} // namespace

std::string socketModelName(int model)
{
    const auto entry = catalogueEntry(model);
    // An invalid index such as -1 gives the family name shared by KR80B10S and KR80R20S.
    return entry ? std::string(entry->name) : std::string("KR80B10S/KR80R20S");
}

SocketChip checkSocketChip(MCU_KR80R20S& chip, int deviceIndex, int selectedModel,
                           const ChipHost& host)
{
    SocketChip found;
    const auto selected = catalogueEntry(selectedModel);
    if (!selected) {
        found.failure = host.fixedText("chip_no_model", kNoModelSelectedText);
        return found;
    }
    std::string ramFailure;
    if (ramCheckPasses(deviceIndex, selected->ramCheckCode, &host, &ramFailure)) {
        found.ramCheckPassed = true;
        const bool detected = detectChip(chip, deviceIndex);
        // The RAM check passed but a read failed: NoAnswer, with ramCheckPassed left true.
        if (!detected && !chip.identificationReadFailure.empty()) {
            found.failure = identificationFailureLine(chip, host);
            return found;
        }
        if (detected) {
            // For example, with KR80R20S (2) selected and a chip identified as sub-type 2, the
            // model becomes 1 and the verdict OtherModel.
            found.model = modelOfChipSubType(chip.chipSubType);
            found.verdict = found.model == selectedModel ? SocketChip::Verdict::Fits
                                                         : SocketChip::Verdict::OtherModel;
        } else {
            // Without identification bytes, an identifiable model gives Unidentified. KR80M21K and
            // KR80HQ09S rely on the passed RAM check alone, so they Fit.
            found.model = identifiable(selectedModel) ? -1 : selectedModel;
            found.verdict = identifiable(selectedModel) ? SocketChip::Verdict::Unidentified
                                                        : SocketChip::Verdict::Fits;
        }
        return found;
    }

    // The chip does not answer as the selected model: ask the other families' codes which one
    // it is, so the refusal can name it.
    for (int model = 0; model < kModelCount; ++model) {
        const std::uint8_t code = kCatalogue[static_cast<std::size_t>(model)].ramCheckCode;
        // Codes are probed once each. For example, with KR80M21K selected (code 3 failed), model
        // 1's code 4 is tried; model 2's code 4 is skipped, since model 1 already tried it; then
        // model 3's code 5.
        const bool tried = std::any_of(kCatalogue.begin(), kCatalogue.begin() + model,
                                       [code](const CatalogueEntry& e) { return e.ramCheckCode == code; });
        if (code == selected->ramCheckCode || tried)
            continue;
        if (!ramCheckPasses(deviceIndex, code, nullptr, nullptr))
            continue;
        found.verdict = SocketChip::Verdict::OtherModel;
        found.model = model;
        if (identifiable(model))
            found.model = detectChip(chip, deviceIndex) ? modelOfChipSubType(chip.chipSubType) : -1;
        return found;
    }
    // No family's code answered: NoAnswer, carrying the selected model's RAM-check failure text.
    found.failure = ramFailure;
    return found;
}

bool checkChipAfterIcpEntry(MCU_KR80R20S& chip, ChipHost& host)
{
    // Offline, or with ICP off, the chip is not touched and the check counts as passed.
    if (!host.icpActive() || host.programmerMode() == kProgrammerModeOffline)
        return true;
    if (!detectChip(chip, host.deviceIndex())) {
        // An unreadable identification is said as such, so later refusals are not taken for a
        // chip of another model.
        if (!chip.identificationReadFailure.empty())
            failCheck(host, identificationFailureLine(chip, host));
        // A chip that cannot be identified is not refused here; only the trim check in checkChipId
        // can refuse.
        return true;
    }

    const int identifiedModel = modelOfChipSubType(chip.chipSubType);
    // The model is switched before checkChipId, so the host's whole selection handling sees the
    // identified model.
    if (identifiedModel >= 0 && host.modelIndex() != identifiedModel)
        host.selectModel(identifiedModel);

    if (checkChipId(chip, host) < 0) {
        host.leaveIcp();
        return false;
    }
    // This RAM check runs only while the host still reports ICP active; its result and status are
    // not examined.
    if (host.icpActive()) {
        char status[256] = {};
        (void)USB_CheckSRAM(host.deviceIndex(), kChipCheckRamCode, status);
    }
    // chipLocked becomes 1 both for an active lock and for an unreadable lock byte.
    chip.chipLocked = readLockState(host.deviceIndex()) < 0 ? 1 : 0;
    return true;
}

} // namespace kfp::chips
