/*
 * Implements ProgramSymbols over SDCC debug records held in one Symbols object, which every method
 * reads and none changes. Most methods build a fresh Evaluator over those records and the given
 * memory, take the innermost frame at a pc, evaluate the expression text, and then use the
 * resulting Value: they format it, test it for non-zero, or turn its byte locations into a
 * watchable place or an address. Assignment evaluates the text "target = value", so the store
 * itself happens inside the evaluator. printIn and assignIn take a frame from frames instead of a
 * pc. SdccSymbols sits in an anonymous namespace, so other code gets one through
 * loadProgramSymbols.
 */
#include "tools/kfp-debug/program_symbols.h"

#include "app/debug/expression.h"
#include "app/debug/symbols.h"
#include "app/debug/value_format.h"

namespace kfp::debug {
namespace {

// Holds the loaded records by value; no other state carries from one call to the next.
class SdccSymbols final : public ProgramSymbols {
public:
    explicit SdccSymbols(Symbols symbols) : m_symbols(std::move(symbols)) {}

    // The Symbols object itself serves as the SourceMap, so line lookups and expression evaluation
    // use the same records.
    const SourceMap& sources() const override { return m_symbols; }

    Status print(const std::string& expression, std::uint32_t pc, char format,
                 MemoryAccess& memory, std::string& text) const override
    {
        Evaluator evaluator(m_symbols, memory);
        const Frame frame = innermostFrame(m_symbols, memory, pc);
        const EvalResult result = evaluator.evaluate(expression, frame);
        if (!result.ok)
            return Status::failure(result.error);
        text = formatValue(evaluator, result.value, formatFromLetter(format));
        return Status::success();
    }

    std::vector<std::string> localNames(std::uint32_t pc) const override
    {
        std::vector<std::string> names;
        for (const CdbSymbol* symbol : m_symbols.localsAt(pc))
            names.push_back(symbol->name);
        return names;
    }

    Status assign(const std::string& target, const std::string& value, std::uint32_t pc,
                  MemoryAccess& memory) const override
    {
        Evaluator evaluator(m_symbols, memory);
        const Frame frame = innermostFrame(m_symbols, memory, pc);
        // The store is an ordinary evaluated expression: target "x" and value "3" become "x = 3".
        const EvalResult result = evaluator.evaluate(target + " = " + value, frame);
        if (!result.ok)
            return Status::failure(result.error);
        return Status::success();
    }

    Status test(const std::string& expression, std::uint32_t pc, MemoryAccess& memory,
                bool& truth) const override
    {
        Evaluator evaluator(m_symbols, memory);
        const Frame frame = innermostFrame(m_symbols, memory, pc);
        const EvalResult result = evaluator.evaluate(expression, frame);
        if (!result.ok)
            return Status::failure(result.error);
        // Integers are tried before floating values, so an integer result is compared exactly. A
        // result that both helpers reject, such as an aggregate, fails.
        if (const auto n = integerOf(result.value)) {
            truth = *n != 0;
            return Status::success();
        }
        if (const auto x = numberOf(result.value)) {
            truth = *x != 0.0;
            return Status::success();
        }
        return Status::failure("\"" + expression + "\" is not a number to test");
    }

    Status place(const std::string& expression, std::uint32_t pc, MemoryAccess& memory,
                 Place& where) const override
    {
        Evaluator evaluator(m_symbols, memory);
        const Frame frame = innermostFrame(m_symbols, memory, pc);
        const EvalResult result = evaluator.evaluate(expression, frame);
        if (!result.ok)
            return Status::failure(result.error);
        const Value& value = result.value;
        // A watch is on memory addresses, so a value held in registers has nothing to watch.
        if (value.inRegisters)
            return Status::failure("\"" + expression + "\" lives in registers: it has no address to watch");
        if (value.location.empty())
            return Status::failure("\"" + expression + "\" is not an object in memory");
        const ByteLocation first = value.location.front();
        // Each byte must lie in the first byte's space at first.address + i. For example, data
        // bytes at 0x30 and 0x31 pass, while bytes at 0x30 and 0x32 fail at i = 1.
        for (std::size_t i = 0; i < value.location.size(); ++i) {
            const ByteLocation& at = value.location[i];
            if (at.space != first.space || at.address != first.address + i)
                return Status::failure("the bytes of \"" + expression + "\" do not lie in a row");
        }
        where.space = first.space;
        where.address = first.address;
        where.size = value.location.size();
        // A bit variable's place is a bit address, which no comparator watches.
        if (value.type && (value.type->kind == CType::Kind::Bit || value.type->kind == CType::Kind::Sbit))
            where.space = Space::Bit;
        return Status::success();
    }

