#include "app/chips/project_configuration_impl.h"

#include "app/chips/catalogue.h"
#include "app/chips/config_seed.h"

namespace kfp::chips {

namespace {

// A project carries the first 16 bytes of the UID value.
constexpr std::size_t kProjectUidBytes = 16;
constexpr std::size_t kTrailerFirstPiece = 3;
// Where CODE0.. start in a stored block: after the factory, marker and trailer pieces (KR80M21K),
// after the two trailer pieces (KR80M34K), at the start (KR80HQ09S).
constexpr std::size_t kKr80m21kCodesAt = 8;
constexpr std::size_t kKr80m34kCodesAt = 8;
constexpr std::size_t kKr80m21kCodes = 8;
constexpr std::size_t kKr80m34kCodes = 13;
constexpr std::size_t kKr80hq09sCodes = 7;

} // namespace

ChipProjectConfiguration::ChipProjectConfiguration(PaneConfigurations panes, MCU_KR80R20S& chip,
                                                   std::function<int()> modelIndex)
    : m_panes(panes), m_chip(chip), m_modelIndex(std::move(modelIndex))
{
}

Kr80m34kConfiguration& ChipProjectConfiguration::kr80m34kPane()
{
    return m_modelIndex() == kModelKr80r20s ? m_panes.kr80r20s : m_panes.kr80b10s;
}

PaneConfiguration& ChipProjectConfiguration::pane(Layout layout)
{
    switch (layout) {
    case Layout::Kr80m21k:
        return m_panes.kr80m21k;
    case Layout::Kr80hq09s:
        return m_panes.kr80hq09s;
    case Layout::Kr80m34k:
        break;
    }
    return kr80m34kPane();
}

std::vector<std::span<std::uint8_t>> ChipProjectConfiguration::projectPieces(Layout layout)
{
    const std::span<std::uint8_t> uid = pane(layout).uid().bytes().first(kProjectUidBytes);
    switch (layout) {
    case Layout::Kr80m21k: {
        Kr80m21kConfiguration& m21k = m_panes.kr80m21k;
        return {m21k.factoryBytes(), m21k.markerAndTrailer(), m21k.codeBytes(), uid};
    }
    case Layout::Kr80hq09s:
        return {m_panes.kr80hq09s.codeBytes(), uid};
    case Layout::Kr80m34k:
        break;
    }
    const std::span<std::uint8_t> trailer = kr80m34kPane().trailer();
    return {trailer.first(kTrailerFirstPiece), trailer.subspan(kTrailerFirstPiece), m_chip.codes,
            uid};
}

std::optional<UidError> ChipProjectConfiguration::prepareForSave(Layout layout)
{
    PaneConfiguration& configuration = pane(layout);
    configuration.encodeOptions();
    return configuration.parseUid();
}

std::uint32_t ChipProjectConfiguration::applyLoaded(Layout layout)
{
    PaneConfiguration& configuration = pane(layout);
    configuration.decodeOptions();
    return configuration.computeSeed();
}

std::uint32_t ChipProjectConfiguration::seedOfStoredBlock(Layout layout,
                                                         std::span<const std::uint8_t> block) const
{
    // The panes compute their seed from the codes their options encode, which are the codes the
    // project stored when it was saved.
    if (block.size() != data::projectBlockSize(layout))
        return 0;
    switch (layout) {
    case Layout::Kr80m21k:
        return kr80m21kSeed(block.subspan(kKr80m21kCodesAt, kKr80m21kCodes));
    case Layout::Kr80hq09s:
        return kr80hq09sSeed(block.first(kKr80hq09sCodes));
    case Layout::Kr80m34k:
        break;
    }
    return kr80m34kSeed(block.subspan(kKr80m34kCodesAt, kKr80m34kCodes));
}

} // namespace kfp::chips
