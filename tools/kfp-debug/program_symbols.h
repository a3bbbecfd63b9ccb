// What the command line needs from a program's debug symbols: where lines and functions are,
// and expressions over the program's variables. Loaded from the .cdb file SDCC writes beside
// the program.
#pragma once

#include "app/debug/expression.h"
#include "app/debug/target_interfaces.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kfp::debug {

class ProgramSymbols {
public:
    virtual ~ProgramSymbols() = default;
    virtual const SourceMap& sources() const = 0;
    // The value of an expression in the scope of the function at `pc`, formatted for `print`;
    // `format` is a gdb format letter (x d u o t c) or 0 (the type's natural form).
    virtual Status print(const std::string& expression, std::uint32_t pc, char format,
                         MemoryAccess& memory, std::string& text) const = 0;
    // The names of the locals (parameters included) of the function containing `pc`, in the
    // order the compiler recorded them.
    virtual std::vector<std::string> localNames(std::uint32_t pc) const = 0;
    // Stores the value of `value` into the object `target` names.
    virtual Status assign(const std::string& target, const std::string& value, std::uint32_t pc,
                          MemoryAccess& memory) const = 0;

    // The evaluation frames of a call stack given its program counters, innermost first: the
    // reentrant functions' frame bases followed down the stack, registers known in frame 0 only.
    virtual std::vector<Frame> frames(const std::vector<std::uint32_t>& pcs,
                                      MemoryAccess& memory) const = 0;
    // print and assign in a chosen frame (a caller's, after `frame N`).
    virtual Status printIn(const std::string& expression, const Frame& frame, char format,
                           MemoryAccess& memory, std::string& text) const = 0;
    virtual Status assignIn(const std::string& target, const std::string& value,
                            const Frame& frame, MemoryAccess& memory) const = 0;
    // Whether an expression is non-zero at `pc` (a breakpoint's condition).
    virtual Status test(const std::string& expression, std::uint32_t pc, MemoryAccess& memory,
                        bool& truth) const = 0;
    // Where the object an expression names lies, its bytes in a row of one memory space (what
    // a watchpoint watches).
    struct Place {
        Space space = Space::Data;
        std::uint32_t address = 0;
        std::size_t size = 0;
    };
    virtual Status place(const std::string& expression, std::uint32_t pc, MemoryAccess& memory,
                         Place& where) const = 0;
    // An address for `x`: where a pointer points (with its space), where an array or function
    // lies, or a plain number (no space: the caller's choice).
    virtual Status address(const std::string& expression, std::uint32_t pc, MemoryAccess& memory,
                           std::optional<Space>& space, std::uint32_t& address) const = 0;
    // The value `function` has just returned, read where SDCC's calling convention leaves it
    // (DPL, DPH, B, A), formatted as print does; empty text for a void function.
    virtual Status returnValue(const std::string& function, MemoryAccess& memory,
                               std::string& text) const = 0;
};

// Reads a .cdb file; the error names the file and what was wrong with it.
Status loadProgramSymbols(const std::string& cdbPath, std::unique_ptr<ProgramSymbols>& symbols);

} // namespace kfp::debug
