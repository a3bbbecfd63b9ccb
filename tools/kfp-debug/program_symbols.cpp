#include "tools/kfp-debug/program_symbols.h"

#include "app/debug/expression.h"
#include "app/debug/symbols.h"
#include "app/debug/value_format.h"

namespace kfp::debug {
namespace {

class SdccSymbols final : public ProgramSymbols {
public:
    explicit SdccSymbols(Symbols symbols) : m_symbols(std::move(symbols)) {}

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
        const EvalResult result = evaluator.evaluate(target + " = " + value, frame);
        if (!result.ok)
            return Status::failure(result.error);
        return Status::success();
    }

private:
    Symbols m_symbols;
};

} // namespace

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
