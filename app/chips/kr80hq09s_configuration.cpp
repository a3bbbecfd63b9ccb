/*
 * Reads and writes the KR80HQ09S configuration in NVR: seven CODE bytes stored in reverse from
 * 121, the UID at 64 and a checksum at 78. The form's options are encoded into m_codes, and the
 * seed is derived from m_codes. readSequence fills m_codes, then decodes and reseeds from them.
 * writeSequence builds an ordered list of writes that runWrites carries out. In offline mode, both
 * sequences first write the chip-type code.
 */
#include "app/chips/kr80hq09s_configuration.h"

#include "app/chips/catalogue.h"
#include "app/chips/config_messages.h"
#include "app/chips/config_seed.h"
#include "app/chips/nvr_access.h"

#include <algorithm>

namespace kfp::chips {

namespace {

constexpr int kUidAddress = 64;
constexpr int kStoredChecksumAddress = 78;
constexpr int kCodesAddress = 121; // CODE6 .. CODE0

} // namespace

Kr80hq09sConfiguration::Kr80hq09sConfiguration(std::unique_ptr<OptionForm> form)
    : PaneConfiguration(std::move(form), kModelKr80hq09s)
{
    restoreDefaults();
}

void Kr80hq09sConfiguration::encodeOptions()
{
    const std::vector<std::uint8_t> encoded = m_form->encodeOptions();
    // Zeroing first means a shorter encoding leaves the remaining codes at 0; a longer one is cut
    // to the array's size.
    m_codes.fill(0);
    std::copy_n(encoded.begin(), std::min(encoded.size(), m_codes.size()), m_codes.begin());
}

std::uint32_t Kr80hq09sConfiguration::computeSeedOfCodes()
{
    m_seed = kr80hq09sSeed(m_codes);
    return m_seed;
}

shell::Result Kr80hq09sConfiguration::readSequence(ChipHost& host)
{
    const int device = host.deviceIndex();
    if (offline(host)) {
        // Offline, the chip-type code is written before anything is read; if that write fails,
        // nothing is read.
        const std::array<std::uint8_t, 1> chipType{chipTypeCode()};
        if (const NvrTransfer write = writeNvr(device, kChipTypeAddress, chipType); !write)
            return transferFailure(config_text::kWriteChipType, write.status);
    }
    std::array<std::uint8_t, kKr80hq09sCodeCount> block{};
    std::vector<std::uint8_t> uid(m_uid.length());
    std::array<std::uint8_t, 2> storedChecksum{}; // read to see that the chip answers; not used
    if (const NvrTransfer read = readNvr(device, kCodesAddress, block); !read)
        return transferFailure(config_text::kReadFail, read.status);
    if (const NvrTransfer read = readNvr(device, kUidAddress, uid); !read)
        return transferFailure(config_text::kReadFail, read.status);
    if (const NvrTransfer read = readNvr(device, kStoredChecksumAddress, storedChecksum); !read)
        return transferFailure(config_text::kReadChecksumFail, read.status);

    // NVR holds CODE6 first, so the reversed copy puts CODE0 at m_codes[0], the order the seed and
    // the options use.
    std::ranges::reverse_copy(block, m_codes.begin());
    m_uid.setFromChipOrder(uid);
    // Decoding and seeding come after the copy, because both work from m_codes.
    decodeOptions();
    computeSeed();
    return shell::Result::success();
}

shell::Result Kr80hq09sConfiguration::writeSequence(ChipHost& host)
{
    std::array<std::uint8_t, 2> checksum{};
    // prepareWrite fills the checksum bytes; when it returns a refusal, nothing is written.
    if (auto refusal = prepareWrite(host, checksum))
        return shell::Result::failure(std::move(*refusal));

    std::vector<NvrWrite> writes;
    if (offline(host))
        writes.push_back({kChipTypeAddress, {chipTypeCode()}, config_text::kWriteChipType});
    // The codes are written reversed, the mirror of the read, so CODE6 lands at 121.
    writes.push_back(
        {kCodesAddress, {m_codes.rbegin(), m_codes.rend()}, config_text::kWriteLowCodes});
    for (NvrWrite& write : uidAndChecksumWrites(kUidAddress, checksum))
        writes.push_back(std::move(write));
    // The writes run in list order: the chip type (offline only), the codes, then the UID and the
    // checksum.
    return runWrites(host, writes);
}

} // namespace kfp::chips
