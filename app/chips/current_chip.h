// The record of the connected chip: what identification and the chip check found out about it,
// and the configuration bytes of the KR80B10S/KR80R20S models, which both of their panes share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kfp::chips {

// Chip sub-types: which of the two identifiable models the connected chip is.
inline constexpr int kChipSubTypeNone = 0;
inline constexpr int kChipSubTypeKr80r20s = 1;
inline constexpr int kChipSubTypeKr80b10s = 2;

// NVR byte 8 of an identifiable chip ('x').
inline constexpr std::uint8_t kIdentificationMarker = 0x78;

using SubVersion = std::array<std::uint8_t, 3>;
using IdentificationString = std::array<std::uint8_t, 6>;

struct ChipIdentity {
    int subType;
    int modelIndex;
    SubVersion subVersion;
    std::string_view identification;
};

// The two identifiable models; a chip is recognised when its sub-version bytes or its
// identification string match a row.
inline constexpr std::array<ChipIdentity, 2> kChipIdentities{{
    {kChipSubTypeKr80r20s, 2, {0x40, 0x01, 0xFF}, "VNX326"},
    {kChipSubTypeKr80b10s, 1, {0x40, 0x02, 0xFF}, "VNX781"},
}};

// The chip sub-type an identified chip of this model has; kChipSubTypeNone for the models that
// carry no identification.
int chipSubTypeOfModel(int modelIndex);
// The model a chip sub-type stands for; -1 for kChipSubTypeNone.
int modelOfChipSubType(int subType);

inline constexpr std::size_t kKr80m34kCodeCount = 13;

// Geometry of the chip the record describes. The values are kept with the record; the
// operations take their geometry from the catalogue.
class CKorvexMCU {
public:
    CKorvexMCU() = default;
    virtual ~CKorvexMCU() = default;

    // Sets the chip sub-type from the stored sub-version bytes and identification string,
    // without chip access: 1 when recognised, -1 when not.
    virtual int identify() = 0;

    std::int32_t peeSize = 16384;
    std::int32_t deeSize = 256;
    std::int32_t peeBlockSize = 64;
    std::int32_t deePageSize = 64;
};

// The one current-chip record the program keeps, whichever model is selected.
class MCU_KR80R20S : public CKorvexMCU {
public:
    int identify() override;

    std::uint16_t configurationSeed = 0;
    std::array<std::uint8_t, 3> nvrMarker{0x00, 0xAA, 0x55};
    std::array<std::uint8_t, kKr80m34kCodeCount> codes{}; // CODE0..CODE12
    // 1 when the chip's flash lock is active or its lock state could not be read.
    std::uint8_t chipLocked = 0;
    std::uint8_t identificationMarker = 0; // copy of NVR 8
    SubVersion subVersion{};               // copy of NVR 44..46
    std::uint8_t trimByte = 0;             // copy of NVR 116
    std::uint8_t trimBackupByte = 0;       // copy of NVR 111
    std::uint8_t trimReferenceByte = 0;    // copy of NVR 63
    IdentificationString identification{}; // copy of NVR 9..14
    int chipSubType = kChipSubTypeNone;
    // Why the last identification could not be made when one of its reads failed (the read and
    // the link's status); empty when the chip answered.
    std::string identificationReadFailure;
    // Why the last chip check failed although the chip answered every read (identification or
    // trim bytes wrong); empty after a check that passed or could not read.
    std::string checkFailure;
};

bool identificationEquals(const IdentificationString& bytes, std::string_view text);

} // namespace kfp::chips
