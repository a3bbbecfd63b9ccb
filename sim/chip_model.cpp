/*
 * Defines the chip models the programmer knows, finds one by name, and builds the NVR each model
 * has when new. The tables are function-local statics, so returned references and pointers stay
 * valid for the program's life. factoryNvr starts from all 0xFF and places bytes with put, which
 * writes forwards from an address, and putCodes, which writes downwards from CODE0.
 */
#include "sim/chip_model.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kfp::sim {

const std::array<ChipModel, 4>& chipModels()
{
    static const std::array<ChipModel, 4> models = {{
        {"KR80M21K", 4096, 128, 3, 63, 32, 63},
        {"KR80B10S", 16384, 256, 4, 127, 64, 127},
        {"KR80R20S", 16384, 256, 4, 127, 64, 127},
        {"KR80HQ09S", 12288, 4096, 5, 127, 64, 127},
    }};
    return models;
}

const ChipModel& offlineStoreModel()
{
    // The user region spans the whole NVR, 0 to 255, so a whole-chip erase of the store wipes
    // every NVR byte.
    static const ChipModel store = {"offline store", 16384, 4096, 0, 127, 0, 255};
    return store;
}

const ChipModel* findChipModel(std::string_view name)
{
    for (const ChipModel& model : chipModels()) {
        // Only the searched name is upper-cased, so the match relies on the table's names being
        // stored in capitals; the four-iterator std::equal also needs equal lengths, so "kr80m21k"
        // matches but a prefix does not.
        if (std::equal(name.begin(), name.end(), model.name.begin(), model.name.end(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
            return &model;
    }
    return nullptr;
}

namespace {

void put(std::array<std::uint8_t, kNvrSize>& nvr, std::size_t at,
         std::initializer_list<std::uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), nvr.begin() + static_cast<long>(at));
}

// Configuration bytes are stored from CODE0 at `code0Address` downwards.
void putCodes(std::array<std::uint8_t, kNvrSize>& nvr, std::size_t code0Address,
              std::initializer_list<std::uint8_t> codes)
{
    std::size_t address = code0Address;
    // CODE0 lands at code0Address and each later code one byte lower: for KR80B10S, 13 codes fill
    // NVR 127 down to 115, so CODE11 sits at 116.
    for (std::uint8_t code : codes)
        nvr[address--] = code;
}

} // namespace

std::array<std::uint8_t, kNvrSize> factoryNvr(const ChipModel& model)
{
    std::array<std::uint8_t, kNvrSize> nvr;
    nvr.fill(0xFF);
    constexpr std::uint8_t kTrim = 0x84;          // trim byte and its backup copy
    constexpr std::uint8_t kTrimReference = 0x80; // within 32 of the trim byte
    if (model.name == "KR80M21K") {
        put(nvr, 16, {0xFF, 0xC3, 0x3C});          // factory bytes
        put(nvr, 48, {0x00, 0xAA, 0x55});          // NVR marker
        // CODE0 0xFD keeps both lock bits (0x80 and 0x40) set, so a new chip starts unlocked; the
        // same holds for 0xC2 and 0xC0 below.
        putCodes(nvr, 63, {0xFD, 0x00, 0x82, 0xFF, 0xFF, 0x00, 0x00, 0x00}); // CODE0..CODE7
    } else if (model.name == "KR80B10S" || model.name == "KR80R20S") {
        const bool b10s = model.name == "KR80B10S";
        nvr[8] = 0x78; // identification marker 'x'
        std::memcpy(nvr.data() + 9, b10s ? "VNX781" : "VNX326", 6);
        put(nvr, 44, {0x40, static_cast<std::uint8_t>(b10s ? 0x02 : 0x01), 0xFF});
        nvr[63] = kTrimReference;
        nvr[111] = kTrim;
        put(nvr, 112, {0x00, 0xAA, 0x55});
        // CODE0..CODE12; CODE11 (NVR 116) is the trim byte.
        putCodes(nvr, 127, {0xC2, 0x10, 0x92, 0xFF, 0xFF, 0x06, 0x00, 0x00, 0x00, 0x08, 0x78,
                            kTrim, 0x08});
    } else if (model.name == "KR80HQ09S") {
        putCodes(nvr, 127, {0xC0, 0x92, 0x02, 0x08, 0x10, 0x18, 0x00}); // CODE0..CODE6
    }
    return nvr;
}

} // namespace kfp::sim
