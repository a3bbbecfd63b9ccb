// C expressions over the stopped target, as `print`, `set var` and a debug adapter's evaluate
// and setVariable use them: variables in scope at the PC (locals of the function there, then its
// file's statics, then globals), numbers and character constants, struct members (. and ->),
// indexes, *ptr, &x, casts to basic types and to pointers, unary - ~ !, the arithmetic, shift,
// bitwise, comparison and logical operators, and assignment.
#pragma once

#include "app/debug/cdb_file.h"
#include "app/debug/symbols.h"
#include "app/debug/target_interfaces.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfp::debug {

// The frame an expression is evaluated in.
struct Frame {
    std::uint32_t pc = 0;
    // Base of a reentrant function's locals on the internal stack (SDCC's _bp for this frame);
    // without it stack locals cannot be read.
    std::optional<std::uint8_t> frameBase;
    // Why frameBase is not known, for the message of a stack local that cannot be read.
    std::string frameBaseProblem;
    // Registers hold the values of the frame the target stands in only: in a caller's frame a
    // register variable is an error, never the number the register holds now.
    bool innermost = true;
};

// SDCC's _bp for each frame of a call stack, given the frames' program counters innermost
// first: read from the target for frame 0 and followed down the saved copies each reentrant
// function pushes. A frame whose function is setting up or taking down its frame at the pc,
// or under a function the debug file does not describe, gets no base and says why.
struct FrameBase {
    std::optional<std::uint8_t> base;
    std::string problem;
};
std::vector<FrameBase> frameBases(const Symbols& symbols, MemoryAccess& memory,
                                  const std::vector<std::uint32_t>& pcs);
// The evaluation frame at `pc` in the innermost frame (its base from frameBases).
Frame innermostFrame(const Symbols& symbols, MemoryAccess& memory, std::uint32_t pc);

// Where one byte of a value lives.
struct ByteLocation {
    Space space = Space::Data;
    std::uint32_t address = 0;
};

// An evaluated expression: its type, where it lives (nothing for computed values) and its bytes
// (little-endian, as SDCC stores them).
struct Value {
    CTypePtr type;
    std::string module;                 // whose structure layouts the type refers to
    std::vector<ByteLocation> location; // one per byte; empty: not an lvalue
    std::vector<std::uint8_t> bytes;
    bool optimizedOut = false;          // a register variable SDCC gave no register
    bool inRegisters = false;           // lives in R0..R7/A/B/DPTR: it has no address

    bool isLvalue() const { return !location.empty(); }
};

struct EvalResult {
    bool ok = false;
    std::string error;
    Value value;
};

// Objects larger than this are not read whole (arrays are shown in part).
inline constexpr std::size_t kMaxValueBytes = 4096;

class Evaluator {
public:
    Evaluator(const Symbols& symbols, MemoryAccess& memory) : m_symbols(symbols), m_memory(memory) {}

    // Evaluates `text` in `frame`. Assignments (`x = 5`) write the target.
    EvalResult evaluate(const std::string& text, const Frame& frame);

    // The value of a symbol (read from the target).
    EvalResult symbolValue(const CdbSymbol& symbol, const Frame& frame);

    // The parts of a structure, array or pointer, for a variables view: members, elements
    // (at most `limit`, from `first`), or the object a pointer points to.
    struct Child {
        std::string name;
        EvalResult value;
    };
    std::vector<Child> children(const Value& value, std::size_t first = 0, std::size_t limit = 256);
    // How many children `value` has (members, elements, 1 for a pointer to an object, else 0).
    std::size_t childCount(const Value& value) const;

    // Converts `source` to the type of `target` and writes it where `target` lives.
    Status assign(const Value& target, const Value& source);

    // The size of a value's type, structures measured by their layout.
    std::size_t sizeOf(const Value& value) const;
    std::size_t sizeOf(const CType& type, const std::string& module) const
    {
        return m_symbols.sizeOf(type, module);
    }

    const Symbols& symbols() const { return m_symbols; }
    MemoryAccess& memory() { return m_memory; }

    // Reads the bytes of a located value (value.bytes becomes its contents).
    Status load(Value& value);

private:
    const Symbols& m_symbols;
    MemoryAccess& m_memory;
};

// The integer a value holds (bit fields and bits extracted, sign extended); nothing for
// structures, arrays, floats and void.
std::optional<std::int64_t> integerOf(const Value& value);
// A value's number as a double (floats and integers).
std::optional<double> numberOf(const Value& value);
// For a pointer value: the space and address it points to (generic pointers by their tag byte;
// pdata pages through `page`, the P2 value).
std::optional<ByteLocation> pointerTarget(const Value& value, std::uint8_t page = 0);

} // namespace kfp::debug
