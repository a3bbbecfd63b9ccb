// kfp-debug's commands on the example program SDCC built, on the virtual chip, with s51 as the
// oracle: at each breakpoint every variable kfp-debug prints must read as it does from s51's
// memory when s51 stops at the same address.
#include "app/debug/expression.h"
#include "app/debug/symbols.h"
#include "app/debug/value_format.h"
#include "hid/hid_virtual.h"
#include "tests/debug/example_program.h"
#include "tests/i8051/s51_runner.h"
#include "tools/kfp-debug/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace kfp::test {
namespace {

using debug::Space;
using debug::Status;
using i8051::testing::S51Result;

// The memories of a stopped s51, as the evaluator reads a target.
class S51Memory final : public debug::MemoryAccess {
public:
    S51Memory(const S51Result& result, const std::vector<std::uint8_t>& code)
        : m_result(result), m_code(code)
    {
    }
    Status read(Space space, std::uint32_t address, std::span<std::uint8_t> out) override
    {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint32_t at = address + static_cast<std::uint32_t>(i);
            switch (space) {
            case Space::Code:
                out[i] = at < m_code.size() ? m_code[at] : 0xFF;
                break;
            case Space::Data:
            case Space::Idata:
                out[i] = m_result.iram.at(at);
                break;
            case Space::Sfr:
                out[i] = m_result.sfr.at(at - 0x80);
                break;
            case Space::Xdata:
                out[i] = m_result.xram.at(at);
                break;
            case Space::Bit: {
                const std::uint8_t byte = at < 0x80 ? m_result.iram.at(0x20 + at / 8)
                                                    : m_result.sfr.at((at & 0xF8) - 0x80);
                out[i] = (byte >> (at & 7)) & 1;
                break;
            }
            }
        }
        return Status::success();
    }
    Status write(Space, std::uint32_t, std::span<const std::uint8_t>) override
    {
        return Status::failure("the oracle is read-only");
    }

private:
    const S51Result& m_result;
    const std::vector<std::uint8_t>& m_code;
};

class DebugEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!debug::exampleBuilt())
            GTEST_SKIP() << "the example program was not built (sdcc missing)";
        if (!i8051::testing::onPath("s51"))
            GTEST_SKIP() << "s51 is not on PATH";
        std::string error;
        auto symbols = debug::Symbols::load(debug::exampleCdb(), error);
        ASSERT_TRUE(symbols) << error;
        m_symbols = std::make_unique<debug::Symbols>(std::move(*symbols));
        ASSERT_TRUE(debug::readProgramFile(debug::exampleIhx(), m_image).ok);
        ASSERT_EQ(KfpHid_SelectBackend("virtual:state=none,settle=0"), HID_DEVICE_SUCCESS);
        const auto connected = m_session.connect(0);
        ASSERT_TRUE(connected.ok) << connected.error;
        m_cli.addSourceDirectory(KFP_DEBUG_EXAMPLE_SOURCES);
        ASSERT_TRUE(m_cli.load(debug::exampleIhx())) << m_err.str();
    }
    void TearDown() override
    {
        m_session.close();
        hid::VirtualBus::instance().clear();
    }

    // Runs one command; its output.
    std::string run(const std::string& command)
    {
        m_out.str("");
        m_err.str("");
        EXPECT_TRUE(m_cli.execute(command)) << command << ": " << m_err.str();
        return m_out.str();
    }

    std::uint16_t pc()
    {
        std::uint16_t value = 0;
        EXPECT_TRUE(m_session.readPc(value).ok);
        return value;
    }

    int line()
    {
        const auto at = m_symbols->lineAt(pc());
        return at ? at->line : 0;
    }

    std::string function()
    {
        const auto at = m_symbols->functionAt(pc());
        return at ? at->name : "";
    }

    // s51 run from reset to the first arrival at `address`.
    S51Result oracle(std::uint16_t address)
    {
        const std::vector<std::uint8_t> code(m_image.bytes.begin(),
                                             m_image.bytes.begin() + static_cast<std::ptrdiff_t>(m_image.used));
        i8051::testing::S51Request request;
        request.hexFile = m_dir.file("example.hex");
        i8051::testing::writeFile(request.hexFile, i8051::testing::toIntelHex(code));
        request.breakAt = address;
        request.maxSteps = 3'000'000;
        return i8051::testing::runS51(m_dir, request);
    }

    i8051::testing::TempDir m_dir;
    std::unique_ptr<debug::Symbols> m_symbols;
    debug::ProgramImage m_image;
    debug::Session m_session;
    std::ostringstream m_out, m_err;
    debug::Cli m_cli{m_session, m_out, m_err};
};

