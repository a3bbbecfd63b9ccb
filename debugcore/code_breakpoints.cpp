/*
 * Keeps, per address, the program byte that a 0xA5 marker covers, in an address-ordered map that
 * is the only record of which markers are in the chip. install reads the byte before writing the
 * marker, and records it once the write was acknowledged or left unknown. remove writes the byte
 * back and drops the record only when that write is acknowledged. removeAll and restoreStale walk
 * a copy of the addresses, because remove and erase change the map as they go.
 */
#include "debugcore/code_breakpoints.h"

namespace kfp::debugcore {

CodeBreakpoints::Install CodeBreakpoints::install(CodeAccess& chip, std::uint32_t address)
{
    // This is checked before the read because an installed address holds the marker, which would
    // otherwise be recorded as its own original.
    if (installed(address))
        return Install::Installed;
    std::uint8_t original = 0;
    if (!chip.readCode(address, original))
        return Install::ReadFailed;
    switch (chip.writeCode(address, kBreakOpcode)) {
    case CodeWrite::Written:
        m_original[address] = original;
        return Install::Installed;
    case CodeWrite::NotWritten:
        return Install::Refused;
    case CodeWrite::Unknown:
        break;
    }
    // The chip may hold the marker: writing the original back is right either way.
    m_original[address] = original;
    return Install::NotAnswered;
}

bool CodeBreakpoints::remove(CodeAccess& chip, std::uint32_t address)
{
    const auto it = m_original.find(address);
    if (it == m_original.end())
        return true;
    if (chip.writeCode(address, it->second) != CodeWrite::Written)
        return false;
    m_original.erase(it);
    return true;
}

std::vector<std::uint32_t> CodeBreakpoints::removeAll(CodeAccess& chip)
{
    std::vector<std::uint32_t> failed;
    // addresses() returns a copy, so remove erasing a record does not disturb this loop.
    for (const std::uint32_t address : addresses())
        if (!remove(chip, address))
            failed.push_back(address);
    return failed;
}

std::vector<std::uint32_t> CodeBreakpoints::restoreStale(CodeAccess& chip)
{
    std::vector<std::uint32_t> failed;
    for (const std::uint32_t address : addresses()) {
        std::uint8_t now = 0;
        // The byte is read from the chip rather than through a cache, which may predate whatever
        // wrote the flash in the meantime.
        if (!chip.readCodeFromChip(address, now)) {
            failed.push_back(address);
            continue;
        }
        // Anything but the marker means the byte was written over, and putting the old original
        // back would undo that write.
        if (now != kBreakOpcode) {
            m_original.erase(address);
            continue;
        }
        if (!remove(chip, address))
            failed.push_back(address);
    }
    return failed;
}

bool CodeBreakpoints::installed(std::uint32_t address) const
{
    return m_original.count(address) != 0;
}

std::optional<std::uint8_t> CodeBreakpoints::original(std::uint32_t address) const
{
    const auto it = m_original.find(address);
    if (it == m_original.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::uint32_t> CodeBreakpoints::addresses() const
{
    std::vector<std::uint32_t> result;
    result.reserve(m_original.size());
    for (const auto& entry : m_original)
        result.push_back(entry.first);
    return result;
}

} // namespace kfp::debugcore
