#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kfp::data {

inline constexpr std::size_t kPeeCapacity = 0x4000;
inline constexpr std::size_t kDeeCapacity = 0x1000;
inline constexpr std::uint8_t kBlankByte = 0xFF;

// One memory image: a fixed capacity and the active length of the selected chip. Operations that
// walk the image stop at the active length; bytes beyond it are kept untouched.
class MemoryImage {
public:
    explicit MemoryImage(std::size_t capacity);

    std::size_t capacity() const { return m_bytes.size(); }
    std::size_t activeLength() const { return m_activeLength; }
    // Clamped to the capacity.
    void setActiveLength(std::size_t length);

    std::span<std::uint8_t> bytes() { return m_bytes; }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    std::span<std::uint8_t> active() { return bytes().first(m_activeLength); }
    std::span<const std::uint8_t> active() const { return bytes().first(m_activeLength); }

    // Sets the active bytes to the blank value.
    void blankActive();

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_activeLength = 0;
};

struct ChecksumParts {
    std::uint16_t peePart = 0;
    std::uint16_t deePart = 0;
    std::uint16_t word = 0;

    bool operator==(const ChecksumParts&) const = default;
};

// The checksum word over the active parts of both images. Model 0 adds the bytes and the seed;
// the other models run one CRC-16/XMODEM over PEE then DEE starting from the seed's low 16 bits.
ChecksumParts computeChecksum(int modelIndex, std::span<const std::uint8_t> activePee,
                              std::span<const std::uint8_t> activeDee, std::uint32_t seed);

// Number of bytes from address 0 up to and including the last one that is not blank.
std::int32_t scanUsedLength(std::span<const std::uint8_t> activePee);

// The PEE and DEE images with the model they are laid out for, the used length of the PEE image
// and the checksum word of the last recomputation.
class ImageSet {
public:
    // Both images blank over their whole capacity, checksum word 0.
    explicit ImageSet(int modelIndex = 1);

    // Changes only the active lengths; the image bytes stay. Returns false (and changes nothing)
    // for an index outside the catalogue.
    bool selectModel(int modelIndex);
    int modelIndex() const { return m_modelIndex; }

    MemoryImage& pee() { return m_pee; }
    const MemoryImage& pee() const { return m_pee; }
    MemoryImage& dee() { return m_dee; }
    const MemoryImage& dee() const { return m_dee; }

    std::int32_t usedLength() const { return m_usedLength; }
    void setUsedLength(std::int32_t length) { m_usedLength = length; }
    void rescanUsedLength();
    // The used length as the label shows it: first limited to the PEE active length, which then
    // stays the used length.
    std::int32_t limitUsedLength();

    // Blanks the active parts of both images and sets the used length to 0. The checksum word
    // keeps its value until the next recomputation.
    void clear();

    const ChecksumParts& checksum() const { return m_checksum; }
    std::uint16_t checksumWord() const { return m_checksum.word; }
    const ChecksumParts& recomputeChecksum(std::uint32_t seed);

private:
    MemoryImage m_pee{kPeeCapacity};
    MemoryImage m_dee{kDeeCapacity};
    int m_modelIndex = 1;
    std::int32_t m_usedLength = 0;
    ChecksumParts m_checksum;
};

} // namespace kfp::data
