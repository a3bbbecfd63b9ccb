// The KR80B10S/KR80R20S configuration. Both panes keep their own form, trailer and UID, and
// share the configuration bytes, seed and NVR marker of the current-chip record: encoding in
// either pane overwrites what the other encoded. NVR map: configuration at 115..127 (CODE11 at
// 116 is the chip's own trim byte), marker at 112..114, UID at 64..77 and the checksum word.
#pragma once

#include "app/chips/current_chip.h"
#include "app/chips/pane_configuration.h"

#include <array>

namespace kfp::chips {

inline constexpr std::size_t kKr80m34kTrailerSize = 8;

class Kr80m34kConfiguration : public PaneConfiguration {
public:
    // modelIndex is that of KR80B10S or KR80R20S. Starts with the form's defaults.
    Kr80m34kConfiguration(std::unique_ptr<OptionForm> form, MCU_KR80R20S& chip, int modelIndex);

    std::span<const std::uint8_t> codes() const override { return m_chip.codes; }
    void encodeOptions() override;
    std::uint32_t seed() const override { return m_chip.configurationSeed; }
    shell::Result writeSequence(ChipHost& host) override;

    std::span<std::uint8_t, kKr80m34kTrailerSize> trailer() { return m_trailer; }
    MCU_KR80R20S& chip() { return m_chip; }

protected:
    shell::Result readSequence(ChipHost& host) override;
    std::optional<std::string> readRefusal(const ChipHost& host) const override;
    std::optional<std::string> writeRefusal(const ChipHost& host) const override;
    std::uint32_t computeSeedOfCodes() override;

private:
    MCU_KR80R20S& m_chip;
    std::array<std::uint8_t, kKr80m34kTrailerSize> m_trailer{};
};

} // namespace kfp::chips
