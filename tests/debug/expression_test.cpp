// Expressions and values over a fake target: every memory space, register locals in the current
// bank, stack locals, structures, arrays, each pointer kind, casts, operators, assignment, the
// formats, and the errors. Then the example program stopped in s51 (the independent 8051
// simulator): the values the evaluator prints are the ones the program computed.
#include "app/debug/expression.h"
#include "app/debug/value_format.h"
#include "example_program.h"
#include "fake_memory.h"

#include "../i8051/s51_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace kfp::debug {
namespace {

const char* kCdb =
    "M:t\n"
    "F:G$f$0_0$0({2}DF,SV:S),Z,0,0,0,0,0\n"
    "T:Ft$pt[({0}S:S$x$0_0$0({1}SC:U),Z,0,0)({1}S:S$y$0_0$0({2}SI:S),Z,0,0)"
    "({3}S:S$flags$0_0$0({1}SB2$3:U),Z,0,0)]\n"
    "S:G$c$0_0$0({1}SC:S),E,0,0\n"
    "S:G$w$0_0$0({2}SI:U),F,0,0\n"
    "S:G$l$0_0$0({4}SL:S),G,0,0\n"
    "S:G$p$0_0$0({4}STpt:S),E,0,0\n"
    "S:G$arr$0_0$0({6}DA3d,SI:S),F,0,0\n"
    "S:G$gp$0_0$0({3}DG,STpt:S),E,0,0\n"
    "S:G$xp$0_0$0({2}DX,SI:S),E,0,0\n"
    "S:G$cp$0_0$0({2}DC,SC:U),E,0,0\n"
    "S:G$fl$0_0$0({4}SF:S),E,0,0\n"
    "S:G$bt$0_0$0({1}SB0$1:U),H,0,0\n"
    "S:G$name$0_0$0({4}DA4d,SC:U),D,0,0\n"
    "S:G$vp$0_0$0({3}DG,SV:S),E,0,0\n"
    "S:G$noaddr$0_0$0({1}SC:U),E,0,0\n"
    "S:G$P1$0_0$0({1}SC:U),I,0,0\n"
    "S:G$T2$0_0$0({2}SI:U),I,0,0\n"
    "S:Lt.f$r$1_0$1({2}SI:S),R,0,0,[r2,r3]\n"
    "S:Lt.f$gone$1_0$1({2}SI:S),R,0,0,[]\n"
    "S:Lt.f$st$1_0$1({2}SI:S),B,1,2\n"
    "S:Lt.f$c$1_0$1({1}SC:U),E,0,0\n"
    "S:Lt.f$sloc0$1_0$1({1}SC:U),E,0,0\n"
    "L:G$c$0_0$0:30\n"
    "L:G$w$0_0$0:1000\n"
    "L:G$l$0_0$0:90\n"
    "L:G$p$0_0$0:40\n"
    "L:G$arr$0_0$0:1010\n"
    "L:G$gp$0_0$0:50\n"
    "L:G$xp$0_0$0:53\n"
    "L:G$cp$0_0$0:55\n"
    "L:G$fl$0_0$0:58\n"
    "L:G$bt$0_0$0:3\n"
    "L:G$name$0_0$0:200\n"
    "L:G$vp$0_0$0:5C\n"
    "L:G$P1$0_0$0:90\n"
    "L:G$T2$0_0$0:CDCC\n"
    "L:Lt.f$c$1_0$1:31\n"
    "L:Lt.f$sloc0$1_0$1:32\n"
    "L:G$f$0$0:100\n"
    "L:XG$f$0$0:1FF\n"
    "L:C$t.c$10$1_0$1:100\n";

class Expressions : public testing::Test {
protected:
    void SetUp() override
    {
        auto result = readCdb(kCdb);
        ASSERT_TRUE(result.ok) << result.error;
        symbols = Symbols(std::move(result.file));
        auto& m = memory;
        m.iram[0x30] = 0xFB;                       // c = -5
        m.xram[0x1000] = 0x34;                     // w = 0x1234
        m.xram[0x1001] = 0x12;
        const std::int32_t l = -100000;            // l in upper idata
        for (int i = 0; i < 4; ++i)
            m.iram[0x90 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(l) >> (8 * i));
        m.iram[0x40] = 65;                         // p = {65, -2, flags 5 in bits 2..4}
        m.iram[0x41] = 0xFE;
        m.iram[0x42] = 0xFF;
        m.iram[0x43] = 0x83 | (5 << 2);
        for (int i = 0; i < 3; ++i) {              // arr = {10, 20, 300}
            const int v[] = {10, 20, 300};
            m.xram[0x1010 + 2 * i] = static_cast<std::uint8_t>(v[i]);
            m.xram[0x1011 + 2 * i] = static_cast<std::uint8_t>(v[i] >> 8);
        }
        m.iram[0x50] = 0x40;                       // gp = generic pointer to data 0x40
        m.iram[0x51] = 0x00;
        m.iram[0x52] = 0x40;
        m.iram[0x53] = 0x12;                       // xp = X:0x1012
        m.iram[0x54] = 0x10;
        m.iram[0x55] = 0x00;                       // cp = C:0x0200
        m.iram[0x56] = 0x02;
        m.iram[0x58] = 0x00;                       // fl = 1.5f
        m.iram[0x59] = 0x00;
        m.iram[0x5A] = 0xC0;
        m.iram[0x5B] = 0x3F;
        m.iram[0x5C] = 0x00;                       // vp: void generic pointer
        m.iram[0x5D] = 0x10;
        m.iram[0x5E] = 0x00;
        m.iram[0x20] = 0x08;                       // bit 3 set
        m.code[0x200] = 'a';                       // name = "abc"
        m.code[0x201] = 'b';
        m.code[0x202] = 'c';
        m.code[0x203] = 0;
        m.sfrAt(0xD0) = 0x08;                      // PSW: register bank 1
        m.iram[0x0A] = 0x34;                       // bank 1 R2, R3: r = 0x1234
        m.iram[0x0B] = 0x12;
        m.iram[0x02] = 0x99;                       // bank 0 R2 (not the current bank)
        m.sfrAt(0x90) = 0xA5;                      // P1
        m.sfrAt(0xCC) = 0x78;                      // T2 as __sfr16 at 0xCDCC
        m.sfrAt(0xCD) = 0x56;
        m.sfrAt(0x82) = 0x22;                      // DPTR = 0x1122
        m.sfrAt(0x83) = 0x11;
        m.iram[0x62] = 0x2A;                       // st at frame base 0x60 + 2
        m.iram[0x31] = 7;                          // f's local c, hiding the global
    }

