// What the command line needs from a program's debug symbols: where lines and functions are,
// and expressions over the program's variables. Loaded from the .cdb file SDCC writes beside
// the program.
#pragma once

#include "app/debug/target_interfaces.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kfp::debug {

class ProgramSymbols {
public:
    virtual ~ProgramSymbols() = default;
    virtual const SourceMap& sources() const = 0;
    // The value of an expression in the scope of the function at `pc`, formatted for `print`;
    // `format` is 'x' (hexadecimal), 'd' (decimal) or 0 (the type's natural form).
    virtual Status print(const std::string& expression, std::uint32_t pc, char format,
                         MemoryAccess& memory, std::string& text) const = 0;
    // The names of the locals (parameters included) of the function containing `pc`, in the
    // order the compiler recorded them.
    virtual std::vector<std::string> localNames(std::uint32_t pc) const = 0;
    // Stores the value of `value` into the object `target` names.
    virtual Status assign(const std::string& target, const std::string& value, std::uint32_t pc,
                          MemoryAccess& memory) const = 0;
};

// Reads a .cdb file; the error names the file and what was wrong with it.
Status loadProgramSymbols(const std::string& cdbPath, std::unique_ptr<ProgramSymbols>& symbols);

} // namespace kfp::debug