TEST_F(DebugEndToEndTest, EveryVariablePrintedAtABreakpointIsWhatS51HoldsThere)
{
    const int lastSample = debug::exampleLine("filter.c", "last_sample = *s;");
    const int digits = debug::exampleLine("filter.c", "total += digits[--count];");
    const int halve = debug::exampleLine("filter.c", "result = result / 2;");
    const int weighted = debug::exampleLine("filter.c", "weighted = parts[0] + parts[1]");
    ASSERT_GT(lastSample * digits * halve * weighted, 0);
    const std::string reentrant = "filter.c:" + std::to_string(weighted);
    const std::string locations[] = {
        "process",                                 // by function, after its prologue
        "filter.c:" + std::to_string(lastSample),  // locals in data memory of their own
        "filter.c:" + std::to_string(halve),       // register locals
        "filter.c:" + std::to_string(digits),      // overlay locals
        "main.c:" + std::to_string(debug::exampleLine("main.c", "digits_of_word = digit_sum")),
        reentrant,                                 // parameters and an array on the stack
    };
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        run("delete");
        run("break " + location);
        const std::string stopped = run("run");
        ASSERT_NE(stopped.find("Breakpoint "), std::string::npos) << stopped;
        const std::uint16_t at = pc();
        const S51Result s51 = oracle(at);
        ASSERT_TRUE(s51.error.empty()) << s51.error;
        ASSERT_EQ(s51.final.pc, at) << "s51 did not reach the breakpoint";

        debug::Registers regs;
        ASSERT_TRUE(m_session.registers(regs).ok);
        EXPECT_EQ(regs.acc, s51.final.acc);
        EXPECT_EQ(regs.psw, s51.final.psw);
        EXPECT_EQ(regs.sp, s51.final.sp);
        EXPECT_EQ(regs.dptr, s51.final.dptr);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(regs.r[r], s51.final.r[static_cast<std::size_t>(r)]) << "r" << r;

        const std::vector<std::uint8_t> code(m_image.bytes.begin(), m_image.bytes.end());
        S51Memory memory(s51, code);
        debug::Evaluator evaluator(*m_symbols, memory);
        std::vector<const debug::CdbSymbol*> variables = m_symbols->localsAt(at);
        const auto globals = m_symbols->globals();
        variables.insert(variables.end(), globals.begin(), globals.end());
        int compared = 0;
        int stackLocals = 0;
        // The frame base comes from s51's _bp, so a stack local is read where s51 keeps it.
        const debug::Frame frame = debug::innermostFrame(*m_symbols, memory, at);
        for (const debug::CdbSymbol* symbol : variables) {
            // A local hides a global of its name: print means the one in scope, as does the oracle.
            const auto expected = evaluator.evaluate(symbol->name, frame);
            if (!expected.ok)
                continue; // not readable (e.g. a register variable SDCC gave no register)
            if (symbol->storage == debug::Storage::InternalStack)
                ++stackLocals;
            const std::string printed = run("print " + symbol->name);
            EXPECT_EQ(printed, "$ = " + debug::formatValue(evaluator, expected.value) + "\n")
                << symbol->name;
            ++compared;
        }
        EXPECT_GE(compared, 10);
        if (location == reentrant) {
            EXPECT_EQ(stackLocals, 3); // factor, bias, parts
            // The first call is weigh(101, 1, 3): the arguments as the C source passes them.
            EXPECT_EQ(run("print factor"), "$ = 1 '\\x01'\n");
            EXPECT_EQ(run("print bias"), "$ = 3 '\\x03'\n");
            EXPECT_EQ(run("print value"), "$ = 101\n");
        }
    }
}

