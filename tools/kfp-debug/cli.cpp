#include "tools/kfp-debug/cli.h"

#include "app/debug/symbols.h"
#include "debugcore/disassembler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace kfp::debug {
namespace {

std::string trim(std::string_view text)
{
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    return std::string(text.substr(a, b - a));
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        list.push_back(word);
    return list;
}

// A number as C writes it: 0x.. hexadecimal, else decimal.
std::optional<unsigned long> number(std::string_view text)
{
    text = std::string_view(text.data(), text.size());
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<std::uint16_t> address(std::string_view text)
{
    const auto value = number(text);
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

struct SpaceName {
    const char* name;
    const char* shortName;
    Space space;
};
constexpr SpaceName kSpaces[] = {
    {"code", "c", Space::Code},   {"data", "d", Space::Data},   {"idata", "i", Space::Idata},
    {"sfr", "s", Space::Sfr},     {"xdata", "x", Space::Xdata}, {"bit", "b", Space::Bit},
};

std::optional<Space> spaceNamed(const std::string& name)
{
    for (const SpaceName& s : kSpaces)
        if (name == s.name || name == s.shortName)
            return s.space;
    return std::nullopt;
}

const char* spaceName(Space space)
{
    for (const SpaceName& s : kSpaces)
        if (s.space == space)
            return s.name;
    return "?";
}

// Command names with their shortest accepted abbreviations, as gdb accepts them.
struct Command {
    const char* name;
    std::size_t shortest;
};
constexpr Command kCommands[] = {
    {"backtrace", 2}, {"bt", 2},       {"break", 1},    {"continue", 1}, {"delete", 1},
    {"disable", 4},   {"disassemble", 5}, {"enable", 2}, {"finish", 3},  {"help", 1},
    {"info", 1},      {"list", 1},     {"load", 3},     {"next", 1},     {"nexti", 2},
    {"ni", 2},        {"print", 1},    {"quit", 1},     {"reset", 5},    {"run", 1},
    {"set", 3},       {"si", 2},       {"step", 1},     {"stepi", 5},    {"tbreak", 2},
    {"until", 1},     {"advance", 3},  {"x", 1},        {"where", 3},    {"start", 5},
    {"directory", 3}, {"frame", 1},
};

std::optional<std::string> commandNamed(const std::string& word)
{
    for (const Command& c : kCommands)
        if (word == c.name)
            return std::string(c.name);
    for (const Command& c : kCommands) {
        const std::string_view name(c.name);
        if (word.size() >= c.shortest && word.size() <= name.size() &&
            name.substr(0, word.size()) == word)
            return std::string(c.name);
    }
    return std::nullopt;
}

} // namespace

Cli::Cli(Session& session, std::ostream& out, std::ostream& err)
    : m_session(session), m_control(session, nullptr), m_out(out), m_err(err)
{
}

bool Cli::fail(const std::string& text)
{
    m_err << text << "\n";
    return false;
}

bool Cli::needSymbols()
{
    if (m_symbols)
        return true;
    return fail("No symbol table is loaded.  Use the \"load\" command with a program that has "
                "its .cdb file beside it.");
}

// ---- Program and symbols -----------------------------------------------------------------------

bool Cli::load(const std::string& path)
{
    ProgramImage image;
    if (Status s = readProgramFile(path, image); !s)
        return fail(s.error);
    std::string lastShown;
    const auto progress = [&](const char* phase, std::size_t done, std::size_t total) {
        // One line per quarter of each phase.
        const std::size_t quarter = total ? done * 4 / total : 4;
        const std::string step = std::string(phase) + " " + std::to_string(quarter * 25) + "%";
        if (step != lastShown && (quarter > 0))
            m_out << "  " << step << "\n";
        lastShown = step;
    };
    m_out << "Loading " << path << ": " << image.used << " bytes of program memory\n";
    if (Status s = m_session.download(image, progress); !s)
        return fail("load failed: " + s.error);
    m_out << "Written and verified " << image.used << " bytes.\n";

    const std::filesystem::path program(path);
    m_programDir = program.parent_path().string();
    const std::filesystem::path cdb = std::filesystem::path(program).replace_extension(".cdb");
    m_symbols.reset();
    m_control.setSourceMap(nullptr);
    m_files.clear();
    if (std::filesystem::exists(cdb)) {
        std::unique_ptr<ProgramSymbols> symbols;
        if (Status s = loadProgramSymbols(cdb.string(), symbols); !s) {
            m_err << "warning: no symbols: " << s.error << "\n";
        } else {
            m_symbols = std::move(symbols);
            m_control.setSourceMap(&m_symbols->sources());
            m_out << "Reading symbols from " << cdb.string() << "\n";
        }
    } else {
        m_out << "No " << cdb.filename().string() << " beside the program: no source-level "
              << "debugging.\n";
    }
    return true;
}

bool Cli::start()
{
    if (!m_symbols)
        return true;
    const auto main = m_symbols->sources().function("main");
    if (!main)
        return true;
    if (Status s = m_session.resetTarget(); !s)
        return fail(s.error);
    const std::vector<std::uint16_t> stops = {static_cast<std::uint16_t>(bodyStart(m_symbols->sources(), *main))};
    return report(m_control.runTo(stops));
}

// ---- Locations and source ------------------------------------------------------------------------

std::optional<std::vector<std::uint16_t>> Cli::resolve(const std::string& location)
{
    if (location.empty()) {
        fail("Argument required (a location: FILE:LINE, LINE, FUNCTION or *ADDRESS).");
        return std::nullopt;
    }
    if (location[0] == '*') {
        const auto at = address(trim(location.substr(1)));
        if (!at) {
            fail("Invalid address \"" + location.substr(1) + "\": give 0..0xFFFF.");
            return std::nullopt;
        }
        return std::vector<std::uint16_t>{*at};
    }
    if (!needSymbols())
        return std::nullopt;
    const SourceMap& sources = m_symbols->sources();
    std::string file;
    std::string lineText = location;
    if (const auto colon = location.rfind(':'); colon != std::string::npos) {
        file = location.substr(0, colon);
        lineText = location.substr(colon + 1);
    }
    const auto lineNumber = number(lineText);
    if (!lineNumber) {
        if (!file.empty()) {
            fail("Invalid line number \"" + lineText + "\".");
            return std::nullopt;
        }
        const auto function = sources.function(location);
        if (!function) {
            fail("Function \"" + location + "\" not defined.");
            return std::nullopt;
        }
        return std::vector<std::uint16_t>{static_cast<std::uint16_t>(bodyStart(m_symbols->sources(), *function))};
    }
    if (file.empty()) {
        std::uint16_t pc = 0;
        if (m_listFrom)
            file = m_listFrom->file;
        else if (m_session.readPc(pc).ok && sources.lineAt(pc))
            file = sources.lineAt(pc)->file;
        if (file.empty()) {
            fail("No current source file: give FILE:LINE.");
            return std::nullopt;
        }
    }
    // A line without code takes the next line that has some, as gdb does.
    for (int line = static_cast<int>(*lineNumber); line < static_cast<int>(*lineNumber) + 50; ++line) {
        const auto found = sources.addressesOf({file, line});
        if (!found.empty()) {
            std::vector<std::uint16_t> list;
            for (const auto a : found)
                list.push_back(static_cast<std::uint16_t>(a));
            return list;
        }
    }
    fail("No line " + std::to_string(*lineNumber) + " with code in file \"" + file + "\".");
    return std::nullopt;
}

std::string Cli::where(std::uint16_t pc) const
{
    std::string text;
    const auto function = m_symbols ? m_symbols->sources().functionAt(pc) : std::nullopt;
    text = function ? function->name + " ()" : "?? ()";
    if (const auto line = m_symbols ? m_symbols->sources().lineAt(pc) : std::nullopt)
        text += " at " + line->file + ":" + std::to_string(line->line);
    return text;
}

const std::vector<std::string>* Cli::sourceLines(const std::string& file)
{
    if (const auto it = m_files.find(file); it != m_files.end())
        return &it->second;
    std::vector<std::string> candidates;
    if (std::filesystem::path(file).is_absolute())
        candidates.push_back(file);
    if (!m_programDir.empty())
        candidates.push_back((std::filesystem::path(m_programDir) / file).string());
    for (const std::string& dir : m_directories)
        candidates.push_back((std::filesystem::path(dir) / file).string());
    candidates.push_back(file);
    for (const std::string& path : candidates) {
        std::ifstream in(path);
        if (!in)
            continue;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return &(m_files[file] = std::move(lines));
    }
    return nullptr;
}

bool Cli::printSourceLine(const SourceLine& line)
{
    const auto* lines = sourceLines(line.file);
    if (lines && line.line >= 1 && static_cast<std::size_t>(line.line) <= lines->size())
        m_out << line.line << "\t" << (*lines)[static_cast<std::size_t>(line.line) - 1] << "\n";
    else
        m_out << line.line << "\tin " << line.file << "\n";
    m_listFrom = line;
    return true;
}

// ---- Stops ------------------------------------------------------------------------------------------

bool Cli::report(const StopEvent& event, const char* heading)
{
    switch (event.reason) {
    case StopReason::Failed:
        return fail(event.message.empty() ? "the command failed" : event.message);
    case StopReason::LinkLost:
        return fail(event.message + ". Reconnect with \"reset\" when it is back.");
    case StopReason::Breakpoint:
        m_out << "\nBreakpoint " << event.breakpoint << ", " << where(event.pc) << "\n";
        break;
    case StopReason::Paused:
        m_out << "\nPaused at " << hex(event.pc, 4) << " in " << where(event.pc) << "\n";
        break;
    case StopReason::Halted:
        m_out << "\nThe target halted at " << hex(event.pc, 4) << " in " << where(event.pc)
              << " (no breakpoint of ours is there)\n";
        break;
    case StopReason::Finished:
    case StopReason::Step:
        if (heading)
            m_out << heading;
        break;
    }
    const auto line = m_symbols ? m_symbols->sources().lineAt(event.pc) : std::nullopt;
    if (!line) {
        m_out << hex(event.pc, 4) << " in " << where(event.pc) << "\n";
        return true;
    }
    // A step that stays in the function shows only the line, as gdb does.
    const bool sameFunction = event.reason == StopReason::Step && m_listFrom &&
                              m_listFrom->file == line->file;
    if ((event.reason == StopReason::Step || event.reason == StopReason::Finished) && !sameFunction)
        m_out << where(event.pc) << "\n";
    return printSourceLine(*line);
}

// ---- Commands ---------------------------------------------------------------------------------------

bool Cli::execute(const std::string& rawLine)
{
    std::string line = trim(rawLine);
    if (line.empty() || line[0] == '#') {
        if (line.empty() && !m_lastRepeatable.empty())
            line = m_lastRepeatable;
        else
            return true;
    }
    std::size_t split = 0;
    while (split < line.size() && (std::isalnum(static_cast<unsigned char>(line[split])) ||
                                   line[split] == '-' || line[split] == '_'))
        ++split;
    const std::string word = line.substr(0, split);
    std::string rest = trim(line.substr(split));
    std::string modifier;
    if (!rest.empty() && rest[0] == '/') {
        std::size_t end = 1;
        while (end < rest.size() && std::isalnum(static_cast<unsigned char>(rest[end])))
            ++end;
        modifier = rest.substr(1, end - 1);
        rest = trim(rest.substr(end));
    }
    const auto command = commandNamed(word);
    if (!command)
        return fail("Undefined command: \"" + word + "\".  Try \"help\".");
    const std::string& c = *command;
    const Args args = words(rest);
    m_lastRepeatable.clear();
    const auto needTarget = [&]() {
        if (m_session.connected() && !m_session.linkLost())
            return true;
        return fail(m_session.linkLost()
                        ? "The programmer does not answer; \"reset\" reconnects when it is back."
                        : "Not connected to a programmer.");
    };

    if (c == "quit") {
        m_quit = true;
        return true;
    }
    if (c == "help")
        return cmdHelp();
    if (c == "directory") {
        if (args.empty())
            return fail("Argument required (a directory of source files).");
        m_directories.insert(m_directories.begin(), rest);
        m_files.clear();
        return true;
    }
    if (c == "load") {
        if (!needTarget())
            return false;
        if (rest.empty())
            return fail("Argument required (a program file: .ihx/.hex or .bin).");
        return load(rest);
    }
    if (c == "break" || c == "tbreak")
        return cmdBreak(rest, c == "tbreak");
    if (c == "delete")
        return cmdDelete(args);
    if (c == "enable" || c == "disable")
        return cmdEnable(args, c == "enable");
    if (c == "info")
        return cmdInfo(args);
    if (c == "list") {
        m_lastRepeatable = "list";
        return cmdList(rest);
    }
    if (c == "backtrace" || c == "bt" || c == "where")
        return needTarget() && cmdBacktrace();
    if (c == "print")
        return needTarget() && cmdPrint(modifier, rest);
    if (c == "set")
        return needTarget() && cmdSet(rest);
    if (c == "x") {
        m_lastRepeatable = "x";
        return needTarget() && cmdExamine(modifier, rest);
    }
    if (c == "disassemble")
        return needTarget() && cmdDisassemble(rest);
    if (c == "frame") {
        if (!needTarget())
            return false;
        std::uint16_t pc = 0;
        if (Status s = m_session.readPc(pc); !s)
            return fail(s.error);
        m_out << "#0  " << where(pc) << "\n";
        if (const auto here = m_symbols ? m_symbols->sources().lineAt(pc) : std::nullopt)
            printSourceLine(*here);
        return true;
    }
    if (!needTarget())
        return false;
    if (c == "reset") {
        if (m_session.linkLost()) {
            if (Status s = m_session.reconnect(); !s)
                return fail(s.error);
            m_out << "The programmer is back.\n";
        }
        if (Status s = m_session.resetTarget(); !s)
            return fail(s.error);
        m_out << "The target was reset: PC 0x0000.\n";
        return true;
    }
    if (c == "start")
        return start();
    if (c == "run")
        return cmdRun(true);
    if (c == "continue") {
        m_lastRepeatable = "continue";
        return cmdRun(false);
    }
    if (c == "step" || c == "next") {
        m_lastRepeatable = c;
        if (!m_symbols)
            return report(m_control.stepInstruction());
        return report(c == "step" ? m_control.step() : m_control.next());
    }
    if (c == "stepi" || c == "si") {
        m_lastRepeatable = "stepi";
        return report(m_control.stepInstruction());
    }
    if (c == "nexti" || c == "ni") {
        m_lastRepeatable = "nexti";
        return report(m_control.nextInstruction());
    }
    if (c == "finish") {
        const auto frames = m_control.backtrace();
        if (frames.size() >= 2)
            m_out << "Run till exit from #0  " << where(frames[0].pc) << "\n";
        return report(m_control.finish());
    }
    if (c == "until" || c == "advance") {
        if (rest.empty() && c == "until") {
            m_lastRepeatable = "until";
            if (!m_symbols)
                return report(m_control.stepInstruction());
            // As next, but a jump back (the end of a loop) does not stop: it goes on until a
            // line past the current one, or out of the function.
            std::uint16_t from = 0;
            if (Status s = m_session.readPc(from); !s)
                return fail(s.error);
            const auto function = m_symbols->sources().functionAt(from);
            for (;;) {
                const StopEvent event = m_control.next();
                const auto now = m_symbols->sources().functionAt(event.pc);
                if (event.reason != StopReason::Step || !function || event.pc > from || !now ||
                    now->start != function->start)
                    return report(event);
            }
        }
        return cmdUntil(rest);
    }
    return fail("Undefined command: \"" + word + "\".  Try \"help\".");
}

bool Cli::cmdBreak(const std::string& rest, bool temporary)
{
    std::string location = rest;
    if (location.empty()) {
        std::uint16_t pc = 0;
        if (Status s = m_session.readPc(pc); !s)
            return fail(s.error);
        location = "*" + hex(pc, 4);
    }
    const auto addresses = resolve(location);
    if (!addresses)
        return false;
    const std::uint16_t at = addresses->front();
    const int number = m_session.addBreakpoint(at, temporary);
    m_out << (temporary ? "Temporary breakpoint " : "Breakpoint ") << number << " at "
          << hex(at, 4);
    if (const auto line = m_symbols ? m_symbols->sources().lineAt(at) : std::nullopt)
        m_out << ": file " << line->file << ", line " << line->line;
    m_out << ".\n";
    return true;
}

bool Cli::cmdDelete(const Args& args)
{
    if (args.empty() || args[0] == "breakpoints") {
        m_session.removeAllBreakpoints();
        return true;
    }
    bool ok = true;
    for (const std::string& arg : args) {
        const auto n = number(arg);
        if (!n || !m_session.removeBreakpoint(static_cast<int>(*n)))
            ok = fail("No breakpoint number " + arg + ".");
    }
    return ok;
}

bool Cli::cmdEnable(const Args& args, bool enabled)
{
    if (args.empty()) {
        for (const Breakpoint& b : std::vector<Breakpoint>(m_session.breakpoints()))
            m_session.enableBreakpoint(b.number, enabled);
        return true;
    }
    bool ok = true;
    for (const std::string& arg : args) {
        const auto n = number(arg);
        if (!n || !m_session.enableBreakpoint(static_cast<int>(*n), enabled))
            ok = fail("No breakpoint number " + arg + ".");
    }
    return ok;
}

bool Cli::cmdInfo(const Args& args)
{
    if (args.empty())
        return fail("\"info\" must be followed by: breakpoints, registers, locals, line or frame.");
    const std::string& what = args[0];
    if (std::string("breakpoints").rfind(what, 0) == 0 && what.size() >= 1) {
        const auto& list = m_session.breakpoints();
        if (list.empty()) {
            m_out << "No breakpoints.\n";
            return true;
        }
        m_out << "Num     Type           Disp Enb Address    What\n";
        for (const Breakpoint& b : list) {
            char row[64];
            std::snprintf(row, sizeof row, "%-7d %-14s %-4s %-3s 0x%04x     ", b.number,
                          "breakpoint", b.temporary ? "del" : "keep", b.enabled ? "y" : "n",
                          b.address);
            m_out << row;
            if (const auto line = m_symbols ? m_symbols->sources().lineAt(b.address) : std::nullopt)
                m_out << "in " << where(b.address).substr(0, where(b.address).find(" at ")) << " at "
                      << line->file << ":" << line->line;
            m_out << "\n";
            if (b.hits)
                m_out << "\tbreakpoint already hit " << b.hits << (b.hits == 1 ? " time\n" : " times\n");
        }
        return true;
    }
    if (std::string("registers").rfind(what, 0) == 0 || what == "all-registers") {
        if (!m_session.connected())
            return fail("Not connected to a programmer.");
        return cmdInfoRegisters();
    }
    if (what == "locals") {
        if (m_session.linkLost())
            return fail("The programmer does not answer; \"reset\" reconnects when it is back.");
        if (!m_session.connected())
            return fail("Not connected to a programmer.");
        if (!needSymbols())
            return false;
        std::uint16_t pc = 0;
        if (Status s = m_session.readPc(pc); !s)
            return fail(s.error);
        const std::vector<std::string> names = m_symbols->localNames(pc);
        if (names.empty()) {
            m_out << "No locals.\n";
            return true;
        }
        // A local that cannot be read (no address recorded, a stack frame not known) is named
        // with the reason, and the others are still shown.
        for (const std::string& name : names) {
            std::string text;
            const Status s = m_symbols->print(name, pc, 0, m_session, text);
            m_out << name << " = " << (s ? text : "<" + s.error + ">") << "\n";
        }
        return true;
    }
    if (what == "line" || what == "frame") {
        std::uint16_t pc = 0;
        if (Status s = m_session.readPc(pc); !s)
            return fail(s.error);
        m_out << "PC " << hex(pc, 4) << " in " << where(pc) << "\n";
        return true;
    }
    return fail("Undefined info command: \"" + what + "\".  Try \"help\".");
}

bool Cli::cmdRun(bool fromReset)
{
    if (fromReset) {
        if (Status s = m_session.resetTarget(); !s)
            return fail(s.error);
        m_out << "Starting program from 0x0000\n";
    } else {
        m_out << "Continuing.\n";
    }
    return report(m_control.cont());
}

bool Cli::cmdUntil(const std::string& rest)
{
    const auto addresses = resolve(rest);
    if (!addresses)
        return false;
    return report(m_control.runTo(*addresses));
}

bool Cli::cmdInfoRegisters()
{
    Registers r;
    if (Status s = m_session.registers(r); !s)
        return fail(s.error);
    char row[96];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(row, sizeof row, "r%-14d0x%02x    %u\n", i, r.r[i], r.r[i]);
        m_out << row;
    }
    const auto line = [&](const char* name, unsigned value, int digits) {
        std::snprintf(row, sizeof row, "%-15s0x%0*x%*s%u\n", name, digits, value, 4 + 2 - digits,
                      "", value);
        m_out << row;
    };
    line("a", r.acc, 2);
    line("b", r.b, 2);
    std::snprintf(row, sizeof row, "%-15s0x%02x    [ %s%s%s%s%s%s%s%s] bank %d\n", "psw", r.psw,
                  (r.psw & 0x80) ? "cy " : "", (r.psw & 0x40) ? "ac " : "",
                  (r.psw & 0x20) ? "f0 " : "", (r.psw & 0x10) ? "rs1 " : "",
                  (r.psw & 0x08) ? "rs0 " : "", (r.psw & 0x04) ? "ov " : "",
                  (r.psw & 0x02) ? "f1 " : "", (r.psw & 0x01) ? "p " : "", r.bank());
    m_out << row;
    line("sp", r.sp, 2);
    line("dptr", r.dptr, 4);
    std::snprintf(row, sizeof row, "%-15s0x%04x  %s\n", "pc", r.pc, where(r.pc).c_str());
    m_out << row;
    return true;
}

bool Cli::cmdPrint(const std::string& modifier, const std::string& rest)
{
    if (rest.empty())
        return fail("Argument required (an expression to print).");
    const char format = modifier.empty() ? 0 : modifier[0];
    if (format != 0 && format != 'x' && format != 'd')
        return fail("Undefined output format \"" + modifier + "\" (use /x or /d).");
    if (rest[0] == '$') {
        Registers r;
        if (Status s = m_session.registers(r); !s)
            return fail(s.error);
        const std::string name = rest.substr(1);
        std::optional<unsigned> value;
        int digits = 2;
        if (name == "pc") {
            value = r.pc;
            digits = 4;
        } else if (name == "dptr") {
            value = r.dptr;
            digits = 4;
        } else if (name == "sp") {
            value = r.sp;
        } else if (name == "a" || name == "acc") {
            value = r.acc;
        } else if (name == "b") {
            value = r.b;
        } else if (name == "psw") {
            value = r.psw;
        } else if (name.size() == 2 && name[0] == 'r' && name[1] >= '0' && name[1] <= '7') {
            value = r.r[name[1] - '0'];
        }
        if (!value)
            return fail("No register named \"" + rest + "\".");
        m_out << "$ = " << (format == 'd' ? std::to_string(*value) : hex(*value, digits)) << "\n";
        return true;
    }
    if (!needSymbols())
        return false;
    std::uint16_t pc = 0;
    if (Status s = m_session.readPc(pc); !s)
        return fail(s.error);
    std::string text;
    if (Status s = m_symbols->print(rest, pc, format, m_session, text); !s)
        return fail(s.error);
    m_out << "$ = " << text << "\n";
    return true;
}

bool Cli::cmdSet(const std::string& rest)
{
    std::string assignment = rest;
    if (assignment.rfind("var ", 0) == 0 || assignment.rfind("variable ", 0) == 0)
        assignment = trim(assignment.substr(assignment.find(' ') + 1));
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals + 1 >= assignment.size() ||
        assignment[equals + 1] == '=')
        return fail("Usage: set var TARGET = VALUE");
    const std::string target = trim(assignment.substr(0, equals));
    const std::string value = trim(assignment.substr(equals + 1));
    if (target.empty() || value.empty())
        return fail("Usage: set var TARGET = VALUE");
    if (target[0] == '$') {
        const auto n = number(value);
        if (!n)
            return fail("A register takes a number, not \"" + value + "\".");
        if (Status s = m_session.setRegister(target.substr(1), static_cast<unsigned>(std::min(*n, 0x10000ul))); !s)
            return fail(s.error);
        return true;
    }
    if (!needSymbols())
        return false;
    std::uint16_t pc = 0;
    if (Status s = m_session.readPc(pc); !s)
        return fail(s.error);
    if (Status s = m_symbols->assign(target, value, pc, m_session); !s)
        return fail(s.error);
    return true;
}