    std::string print(const std::string& text, NumberFormat format = NumberFormat::Natural,
                      Frame frame = Frame{0x110, std::nullopt, {}})
    {
        Evaluator evaluator(symbols, memory);
        const EvalResult result = evaluator.evaluate(text, frame);
        if (!result.ok)
            return "error: " + result.error;
        return formatValue(evaluator, result.value, format);
    }

    Symbols symbols;
    FakeMemory memory;
};

TEST_F(Expressions, PrintsEveryKindOfValue)
{
    struct Case {
        const char* expression;
        const char* expected;
        NumberFormat format = NumberFormat::Natural;
    };
    const Case cases[] = {
        {"c", "7 '\\x07'"},                       // the local hides the global
        {"::c", "error: unexpected character ':'"},
        {"w", "4660"},
        {"w", "0x1234", NumberFormat::Hex},
        {"l", "-100000"},
        {"p", "{x = 65 'A', y = -2, flags = 5}"},
        {"p", "{x = 0x41, y = 0xfffe, flags = 0x5}", NumberFormat::Hex},
        {"p.y", "-2"},
        {"gp->y", "-2"},
        {"(*gp).x", "65 'A'"},
        {"gp", "I:0x40 <p>"},
        {"&p", "D:0x40 <p>"},
        {"&p.y", "D:0x41"},
        {"*&p.y", "-2"},
        {"arr", "{10, 20, 300}"},
        {"arr[2]", "300"},
        {"arr[1] + arr[2]", "320"},
        {"&arr[1]", "X:0x1012"},
        {"*(arr + 2)", "300"},
        {"*xp", "20"},
        {"xp[1]", "300"},
        {"xp[-1]", "10"},
        {"cp", "C:0x0200 <name> \"abc\""}, // a char pointer shows its text
        {"cp", "C:0x0200 <name>", NumberFormat::Hex},
        {"cp + 1", "C:0x0201 \"bc\""},
        {"(__code char *)0x203", "C:0x0203 \"\""},
        {"(__xdata char *)0x1000", "X:0x1000 <w>"}, // no text there: the address alone
        {"*cp", "97 'a'"},
        {"cp[2]", "99 'c'"},
        {"name", "\"abc\""},
        {"name", "{97, 98, 99, 0}", NumberFormat::Decimal},
        {"fl", "1.5"},
        {"fl * 2", "3"},
        {"(int)fl", "1"},
        {"(unsigned char)w", "52 '4'"},
        {"(unsigned char)300", "44 ','"},
        {"(long)w * 16", "74560"},
        {"w * 16", "9024"}, // 16-bit arithmetic wraps as on the chip
        {"(w >> 4) & 0xF", "3"},
        {"-c", "-7"},
        {"!c", "0"},
        {"~0", "-1"},
        {"c < 10 && w > 0", "1"},
        {"0x10 == 16", "1"},
        {"'A' + 1", "66"},
        {"sizeof p", "4"},
        {"sizeof(long)", "4"},
        {"bt", "1"},
        {"r", "4660"},                               // R2/R3 of bank 1, from PSW
        {"gone", "<optimized out>"},
        {"P1", "0xa5", NumberFormat::Hex},
        {"T2", "0x5678", NumberFormat::Hex},
        {"$r2", "0x34", NumberFormat::Hex},
        {"$dptr", "4386"},
        {"*(__xdata unsigned int *)0x1000", "4660"},
        {"*(__code char *)0x201", "98 'b'"},
        {"(unsigned char)c", "0b00000111", NumberFormat::Binary},
        {"w", "4660 '4'", NumberFormat::Char},
        {"w", "011064", NumberFormat::Octal},
        {"c - 7", "0", NumberFormat::Octal},
        {"vp", "X:0x1000 <w>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(print(c.expression, c.format), c.expected) << c.expression;
}

// SDCC's spill temporaries are no locals of the program's: the locals list leaves them out (an
// expression may still name one).
TEST_F(Expressions, CompilerTemporariesAreLeftOutOfTheLocals)
{
    std::vector<std::string> names;
    for (const CdbSymbol* symbol : symbols.localsAt(0x110))
        names.push_back(symbol->name);
    EXPECT_EQ(names, (std::vector<std::string>{"r", "gone", "st", "c"}));
    EXPECT_TRUE(isCompilerTemporary("sloc12"));
    EXPECT_FALSE(isCompilerTemporary("sloc"));
    EXPECT_FALSE(isCompilerTemporary("slocx"));
    EXPECT_EQ(print("sloc0", NumberFormat::Hex), "0x00");
}

TEST_F(Expressions, StackLocalsNeedTheFrameBase)
{
    EXPECT_EQ(print("st"), "error: st is on the stack and this frame's base is not known");
    EXPECT_EQ(print("st", NumberFormat::Natural, Frame{0x110, 0x60, {}}), "42");
}

// A reentrant function whose prologue makes room with `mov a,sp; mov _bp,a; add a,#n; mov sp,a`
// (the form SDCC uses for larger frames), _bp recorded in the .cdb. The base is the function's
// own only between the end of the prologue and the epilogue; deeper frames follow the _bp each
// call saved at its base.
TEST(FrameBases, OwnBetweenPrologueAndEpilogueAndFollowedDownTheSavedCopies)
{
    auto cdb = readCdb("M:t\n"
                       "F:G$g$0_0$0({2}DF,SV:S),Z,0,0,1,0,0\n"
                       "S:Lt.g$s$1_0$1({1}SC:U),B,1,1\n"
                       "L:G$_bp$0$0:1F\n"
                       "L:G$g$0$0:200\n"
                       "L:XG$g$0$0:210\n");
    ASSERT_TRUE(cdb.ok) << cdb.error;
    const Symbols symbols(std::move(cdb.file));
    ASSERT_EQ(symbols.framePointer(), std::optional<std::uint8_t>(0x1F));
    FakeMemory memory;
    const std::uint8_t code[] = {
        0xC0, 0x1F,       // 200 push _bp
        0xE5, 0x81,       // 202 mov a,sp
        0xF5, 0x1F,       // 204 mov _bp,a
        0x24, 0x0A,       // 206 add a,#0x0a
        0xF5, 0x81,       // 208 mov sp,a
        0x00,             // 20A the body
        0x85, 0x1F, 0x81, // 20B mov sp,_bp
        0xD0, 0x1F,       // 20E pop _bp
        0x22,             // 210 ret
    };
    std::copy(std::begin(code), std::end(code), memory.code.begin() + 0x200);
    memory.iram[0x1F] = 0x50; // _bp now
    memory.iram[0x50] = 0x40; // the caller's, saved by the push
    memory.iram[0x51] = 42;   // s of the frame at 0x50

    struct Case {
        std::uint32_t pc;
        std::optional<std::uint8_t> base;
        std::optional<std::uint8_t> callerBase; // for a caller in g's body
    };
    const Case cases[] = {
        {0x200, std::nullopt, 0x50}, // _bp is still the caller's
        {0x204, std::nullopt, 0x50},
        {0x206, std::nullopt, 0x40}, // set, but the room for locals not yet made
        {0x208, std::nullopt, 0x40},
        {0x20A, 0x50, 0x40},
        {0x20B, std::nullopt, 0x40}, // taking the frame down
        {0x20E, std::nullopt, 0x40},
        {0x210, std::nullopt, 0x50}, // popped: the caller's again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        const auto bases = frameBases(symbols, memory, {c.pc, 0x20A});
        ASSERT_EQ(bases.size(), 2u);
        EXPECT_EQ(bases[0].base, c.base);
        if (!c.base) {
            EXPECT_EQ(bases[0].problem, "g is setting up or taking down its frame here");
        }
        EXPECT_EQ(bases[1].base, c.callerBase);
    }

    Evaluator evaluator(symbols, memory);
    const EvalResult inBody = evaluator.evaluate("s", innermostFrame(symbols, memory, 0x20A));
    ASSERT_TRUE(inBody.ok) << inBody.error;
    EXPECT_EQ(integerOf(inBody.value), 42);
    EXPECT_EQ(evaluator.evaluate("s", innermostFrame(symbols, memory, 0x200)).error,
              "s is on the stack and this frame's base is not known (g is setting up or taking "
              "down its frame here)");

    // Under a pc no function record covers, nothing deeper is known.
    const auto lost = frameBases(symbols, memory, {0x300, 0x20A});
    EXPECT_FALSE(lost[0].base);
    EXPECT_FALSE(lost[1].base);
    // Without _bp's address nothing is guessed.
    Symbols without(readCdb("M:t\nF:G$g$0_0$0({2}DF,SV:S),Z,0,0,1,0,0\nL:G$g$0$0:200\nL:XG$g$0$0:210\n").file);
    const auto unknown = frameBases(without, memory, {0x20A});
    EXPECT_FALSE(unknown[0].base);
    EXPECT_EQ(unknown[0].problem, "the program's .cdb and .map do not give the address of _bp");
}

TEST(FrameBases, TheLinkerMapGivesTheAddressOfBp)
{
    EXPECT_EQ(framePointerFromMap("Hexadecimal\n\n"
                                  "C:   00000062  _weigh                             filter\n"
                                  "     0000001F  _bp                                _bp\n"),
              std::optional<std::uint8_t>(0x1F));
    EXPECT_EQ(framePointerFromMap("     0000001F  _bpx                               _bp\n"), std::nullopt);
    EXPECT_EQ(framePointerFromMap("     00000090  _bp                                _bp\n"), std::nullopt);
    EXPECT_EQ(framePointerFromMap("     zz  _bp\n"), std::nullopt);
    EXPECT_EQ(framePointerFromMap(""), std::nullopt);
}

TEST_F(Expressions, BadExpressionsAreErrorsNotCrashes)
{
    struct Case {
        std::string expression;
        const char* error;
    };
    const Case cases[] = {
        {"nosuch", "no symbol \"nosuch\""},
        {"1 +", "expression expected"},
        {"w / 0", "division by zero"},
        {"w % 0", "division by zero"},
        {"*w", "cannot dereference"},
        {"*vp", "void pointer"},
        {"p.z", "no member \"z\""},
        {"w.x", "not a struct"},
        {"&r", "register variable"},
        {"&P1", "SFR"},
        {"gone + 1", "optimised out"},
        {"(struct nope)1", "no struct nope"},
        {"5 = 3", "cannot assign"},
        {"w = ", "expression expected"},
        {"@", "unexpected character"},
        {"(w", "expected ')'"},
        {"arr[1", "expected ']'"},
        {"0x", "bad number"},
        {"99999999999", "too large"},
        {"'a", "unterminated"},
        {"noaddr", "no address recorded for noaddr"},
        {"p + 1", "not a number"},
        {std::string(5000, '('), "too long"},
        {std::string(1000, '-') + "1", "too deeply nested"},
        {"w w", "unexpected 'w'"},
    };
    for (const auto& c : cases) {
        const std::string text = print(c.expression);
        EXPECT_EQ(text.rfind("error: ", 0), 0u) << c.expression << " -> " << text;
        EXPECT_NE(text.find(c.error), std::string::npos) << c.expression << " -> " << text;
    }
    memory.failing = true;
    EXPECT_EQ(print("w"), "error: cannot read w: the programmer did not answer");
}

TEST_F(Expressions, AssignmentWritesTheTargetInItsType)
{
    EXPECT_EQ(print("w = 0xBEEF"), "48879");
    EXPECT_EQ(memory.xram[0x1000], 0xEF);
    EXPECT_EQ(memory.xram[0x1001], 0xBE);

    // A bit field changes only its bits.
    EXPECT_EQ(print("p.flags = 6"), "6");
    EXPECT_EQ(memory.iram[0x43], 0x83 | (6 << 2));
    EXPECT_EQ(print("p.flags = 9"), "1"); // 3 bits wide
    EXPECT_EQ(print("p.x"), "65 'A'");

    // Register locals go to the current bank's registers.
    EXPECT_EQ(print("r = -1"), "-1");
    EXPECT_EQ(memory.iram[0x0A], 0xFF);
    EXPECT_EQ(memory.iram[0x0B], 0xFF);
    EXPECT_EQ(memory.iram[0x02], 0x99);

    EXPECT_EQ(print("bt = 0"), "0");
    EXPECT_EQ(memory.iram[0x20], 0x00);
    EXPECT_EQ(print("fl = 2"), "2");
    EXPECT_EQ(memory.iram[0x5B], 0x40); // 2.0f = 0x40000000
    EXPECT_EQ(print("arr[0] = arr[2] + 1"), "301");
    EXPECT_EQ(print("*xp = 7"), "7");
    EXPECT_EQ(print("arr"), "{301, 7, 300}");
    EXPECT_EQ(print("c = 300"), "44 ','"); // converted to the local's unsigned char
    EXPECT_EQ(memory.iram[0x31], 44);
    EXPECT_EQ(print("gp->y = 1000"), "1000");
    EXPECT_EQ(print("p.y"), "1000");
    EXPECT_EQ(print("$sp = 0x50"), "80 'P'");
    EXPECT_EQ(memory.sfrAt(0x81), 0x50);

    // A failed write reports the target's error.
    Evaluator evaluator(symbols, memory);
    const EvalResult target = evaluator.evaluate("w", Frame{0x110, std::nullopt, {}});
    ASSERT_TRUE(target.ok);
    const EvalResult five = evaluator.evaluate("5", Frame{0x110, std::nullopt, {}});
    memory.failing = true;
    EXPECT_FALSE(evaluator.assign(target.value, five.value));
    memory.failing = false;
    EXPECT_EQ(print("w"), "48879");
}

TEST_F(Expressions, ChildrenOfStructuresArraysAndPointers)
{
    Evaluator evaluator(symbols, memory);
    const Frame frame{0x110, std::nullopt, {}};
    const auto p = evaluator.evaluate("p", frame);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(evaluator.childCount(p.value), 3u);
    const auto members = evaluator.children(p.value);
    EXPECT_EQ(members[1].name, "y");
    EXPECT_EQ(formatValue(evaluator, members[1].value.value), "-2");
    // A child is an lvalue: it can be assigned (a variables view's setVariable).
    const auto seven = evaluator.evaluate("7", frame);
    ASSERT_TRUE(evaluator.assign(members[1].value.value, seven.value));
    EXPECT_EQ(memory.iram[0x41], 7);

    const auto arr = evaluator.evaluate("arr", frame);
    const auto tail = evaluator.children(arr.value, 1, 5);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].name, "[1]");
    EXPECT_EQ(formatValue(evaluator, tail[1].value.value), "300");

    const auto gp = evaluator.evaluate("gp", frame);
    ASSERT_EQ(evaluator.childCount(gp.value), 1u);
    const auto target = evaluator.children(gp.value);
    EXPECT_EQ(formatValue(evaluator, target[0].value.value), "{x = 65 'A', y = 7, flags = 5}");
    EXPECT_EQ(evaluator.childCount(evaluator.evaluate("vp", frame).value), 0u);
}

// ---- The example program in s51 ----

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The address the linker gave a symbol, from the map file (not from the .cdb).
std::uint32_t mapAddress(const std::string& name)
{
    const std::regex pattern("([0-9A-F]{8})\\s+" + name + "\\s");
    std::smatch m;
    const std::string map = readAll(exampleDir() + "/example.map");
    return std::regex_search(map, m, pattern) ? static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16))
                                              : 0xFFFFFFFF;
}