// Instruction by instruction through the reentrant weigh(101, 1, 3) and the calls it makes to
// itself (bias 2, 1, 0): its stack parameters read their true values wherever the frame is in
// place, and are refused (never shown from the caller's frame) while the prologue sets it up and
// after the epilogue takes it down.
TEST_F(DebugEndToEndTest, StackLocalsAreRightOrRefusedAtEveryInstructionOfAReentrantFunction)
{
    const auto weigh = m_symbols->function("weigh");
    ASSERT_TRUE(weigh);
    char start[16];
    std::snprintf(start, sizeof start, "*0x%04X", static_cast<unsigned>(weigh->start));
    run(std::string("break ") + start);
    run("run");
    ASSERT_EQ(pc(), weigh->start);
    run("delete");
    int shown = 0;
    int refused = 0;
    int deepest = 0;
    for (int step = 0; step < 20000 && function() != "process"; ++step) {
        SCOPED_TRACE(pc());
        if (function() != "weigh") { // SDCC's library (the division), without symbols
            run("stepi");
            continue;
        }
        // How deep in weigh's calls to itself: the bias this call was given is 3 - (depth - 1).
        const std::string frames = run("backtrace");
        int depth = 0;
        for (std::size_t at = frames.find("weigh ("); at != std::string::npos; at = frames.find("weigh (", at + 1))
            ++depth;
        deepest = std::max(deepest, depth);
        const std::string bias = std::to_string(4 - depth) + (depth == 4 ? " '\\0'" : " '\\x0" + std::to_string(4 - depth) + "'");
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"factor", "1 '\\x01'"}, {"bias", bias}}) {
            m_out.str("");
            m_err.str("");
            if (m_cli.execute("print " + name)) {
                EXPECT_EQ(m_out.str(), "$ = " + value + "\n") << name;
                ++shown;
            } else {
                EXPECT_NE(m_err.str().find("setting up or taking down its frame"), std::string::npos)
                    << m_err.str();
                ++refused;
            }
        }
        run("stepi");
    }
    EXPECT_EQ(function(), "process");
    EXPECT_EQ(deepest, 4);
    EXPECT_GT(shown, 100);
    EXPECT_GE(refused, 4 * 2 * 2); // each call's first instruction and its final ret, both names
}

// info locals lists every local of the function at the PC with the value print gives for it.
TEST_F(DebugEndToEndTest, InfoLocalsListsTheLocalsWithTheirValues)
{
    const int halve = debug::exampleLine("filter.c", "result = result / 2;");
    ASSERT_GT(halve, 0);
    run("break filter.c:" + std::to_string(halve));
    run("run");
    ASSERT_EQ(function(), "scale");
    const auto locals = m_symbols->localsAt(pc());
    ASSERT_FALSE(locals.empty());
    std::string expected;
    for (const debug::CdbSymbol* symbol : locals) {
        const std::string printed = run("print " + symbol->name);
        ASSERT_EQ(printed.rfind("$ = ", 0), 0u) << printed;
        expected += symbol->name + " = " + printed.substr(4);
    }
    EXPECT_EQ(run("info locals"), expected);
}

TEST_F(DebugEndToEndTest, NextStepFinishAndBacktraceOnTheCallChain)
{
    const int scaledLine = debug::exampleLine("filter.c", "scaled = scale(s->value, 1);");
    const int historyLine = debug::exampleLine("filter.c", "history[next_slot] = scaled;");
    run("break filter.c:" + std::to_string(scaledLine));
    run("continue");
    ASSERT_EQ(line(), scaledLine);

    // next runs scale() at full speed: the exchanges do not follow its instructions.
    run("next");
    EXPECT_EQ(line(), historyLine);
    EXPECT_EQ(function(), "filter_add");

    run("continue"); // the next round reaches the line again
    ASSERT_EQ(line(), scaledLine);
    run("step");
    EXPECT_EQ(function(), "scale");
    // Past the prologue that moves the parameters in place: on the body's first line.
    EXPECT_EQ(line(), debug::exampleLine("filter.c", "while (shift--)"));
    const std::string frames = run("backtrace");
    // Each frame with its arguments; a register argument is known in frame 0 only.
    EXPECT_NE(frames.find("#0  scale (raw=<optimized out>, shift=1 '\\x01') at filter.c:"),
              std::string::npos)
        << frames;
    EXPECT_NE(frames.find("#1  0x"), std::string::npos) << frames;
    EXPECT_NE(frames.find(" in filter_add (s=I:0x"), std::string::npos) << frames;
    EXPECT_NE(frames.find(" <current>) at filter.c:" + std::to_string(scaledLine)),
              std::string::npos)
        << frames;
    EXPECT_NE(frames.find(" in process (round=<unavailable>) at main.c:"), std::string::npos) << frames;
    EXPECT_NE(frames.find(" in main () at main.c:"), std::string::npos) << frames;

    const std::string back = run("finish");
    EXPECT_NE(back.find("Run till exit from #0  scale ()"), std::string::npos) << back;
    EXPECT_EQ(function(), "filter_add");
    EXPECT_EQ(line(), scaledLine); // back in the middle of the line that called it
    run("next");
    EXPECT_EQ(line(), historyLine);
}

