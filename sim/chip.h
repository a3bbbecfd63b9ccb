// One KR80 chip as the virtual programmer sees it: its memories, its lock and the programmer's
// operations on them. Addresses and lengths come straight from frames, so every access is
// checked; an access out of range fails instead of touching anything.
#pragma once

#include "sim/chip_model.h"
#include "sim/sim_export.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kfp::sim {

enum class Memory { Pee, Dee, Nvr, EeOption };

class KFP_SIM_API Chip {
public:
    explicit Chip(const ChipModel& model);

    const ChipModel& model() const { return *m_model; }

    std::span<const std::uint8_t> memory(Memory which) const;
    std::span<std::uint8_t> memory(Memory which);
    std::span<std::uint8_t> ram() { return m_ram; }

    // Copies `length` bytes from `address`; false (and nothing copied) when out of range or
    // refused by the lock.
    bool read(Memory which, std::size_t address, std::size_t length, std::uint8_t* out) const;
    bool write(Memory which, std::size_t address, std::span<const std::uint8_t> data);

    // The lock bits of CODE0 take effect when the chip enters programming mode, as option bytes
    // are loaded at reset: a configuration written in this session does not lock the session.
    void latchLock();
    bool flashLocked() const { return m_flashLocked; }
    bool eepromLocked() const { return m_eepromLocked; }

    // Whole-chip erase: program memory, data EEPROM and the user part of the NVR blank, lock gone.
    void eraseAll();
    // Program-memory fills of the test patterns.
    void fillPee(std::uint8_t value);
    void fillPeeAlternate(std::uint8_t value, bool odd);
    void fillPeeDiagonal(bool inverted);

private:
    std::span<std::uint8_t> bytes(Memory which);

    const ChipModel* m_model;
    std::vector<std::uint8_t> m_pee;
    std::vector<std::uint8_t> m_dee;
    std::array<std::uint8_t, kNvrSize> m_nvr;
    std::array<std::uint8_t, kEeOptionSize> m_eeOption;
    std::array<std::uint8_t, kRamSize> m_ram{};
    bool m_flashLocked = false;
    bool m_eepromLocked = false;
};

} // namespace kfp::sim
