#include "app/chips/current_chip.h"

#include <algorithm>

namespace kfp::chips {

int chipSubTypeOfModel(int modelIndex)
{
    for (const ChipIdentity& identity : kChipIdentities) {
        if (identity.modelIndex == modelIndex)
            return identity.subType;
    }
    return kChipSubTypeNone;
}

int modelOfChipSubType(int subType)
{
    for (const ChipIdentity& identity : kChipIdentities) {
        if (identity.subType == subType)
            return identity.modelIndex;
    }
    return -1;
}

bool identificationEquals(const IdentificationString& bytes, std::string_view text)
{
    return std::ranges::equal(bytes, text, {}, {},
                              [](char c) { return static_cast<std::uint8_t>(c); });
}

int MCU_KR80R20S::identify()
{
    // The stored bytes are tested in table order, KR80R20S first: a record holding the KR80B10S
    // string with the KR80R20S sub-version counts as KR80R20S here.
    chipSubType = kChipSubTypeNone;
    for (const ChipIdentity& identity : kChipIdentities) {
        if (subVersion == identity.subVersion ||
            identificationEquals(identification, identity.identification)) {
            chipSubType = identity.subType;
            return 1;
        }
    }
    return -1;
}

} // namespace kfp::chips
