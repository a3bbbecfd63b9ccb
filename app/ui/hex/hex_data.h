// The bytes a hex view shows and edits: its own copy of an image, replaced as a whole when the
// view is loaded and grown or shrunk by the insert and delete edits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kfp::ui {

class HexData {
public:
    void assign(std::span<const std::uint8_t> bytes);

    int length() const { return static_cast<int>(m_bytes.size()); }
    std::uint8_t at(int index) const { return m_bytes[static_cast<std::size_t>(index)]; }
    void set(int index, std::uint8_t value) { m_bytes[static_cast<std::size_t>(index)] = value; }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    // [from, to), clamped to the data.
    std::span<const std::uint8_t> range(int from, int to) const;

    // Removes [from, to); the range is clamped to the data.
    void remove(int from, int to);
    // Inserts `count` zero bytes before `index` (clamped to 0..length).
    void insertZeros(int index, int count);
    // Overwrites bytes from `index` on with `bytes`, as far as the data reaches.
    void write(int index, std::span<const std::uint8_t> bytes);

    // Copies min(destination size, length) bytes into `destination`; returns the length.
    int copyOut(std::span<std::uint8_t> destination) const;

private:
    int clamp(int index) const;

    std::vector<std::uint8_t> m_bytes;
};

} // namespace kfp::ui
