// The KR80M21K configuration: a 21-byte record of the configuration bytes and the fixed bytes
// around them, its additive seed, and the NVR map of the model (configuration at 56..63, marker
// at 48..50, UID at 32..45 followed by the checksum word).
#pragma once

#include "app/chips/pane_configuration.h"

#include <array>

namespace kfp::chips {

inline constexpr std::size_t kKr80m21kCodeCount = 8;
inline constexpr std::size_t kKr80m21kRecordSize = 21;

class Kr80m21kConfiguration : public PaneConfiguration {
public:
    // Starts with the form's defaults.
    explicit Kr80m21kConfiguration(std::unique_ptr<OptionForm> form);

    std::span<const std::uint8_t> codes() const override;
    void encodeOptions() override;
    std::uint32_t seed() const override { return m_seed; }
    shell::Result writeSequence(ChipHost& host) override;

    // The whole record: CODE0..CODE7, five more bytes (byte 9 is 0x40), the factory bytes, the
    // NVR marker and two trailer copies.
    std::span<std::uint8_t, kKr80m21kRecordSize> record() { return m_record; }
    std::span<std::uint8_t> factoryBytes();
    std::span<std::uint8_t> markerAndTrailer();
    std::span<std::uint8_t> codeBytes();

protected:
    shell::Result readSequence(ChipHost& host) override;
    std::uint32_t computeSeedOfCodes() override;

private:
    std::array<std::uint8_t, kKr80m21kRecordSize> m_record{};
    std::uint32_t m_seed = 0;
};

} // namespace kfp::chips