bool Cli::cmdExamine(const std::string& modifier, const std::string& rest)
{
    // /NFU: count, format (x d u o t c i), unit (b h w).
    std::size_t at = 0;
    unsigned count = 1;
    while (at < modifier.size() && std::isdigit(static_cast<unsigned char>(modifier[at])))
        ++at;
    if (at > 0) {
        const auto n = number(modifier.substr(0, at));
        if (!n || *n == 0 || *n > 4096)
            return fail("Count must be 1..4096.");
        count = static_cast<unsigned>(*n);
    }
    char format = 'x';
    unsigned unit = 1;
    for (; at < modifier.size(); ++at) {
        const char c = modifier[at];
        if (std::string_view("xduotci").find(c) != std::string_view::npos)
            format = c;
        else if (c == 'b')
            unit = 1;
        else if (c == 'h')
            unit = 2;
        else if (c == 'w')
            unit = 4;
        else
            return fail(std::string("Invalid letter \"") + c + "\" in x/NFU (formats x d u o t c i, units b h w).");
    }
    std::string spaceText = m_examineSpace;
    std::string addressText = rest;
    if (const auto colon = rest.find(':'); colon != std::string::npos) {
        spaceText = trim(rest.substr(0, colon));
        addressText = trim(rest.substr(colon + 1));
    }
    std::optional<Space> space = spaceNamed(spaceText);
    if (!space)
        return fail("Unknown memory space \"" + spaceText +
                    "\" (code, data, idata, sfr, xdata, bit).");
    if (format == 'i')
        space = Space::Code;
    std::uint16_t start = m_examineNext;
    if (!addressText.empty()) {
        const auto a = address(addressText);
        if (!a)
            return fail("Invalid address \"" + addressText + "\": give 0..0xFFFF.");
        start = *a;
    } else if (rest.empty() && m_lastRepeatable != "x") {
        return fail("Argument required (SPACE:ADDRESS).");
    }
    m_examineSpace = spaceName(*space);
    if (format == 'i') {
        std::uint16_t pc = 0;
        (void)m_session.readPc(pc);
        std::uint32_t address = start;
        for (unsigned i = 0; i < count && address <= 0xFFFF; ++i) {
            std::array<std::uint8_t, 3> bytes{};
            if (Status s = m_session.read(Space::Code, address, {bytes.data(), std::min<std::size_t>(3, 0x10000u - address)}); !s)
                return fail(s.error);
            const auto ins = debugcore::disassemble(static_cast<std::uint16_t>(address), bytes);
            m_out << (address == pc ? "=> " : "   ") << hex(address, 4) << ":\t" << ins.text << "\n";
            address += ins.length;
        }
        m_examineNext = static_cast<std::uint16_t>(address);
        return true;
    }
    const std::size_t total = std::size_t{count} * unit;
    std::vector<std::uint8_t> bytes(total);
    if (Status s = m_session.read(*space, start, bytes); !s)
        return fail(s.error);
    const unsigned perLine = unit == 1 ? 8 : unit == 2 ? 8 : 4;
    for (unsigned i = 0; i < count; ++i) {
        if (i % perLine == 0)
            m_out << (i ? "\n" : "") << spaceName(*space) << ":" << hex(start + i * unit, 4) << ":";
        unsigned long value = 0;
        for (unsigned k = 0; k < unit; ++k) // little-endian, as SDCC stores numbers
            value |= static_cast<unsigned long>(bytes[i * unit + k]) << (8 * k);
        char text[40];
        switch (format) {
        case 'd': {
            const unsigned long sign = 1ul << (8 * unit - 1);
            const long v = (value & sign) ? static_cast<long>(value) - static_cast<long>(sign << 1) : static_cast<long>(value);
            std::snprintf(text, sizeof text, "%ld", v);
            break;
        }
        case 'u':
            std::snprintf(text, sizeof text, "%lu", value);
            break;
        case 'o':
            std::snprintf(text, sizeof text, "0%lo", value);
            break;
        case 't': {
            std::string bits;
            for (int b = static_cast<int>(8 * unit) - 1; b >= 0; --b)
                bits += ((value >> b) & 1) ? '1' : '0';
            std::snprintf(text, sizeof text, "%s", bits.c_str());
            break;
        }
        case 'c':
            std::snprintf(text, sizeof text, "%lu '%c'", value & 0xFF,
                          std::isprint(static_cast<int>(value & 0xFF)) ? static_cast<char>(value & 0xFF) : '.');
            break;
        default:
            std::snprintf(text, sizeof text, "0x%0*lx", static_cast<int>(2 * unit), value);
        }
        m_out << "\t" << text;
    }
    m_out << "\n";
    m_examineNext = static_cast<std::uint16_t>(start + total);
    return true;
}