class ExampleInS51 : public testing::Test {
protected:
    void SetUp() override
    {
        if (!exampleBuilt())
            GTEST_SKIP() << "the example program was not built (sdcc missing)";
        if (!i8051::testing::onPath("s51") || !i8051::testing::onPath("packihx"))
            GTEST_SKIP() << "s51 (Debian package sdcc-ucsim) is not on PATH";
        auto loaded = Symbols::load(exampleCdb(), error);
        ASSERT_TRUE(loaded) << error;
        symbols = std::move(*loaded);
    }

    // Runs the example in s51 until it first reaches `file`:`text` and copies s51's memories.
    void stopAt(const std::string& file, const std::string& text)
    {
        const auto addresses = symbols.addressesOf({file, exampleLine(file, text)});
        ASSERT_FALSE(addresses.empty()) << text;
        pc = addresses.front();
        const std::string hex = dir.file("example.hex");
        ASSERT_EQ(std::system(("packihx '" + exampleIhx() + "' > '" + hex + "' 2>/dev/null").c_str()), 0);
        i8051::testing::S51Request request;
        request.hexFile = hex;
        request.breakAt = static_cast<std::uint16_t>(pc);
        request.maxSteps = 500000;
        const auto s51 = i8051::testing::runS51(dir, request);
        ASSERT_EQ(s51.error, "");
        ASSERT_EQ(s51.final.pc, pc) << "s51 did not reach the line";
        std::copy(s51.iram.begin(), s51.iram.end(), memory.iram.begin());
        std::copy(s51.sfr.begin(), s51.sfr.end(), memory.sfr.begin());
        std::copy(s51.xram.begin(), s51.xram.end(), memory.xram.begin());
        std::vector<std::uint8_t> code;
        ASSERT_TRUE(i8051::testing::parseIntelHex(readAll(exampleIhx()), code, error));
        std::copy(code.begin(), code.end(), memory.code.begin());
    }

