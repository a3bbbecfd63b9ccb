// The stopped target's memories as plain arrays, for evaluator and debug adapter tests: internal
// RAM, SFRs, external data and program memory, bits mapped onto RAM 0x20..0x2F and the SFRs.
#pragma once

#include "app/debug/target_interfaces.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kfp::debug {

// Stands in for the target's memories behind MemoryAccess: read and write resolve each byte's
// address through at() to a byte in one of four backing stores and copy it, or for Space::Bit only
// one bit of that byte. Data and Idata share the 256-byte iram, so the same address reaches the
// same byte in both. Setting failing makes every read and write fail before any byte is touched,
// while reads counts every read call, failed ones included.
class FakeMemory : public MemoryAccess {
public:
    std::array<std::uint8_t, 256> iram{};
    std::array<std::uint8_t, 128> sfr{}; // 0x80..0xFF
    std::vector<std::uint8_t> xram = std::vector<std::uint8_t>(0x10000, 0);
    std::vector<std::uint8_t> code = std::vector<std::uint8_t>(0x10000, 0xFF);
    bool failing = false;
    int reads = 0;

    Status read(Space space, std::uint32_t address, std::span<std::uint8_t> out) override
    {
        ++reads;
        if (failing)
            return Status::failure("the programmer did not answer");
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint8_t* byte = at(space, address + static_cast<std::uint32_t>(i));
            if (!byte)
                return Status::failure("address out of range");
            // A bit read yields 0 or 1 per output byte, taken from the bit that the address's low
            // three bits select.
            out[i] = space == Space::Bit ? static_cast<std::uint8_t>((*byte >> bitOf(address + i)) & 1) : *byte;
        }
        return Status::success();
    }

    Status write(Space space, std::uint32_t address, std::span<const std::uint8_t> data) override
    {
        if (failing)
            return Status::failure("the programmer did not answer");
        // Bytes go one at a time, so a write that runs out of range stops there and keeps the
        // bytes already written.
        for (std::size_t i = 0; i < data.size(); ++i) {
            std::uint8_t* byte = at(space, address + static_cast<std::uint32_t>(i));
            if (!byte)
                return Status::failure("address out of range");
            if (space == Space::Bit) {
                // Any nonzero input byte sets the bit; zero clears it.
                const auto mask = static_cast<std::uint8_t>(1u << bitOf(address + i));
                *byte = static_cast<std::uint8_t>(data[i] ? *byte | mask : *byte & ~mask);
            } else {
                *byte = data[i];
            }
        }
        return Status::success();
    }

    // The address must be 0x80..0xFF; nothing checks it.
    std::uint8_t& sfrAt(std::uint32_t address) { return sfr[address - 0x80]; }

private:
    static unsigned bitOf(std::size_t address) { return static_cast<unsigned>(address & 7); }

    std::uint8_t* at(Space space, std::uint32_t address)
    {
        switch (space) {
        case Space::Data:
        case Space::Idata:
            return address < 0x100 ? &iram[address] : nullptr;
        case Space::Sfr:
            return address >= 0x80 && address < 0x100 ? &sfr[address - 0x80] : nullptr;
        case Space::Xdata:
            return address < xram.size() ? &xram[address] : nullptr;
        case Space::Code:
            return address < code.size() ? &code[address] : nullptr;
        case Space::Bit:
            // Bits below 0x80 sit eight to a byte from 0x20, so bit 0x1B is bit 3 of iram[0x23].
            // Higher bit addresses fall in the SFR at the bit address with its low three bits
            // cleared, so 0xD3 is bit 3 of 0xD0.
            if (address < 0x80)
                return &iram[0x20 + address / 8];
            return address < 0x100 ? &sfr[(address & 0xF8) - 0x80] : nullptr;
        }
        return nullptr;
    }
};

} // namespace kfp::debug
