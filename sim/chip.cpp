#include "sim/chip.h"

#include <algorithm>
#include <cstring>

namespace kfp::sim {

Chip::Chip(const ChipModel& model)
    : m_model(&model), m_pee(model.peeSize, 0xFF), m_dee(model.deeSize, 0xFF),
      m_nvr(factoryNvr(model))
{
    m_eeOption.fill(0xFF);
    latchLock();
}

std::span<std::uint8_t> Chip::bytes(Memory which)
{
    switch (which) {
    case Memory::Pee:
        return m_pee;
    case Memory::Dee:
        return m_dee;
    case Memory::Nvr:
        return m_nvr;
    case Memory::EeOption:
        return m_eeOption;
    }
    return {};
}

std::span<std::uint8_t> Chip::memory(Memory which)
{
    return bytes(which);
}

std::span<const std::uint8_t> Chip::memory(Memory which) const
{
    return const_cast<Chip*>(this)->bytes(which);
}

namespace {
bool inRange(std::size_t size, std::size_t address, std::size_t length)
{
    return address <= size && length <= size - address;
}
} // namespace

bool Chip::read(Memory which, std::size_t address, std::size_t length, std::uint8_t* out) const
{
    // A locked chip keeps its program memory, and with the EEPROM lock its data EEPROM, to
    // itself; its NVR stays readable so it can still be identified.
    if ((which == Memory::Pee && m_flashLocked) || (which == Memory::Dee && m_eepromLocked))
        return false;
    const auto source = memory(which);
    if (!inRange(source.size(), address, length))
        return false;
    std::memcpy(out, source.data() + address, length);
    return true;
}

bool Chip::write(Memory which, std::size_t address, std::span<const std::uint8_t> data)
{
    // A locked chip must be erased as a whole before anything is written to it.
    if (m_flashLocked && which != Memory::EeOption)
        return false;
    if (which == Memory::Dee && m_eepromLocked)
        return false;
    auto target = bytes(which);
    if (!inRange(target.size(), address, data.size()))
        return false;
    std::copy(data.begin(), data.end(), target.begin() + static_cast<long>(address));
    return true;
}

void Chip::latchLock()
{
    const std::uint8_t code0 = m_nvr[m_model->code0Address];
    m_flashLocked = (code0 & kLockFlashBit) == 0;
    m_eepromLocked = (code0 & kLockEepromBit) == 0;
}

void Chip::eraseAll()
{
    std::fill(m_pee.begin(), m_pee.end(), 0xFF);
    std::fill(m_dee.begin(), m_dee.end(), 0xFF);
    std::fill(m_nvr.begin() + m_model->userNvrFirst, m_nvr.begin() + m_model->userNvrLast + 1, 0xFF);
    m_flashLocked = false;
    m_eepromLocked = false;
}

void Chip::fillPee(std::uint8_t value)
{
    std::fill(m_pee.begin(), m_pee.end(), value);
}

void Chip::fillPeeAlternate(std::uint8_t value, bool odd)
{
    for (std::size_t i = odd ? 1 : 0; i < m_pee.size(); i += 2)
        m_pee[i] = value;
}

void Chip::fillPeeDiagonal(bool inverted)
{
    // A walking bit: seen as a bit matrix of eight columns, the set bits form a diagonal.
    for (std::size_t i = 0; i < m_pee.size(); ++i) {
        const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
        m_pee[i] = inverted ? static_cast<std::uint8_t>(~bit) : bit;
    }
}

} // namespace kfp::sim
