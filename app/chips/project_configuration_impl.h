// Project files read and write the live configuration of the panes and the current-chip record
// through this adapter.
#pragma once

#include "app/chips/current_chip.h"
#include "app/chips/kr80hq09s_configuration.h"
#include "app/chips/kr80m21k_configuration.h"
#include "app/chips/kr80m34k_configuration.h"
#include "app/data/project_configuration.h"

#include <functional>

namespace kfp::chips {

struct PaneConfigurations {
    Kr80m21kConfiguration& kr80m21k;
    Kr80m34kConfiguration& kr80b10s;
    Kr80m34kConfiguration& kr80r20s;
    Kr80hq09sConfiguration& kr80hq09s;
};

class ChipProjectConfiguration : public data::ProjectConfiguration {
public:
    // `modelIndex` tells which of the two KR80B10S/KR80R20S panes a project of that layout
    // belongs to: the selected model at the time of the call.
    ChipProjectConfiguration(PaneConfigurations panes, MCU_KR80R20S& chip,
                             std::function<int()> modelIndex);

    std::vector<std::span<std::uint8_t>> projectPieces(Layout layout) override;
    std::optional<UidError> prepareForSave(Layout layout) override;
    std::uint32_t applyLoaded(Layout layout) override;
    std::uint32_t seedOfStoredBlock(Layout layout,
                                    std::span<const std::uint8_t> block) const override;
    std::span<std::uint8_t, 3> subVersionBytes() override { return m_chip.subVersion; }
    std::span<std::uint8_t, 6> identificationString() override { return m_chip.identification; }
    void identify() override { m_chip.identify(); }
    int chipSubType() const override { return m_chip.chipSubType; }

private:
    PaneConfiguration& pane(Layout layout);
    Kr80m34kConfiguration& kr80m34kPane();

    PaneConfigurations m_panes;
    MCU_KR80R20S& m_chip;
    std::function<int()> m_modelIndex;
};

} // namespace kfp::chips
