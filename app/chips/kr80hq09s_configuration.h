// The KR80HQ09S configuration: seven configuration bytes with a CRC-16 seed. NVR map:
// configuration at 121..127, UID at 64..77 followed by the checksum word.
#pragma once

#include "app/chips/pane_configuration.h"

#include <array>

namespace kfp::chips {

inline constexpr std::size_t kKr80hq09sCodeCount = 7;

class Kr80hq09sConfiguration : public PaneConfiguration {
public:
    // Starts with the form's defaults.
    explicit Kr80hq09sConfiguration(std::unique_ptr<OptionForm> form);

    std::span<const std::uint8_t> codes() const override { return m_codes; }
    std::span<std::uint8_t, kKr80hq09sCodeCount> codeBytes() { return m_codes; }
    void encodeOptions() override;
    std::uint32_t seed() const override { return m_seed; }
    shell::Result writeSequence(ChipHost& host) override;

protected:
    shell::Result readSequence(ChipHost& host) override;
    std::uint32_t computeSeedOfCodes() override;

private:
    std::array<std::uint8_t, kKr80hq09sCodeCount> m_codes{};
    std::uint16_t m_seed = 0;
};

} // namespace kfp::chips