    std::string print(const std::string& text, NumberFormat format = NumberFormat::Natural)
    {
        Evaluator evaluator(symbols, memory);
        const EvalResult result = evaluator.evaluate(text, Frame{pc, std::nullopt, {}});
        return result.ok ? formatValue(evaluator, result.value, format) : "error: " + result.error;
    }

    i8051::testing::TempDir dir;
    Symbols symbols;
    FakeMemory memory;
    std::uint32_t pc = 0;
    std::string error;
};

TEST_F(ExampleInS51, ValuesAtABreakpointInsideTheCallChain)
{
    // First pass through scale(): process(1) set current.value = 101; scale(101, 1) halves it.
    stopAt("filter.c", "return result + 1;");
    EXPECT_EQ(symbols.functionAt(pc)->name, "scale");
    EXPECT_EQ(print("result"), "50"); // a register local (R6/R7)
    EXPECT_EQ(print("counter", NumberFormat::Decimal), "1");
    EXPECT_EQ(print("current"), "{channel = 1 '\\x01', value = 101, total = 0}");
    EXPECT_EQ(print("sample_ptr"), "I:0x" + [&] {
        char text[8];
        std::snprintf(text, sizeof text, "%02x", mapAddress("_current"));
        return std::string(text);
    }() + " <current>");
    EXPECT_EQ(print("sample_ptr->value"), "101");
    EXPECT_EQ(print("xdata_word", NumberFormat::Hex), "0x1234"); // initialised xdata
    EXPECT_EQ(print("table", NumberFormat::Decimal), "{1, 2, 3, 5, 8, 13}");
    EXPECT_EQ(print("greeting"), "\"kfp\"");
    EXPECT_EQ(print("code_ptr[5]", NumberFormat::Decimal), "13");
    EXPECT_EQ(print("xdata_ptr"), "X:0x1007 <history>");
    EXPECT_EQ(print("history", NumberFormat::Decimal), "{0, 0, 0, 0}");
    EXPECT_EQ(print("idata_buffer", NumberFormat::Decimal), "{0, 0, 0, 0, 0, 0, 0, 0}");
    std::uint8_t sum = 0;
    for (const int b : {1, 2, 3, 5, 8, 13})
        sum = static_cast<std::uint8_t>(((sum << 1) | (sum >> 7)) ^ b);
    EXPECT_EQ(print("table_sum", NumberFormat::Decimal), std::to_string(sum));
    // The timer interrupt has been counting; the value is where the linker put `ticks`.
    const std::uint32_t ticks = mapAddress("_ticks");
    ASSERT_LT(ticks, 0xFF);
    EXPECT_EQ(print("ticks"), std::to_string(memory.iram[ticks] | memory.iram[ticks + 1] << 8));
}

TEST_F(ExampleInS51, OverlayLocalsOfALeafFunction)
{
    // First pass through digit_sum(): xdata_word = 0x1234 + 1 = 4661.
    stopAt("filter.c", "return total;");
    EXPECT_EQ(print("digits", NumberFormat::Decimal), "{1, 6, 6, 4, 0}");
    EXPECT_EQ(print("total", NumberFormat::Decimal), "17");
    EXPECT_EQ(print("digits[0] + digits[3]"), "5");
    EXPECT_EQ(print("xdata_word"), "4661");
}

} // namespace
} // namespace kfp::debug