TEST_F(DebugEndToEndTest, AnInterruptTakenWhileSteppingALineRunsThroughItsHandler)
{
    const int add = debug::exampleLine("main.c", "xdata_word += counter;");
    const int digits = debug::exampleLine("main.c", "digits_of_word = digit_sum");
    run("break main.c:" + std::to_string(add));
    run("continue");
    ASSERT_EQ(line(), add);
    const std::string before = run("print ticks");
    // Timer 0 one count short of overflowing: its interrupt comes during the line's steps.
    const std::uint8_t almost[1] = {0xFF};
    ASSERT_TRUE(m_session.write(Space::Sfr, 0x8A, almost).ok); // TL0
    ASSERT_TRUE(m_session.write(Space::Sfr, 0x8C, almost).ok); // TH0
    run("next");
    EXPECT_EQ(function(), "main");
    EXPECT_EQ(line(), digits);
    EXPECT_NE(run("print ticks"), before); // the handler did run
}

TEST_F(DebugEndToEndTest, UntilLeavesALoopWhereNextGoesRoundIt)
{
    // checksum()'s loop: next from its last line goes to the loop's increment and test, then
    // back into the body. until, as gdb's, does not go back: from the increment (placed after
    // the body) it runs the remaining turns and stops at the return after the loop.
    const int last = debug::exampleLine("filter.c", "sum = rotated ^ byte;");
    const int loop = debug::exampleLine("filter.c", "for (index = 0; index < length; index++)");
    const int after = debug::exampleLine("filter.c", "    return sum;");
    run("break filter.c:" + std::to_string(last));
    run("continue");
    ASSERT_EQ(line(), last);
    run("next");
    EXPECT_EQ(line(), loop);
    run("continue");
    ASSERT_EQ(line(), last);
    run("delete");
    run("until");
    EXPECT_EQ(line(), loop);
    run("until");
    EXPECT_EQ(line(), after);
    EXPECT_EQ(function(), "checksum");
}

TEST_F(DebugEndToEndTest, FunctionBreakpointsStopAtTheFirstLineOfTheBody)
{
    // process() moves its parameter in place first; main() has no prologue at all, so its
    // header and its first statement share the first address.
    const struct {
        const char* function;
        const char* file;
        const char* firstStatement;
    } cases[] = {
        {"process", "main.c", "current.channel = round & 3;"},
        {"main", "main.c", "sample_ptr = &current;"},
        {"scale", "filter.c", "while (shift--)"}, // the line before it has no code of its own
    };
    for (const auto& c : cases) {
        const std::string said = run(std::string("break ") + c.function);
        const int line = debug::exampleLine(c.file, c.firstStatement);
        EXPECT_NE(said.find(std::string("file ") + c.file + ", line " + std::to_string(line)),
                  std::string::npos)
            << said;
    }
}

// A write watch on an xdata variable stops after the write with the old and new value, as s51
// holds them at that address; a write that leaves the value as it was does not stop; the two
// comparators are all there is, and a third watch says so.
TEST_F(DebugEndToEndTest, AWatchpointStopsOnAWriteOfAnXdataVariable)
{
    run("break main");
    run("run");
    run("delete");
    const std::string set = run("watch xdata_word");
    EXPECT_EQ(set, "Hardware watchpoint 2: xdata_word\n");
    // xdata_word += counter: the low byte's write changes it (0x1234 + 1); the high byte's
    // write right after stores the same 0x12 and goes on to the next round's low byte.
    const int add = debug::exampleLine("main.c", "xdata_word += counter;");
    std::string stop = run("continue");
    EXPECT_NE(stop.find("\nHardware watchpoint 2: xdata_word\n\nOld value = 4660\nNew value = 4661\n"),
              std::string::npos)
        << stop;
    EXPECT_EQ(function(), "main");
    EXPECT_EQ(line(), add);
    const S51Result s51 = oracle(pc());
    ASSERT_TRUE(s51.error.empty()) << s51.error;
    ASSERT_EQ(s51.final.pc, pc());
    const auto where = m_symbols->findVariable("xdata_word", pc())->address;
    ASSERT_TRUE(where);
    std::uint8_t chip[2] = {};
    ASSERT_TRUE(m_session.read(Space::Xdata, *where, chip).ok);
    EXPECT_EQ(chip[0], s51.xram.at(*where));
    EXPECT_EQ(chip[1], s51.xram.at(*where + 1));

    stop = run("continue");
    EXPECT_NE(stop.find("Old value = 4661\nNew value = 4663\n"), std::string::npos) << stop;
    EXPECT_EQ(run("print counter"), "$ = 2 '\\x02'\n");
    EXPECT_NE(run("info breakpoints").find("hw watchpoint  keep y              xdata_word (xdata:"),
              std::string::npos);

    EXPECT_EQ(run("rwatch counter"), "Hardware read watchpoint 3: counter\n");
    m_err.str("");
    EXPECT_FALSE(m_cli.execute("awatch average"));
    EXPECT_EQ(m_err.str(), "Cannot watch \"average\": no comparator is free: the chip has two, "
                           "and watchpoints 2 and 3 use them (delete or disable one).\n");
    run("disable 3");
    EXPECT_EQ(run("awatch average"), "Hardware access (read/write) watchpoint 4: average\n");
    m_err.str("");
    EXPECT_FALSE(m_cli.execute("enable 3"));
    EXPECT_EQ(m_err.str(), "Cannot enable watchpoint 3: both of the chip's comparators are "
                           "watching already.\n");
    run("delete 2 4");
    run("enable 3");
    // counter++ reads counter first: the read watch stops there with the value it read.
    stop = run("continue");
    EXPECT_NE(stop.find("\nHardware read watchpoint 3: counter\n\nValue = 2 '\\x02'\n"),
              std::string::npos)
        << stop;
    m_err.str("");
    EXPECT_FALSE(m_cli.execute("watch table"));
    EXPECT_EQ(m_err.str(), "Cannot watch \"table\": it lies in code memory; the chip's "
                           "comparators watch data, idata and xdata.\n");
}

