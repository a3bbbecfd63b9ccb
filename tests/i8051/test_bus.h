// A flat bus for the core's tests: program memory with banks above 0x8000 and 64 KB of XRAM.
#pragma once

#include "sim/i8051/cpu.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kfp::i8051::testing {

class TestBus : public Bus {
public:
    static constexpr std::uint32_t kCodeSize = 0x8000 + 4 * 0x8000; // common half and 4 banks

    std::vector<std::uint8_t> code = std::vector<std::uint8_t>(kCodeSize, 0xFF); // erased flash
    std::vector<std::uint8_t> xdata = std::vector<std::uint8_t>(0x10000, 0);

    std::uint8_t readCode(std::uint32_t physical) override
    {
        return physical < code.size() ? code[physical] : 0xFF;
    }
    std::uint8_t readXdata(std::uint16_t address) override { return xdata[address]; }
    void writeXdata(std::uint16_t address, std::uint8_t value) override { xdata[address] = value; }

    void load(std::uint32_t address, std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes)
            code[address++] = b;
    }
};

} // namespace kfp::i8051::testing
