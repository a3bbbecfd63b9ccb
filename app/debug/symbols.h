// The program's symbols as the debugger asks for them: which function and line an address
// belongs to, where a line's code starts, which variables are in scope at an address, and the
// layout of structures. Built from an SDCC debug file.
#pragma once

#include "app/debug/cdb_file.h"
#include "app/debug/target_interfaces.h"

#include <optional>
#include <string>
#include <vector>

namespace kfp::debug {

class Symbols : public SourceMap {
public:
    Symbols() = default;
    explicit Symbols(CdbFile file);

    // Reads a .cdb file; on failure `error` says why and nothing is returned. Where the .cdb
    // does not record SDCC's frame pointer _bp, the linker's .map beside it is read for it.
    static std::optional<Symbols> load(const std::string& path, std::string& error);

    // The data address of SDCC's frame pointer _bp (the base of a reentrant function's locals
    // on the internal stack); nothing when neither the .cdb nor the .map recorded it.
    std::optional<std::uint8_t> framePointer() const { return m_framePointer; }

    // ---- SourceMap ----
    std::optional<SourceLine> lineAt(std::uint32_t address) const override;
    std::vector<std::uint32_t> addressesOf(const SourceLine& line) const override;
    std::optional<Function> functionAt(std::uint32_t address) const override;
    std::optional<Function> function(const std::string& name) const override;

    // ---- Variables ----
    // The variable a name means at `pc`: a local of the function there (the innermost block
    // that fits the line at pc), then a static of that function's file, then a global.
    const CdbSymbol* findVariable(const std::string& name, std::uint32_t pc) const;
    // Locals (parameters included) of the function containing `pc`, in record order.
    std::vector<const CdbSymbol*> localsAt(std::uint32_t pc) const;
    // Globals and file statics that are data (not functions, not SFRs), in record order, each
    // name once.
    std::vector<const CdbSymbol*> globals() const;
    // SFRs and SFR bits the program declared.
    std::vector<const CdbSymbol*> sfrs() const;

    // The function record (with interrupt and bank) containing `pc`.
    const CdbFunction* functionRecordAt(std::uint32_t pc) const;
    // The layout of `struct name`, preferring the one of `module`.
    const CStruct* structLayout(const std::string& name, const std::string& module = {}) const;
    // The size of a type, structures measured by their layout.
    std::size_t sizeOf(const CType& type, const std::string& module = {}) const;

    // Files that have line records, as the compiler named them.
    std::vector<std::string> sourceFiles() const;
    const CdbFile& file() const { return m_file; }

private:
    const CdbLine* lineRecordAt(std::uint32_t address) const;

    CdbFile m_file;
    std::optional<std::uint8_t> m_framePointer;
    // Indexes into m_file (so copies stay valid).
    std::vector<std::size_t> m_byStart;   // functions with a range, by start address
    std::vector<std::size_t> m_byAddress; // line records by address, then line number
};

// The first address of a function's body: the start of the first line after its opening line
// (whose code moves the parameters in place), where a debugger stops for a breakpoint on the
// function; the start itself when the body shares the opening line.
// The address the linker's .map text gives the global _bp; nothing when it is not listed or
// does not lie in internal data memory.
std::optional<std::uint8_t> framePointerFromMap(std::string_view mapText);

std::uint32_t bodyStart(const SourceMap& sources, const SourceMap::Function& function);

// True for the names SDCC gives its own temporaries (sloc0, sloc1, ...), which are no locals of
// the program's and are left out of localsAt.
bool isCompilerTemporary(const std::string& name);

} // namespace kfp::debug
