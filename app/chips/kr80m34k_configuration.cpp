/*
 * Keeps the configuration of the models using this pane in a shared MCU_KR80R20S object. This
 * class reads and writes its codes array, seed, trim byte, lock and identification fields, and the
 * model index sets which chip subtype a write expects. encodeOptions copies the form's bytes into
 * the codes with a placeholder in CODE11, which writeSequence replaces with the chip's own trim.
 * readSequence reads the NVR block holding the marker and codes, then the UID and the stored
 * checksum, then decodes and recomputes the seed. Writes are refused on a model mismatch or a
 * locked chip, and on a connected programmer also unless a fresh chip check passes.
 */
#include "app/chips/kr80m34k_configuration.h"

#include "app/chips/catalogue.h"
#include "app/chips/chip_identification.h"
#include "app/chips/config_messages.h"
#include "app/chips/config_seed.h"
#include "app/chips/nvr_access.h"
#include "app/shell/log_model.h"
#include "app/shell/message_format.h"

#include <algorithm>

namespace kfp::chips {

namespace {

// Default trailer: three fixed bytes, the marker slot at 3..5 and two copies at 6..7. readSequence
// overwrites the marker from the chip and the copies with CODE3 and CODE4.
constexpr std::array<std::uint8_t, kKr80m34kTrailerSize> kTrailer{0xFF, 0xC3, 0x3C, 0x00,
                                                                  0xAA, 0x55, 0xFF, 0xFF};
constexpr std::size_t kTrailerMarkerFirst = 3;
constexpr std::size_t kTrailerCopiesFirst = 6;
constexpr std::size_t kTrimCode = 11;
constexpr std::uint8_t kTrimPlaceholder = 0x80;

// NVR map.
constexpr int kIdentificationMarkerAddress = 8;
constexpr int kIdentificationAddress = 9;
constexpr int kSubVersionAddress = 44;
constexpr int kUidAddress = 64;
constexpr int kStoredChecksumAddress = 78;
// Three bytes that identify the model to a stand-alone programmer; they are written only in that
// mode.
constexpr int kOfflineBlockAddress = 108;
constexpr int kMarkerAddress = 112;
constexpr int kCode12Address = 115;
constexpr int kMiddleCodesAddress = 117; // CODE10 .. CODE5
constexpr int kLowCodesAddress = 123;    // CODE4 .. CODE0
constexpr std::size_t kBlockSize = 16;

// The stand-alone programmer's model block: 6, 4, then which of the two models it is.
constexpr std::uint8_t kOfflineBlockFirst = 6;
constexpr std::uint8_t kOfflineBlockSecond = 4;

} // namespace

Kr80m34kConfiguration::Kr80m34kConfiguration(std::unique_ptr<OptionForm> form, MCU_KR80R20S& chip,
                                             int modelIndex)
    : PaneConfiguration(std::move(form), modelIndex), m_chip(chip)
{
    restoreDefaults();
}

void Kr80m34kConfiguration::encodeOptions()
{
    const std::vector<std::uint8_t> encoded = m_form->encodeOptions();
    // The whole codes array is cleared and refilled, so form output shorter than the array leaves
    // zeros and longer output is cut.
    m_chip.codes.fill(0);
    std::copy_n(encoded.begin(), std::min(encoded.size(), m_chip.codes.size()),
                m_chip.codes.begin());
    m_chip.codes[kTrimCode] = kTrimPlaceholder;
    // The trailer goes back to the default constants, discarding any marker read from a chip.
    m_trailer = kTrailer;
}

std::uint32_t Kr80m34kConfiguration::computeSeedOfCodes()
{
    // The seed is kept in the shared chip object rather than in this class.
    m_chip.configurationSeed = kr80m34kSeed(m_chip.codes);
    return m_chip.configurationSeed;
}

std::optional<std::string> Kr80m34kConfiguration::readRefusal(const ChipHost&) const
{
    // A locked chip refuses reading, with a message carrying the current time stamp.
    if (m_chip.chipLocked != 0)
        return shell::formatMessage(config_text::kLockedReadLine, {shell::currentTimeStamp()});
    return std::nullopt;
}

std::optional<std::string> Kr80m34kConfiguration::writeRefusal(const ChipHost& host) const
{
    // The model check comes before the lock check, so a wrong chip reports the mismatch even when
    // it is locked.
    if (m_chip.chipSubType != chipSubTypeOfModel(m_modelIndex)) {
        // No subtype together with a recorded identification failure means the chip could not be
        // identified, so that failure is reported instead of a mismatch.
        if (m_chip.chipSubType == kChipSubTypeNone && !m_chip.identificationReadFailure.empty())
            return shell::line::step(shell::currentTimeStamp(), identificationFailureLine(m_chip, host));
        return "[" + shell::currentTimeStamp() + "]" +
               host.fixedText(config_text::kModelMismatchKey, config_text::kModelMismatchText) +
               "\r\n";
    }
    if (m_chip.chipLocked != 0)
        return shell::formatMessage(config_text::kLockedWriteLine, {shell::currentTimeStamp()});
    return std::nullopt;
}

shell::Result Kr80m34kConfiguration::readSequence(ChipHost& host)
{
    const int device = host.deviceIndex();
    std::array<std::uint8_t, kBlockSize> block{};
    std::vector<std::uint8_t> uid(m_uid.length());
    std::array<std::uint8_t, 2> storedChecksum{}; // read to see that the chip answers; not used
    // The three reads run in order and the first failure returns; the codes and trailer change
    // only after all three succeed.
    if (const NvrTransfer read = readNvr(device, kMarkerAddress, block); !read)
        return transferFailure(config_text::kReadFail, read.status);
    if (const NvrTransfer read = readNvr(device, kUidAddress, uid); !read)
        return transferFailure(config_text::kReadFail, read.status);
    if (const NvrTransfer read = readNvr(device, kStoredChecksumAddress, storedChecksum); !read)
        return transferFailure(config_text::kReadChecksumFail, read.status);

    // The block at 112 holds the marker, then CODE12 .. CODE0.
    for (std::size_t code = 0; code < m_chip.codes.size(); ++code)
        m_chip.codes[code] = block[kBlockSize - 1 - code];
    // Block bytes 0..2 hold the marker. The reversed copy above puts NVR 127 into CODE0 and NVR
    // 115 into CODE12.
    std::copy_n(block.begin(), 3, m_trailer.begin() + kTrailerMarkerFirst);
    // The trailer copies repeat CODE3 and CODE4 as read.
    m_trailer[kTrailerCopiesFirst] = m_chip.codes[3];
    m_trailer[kTrailerCopiesFirst + 1] = m_chip.codes[4];
    // The codes and UID are in place before computeSeed, because computeSeedOfCodes works from
    // m_chip.codes.
    m_uid.setFromChipOrder(uid);
    decodeOptions();
    computeSeed();
    return shell::Result::success();
}

shell::Result Kr80m34kConfiguration::writeSequence(ChipHost& host)
{
    std::array<std::uint8_t, 2> checksum{};
    if (auto refusal = prepareWrite(host, checksum))
        return shell::Result::failure(std::move(*refusal));
    // In stand-alone mode the chip check is skipped and the trim is not written, but the
    // identification and model bytes are.
    const bool standAlone = offline(host);
    if (!standAlone) {
        // The chip keeps its own oscillator trim in CODE11 (NVR 116), and this write puts it
        // back. The copy must come from the chip in the socket now, read and checked: a record
        // filled by a project, an earlier chip or no check at all would overwrite the trim.
        if (checkChipId(m_chip, host) < 0 || m_chip.chipSubType != chipSubTypeOfModel(m_modelIndex))
            return shell::Result::failure(
                host.fixedText("cfg_trim_unchecked", config_text::kTrimUnchecked) + "\n");
    }
    // The form only holds a placeholder for the trim.
    m_chip.codes[kTrimCode] = m_chip.trimByte;

    const auto& c = m_chip.codes;
    std::vector<NvrWrite> writes;
    if (standAlone) {
        // Without a chip check since start-up the marker copy is still empty; the stand-alone
        // programmer needs the real marker to identify what it programs.
        const std::uint8_t marker =
            m_chip.identificationMarker != 0 ? m_chip.identificationMarker : kIdentificationMarker;
        // KR80B10S writes 1 as its model byte; every other model index writes 2.
        const std::uint8_t modelByte =
            static_cast<std::uint8_t>(m_modelIndex == kModelKr80b10s ? 1 : 2);
        // In stand-alone mode the chip type and identification writes come before the codes.
        writes.push_back({kChipTypeAddress, {chipTypeCode()}, config_text::kWriteChipType});
        writes.push_back({kIdentificationMarkerAddress, {marker}, config_text::kWriteChipId});
        writes.push_back({kIdentificationAddress,
                          {m_chip.identification.begin(), m_chip.identification.end()},
                          config_text::kWriteChipId});
        writes.push_back({kSubVersionAddress,
                          {m_chip.subVersion.begin(), m_chip.subVersion.end()},
                          config_text::kWriteNvr});
        writes.push_back({kOfflineBlockAddress,
                          {kOfflineBlockFirst, kOfflineBlockSecond, modelByte},
                          config_text::kWriteNvr});
    }
    // Codes go in reverse order: NVR 123 receives CODE4 and 127 receives CODE0, 117..122 receive
    // CODE10 down to CODE5, and CODE12 goes to 115.
    writes.push_back(
        {kLowCodesAddress, {c[4], c[3], c[2], c[1], c[0]}, config_text::kWriteLowCodes});
    writes.push_back({kCode12Address, {c[12]}, config_text::kWriteLowCodes});
    // The trim goes back only to a connected chip, after the check above confirmed that it came
    // from that chip.
    if (!standAlone)
        writes.push_back({kTrimAddress, {c[11]}, config_text::kWriteLowCodes});
    writes.push_back({kMiddleCodesAddress,
                      {c[10], c[9], c[8], c[7], c[6], c[5]},
                      config_text::kWriteKr80m34kHighCodes});
    // The marker is taken from the chip object, not from m_trailer.
    writes.push_back({kMarkerAddress,
                      {m_chip.nvrMarker.begin(), m_chip.nvrMarker.end()},
                      config_text::kWriteMarker});
    for (NvrWrite& write : uidAndChecksumWrites(kUidAddress, checksum))
        writes.push_back(std::move(write));
    return runWrites(host, writes);
}

} // namespace kfp::chips
