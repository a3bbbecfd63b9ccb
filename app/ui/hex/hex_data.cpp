#include "app/ui/hex/hex_data.h"

#include <algorithm>

namespace kfp::ui {

void HexData::assign(std::span<const std::uint8_t> bytes)
{
    m_bytes.assign(bytes.begin(), bytes.end());
}

int HexData::clamp(int index) const
{
    return std::clamp(index, 0, length());
}

std::span<const std::uint8_t> HexData::range(int from, int to) const
{
    const int first = clamp(from);
    const int last = std::max(first, clamp(to));
    return bytes().subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
}

void HexData::remove(int from, int to)
{
    const int first = clamp(from);
    const int last = std::max(first, clamp(to));
    m_bytes.erase(m_bytes.begin() + first, m_bytes.begin() + last);
}

void HexData::insertZeros(int index, int count)
{
    if (count <= 0)
        return;
    m_bytes.insert(m_bytes.begin() + clamp(index), static_cast<std::size_t>(count), 0);
}

void HexData::write(int index, std::span<const std::uint8_t> bytes)
{
    const int first = clamp(index);
    const auto count = std::min(bytes.size(), static_cast<std::size_t>(length() - first));
    std::copy_n(bytes.begin(), count, m_bytes.begin() + first);
}

int HexData::copyOut(std::span<std::uint8_t> destination) const
{
    const auto count = std::min(destination.size(), m_bytes.size());
    std::copy_n(m_bytes.begin(), count, destination.begin());
    return length();
}

} // namespace kfp::ui
