// What program memory holds, as far as a debugger has read or written it: 64 KB of bytes with a
// mark per byte that says whether it is known. Reads through it fetch only what is not known,
// a block ahead, and show the program's bytes where breakpoint markers sit; writes go the
// download's way (every block written, then read back and compared) and leave the shadow with
// what the chip was read to hold.
#pragma once

#include "debugcore/code_breakpoints.h"
#include "debugcore/memory_area.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kfp::debugcore {

inline constexpr std::size_t kCodeSize = 0x10000;

struct VerifiedWrite {
    enum class Result {
        Done,
        WriteFailed, // the block at `at` was not written (refused or no answer)
        ReadFailed,  // reading the block at `at` back failed
        Mismatch,    // the chip holds `chip` at `at` where `wanted` was written
    };
    Result result = Result::Done;
    std::uint16_t at = 0;
    std::uint8_t chip = 0;
    std::uint8_t wanted = 0;
    bool ok() const { return result == Result::Done; }
};

class CodeShadow {
public:
    CodeShadow();

    // Reads out.size() bytes from address (address + size must stay within 64 KB). Bytes not
    // known are read from the chip: from the first missing one, at least a block (or to the end
    // of memory), kept for later reads. Markers recorded in `markers` read as the bytes they
    // cover. A failed exchange leaves the shadow and `out` as they were.
    AreaTransfer read(TargetLink& link, const CodeBreakpoints& markers, std::uint16_t address,
                      std::span<std::uint8_t> out);

    // Writes data at address in blocks, then reads every block back and compares; the bytes
    // read back become known. Until then the range is not known (a failure leaves it so, and
    // the next read asks the chip). progress(verifying, bytesDone) follows each block.
    using Progress = std::function<void(bool verifying, std::size_t done)>;
    VerifiedWrite writeVerified(TargetLink& link, std::uint16_t address,
                                std::span<const std::uint8_t> data, const Progress& progress = {});

    // Forgets count bytes from address (the next read asks the chip).
    void forget(std::uint32_t address, std::size_t count = 1);
    void forgetAll() { m_valid.reset(); }
    bool known(std::uint32_t address) const { return address < kCodeSize && m_valid.test(address); }

private:
    std::vector<std::uint8_t> m_bytes;
    std::bitset<kCodeSize> m_valid;
};

} // namespace kfp::debugcore