bool Cli::cmdBacktrace()
{
    Status status;
    const auto frames = m_control.backtrace(&status);
    if (!status)
        return fail(status.error);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        m_out << "#" << i << "  ";
        if (i > 0)
            m_out << hex(frames[i].pc, 4) << " in ";
        m_out << where(frames[i].pc) << "\n";
    }
    return true;
}

bool Cli::cmdList(const std::string& rest)
{
    std::optional<SourceLine> center;
    if (!rest.empty()) {
        if (!needSymbols())
            return false;
        const auto addresses = resolve(rest);
        if (!addresses)
            return false;
        center = m_symbols->sources().lineAt(addresses->front());
        if (center && rest.find(':') != std::string::npos) {
            // FILE:LINE lists around the line asked for, also when it has no code.
            const auto n = number(rest.substr(rest.rfind(':') + 1));
            if (n)
                center->line = static_cast<int>(*n);
        }
        if (center)
            center->line = std::max(1, center->line - 5);
    } else if (m_listFrom) {
        center = m_listFrom;
        if (m_lastRepeatable == "list" && !rest.empty())
            center->line += 10;
    } else {
        std::uint16_t pc = 0;
        if (m_session.readPc(pc).ok && m_symbols)
            center = m_symbols->sources().lineAt(pc);
        if (center)
            center->line = std::max(1, center->line - 5);
    }
    if (!center)
        return fail("No source to list here.");
    const auto* lines = sourceLines(center->file);
    if (!lines)
        return fail("Source file \"" + center->file + "\" not found (use \"directory DIR\").");
    const int first = std::max(1, center->line);
    const int last = std::min<int>(static_cast<int>(lines->size()), first + 9);
    if (first > last)
        return fail("Line number " + std::to_string(first) + " out of range; \"" + center->file +
                    "\" has " + std::to_string(lines->size()) + " lines.");
    for (int n = first; n <= last; ++n)
        m_out << n << "\t" << (*lines)[static_cast<std::size_t>(n) - 1] << "\n";
    m_listFrom = SourceLine{center->file, last + 1};
    return true;
}

