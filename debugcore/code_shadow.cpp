/*
 * Mirrors the 64 KB program memory as a byte array, filled with 0xFF at first, with one validity
 * bit per byte. read fetches the unknown stretch of a request with one readArea call of at least a
 * block, puts back the bytes under markers, then serves the whole request from the array.
 * writeVerified clears the validity of its range first, writes every block, then reads each block
 * back. A block is marked known only once it compares equal, so a bit is set only for a byte the
 * chip was read to hold.
 */
#include "debugcore/code_shadow.h"

#include <algorithm>

namespace kfp::debugcore {

CodeShadow::CodeShadow() : m_bytes(kCodeSize, 0xFF) {}

void CodeShadow::forget(std::uint32_t address, std::size_t count)
{
    if (address >= kCodeSize)
        return;
    // Count is clamped so the range never runs past the last address.
    count = std::min(count, kCodeSize - address);
    if (count < 64) {
        for (std::size_t i = address; i < address + count; ++i)
            m_valid.reset(i);
        return;
    }
    // A long range (the banked half at every step) word by word rather than bit by bit.
    std::bitset<kCodeSize> range;
    // This builds a mask of count ones starting at address. With address 5 and count 3, all ones
    // shifted right by 0x10000 - 3 leave bits 0..2, and shifting left by 5 gives bits 5..7.
    range.set();
    range >>= kCodeSize - count;
    range <<= address;
    m_valid &= ~range;
}

AreaTransfer CodeShadow::read(TargetLink& link, const CodeBreakpoints& markers,
                              std::uint16_t address, std::span<std::uint8_t> out)
{
    const std::size_t end = std::min(std::size_t{address} + out.size(), kCodeSize);
    // first and last bound the unknown bytes; known bytes lying between them are fetched again
    // along with the rest.
    std::size_t first = address;
    while (first < end && m_valid.test(first))
        ++first;
    if (first < end) {
        std::size_t last = end;
        while (last > first && m_valid.test(last - 1))
            --last;
        // The fetch is at least a block and never runs past memory's end. A 16-byte request at
        // 0x100 with nothing known fetches 0x100..0x4FF, while one at 0xFFF0 fetches only
        // 0xFFF0..0xFFFF.
        const std::size_t count =
            std::min(std::max(last - first, blockSize(Area::Code)), kCodeSize - first);
        std::vector<std::uint8_t> bytes(count);
        const AreaTransfer fetched =
            readArea(link, Area::Code, static_cast<std::uint32_t>(first), bytes);
        if (!fetched.ok())
            return fetched;
        // Markers in the flash read as the bytes they cover.
        for (const auto at : markers.addresses())
            if (at >= first && at < first + count)
                bytes[at - first] = *markers.original(at);
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(first));
        for (std::size_t i = first; i < first + count; ++i)
            m_valid.set(i);
    }
    // end was clamped to 64 KB, so done is less than out.size() when a request runs past memory's
    // end.
    std::copy_n(m_bytes.begin() + address, end - address, out.begin());
    AreaTransfer done;
    done.done = end - address;
    return done;
}

VerifiedWrite CodeShadow::writeVerified(TargetLink& link, std::uint16_t address,
                                        std::span<const std::uint8_t> data,
                                        const Progress& progress)
{
    const std::size_t block = blockSize(Area::Code);
    const std::size_t end = std::min(std::size_t{address} + data.size(), kCodeSize);
    VerifiedWrite outcome;
    forget(address, end - address); // known again once read back
    // Blocks count from address, not from a block boundary, and progress is given the bytes done
    // since address.
    for (std::size_t at = address; at < end; at += block) {
        const std::size_t n = std::min(block, end - at);
        const auto written = link.writeBlock(Area::Code, static_cast<std::uint16_t>(at),
                                             data.subspan(at - address, n));
        // A refused block and a failed exchange both end as WriteFailed at the block's first
        // address.
        if (written.result != BlockWrite::Result::Written) {
            outcome.result = VerifiedWrite::Result::WriteFailed;
            outcome.at = static_cast<std::uint16_t>(at);
            return outcome;
        }
        if (progress)
            progress(false, at + n - address);
    }
    // One buffer serves every block; the last, shorter block uses only its first n bytes.
    std::vector<std::uint8_t> back(block);
    for (std::size_t at = address; at < end; at += block) {
        const std::size_t n = std::min(block, end - at);
        const AreaTransfer read =
            readArea(link, Area::Code, static_cast<std::uint32_t>(at), std::span<std::uint8_t>(back).first(n));
        if (!read.ok()) {
            outcome.result = VerifiedWrite::Result::ReadFailed;
            outcome.at = static_cast<std::uint16_t>(at);
            return outcome;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (back[i] == data[at + i - address])
                continue;
            // Either the write or the read went wrong: the chip is asked again next time.
            outcome.result = VerifiedWrite::Result::Mismatch;
            outcome.at = static_cast<std::uint16_t>(at + i);
            outcome.chip = back[i];
            outcome.wanted = data[at + i - address];
            return outcome;
        }
        // Only a block that compared equal becomes known; blocks verified before a later failure
        // stay known.
        std::copy_n(back.begin(), n, m_bytes.begin() + static_cast<std::ptrdiff_t>(at));
        for (std::size_t i = at; i < at + n; ++i)
            m_valid.set(i);
        if (progress)
            progress(true, at + n - address);
    }
    return outcome;
}

} // namespace kfp::debugcore