// A condition false nine times and true once stops once, on the tenth crossing; ignore counts
// and temporary breakpoints count their crossings the same way.
TEST_F(DebugEndToEndTest, ConditionsAndIgnoreCountsChooseTheCrossingThatStops)
{
    EXPECT_EQ(run("break process if round == 10").rfind("Breakpoint 1 at ", 0), 0u);
    std::string stop = run("run");
    EXPECT_NE(stop.find("\nBreakpoint 1, process () at main.c:"), std::string::npos) << stop;
    EXPECT_EQ(run("print round"), "$ = 10 '\\n'\n");
    EXPECT_EQ(run("print counter"), "$ = 10 '\\n'\n");
    std::string table = run("info breakpoints");
    EXPECT_NE(table.find("\tstop only if round == 10\n\tbreakpoint already hit 1 time\n"),
              std::string::npos)
        << table;
    run("condition 1");
    EXPECT_EQ(run("ignore 1 4"), "Will ignore next 4 crossings of breakpoint 1.\n");
    run("continue");
    EXPECT_EQ(run("print counter"), "$ = 15 '\\x0f'\n");
    EXPECT_NE(run("info breakpoints").find("\tbreakpoint already hit 6 times\n"), std::string::npos);

    run("delete");
    EXPECT_EQ(run("tbreak filter_add").rfind("Temporary breakpoint 2 at ", 0), 0u);
    stop = run("continue");
    EXPECT_NE(stop.find("\nTemporary breakpoint 2, filter_add () at filter.c:"), std::string::npos)
        << stop;
    EXPECT_EQ(run("info breakpoints"), "No breakpoints or watchpoints.\n");

    // A condition that cannot be evaluated stops and says why.
    run("break filter_add if no_such_name > 1");
    m_out.str("");
    m_err.str("");
    EXPECT_TRUE(m_cli.execute("continue"));
    EXPECT_EQ(m_err.str().rfind("Error in testing condition for breakpoint 3: ", 0), 0u) << m_err.str();
    EXPECT_EQ(function(), "filter_add");
}