bool Cli::cmdDisassemble(const std::string& rest)
{
    std::uint16_t pc = 0;
    if (Status s = m_session.readPc(pc); !s)
        return fail(s.error);
    std::uint32_t from = pc;
    std::uint32_t to = pc + 16;
    std::string title;
    const auto function = [&](std::uint16_t at) -> bool {
        if (!m_symbols)
            return false;
        const auto f = m_symbols->sources().functionAt(at);
        if (!f)
            return false;
        from = f->start;
        to = f->end + 1;
        title = "Dump of code for function " + f->name + ":";
        return true;
    };
    if (rest.empty()) {
        function(pc);
    } else if (const auto comma = rest.find(','); comma != std::string::npos) {
        const auto a = address(trim(rest.substr(0, comma)));
        std::string end = trim(rest.substr(comma + 1));
        const bool relative = !end.empty() && end[0] == '+';
        const auto b = address(relative ? end.substr(1) : end);
        if (!a || !b)
            return fail("Give START,END or START,+LENGTH as addresses 0..0xFFFF.");
        from = *a;
        to = relative ? from + *b : *b;
    } else if (const auto a = address(rest)) {
        if (!function(*a)) {
            from = *a;
            to = from + 16;
        }
    } else {
        if (!needSymbols())
            return false;
        const auto f = m_symbols->sources().function(rest);
        if (!f)
            return fail("No function \"" + rest + "\" in the symbols.");
        function(static_cast<std::uint16_t>(f->start));
    }
    if (to > 0x10000)
        to = 0x10000;
    if (!title.empty())
        m_out << title << "\n";
    std::optional<SourceLine> lastLine;
    for (std::uint32_t address = from; address < to;) {
        std::array<std::uint8_t, 3> bytes{};
        if (Status s = m_session.read(Space::Code, address, {bytes.data(), std::min<std::size_t>(3, 0x10000u - address)}); !s)
            return fail(s.error);
        const auto ins = debugcore::disassemble(static_cast<std::uint16_t>(address), bytes);
        const auto line = m_symbols ? m_symbols->sources().lineAt(address) : std::nullopt;
        if (line && line != lastLine) {
            const auto* lines = sourceLines(line->file);
            m_out << line->file << ":" << line->line;
            if (lines && line->line >= 1 && static_cast<std::size_t>(line->line) <= lines->size())
                m_out << "\t" << trim((*lines)[static_cast<std::size_t>(line->line) - 1]);
            m_out << "\n";
            lastLine = line;
        }
        std::string raw;
        for (int i = 0; i < 3; ++i) {
            char two[4];
            std::snprintf(two, sizeof two, i < ins.length ? "%02x " : "   ", ins.bytes[i]);
            raw += two;
        }
        m_out << (address == pc ? "=> " : "   ") << hex(address, 4) << ":  " << raw << " "
              << ins.text << "\n";
        address += ins.length;
    }
    if (!title.empty())
        m_out << "End of code dump.\n";
    return true;
}

