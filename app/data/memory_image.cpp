/*
 * Holds the PEE and DEE byte images with their active lengths, derives the PEE used length and
 * computes the checksum word over both active parts. ImageSet ties the images to a catalogue
 * model. Selecting a model only resets the active lengths, so bytes beyond them stay. The used
 * length and the checksum are stored values that callers refresh through rescanUsedLength and
 * recomputeChecksum.
 */
#include "app/data/memory_image.h"

#include "app/chips/catalogue.h"
#include "app/chips/crc16.h"

#include <algorithm>

namespace kfp::data {

MemoryImage::MemoryImage(std::size_t capacity) : m_bytes(capacity, kBlankByte) {}

void MemoryImage::setActiveLength(std::size_t length)
{
    // With capacity 0x1000, a request for 0x2000 gives 0x1000.
    m_activeLength = std::min(length, m_bytes.size());
}

void MemoryImage::blankActive()
{
    std::ranges::fill(active(), kBlankByte);
}

namespace {

std::uint16_t byteSum(std::span<const std::uint8_t> bytes)
{
    // The sum runs in unsigned and is truncated to 16 bits: a total of 0x12345 gives 0x2345.
    unsigned sum = 0;
    for (std::uint8_t byte : bytes)
        sum += byte;
    return static_cast<std::uint16_t>(sum);
}

} // namespace

ChecksumParts computeChecksum(int modelIndex, std::span<const std::uint8_t> activePee,
                              std::span<const std::uint8_t> activeDee, std::uint32_t seed)
{
    ChecksumParts parts;
    // Both byte sums wrap at 16 bits, and the seed's upper 16 bits are dropped.
    if (modelIndex == chips::kModelKr80m21k) {
        parts.peePart = byteSum(activePee);
        parts.deePart = byteSum(activeDee);
        parts.word = static_cast<std::uint16_t>(parts.peePart + parts.deePart + (seed & 0xFFFF));
    } else {
        parts.peePart = chips::crc16Xmodem(activePee, static_cast<std::uint16_t>(seed & 0xFFFF));
        // The DEE CRC starts from the PEE CRC, so the word equals one CRC run over PEE followed by
        // DEE.
        parts.deePart = chips::crc16Xmodem(activeDee, parts.peePart);
        parts.word = parts.deePart;
    }
    return parts;
}

std::int32_t scanUsedLength(std::span<const std::uint8_t> activePee)
{
    // Walks back from the end. All-blank bytes give 0, [01 FF FF] gives 1 and [FF 02] gives 2.
    for (std::size_t index = activePee.size(); index > 0; --index) {
        if (activePee[index - 1] != kBlankByte)
            return static_cast<std::int32_t>(index);
    }
    return 0;
}

ImageSet::ImageSet(int modelIndex)
{
    // An index outside the catalogue falls back to KR80B10S.
    if (!selectModel(modelIndex))
        selectModel(chips::kModelKr80b10s);
}

bool ImageSet::selectModel(int modelIndex)
{
    const auto entry = chips::catalogueEntry(modelIndex);
    if (!entry)
        return false;
    m_modelIndex = modelIndex;
    m_pee.setActiveLength(static_cast<std::size_t>(entry->peeSize));
    m_dee.setActiveLength(static_cast<std::size_t>(entry->deeSize));
    return true;
}

void ImageSet::rescanUsedLength()
{
    m_usedLength = scanUsedLength(m_pee.active());
    limitUsedLength();
}

std::int32_t ImageSet::limitUsedLength()
{
    const auto active = static_cast<std::int32_t>(m_pee.activeLength());
    // A used length of 0x3000 with an active PEE length of 0x2000 stores 0x2000. That value stays
    // even if a longer model is selected later.
    if (m_usedLength > active)
        m_usedLength = active;
    return m_usedLength;
}

void ImageSet::clear()
{
    m_pee.blankActive();
    m_dee.blankActive();
    // Bytes beyond the active lengths keep their values.
    m_usedLength = 0;
}

const ChecksumParts& ImageSet::recomputeChecksum(std::uint32_t seed)
{
    m_checksum = computeChecksum(m_modelIndex, m_pee.active(), m_dee.active(), seed);
    return m_checksum;
}

} // namespace kfp::data