// The smaller gdb habits: a breakpoint at the reset address, FILE:FUNCTION, the print and x
// formats, registers in expressions, expressions as x's address, a char pointer's text,
// display after each stop, and finish's returned value.
TEST_F(DebugEndToEndTest, GdbHabitsOfPrintExamineDisplayAndFinish)
{
    EXPECT_EQ(run("break *0x0000"), "Breakpoint 1 at 0x0000.\n");
    EXPECT_NE(run("run").find("\nBreakpoint 1, ?? ()"), std::string::npos);
    EXPECT_EQ(pc(), 0u);
    run("delete");

    const int scaleBody = debug::exampleLine("filter.c", "while (shift--)");
    EXPECT_NE(run("break filter.c:scale").find("file filter.c, line " + std::to_string(scaleBody)),
              std::string::npos);
    m_err.str("");
    EXPECT_FALSE(m_cli.execute("break main.c:scale"));
    EXPECT_EQ(m_err.str(), "Function \"scale\" not defined in \"main.c\".\n");
    run("continue");
    ASSERT_EQ(function(), "scale");
    run("set var counter = 10");
    debug::Registers regs;
    ASSERT_TRUE(m_session.registers(regs).ok);
    const struct {
        const char* command;
        std::string output;
    } cases[] = {
        {"print/x counter", "$ = 0x0a\n"},
        {"print/d counter", "$ = 10\n"},
        {"print/t counter", "$ = 0b00001010\n"},
        {"print/o counter", "$ = 012\n"},
        {"print/c counter", "$ = 10 '\\n'\n"},
        {"print $sp + 1", "$ = " + std::to_string(regs.sp + 1) + "\n"},
        {"print/d $sp", "$ = " + std::to_string(regs.sp) + "\n"},
        {"x/1db &counter", "data:0x" + [&] {
             char text[8];
             std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(*m_symbols->findVariable("counter", pc())->address));
             return std::string(text);
         }() + ":\t10\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.command), c.output) << c.command;
    EXPECT_NE(run("print (__code char *)greeting").find(" <greeting> \"kfp\"\n"), std::string::npos);
    const auto xdataWord = m_symbols->findVariable("xdata_word", pc())->address;
    char head[32];
    std::snprintf(head, sizeof head, "xdata:0x%04x:\t0x", static_cast<unsigned>(*xdataWord));
    EXPECT_EQ(run("x/2xb &xdata_word").rfind(head, 0), 0u);
    const std::string code = run("x/2i $pc");
    EXPECT_EQ(code.rfind("=> ", 0), 0u) << code;
    EXPECT_EQ(std::count(code.begin(), code.end(), '\n'), 2);

    EXPECT_EQ(run("display/x counter"), "1: /x counter = 0x0a\n");
    const std::string finished = run("finish");
    EXPECT_NE(finished.find("1: /x counter = 0x0a\n"), std::string::npos) << finished;
    EXPECT_NE(finished.find("Value returned is $ = 51\n"), std::string::npos) << finished; // 101 / 2 + 1
    EXPECT_EQ(function(), "filter_add");
    run("undisplay 1");
    EXPECT_EQ(run("info display"), "There are no auto-display expressions now.\n");
}

// frame, up and down choose a frame of weigh()'s recursion; print, info args and info locals
// work in it, and a register variable of a caller's frame is an error, not the register's
// present value. The parameter bias is 0 in the deepest call and one more in each caller.
TEST_F(DebugEndToEndTest, FramesOfARecursionAreChosenAndEvaluatedInTurn)
{
    const auto error = [&](const std::string& command) {
        m_err.str("");
        EXPECT_FALSE(m_cli.execute(command)) << command;
        return m_err.str();
    };
    run("break filter.c:" + std::to_string(debug::exampleLine("filter.c", "    return weighted;")));
    run("continue");
    const std::string bt = run("backtrace");
    EXPECT_NE(bt.find("#4  0x"), std::string::npos) << bt;
    EXPECT_NE(bt.find(" in process (round=<unavailable>) at main.c:" +
                      std::to_string(debug::exampleLine("main.c", "weight = weigh(current.value"))),
              std::string::npos)
        << bt;
    EXPECT_NE(bt.find("#5  0x"), std::string::npos) << bt;
    EXPECT_EQ(bt.find("#6"), std::string::npos) << bt;
    const std::string inRegister = "value is in a register and known in the innermost frame only\n";
    const std::string weighted = std::to_string(debug::exampleLine("filter.c", "weighted += weigh("));
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const std::string shown = run("frame " + std::to_string(n));
        EXPECT_EQ(shown.rfind("#" + std::to_string(n) + "  ", 0), 0u) << shown;
        if (n > 0) { // a caller stands on the line of its call
            EXPECT_NE(shown.find("weigh () at filter.c:" + weighted + "\n"), std::string::npos) << shown;
        }
        EXPECT_EQ(run("print/d bias"), "$ = " + std::to_string(n) + "\n");
        EXPECT_EQ(run("print/d bias + 10"), "$ = " + std::to_string(n + 10) + "\n");
        if (n == 0) {
            EXPECT_EQ(run("print value"), "$ = 12\n");
        } else {
            EXPECT_EQ(error("print value"), inRegister);
            EXPECT_EQ(error("print value + 1"), inRegister);
            EXPECT_EQ(error("set var value = 1"), inRegister);
        }
        const std::string args = run("info args");
        EXPECT_EQ(args.rfind("value = ", 0), 0u) << args; // in the order of the definition
        EXPECT_NE(args.find("\nfactor = "), std::string::npos) << args;
        EXPECT_NE(args.find("\nbias = " + std::to_string(n) + " "), std::string::npos) << args;
        EXPECT_EQ(args.find("parts"), std::string::npos) << args;
        const std::string locals = run("info locals");
        EXPECT_NE(locals.find("parts = {"), std::string::npos) << locals;
        EXPECT_EQ(locals.find("<value is in a register") != std::string::npos, n > 0) << locals;
    }
    // up and down move from the chosen frame; the ends say so.
    EXPECT_EQ(run("up").rfind("#4  0x", 0), 0u);
    EXPECT_EQ(error("print round"), "round is in a register and known in the innermost frame only\n");
    EXPECT_NE(run("info frame").find("Stack level 4, pc = 0x"), std::string::npos);
    EXPECT_EQ(run("up 9").rfind("#5  0x", 0), 0u);
    EXPECT_EQ(error("up"), "Initial frame selected; you cannot go up.\n");
    EXPECT_EQ(error("frame 6"), "No frame at level 6.\n");
    EXPECT_EQ(run("down 2").rfind("#3  0x", 0), 0u);
    EXPECT_EQ(run("print/d bias"), "$ = 3\n");
    const std::string info = run("info frame");
    EXPECT_NE(info.find("Stack level 3, pc = 0x"), std::string::npos) << info;
    EXPECT_NE(info.find(" called by frame 4, saved pc 0x"), std::string::npos) << info;
    EXPECT_NE(info.find(" caller of frame 2"), std::string::npos) << info;
    EXPECT_NE(info.find(" frame base (_bp) 0x"), std::string::npos) << info;
    EXPECT_EQ(run("down 9").rfind("#0  weigh () at filter.c:", 0), 0u);
    EXPECT_EQ(error("down"), "Bottom (innermost) frame selected; you cannot go down.\n");
    // Any run or step starts again from frame 0.
    run("up");
    run("next");
    EXPECT_EQ(run("frame").rfind("#0  weigh () at filter.c:", 0), 0u);
    // finish in a chosen frame runs until that frame's call has returned: from frame 1 (bias 1)
    // back into the call with bias 2, two calls fewer on the stack.
    run("delete");
    run("frame 1");
    const std::string finished = run("finish");
    EXPECT_EQ(finished.rfind("Run till exit from #1  0x", 0), 0u) << finished;
    EXPECT_EQ(line(), debug::exampleLine("filter.c", "weighted += weigh("));
    const std::string shorter = run("backtrace");
    EXPECT_NE(shorter.find("#3  0x"), std::string::npos) << shorter;
    EXPECT_EQ(shorter.find("#4"), std::string::npos) << shorter;
    EXPECT_EQ(run("print/d bias"), "$ = 2\n");
}

