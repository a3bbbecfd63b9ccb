// A small hand-assembled program and its source map, for the target side's tests and
// benchmarks (no compiler needed).
#pragma once

#include "app/debug/target_interfaces.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kfp::test {

// main:  0000 mov sp,#0x30          line 10
//        0003 lcall work            line 11
//        0006 inc 0x40              line 12
//        0008 sjmp 0x0003           line 13
// work:  0020 mov r6,#LOOPS         line 20
//        0022 mov r7,#0             line 21   (256 * LOOPS turns of djnz: about 10,000
//        0024 djnz r7,0x0024        line 21    instructions for LOOPS = 40)
//        0026 djnz r6,0x0022        line 21
//        0028 inc 0x41              line 22
//        002A ret                   line 23
// spare: 0030 nop; nop; nop; ret    never called
inline std::vector<std::uint8_t> testProgram(std::uint8_t loops)
{
    std::vector<std::uint8_t> code(0x40, 0x00);
    const std::vector<std::uint8_t> main = {0x75, 0x81, 0x30, 0x12, 0x00, 0x20,
                                            0x05, 0x40, 0x80, 0xF9};
    const std::vector<std::uint8_t> work = {0x7E, loops, 0x7F, 0x00, 0xDF, 0xFE,
                                            0xDE, 0xFA, 0x05, 0x41, 0x22};
    std::copy(main.begin(), main.end(), code.begin());
    std::copy(work.begin(), work.end(), code.begin() + 0x20);
    code[0x33] = 0x22;
    return code;
}

class TestSourceMap final : public debug::SourceMap {
public:
    TestSourceMap()
    {
        m_lines = {{0x0000, 10}, {0x0003, 11}, {0x0006, 12}, {0x0008, 13}, {0x0020, 20},
                   {0x0022, 21}, {0x0028, 22}, {0x002A, 23}};
        m_functions = {{"main", 0x0000, 0x0009}, {"work", 0x0020, 0x002A}, {"spare", 0x0030, 0x0033}};
    }
    std::optional<debug::SourceLine> lineAt(std::uint32_t address) const override
    {
        const auto function = functionAt(address);
        if (!function || function->name == "spare")
            return std::nullopt;
        auto it = m_lines.upper_bound(address);
        if (it == m_lines.begin())
            return std::nullopt;
        --it;
        return debug::SourceLine{"prog.c", it->second};
    }
    std::vector<std::uint32_t> addressesOf(const debug::SourceLine& line) const override
    {
        std::vector<std::uint32_t> result;
        for (const auto& [address, number] : m_lines)
            if (number == line.line && line.file == "prog.c")
                result.push_back(address);
        return result;
    }
    std::optional<Function> functionAt(std::uint32_t address) const override
    {
        for (const Function& f : m_functions)
            if (address >= f.start && address <= f.end)
                return f;
        return std::nullopt;
    }
    std::optional<Function> function(const std::string& name) const override
    {
        for (const Function& f : m_functions)
            if (f.name == name)
                return f;
        return std::nullopt;
    }

private:
    std::map<std::uint32_t, int> m_lines;
    std::vector<Function> m_functions;
};

} // namespace kfp::test
