/*
 * Keeps file history in a fixed array used as a ring, with m_start marking the oldest slot once it
 * is full. row counts from the newest entry.
 */
#include "app/data/file_history.h"

#include <utility>

namespace kfp::data {

void FileHistory::add(FileEntry entry)
{
    // Until the ring is full, slots fill in order with m_start at 0. Once full, the newest entry
    // overwrites the oldest at m_start, which then moves on.
    if (!m_full) {
        m_slots[static_cast<std::size_t>(m_count)] = std::move(entry);
        ++m_count;
        m_full = m_count == kCapacity;
        return;
    }
    m_slots[static_cast<std::size_t>(m_start)] = std::move(entry);
    m_start = (m_start + 1) % kCapacity;
}

int FileHistory::remove(const std::string& path)
{
    // Removal rebuilds the ring by re-adding the survivors oldest first, so m_start is back at 0
    // afterwards.
    const std::vector<FileEntry> kept = oldestFirst();
    *this = FileHistory();
    int removed = 0;
    for (const FileEntry& entry : kept) {
        if (entry.path == path)
            ++removed;
        else
            add(entry);
    }
    return removed;
}

const FileEntry& FileHistory::entry(int logicalIndex) const
{
    return m_slots[static_cast<std::size_t>((m_start + logicalIndex) % kCapacity)];
}

std::optional<FileEntry> FileHistory::row(int row) const
{
    if (row < 0 || row >= m_count)
        return std::nullopt;
    // Row 0 maps to logical index count - 1, the newest entry.
    return entry(m_count - 1 - row);
}

std::vector<FileEntry> FileHistory::oldestFirst() const
{
    std::vector<FileEntry> entries;
    entries.reserve(static_cast<std::size_t>(m_count));
    for (int i = 0; i < m_count; ++i)
        entries.push_back(entry(i));
    return entries;
}

} // namespace kfp::data