// A call through a function pointer (round_hook -> count_odd, by SDCC's push/push/ret stub)
// and an interrupt (timer0_isr over whatever main was doing) keep the call stack whole, and
// finish returns through both.
TEST_F(DebugEndToEndTest, TheCallStackGoesThroughFunctionPointersAndInterrupts)
{
    const int hookLine = debug::exampleLine("main.c", "round_hook(counter);");
    run("break count_odd");
    run("continue");
    std::string bt = run("backtrace");
    EXPECT_NE(bt.find("#0  count_odd (round="), std::string::npos) << bt;
    EXPECT_NE(bt.find("#1  0x"), std::string::npos) << bt;
    EXPECT_NE(bt.find(" in main () at main.c:" + std::to_string(hookLine) + "\n"), std::string::npos) << bt;
    EXPECT_EQ(bt.find("#2"), std::string::npos) << bt;
    run("finish");
    EXPECT_EQ(function(), "main");
    EXPECT_EQ(line(), hookLine);
    // step on the call through the pointer goes through the stub into count_odd's body.
    run("delete");
    run("break main.c:" + std::to_string(hookLine));
    run("continue");
    ASSERT_EQ(line(), hookLine);
    run("step");
    EXPECT_EQ(function(), "count_odd");
    EXPECT_EQ(line(), debug::exampleLine("main.c", "odd_rounds += round & 1;"));

    run("delete");
    run("break timer0_isr");
    run("continue");
    ASSERT_EQ(function(), "timer0_isr");
    bt = run("backtrace");
    EXPECT_EQ(bt.rfind("#0  timer0_isr () at tick.c:", 0), 0u) << bt;
    EXPECT_NE(bt.find(" <interrupt>\n#1  0x"), std::string::npos) << bt;
    EXPECT_NE(bt.find(" in main () at main.c:"), std::string::npos) << bt;
    // The interrupted address: where the core goes on after RETI.
    const auto at = bt.find("#1  0x");
    ASSERT_NE(at, std::string::npos);
    const auto interrupted = static_cast<std::uint16_t>(std::stoul(bt.substr(at + 4, 6), nullptr, 16));
    std::uint8_t spBefore = 0;
    ASSERT_TRUE(m_session.read(Space::Sfr, 0x81, {&spBefore, 1}).ok);
    run("delete");
    run("finish");
    EXPECT_EQ(pc(), interrupted);
    std::uint8_t spAfter = 0;
    ASSERT_TRUE(m_session.read(Space::Sfr, 0x81, {&spAfter, 1}).ok);
    EXPECT_LT(spAfter, spBefore); // the handler's pushes and the return address are gone
}

