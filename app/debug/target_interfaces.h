// The two seams of the source-level debugger, declared apart so the symbol side (reading SDCC's
// debug file, evaluating expressions) and the target side (the chip behind the programmer, run
// control) can be built and tested on their own and meet only here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kfp::debug {

// The 8051's address spaces as a debugger names them. Xdata is the chip's data EEPROM window.
enum class Space { Code, Data, Idata, Sfr, Xdata, Bit };

// Errors travel as values: ok, or the text that says what failed.
struct Status {
    bool ok = true;
    std::string error;
    static Status success() { return {}; }
    static Status failure(std::string text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};

// Memory of the stopped target. Data covers 0x00..0x7F directly and 0x80..0xFF indirectly (the
// upper idata), Sfr 0x80..0xFF, Bit 0x00..0xFF (one byte 0/1 per bit address).
class MemoryAccess {
public:
    virtual ~MemoryAccess() = default;
    virtual Status read(Space space, std::uint32_t address, std::span<std::uint8_t> out) = 0;
    virtual Status write(Space space, std::uint32_t address, std::span<const std::uint8_t> data) = 0;
};

// A place in the program's source.
struct SourceLine {
    std::string file; // as the compiler recorded it (the .c file's name)
    int line = 0;
    bool operator==(const SourceLine&) const = default;
};

// What run control needs from the symbols: where lines and functions are.
class SourceMap {
public:
    virtual ~SourceMap() = default;
    // The line whose code contains the address (the nearest line record at or below it within
    // the same function); nothing for addresses without source.
    virtual std::optional<SourceLine> lineAt(std::uint32_t address) const = 0;
    // The first address of each code range the compiler recorded for a line (a line may own
    // several ranges, e.g. a loop's test and its body).
    virtual std::vector<std::uint32_t> addressesOf(const SourceLine& line) const = 0;
    // The function containing the address: its name and [start, end] code range.
    struct Function {
        std::string name;
        std::uint32_t start = 0;
        std::uint32_t end = 0; // inclusive
        bool interrupt = false; // an interrupt handler: entered by the core, left by RETI
    };
    virtual std::optional<Function> functionAt(std::uint32_t address) const = 0;
    virtual std::optional<Function> function(const std::string& name) const = 0;

    // The first address of a function's body: the start of the first line after its opening
    // line (whose code moves the parameters in place), where a breakpoint on the function and a
    // step into it stop; the start itself when the body shares the opening line.
    std::uint32_t bodyStart(const Function& function) const
    {
        const auto opening = lineAt(function.start);
        // Without a prologue the header's line and the first statement's share the start: the
        // line found there is then already the body's.
        if (opening) {
            for (int above = opening->line - 1; above > 0 && above >= opening->line - 8; --above) {
                const auto starts = addressesOf({opening->file, above});
                if (std::find(starts.begin(), starts.end(), function.start) != starts.end())
                    return function.start;
            }
        }
        for (std::uint32_t at = function.start + 1; at <= function.end && at <= 0xFFFF; ++at) {
            const auto line = lineAt(at);
            if (!line || line == opening)
                continue;
            const auto starts = addressesOf(*line);
            if (std::find(starts.begin(), starts.end(), at) != starts.end())
                return at;
        }
        return function.start;
    }
};

} // namespace kfp::debug