bool Cli::cmdHelp()
{
    m_out << R"(Commands (abbreviations as in gdb):
  load FILE                  write a program (.ihx/.hex or .bin) into the flash, verify it, read FILE.cdb
  start                      reset and run to main
  run | continue | c         run from reset | run from here, until a breakpoint or Ctrl-C
  break LOCATION | tbreak    breakpoint at FILE:LINE, LINE, FUNCTION or *ADDRESS (tbreak: once)
  delete [N...] | disable [N...] | enable [N...] | info breakpoints
  step | next | finish       source line into calls | over calls | back to the caller
  stepi | nexti              one instruction | over a call
  until [LOCATION] | advance LOCATION   run to a line, or to the next line without going back
  print[/x|/d] EXPR          a variable, member, element, *pointer, cast; $pc, $sp, $r0.. registers
  set var TARGET = VALUE     store into a variable or a register ($a, $r3, $dptr, ...)
  x/NFU SPACE:ADDRESS        memory: N units, format x d u o t c i, unit b h w; SPACE code data
                             idata sfr xdata bit (e.g. x/16xb xdata:0x1000, x/4i code:0x100)
  info locals                the locals of the function at the PC with their values
  info registers             R0..R7 of the current bank, A, B, PSW, SP, DPTR, PC
  backtrace | bt             the call stack (frame 0 exact, deeper frames best effort)
  list [LOCATION]            source lines
  disassemble [FUNCTION | ADDRESS | START,END | START,+LENGTH]
  directory DIR              look for source files in DIR too
  reset                      reset the target (and reconnect after the programmer was away)
  quit
)";
    return true;
}

} // namespace kfp::debug
