/*
 * Holds the KR80M21K configuration as a 21-byte record: CODE0..CODE7, five extra bytes, three
 * factory bytes, the three-byte NVR marker and two trailer copies. encodeOptions rebuilds the
 * whole record from the form plus fixed constants. readSequence fills it from three NVR reads,
 * then decodes it into the form and recomputes the seed. writeSequence writes the codes, marker,
 * UID and checksum back. The seed is taken from the first eight record bytes only.
 */
#include "app/chips/kr80m21k_configuration.h"

#include "app/chips/catalogue.h"
#include "app/chips/config_messages.h"
#include "app/chips/config_seed.h"
#include "app/chips/nvr_access.h"

#include <algorithm>

namespace kfp::chips {

namespace {

// Positions in the record.
constexpr std::size_t kExtraFirst = 8;
// Record bytes 8..12. encodeOptions sets only byte 9 among them, and readSequence leaves all five
// zero.
constexpr std::size_t kExtraCount = 5;
constexpr std::size_t kExtraFixed = 9;
constexpr std::uint8_t kExtraFixedValue = 0x40;
constexpr std::size_t kFactoryFirst = 13;
constexpr std::size_t kMarkerFirst = 16;
constexpr std::size_t kTrailerFirst = 19;

constexpr std::array<std::uint8_t, 3> kFactoryBytes{0xFF, 0xC3, 0x3C};
constexpr std::array<std::uint8_t, 3> kNvrMarker{0x00, 0xAA, 0x55};
constexpr std::array<std::uint8_t, 2> kTrailerCopies{0xFF, 0xFF};

// NVR map.
constexpr int kFactoryAddress = 16;
constexpr int kUidAddress = 32;
constexpr int kMarkerAddress = 48;
constexpr int kHighCodesAddress = 56; // CODE7, CODE6, CODE5
constexpr int kLowCodesAddress = 59;  // CODE4 .. CODE0
constexpr std::size_t kBlockSize = 16;

} // namespace

Kr80m21kConfiguration::Kr80m21kConfiguration(std::unique_ptr<OptionForm> form)
    : PaneConfiguration(std::move(form), kModelKr80m21k)
{
    restoreDefaults();
}

std::span<const std::uint8_t> Kr80m21kConfiguration::codes() const
{
    return std::span<const std::uint8_t>(m_record).first(kKr80m21kCodeCount);
}

std::span<std::uint8_t> Kr80m21kConfiguration::codeBytes()
{
    return std::span<std::uint8_t>(m_record).first(kKr80m21kCodeCount);
}

std::span<std::uint8_t> Kr80m21kConfiguration::factoryBytes()
{
    return std::span<std::uint8_t>(m_record).subspan(kFactoryFirst, kFactoryBytes.size());
}

std::span<std::uint8_t> Kr80m21kConfiguration::markerAndTrailer()
{
    return std::span<std::uint8_t>(m_record).subspan(kMarkerFirst,
                                                     kNvrMarker.size() + kTrailerCopies.size());
}

void Kr80m21kConfiguration::encodeOptions()
{
    const std::vector<std::uint8_t> encoded = m_form->encodeOptions();
    // Clearing first keeps earlier values out of the extra range. Bytes past the eighth from the
    // form are dropped, and a shorter form output leaves zeros.
    m_record.fill(0);
    std::copy_n(encoded.begin(), std::min(encoded.size(), kKr80m21kCodeCount), m_record.begin());
    m_record[kExtraFixed] = kExtraFixedValue;
    std::ranges::copy(kFactoryBytes, m_record.begin() + kFactoryFirst);
    std::ranges::copy(kNvrMarker, m_record.begin() + kMarkerFirst);
    std::ranges::copy(kTrailerCopies, m_record.begin() + kTrailerFirst);
}

std::uint32_t Kr80m21kConfiguration::computeSeedOfCodes()
{
    // The seed depends only on CODE0..CODE7, so the fixed bytes never change it.
    m_seed = kr80m21kSeed(codes());
    return m_seed;
}

shell::Result Kr80m21kConfiguration::readSequence(ChipHost& host)
{
    const int device = host.deviceIndex();
    std::array<std::uint8_t, kBlockSize> options{};
    std::array<std::uint8_t, kBlockSize> factory{};
    std::vector<std::uint8_t> uid(m_uid.length());
    // Reads the 16-byte block at 48, the factory block at 16 and the UID at 32, in that order. The
    // first failed transfer returns the read-fail message with its status; m_record and the UID
    // stay untouched because the record is built locally.
    for (const auto& [address, buffer] :
         {std::pair{kMarkerAddress, std::span<std::uint8_t>(options)},
          std::pair{kFactoryAddress, std::span<std::uint8_t>(factory)},
          std::pair{kUidAddress, std::span<std::uint8_t>(uid)}}) {
        const NvrTransfer transfer = readNvr(device, address, buffer);
        if (!transfer)
            return transferFailure(config_text::kReadFail, transfer.status);
    }

    // The block at 48 holds the marker first and CODE5 .. CODE0 at its end; CODE6 and CODE7
    // are not taken from the chip.
    std::array<std::uint8_t, kKr80m21kRecordSize> record{};
    // Block byte 15 (NVR 63) becomes CODE0 and byte 10 (NVR 58) becomes CODE5, matching the
    // reversed order the writes use; record bytes 6 and 7 stay zero.
    for (std::size_t code = 0; code <= 5; ++code)
        record[code] = options[kBlockSize - 1 - code];
    std::copy_n(options.begin(), kNvrMarker.size(), record.begin() + kMarkerFirst);
    // The trailer copies repeat CODE3 and CODE4 as read. After encodeOptions both are 0xFF, which
    // is also what the form writes to those codes.
    record[kTrailerFirst] = record[3];
    record[kTrailerFirst + 1] = record[4];
    std::copy_n(factory.begin(), kFactoryBytes.size(), record.begin() + kFactoryFirst);
    // Guards the layout: the five extra bytes must end exactly where the factory bytes start.
    static_assert(kExtraFirst + kExtraCount == kFactoryFirst);

    // The record is stored before decodeOptions and computeSeed because computeSeedOfCodes reads
    // codes(), a view of m_record.
    m_record = record;
    m_uid.setFromChipOrder(uid);
    decodeOptions();
    computeSeed();
    return shell::Result::success();
}

shell::Result Kr80m21kConfiguration::writeSequence(ChipHost& host)
{
    std::array<std::uint8_t, 2> checksum{};
    if (auto refusal = prepareWrite(host, checksum))
        return shell::Result::failure(std::move(*refusal));

    const auto& c = m_record;
    std::vector<NvrWrite> writes;
    // Only a stand-alone programmer gets the chip type byte, and it is the first write.
    if (offline(host))
        writes.push_back({kChipTypeAddress, {chipTypeCode()}, config_text::kWriteChipType});
    // Codes go in reverse order: NVR 59 receives CODE4 and 63 receives CODE0, while 56..58 receive
    // CODE7, CODE6 and CODE5.
    writes.push_back(
        {kLowCodesAddress, {c[4], c[3], c[2], c[1], c[0]}, config_text::kWriteLowCodes});
    writes.push_back({kHighCodesAddress, {c[7], c[6], c[5]}, config_text::kWriteKr80m21kHighCodes});
    writes.push_back({kMarkerAddress,
                      {c.begin() + kMarkerFirst, c.begin() + kMarkerFirst + kNvrMarker.size()},
                      config_text::kWriteMarker});
    // The UID and checksum writes close the list that runWrites receives.
    for (NvrWrite& write : uidAndChecksumWrites(kUidAddress, checksum))
        writes.push_back(std::move(write));
    return runWrites(host, writes);
}

} // namespace kfp::chips