// settle()'s `for (d = 0; d < 1000; d++);` under next: the line's code runs at full speed to
// its exit, in a handful of exchanges (single steps would take some 12,000), and the program
// state afterwards is s51's at the same place.
TEST_F(DebugEndToEndTest, NextOverALoopLineRunsItInAHandfulOfExchanges)
{
    const int loop = debug::exampleLine("main.c", "for (d = 0; d < 1000; d++);");
    run("break main.c:" + std::to_string(loop));
    run("continue");
    ASSERT_EQ(line(), loop);
    run("delete");
    const auto before = m_session.exchanges() - m_session.statusPolls();
    run("next");
    const auto cost = m_session.exchanges() - m_session.statusPolls() - before;
    EXPECT_EQ(function(), "settle");
    EXPECT_EQ(line(), loop + 1);
    EXPECT_LE(cost, 16u);
    // The loop counted d down to 0 in R6/R7 (bank 0).
    std::uint8_t r67[2] = {0xAA, 0xAA};
    ASSERT_TRUE(m_session.read(Space::Data, 6, r67).ok);
    EXPECT_EQ(r67[0], 0);
    EXPECT_EQ(r67[1], 0);
}

TEST_F(DebugEndToEndTest, BadCommandsSayWhatIsWrong)
{
    const struct {
        const char* command;
        const char* error;
    } cases[] = {
        {"frobnicate", "Undefined command: \"frobnicate\".  Try \"help\".\n"},
        {"break nosuchfunction", "Function \"nosuchfunction\" not defined.\n"},
        {"break *0x10000", "Invalid address \"0x10000\": give 0..0xFFFF.\n"},
        {"x/4xb nowhere:0x10", "Unknown memory space \"nowhere\" (code, data, idata, sfr, xdata, bit).\n"},
        {"delete 99", "No breakpoint number 99.\n"},
        {"set var counter", "Usage: set var TARGET = VALUE\n"},
        {"print", "Argument required (an expression to print).\n"},
        {"info nothing", "Undefined info command: \"nothing\".  Try \"help\".\n"},
    };
    for (const auto& c : cases) {
        m_err.str("");
        EXPECT_FALSE(m_cli.execute(c.command)) << c.command;
        EXPECT_EQ(m_err.str(), c.error) << c.command;
    }
}

// The program itself, as a script drives it: --batch -x runs the commands and quits; the first
// failing command ends the run with exit code 1 and its file and line on the error stream.
TEST_F(DebugEndToEndTest, BatchScriptsDriveTheProgram)
{
    m_session.close(); // the program opens the programmer itself
    const auto runProgram = [&](const std::string& script, std::string& output) {
        const std::string scriptFile = m_dir.file("script.gdb");
        const std::string outputFile = m_dir.file("output.txt");
        i8051::testing::writeFile(scriptFile, script);
        const std::string command = std::string("KFP_PROGRAMMER=virtual:state=none,settle=0 ") +
                                    KFP_DEBUG_BINARY + " --batch -d " KFP_DEBUG_EXAMPLE_SOURCES +
                                    " -x " + scriptFile + " " + debug::exampleIhx() + " > " +
                                    outputFile + " 2>&1";
        const int status = std::system(command.c_str());
        output = i8051::testing::readFile(outputFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string output;
    EXPECT_EQ(runProgram("break filter_add\ncontinue\nprint s->value\nbacktrace\n", output), 0)
        << output;
    EXPECT_NE(output.find("Written and verified"), std::string::npos) << output;
    EXPECT_NE(output.find("\nBreakpoint 1, filter_add () at filter.c:"), std::string::npos) << output;
    EXPECT_NE(output.find("$ = 101\n"), std::string::npos) << output;
    EXPECT_NE(output.find("#2  0x"), std::string::npos) << output;

    EXPECT_EQ(runProgram("info breakpoints\nbreak nowhere\ninfo registers\n", output), 1);
    EXPECT_NE(output.find("Function \"nowhere\" not defined."), std::string::npos) << output;
    EXPECT_NE(output.find(":2: the command \"break nowhere\" failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("dptr"), std::string::npos) << "the script went on after the failure";
}

} // namespace
} // namespace kfp::test
