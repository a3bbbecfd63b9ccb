// SDCC debug files: any text either reads or fails with a line-numbered error; whatever reads
// answers the source-map questions and evaluates expressions over a blank target without
// touching memory outside it.
#include "app/debug/cdb_file.h"
#include "app/debug/expression.h"
#include "app/debug/symbols.h"
#include "app/debug/value_format.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using namespace kfp::debug;

// Every space readable, all zeros; writes are accepted and dropped.
class BlankTarget : public MemoryAccess {
public:
    // Zero-fills the buffer for any space. An address above 0xFFFF or a length above 0x10000
    // fails, so an evaluator asking for such a range gets an error instead of a huge fill.
    Status read(Space, std::uint32_t address, std::span<std::uint8_t> out) override
    {
        if (address > 0xFFFF || out.size() > 0x10000)
            return Status::failure("address out of range");
        std::fill(out.begin(), out.end(), 0);
        return Status::success();
    }
    // Checks the same range as read and then drops the bytes, so writes made during evaluation
    // leave nothing behind.
    Status write(Space, std::uint32_t address, std::span<const std::uint8_t> data) override
    {
        if (address > 0xFFFF || data.size() > 0x10000)
            return Status::failure("address out of range");
        return Status::success();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CdbReadResult result = readCdb(text);
    // A failed read must name its error; an empty error text aborts the run so the fuzzer records
    // the input.
    if (!result.ok) {
        if (result.error.empty())
            std::abort();
        return 0;
    }
    const Symbols symbols(std::move(result.file));
    BlankTarget target;
    Evaluator evaluator(symbols, target);
    for (const auto& function : symbols.file().functions) {
        // A function without a start address gives no pc to ask the source map about.
        if (!function.start)
            continue;
        const std::uint32_t pc = *function.start;
        if (const auto line = symbols.lineAt(pc))
            (void)symbols.addressesOf(*line);
        (void)symbols.functionAt(pc);
        // Each local visible at the function's start is evaluated, and only values that evaluate
        // are formatted.
        for (const CdbSymbol* local : symbols.localsAt(pc)) {
            const EvalResult value = evaluator.symbolValue(*local, Frame{pc, 0x40});
            if (value.ok)
                (void)formatValue(evaluator, value.value);
        }
    }
    for (const CdbSymbol* global : symbols.globals()) {
        // Each global is evaluated by name as an expression with a default frame; values that
        // evaluate are formatted in hex and asked for their children, exercising both paths on
        // whatever the file declared.
        const EvalResult value = evaluator.evaluate(global->name, Frame{});
        if (value.ok) {
            (void)formatValue(evaluator, value.value, NumberFormat::Hex);
            (void)evaluator.children(value.value, 0, 4);
        }
    }
    return 0;
}