    Status address(const std::string& expression, std::uint32_t pc, MemoryAccess& memory,
                   std::optional<Space>& space, std::uint32_t& address) const override
    {
        Evaluator evaluator(m_symbols, memory);
        const Frame frame = innermostFrame(m_symbols, memory, pc);
        const EvalResult result = evaluator.evaluate(expression, frame);
        if (!result.ok)
            return Status::failure(result.error);
        const Value& value = result.value;
        const CType* type = value.type.get();
        // A pointer gives what it points to, not where it is stored. pointerTarget yields nothing
        // when the pointer's space cannot be resolved.
        if (type && type->kind == CType::Kind::Pointer) {
            const auto at = pointerTarget(value);
            if (!at)
                return Status::failure("\"" + expression + "\" points into an unknown memory space");
            space = at->space;
            address = at->address;
            return Status::success();
        }
        // Arrays and functions give the space and address of their first byte.
        if (type && (type->kind == CType::Kind::Array || type->kind == CType::Kind::Function) &&
            !value.location.empty()) {
            space = value.location.front().space;
            address = value.location.front().address;
            return Status::success();
        }
        // Any other value must be an integer from 0 to 0xFFFF. For example, 0x1234 gives address
        // 4660; -1 and 0x10000 are both refused.
        const auto n = integerOf(value);
        if (!n || *n < 0 || *n > 0xFFFF)
            return Status::failure("\"" + expression + "\" is no address (0..0xFFFF or a pointer)");
        // Resetting space means a space left over from an earlier call cannot reach the caller,
        // and the caller picks one.
        space.reset();
        address = static_cast<std::uint32_t>(*n);
        return Status::success();
    }

    Status returnValue(const std::string& function, MemoryAccess& memory,
                       std::string& text) const override
    {
        text.clear();
        const CdbFunction* record = nullptr;
        // The loop does not stop at a match, so if two records share a name, the last one wins.
        for (const CdbFunction& f : m_symbols.file().functions)
            if (f.name == function)
                record = &f;
        if (!record || !record->type || record->type->kind != CType::Kind::Function)
            return Status::failure("no return type is recorded for " + function);
        const CTypePtr type = record->type->target;
        // A void function succeeds with the text cleared above, giving empty output.
        if (!type || type->kind == CType::Kind::Void)
            return Status::success();
        const bool scalar = type->kind == CType::Kind::Integer || type->kind == CType::Kind::Bool ||
                            type->kind == CType::Kind::Pointer || type->kind == CType::Kind::Float;
        // Only scalars of 1 to 4 bytes fit the four return registers. A struct, or an 8-byte
        // value, is refused.
        if (!scalar || type->size == 0 || type->size > 4)
            return Status::failure("a " + typeName(*type) + " return value is not shown");
        // SDCC returns the bytes in DPL, DPH, B, A, least significant first.
        constexpr std::uint8_t kReturnRegisters[4] = {0x82, 0x83, 0xF0, 0xE0};
        Value value;
        value.type = type;
        // Byte i comes from register i, so a 2-byte value takes DPL as bytes[0] and DPH as
        // bytes[1].
        for (std::size_t i = 0; i < type->size; ++i) {
            std::uint8_t byte = 0;
            // A failed register read returns its own status and leaves text empty.
            if (Status s = memory.read(Space::Sfr, kReturnRegisters[i], {&byte, 1}); !s)
                return s;
            value.bytes.push_back(byte);
        }
        Evaluator evaluator(m_symbols, memory);
        text = formatValue(evaluator, value);
        return Status::success();
    }

    std::vector<Frame> frames(const std::vector<std::uint32_t>& pcs,
                              MemoryAccess& memory) const override
    {
        std::vector<Frame> list(pcs.size());
        // The loop reads bases[i] for each pc, so bases needs one entry per program counter.
        const auto bases = frameBases(m_symbols, memory, pcs);
        for (std::size_t i = 0; i < pcs.size(); ++i) {
            list[i].pc = pcs[i];
            list[i].frameBase = bases[i].base;
            list[i].frameBaseProblem = bases[i].problem;
            // Only the first program counter's frame is marked innermost.
            list[i].innermost = i == 0;
        }
        return list;
    }

    Status printIn(const std::string& expression, const Frame& frame, char format,
                   MemoryAccess& memory, std::string& text) const override
    {
        Evaluator evaluator(m_symbols, memory);
        // The caller's frame is used as given, without innermostFrame, so a caller's frame base
        // chosen through frames stays in effect.
        const EvalResult result = evaluator.evaluate(expression, frame);
        if (!result.ok)
            return Status::failure(result.error);
        text = formatValue(evaluator, result.value, formatFromLetter(format));
        return Status::success();
    }

    Status assignIn(const std::string& target, const std::string& value, const Frame& frame,
                    MemoryAccess& memory) const override
    {
        Evaluator evaluator(m_symbols, memory);
        const EvalResult result = evaluator.evaluate(target + " = " + value, frame);
        if (!result.ok)
            return Status::failure(result.error);
        return Status::success();
    }

private:
    Symbols m_symbols;
};

} // namespace

// On failure, symbols is left as it was and the loader's error text is returned.
Status loadProgramSymbols(const std::string& cdbPath, std::unique_ptr<ProgramSymbols>& symbols)
{
    std::string error;
    auto loaded = Symbols::load(cdbPath, error);
    if (!loaded)
        return Status::failure(error);
    symbols = std::make_unique<SdccSymbols>(std::move(*loaded));
    return Status::success();
}

} // namespace kfp::debug
