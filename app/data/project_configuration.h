#pragma once

#include "app/chips/model_selection.h"
#include "app/chips/option_form.h"
#include "app/chips/uid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kfp::data {

// Sizes of the pieces a project file carries for a layout, in file order.
std::span<const std::size_t> projectPieceSizes(chips::Layout layout);

// Sum of the piece sizes: 32, 37 and 23 bytes.
std::size_t projectBlockSize(chips::Layout layout);

// What project files need from the configuration of the models and from the current-chip record.
// The configuration panes implement it; project files only move the bytes.
class ProjectConfiguration {
public:
    virtual ~ProjectConfiguration() = default;

    // Views of the layout's live configuration bytes, one per piece, in file order:
    //   KR80M21K:  factory bytes (3), NVR marker and trailer copies (5), CODE0..CODE7 (8),
    //              UID value bytes 0..15 (16)
    //   KR80M34K:  trailer bytes 0..2 (3), trailer bytes 3..7 (5), CODE0..CODE12 of the
    //              current-chip record (13), UID value bytes 0..15 (16)
    //   KR80HQ09S: CODE0..CODE6 (7), UID value bytes 0..15 (16)
    // Loading writes into these views, saving reads them; the sizes must be those of
    // projectPieceSizes(), otherwise a save is refused.
    virtual std::vector<std::span<std::uint8_t>> projectPieces(chips::Layout layout) = 0;

    // Before a save: encodes the layout's options and reads its UID text into the UID value.
    // Returns why when the UID text is refused; the save then writes nothing.
    virtual std::optional<chips::UidError> prepareForSave(chips::Layout layout) = 0;

    // After a load: sets the options from the loaded bytes, then computes and returns the
    // configuration seed of the layout (only its low 16 bits enter the checksum word).
    virtual std::uint32_t applyLoaded(chips::Layout layout) = 0;

    // The seed of a configuration block as a project file holds it (the layout's pieces in file
    // order), from those bytes alone: the live configuration is not touched. A project's stored
    // checksum word is checked with it before anything of the project is taken.
    virtual std::uint32_t seedOfStoredBlock(chips::Layout layout,
                                            std::span<const std::uint8_t> block) const = 0;

    // The current-chip record's sub-version bytes and identification string, stored in
    // KR80B10S and KR80R20S projects.
    virtual std::span<std::uint8_t, 3> subVersionBytes() = 0;
    virtual std::span<std::uint8_t, 6> identificationString() = 0;

    // Sets the chip sub-type from the two fields above, without chip access.
    virtual void identify() = 0;

    // 0 not identified, 1 KR80R20S, 2 KR80B10S.
    virtual int chipSubType() const = 0;
};

} // namespace kfp::data
