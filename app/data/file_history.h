#pragma once

#include "app/data/file_entry.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace kfp::data {

// The history of opened image files: a ring of 20 entries where a new entry replaces the oldest
// once the ring is full. The same path may appear more than once.
class FileHistory {
public:
    static constexpr int kCapacity = 20;

    void add(FileEntry entry);
    // Removes every entry of `path` (a file that no longer exists), keeping the others in their
    // order; returns how many were removed.
    int remove(const std::string& path);

    int count() const { return m_count; }
    bool full() const { return m_full; }

    // Logical index 0 is the oldest entry, count() - 1 the newest.
    const FileEntry& entry(int logicalIndex) const;
    // Row 0 is the newest entry; nullopt outside 0..count() - 1.
    std::optional<FileEntry> row(int row) const;

    // Oldest first, the order data.xml keeps.
    std::vector<FileEntry> oldestFirst() const;

private:
    std::array<FileEntry, kCapacity> m_slots;
    int m_count = 0;
    int m_start = 0;
    bool m_full = false;
};

} // namespace kfp::data
