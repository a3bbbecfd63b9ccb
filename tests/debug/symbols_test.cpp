// The source map and variable scopes over the example program's real .cdb (built with SDCC).
#include "app/debug/symbols.h"
#include "example_program.h"

#include <gtest/gtest.h>

namespace kfp::debug {
namespace {

class ExampleSymbols : public testing::Test {
protected:
    void SetUp() override
    {
        if (!exampleBuilt())
            GTEST_SKIP() << "the example program was not built (sdcc missing)";
        std::string error;
        auto loaded = Symbols::load(exampleCdb(), error);
        ASSERT_TRUE(loaded) << error;
        symbols = std::move(*loaded);
    }
    std::uint32_t start(const std::string& name) const { return symbols.function(name)->start; }

    Symbols symbols;
};

TEST_F(ExampleSymbols, FunctionsHaveTheirRanges)
{
    for (const char* name : {"main", "process", "scale", "filter_add", "checksum", "digit_sum",
                             "tick_start", "timer0_isr"}) {
        SCOPED_TRACE(name);
        const auto f = symbols.function(name);
        ASSERT_TRUE(f);
        EXPECT_LT(f->start, f->end);
        EXPECT_EQ(symbols.functionAt(f->start)->name, name);
        EXPECT_EQ(symbols.functionAt(f->end)->name, name);
        const auto before = symbols.functionAt(f->start - 1);
        EXPECT_TRUE(!before || before->name != name);
    }
    EXPECT_FALSE(symbols.function("no_such_function"));
    EXPECT_FALSE(symbols.functionAt(0x0000)); // the reset vector belongs to no function
}

TEST_F(ExampleSymbols, LinesAndAddressesMapBothWays)
{
    // main's first statement shares its address with the function's opening line.
    const auto mainAt = symbols.lineAt(start("main"));
    ASSERT_TRUE(mainAt);
    EXPECT_EQ(mainAt->file, "main.c");
    EXPECT_EQ(mainAt->line, exampleLine("main.c", "sample_ptr = &current;"));

    // Breakpoints on a function stop where its body starts: after scale()'s prologue, which
    // moves its parameter in place; at main's start, which its first statement shares.
    EXPECT_EQ(bodyStart(symbols, *symbols.function("main")), start("main"));
    const auto scaleBody = bodyStart(symbols, *symbols.function("scale"));
    EXPECT_GT(scaleBody, start("scale"));
    EXPECT_EQ(symbols.lineAt(scaleBody)->line, exampleLine("filter.c", "while (shift--)"));

    // Every recorded line maps back to itself, by base name or by a longer path.
    for (const char* text : {"current.value = 100 + round;", "average = filter_add(&current);"}) {
        const int line = exampleLine("main.c", text);
        for (const std::string file : {"main.c", "/some/where/examples/debug/main.c"}) {
            const auto addresses = symbols.addressesOf({file, line});
            ASSERT_EQ(addresses.size(), 1u) << text;
            EXPECT_EQ(symbols.lineAt(addresses[0]), (SourceLine{"main.c", line}));
            EXPECT_EQ(symbols.lineAt(addresses[0] + 1), (SourceLine{"main.c", line}));
        }
    }
    // A for loop's line owns two ranges: its start and its test at the bottom.
    const int loop = exampleLine("filter.c", "for (i = 0; i < FILTER_TAPS; i++)");
    EXPECT_EQ(symbols.addressesOf({"filter.c", loop}).size(), 2u);
    // Lines without code and addresses without source.
    EXPECT_TRUE(symbols.addressesOf({"main.c", 1}).empty());
    EXPECT_TRUE(symbols.addressesOf({"nofile.c", loop}).empty());
    EXPECT_FALSE(symbols.lineAt(0x0000));
}

TEST_F(ExampleSymbols, VariablesResolveLocalThenFileThenGlobal)
{
    const std::uint32_t inScale = start("scale") + 4;
    const CdbSymbol* result = symbols.findVariable("result", inScale);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->storage, Storage::Register);
    EXPECT_EQ(result->registers, (std::vector<std::string>{"r6", "r7"}));
    // scale's `shift` is a parameter in data memory; outside scale it is not visible.
    EXPECT_EQ(symbols.findVariable("shift", inScale)->storage, Storage::Data);
    EXPECT_EQ(symbols.findVariable("shift", start("main")), nullptr);
    // digit_sum's array lives in the overlay segment (data memory shared among leaves).
    const CdbSymbol* digits = symbols.findVariable("digits", start("digit_sum") + 2);
    ASSERT_NE(digits, nullptr);
    EXPECT_EQ(digits->storage, Storage::Data);
    EXPECT_TRUE(digits->address);
    // A file static is visible in its own file.
    EXPECT_EQ(symbols.findVariable("next_slot", inScale)->scope, CdbSymbol::Scope::File);
    // Globals from everywhere, each in its memory space.
    struct Global {
        const char* name;
        Storage storage;
    };
    for (const Global g : {Global{"counter", Storage::Data}, Global{"idata_buffer", Storage::Idata},
                           Global{"xdata_word", Storage::Xdata}, Global{"table", Storage::Code},
                           Global{"tick_seen", Storage::Bit}, Global{"history", Storage::Xdata}}) {
        SCOPED_TRACE(g.name);
        const CdbSymbol* s = symbols.findVariable(g.name, start("main"));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->storage, g.storage);
    }
    EXPECT_EQ(symbols.findVariable("nothing", start("main")), nullptr);

    std::vector<std::string> locals;
    for (const CdbSymbol* s : symbols.localsAt(start("filter_add") + 3))
        locals.push_back(s->name);
    EXPECT_EQ(locals, (std::vector<std::string>{"s", "i", "sum", "scaled"}));
    bool hasTicks = false;
    for (const CdbSymbol* s : symbols.globals()) {
        EXPECT_NE(s->storage, Storage::Sfr);
        hasTicks = hasTicks || s->name == "ticks";
    }
    EXPECT_TRUE(hasTicks);
    EXPECT_FALSE(symbols.sfrs().empty());
}

} // namespace
} // namespace kfp::debug
