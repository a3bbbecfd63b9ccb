/*
 * Implements a gdb-style command line over a debug Session: execute() trims each line, splits off
 * the command word and an optional /modifier, expands abbreviations through kCommands and
 * dispatches to the cmd* methods. Run commands go through m_control and pass their StopEvent to
 * report(), which prints the stop, its source line and the auto-displays. load() writes the
 * program and reads the .cdb symbols beside it. Flash breakpoint markers are mirrored in a record
 * file beside the program by syncMarkerRecord() and taken out on the next load. m_frame,
 * m_listFrom and the examine fields carry state between commands.
 */
#include "tools/kfp-debug/cli.h"

#include "app/debug/symbols.h"
#include "debugcore/disassembler.h"
#include "tools/kfp-debug/target_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace kfp::debug {
namespace {

// Returns a copy without leading or trailing whitespace; an all-blank string gives an empty one.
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

// Splits on runs of whitespace, so empty or blank text gives an empty list; execute() uses it for
// the numeric arguments of delete, enable, ignore and the like.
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
    // A 0x prefix switches to hexadecimal only when something follows it, and no other prefix is
    // known, so "010" is ten and "0x1F" is 31. "0x" alone, signs, blanks, trailing text such as
    // "12a" and an empty string all fail, and from_chars reports values past unsigned long as an
    // error.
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
    // Limits a number to 0..0xFFFF, the 16-bit addresses the commands take; "0x10000" fails.
    const auto value = number(text);
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::string hex(unsigned value, int digits)
{
    char text[16];
    // digits is a minimum width with zero padding: hex(5, 4) is "0x0005", while hex(0x12345, 4)
    // keeps all five digits.
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// A register's value in a print format: hexadecimal by default.
std::string registerText(unsigned value, int digits, char format)
{
    // digits is the register's width in hex digits (2 for byte registers, 4 for pc and dptr) and
    // sets the bit count of /t. For 65 with 2 digits: /d and /u give "65", /o "0101", /t
    // "0b01000001", /c "65 'A'", /x or none "0x41"; an unprintable /c byte shows '.', and octal
    // zero is "0".
    char text[40];
    switch (format) {
    case 'd':
    case 'u':
        return std::to_string(value);
    case 'o':
        std::snprintf(text, sizeof text, value ? "0%o" : "0", value);
        return text;
    case 't': { // every bit of the register, as print/t shows a variable
        std::string bits = "0b";
        for (int bit = 4 * digits - 1; bit >= 0; --bit)
            bits += ((value >> bit) & 1) ? '1' : '0';
        return bits;
    }
    case 'c':
        std::snprintf(text, sizeof text, "%u '%c'", value & 0xFF,
                      std::isprint(static_cast<int>(value & 0xFF)) ? static_cast<char>(value & 0xFF) : '.');
        return text;
    default:
        return hex(value, digits);
    }
}

// The target's memory with a watch's bytes replaced by the given ones: the watched expression
// read through it shows the value the watch held before the run.
class WatchedBytes final : public MemoryAccess {
public:
    // Holds references only, so it must not outlive the watch and byte vector it was built from;
    // reportWatch builds one anew for each value it prints.
    WatchedBytes(MemoryAccess& memory, const Watchpoint& watch, const std::vector<std::uint8_t>& bytes)
        : m_memory(memory), m_watch(watch), m_bytes(bytes)
    {
    }
    Status read(Space space, std::uint32_t address, std::span<std::uint8_t> out) override
    {
        // The real read comes first and its failure is passed on; only then are the watched
        // addresses overwritten. Data and idata count as one space, so a watch set through either
        // covers reads through both, while other spaces must match exactly.
        if (Status s = m_memory.read(space, address, out); !s)
            return s;
        const auto internal = [](Space s) { return s == Space::Data || s == Space::Idata; };
        if (space != m_watch.space && !(internal(space) && internal(m_watch.space)))
            return Status::success();
        // Replaces each byte inside the watch's window [address, address + bytes): a 2-byte watch
        // at 0x30 and a 4-byte read from 0x2F replace out[1] and out[2]. The subtraction follows
        // the >= test, so it does not wrap.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint32_t at = address + static_cast<std::uint32_t>(i);
            if (at >= m_watch.address && at - m_watch.address < m_bytes.size())
                out[i] = m_bytes[at - m_watch.address];
        }
        return Status::success();
    }
    Status write(Space, std::uint32_t, std::span<const std::uint8_t>) override
    {
        // Writes are refused, so an expression evaluated through this overlay cannot store into
        // the target.
        return Status::failure("a watch's old value cannot be written");
    }

private:
    MemoryAccess& m_memory;
    const Watchpoint& m_watch;
    const std::vector<std::uint8_t>& m_bytes;
};

// Command names with their shortest accepted abbreviations, as gdb accepts them.
struct Command {
    const char* name;
    // The fewest leading characters that select this command by prefix.
    std::size_t shortest;
};
// Prefixes are tried in table order, so the first entry that matches wins: "s" is too short for
// set and si and gives step, "c" gives continue and "disp" gives display.
constexpr Command kCommands[] = {
    {"backtrace", 2}, {"bt", 2},       {"break", 1},    {"continue", 1}, {"delete", 1},
    {"disable", 4},   {"disassemble", 5}, {"enable", 2}, {"finish", 3},  {"help", 1},
    {"info", 1},      {"list", 1},     {"load", 3},     {"next", 1},     {"nexti", 2},
    {"ni", 2},        {"print", 1},    {"quit", 1},     {"reset", 5},    {"run", 1},
    {"set", 3},       {"si", 2},       {"step", 1},     {"stepi", 5},    {"tbreak", 2},
    {"until", 1},     {"advance", 3},  {"x", 1},        {"where", 3},    {"start", 5},
    {"directory", 3}, {"frame", 1},  {"up", 2},       {"down", 3},
    {"watch", 2},     {"rwatch", 2},   {"awatch", 2},   {"condition", 4}, {"ignore", 2},
    {"display", 4},   {"undisplay", 3},
};

// Exact names are tried before any prefix. A prefix must be at least the entry's shortest length
// and no longer than its name; no match gives nullopt, which execute() reports as an undefined
// command.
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

// m_control starts with the session and no source map; load() supplies the map once symbols are
// read.
Cli::Cli(Session& session, std::ostream& out, std::ostream& err)
    : m_session(session), m_control(session, nullptr), m_out(out), m_err(err)
{
    m_session.setCodeWriteHint(" (\"set code-write on\" allows it)");
    // Breakpoint conditions are C expressions over the program's variables at the stop.
    m_session.setConditionCheck([this](const std::string& condition, std::uint16_t pc, bool& truth) {
        if (!m_symbols)
            return Status::failure("no symbol table is loaded");
        return m_symbols->test(condition, pc, m_session, truth);
    });
}

// ---- Flash writes, lost links and the markers they leave ---------------------------------------

bool Cli::cmdCodeWrite(const std::string& rest)
{
    // Only exactly "on" or "off" change the setting, and a bare "set code-write" shows it;
    // anything else, such as "yes", prints the usage and fails.
    if (rest == "on") {
        m_session.setCodeWrites(true);
        m_out << "Writes into program memory (the flash) are on: each one is written and read "
                 "back.\n";
        return true;
    }
    if (rest == "off") {
        m_session.setCodeWrites(false);
        m_out << "Writes into program memory (the flash) are off.\n";
        return true;
    }
    if (rest.empty()) {
        m_out << "Writes into program memory (the flash) are "
              << (m_session.codeWrites() ? "on" : "off") << ".\n";
        return true;
    }
    return fail("Usage: set code-write on|off");
}

bool Cli::reconnectIfLost()
{
    // Returns true at once while the link is up. After a loss it first asks the programmer to
    // answer on the open link, which leaves the halted target where it was; only if that fails is
    // the programmer opened again. The marker record is rewritten on every outcome, failure
    // included.
    if (!m_session.linkLost())
        return true;
    if (m_session.recover()) {
        m_out << "The programmer answers again; the target stopped where it was.\n";
        syncMarkerRecord();
        return true;
    }
    if (Status s = m_session.reconnect(); !s) {
        syncMarkerRecord();
        return fail(s.error);
    }
    m_out << "The programmer is back; the breakpoint markers the lost run left are out of the "
             "flash.\n";
    syncMarkerRecord();
    return true;
}

void Cli::syncMarkerRecord()
{
    // The record lives beside the program file, so without a loaded program there is nowhere to
    // keep it.
    if (m_programPath.empty())
        return;
    const auto records = m_session.markerRecords();
    const std::string path = markerRecordPath(m_programPath);
    // No file is created just to say there are no markers, but an existing one is rewritten, to
    // empty if need be, once the markers are gone. A write failure is only a warning and leaves
    // the session as it is.
    if (records.empty() && !std::filesystem::exists(path))
        return;
    if (Status s = writeMarkerRecord(path, records); !s)
        m_err << "warning: " << s.error << "\n";
}

bool Cli::restoreRecordedMarkers(const std::string& programPath)
{
    // Runs before a download: a record that cannot be read stops the load, because the flash may
    // still hold markers it listed.
    const std::string path = markerRecordPath(programPath);
    std::vector<MarkerRecord> records;
    if (Status s = readMarkerRecord(path, records); !s)
        return fail(s.error + "; remove it once the flash is known to hold no 0xA5 markers");
    if (records.empty())
        return true;
    std::vector<std::uint32_t> handled;
    // The addresses handled are reported even when restoring failed part way, and the record is
    // rewritten with what the session still lists before the failure is returned, so a retry
    // starts from the remaining markers.
    const Status restored = m_session.restoreMarkers(records, handled);
    if (!handled.empty()) {
        m_out << "Took out the breakpoint markers an earlier session left in the flash at";
        for (const auto address : handled)
            m_out << " " << hex(address, 4);
        m_out << " (recorded in " << path << ").\n";
    }
    const auto left = m_session.markerRecords();
    if (Status s = writeMarkerRecord(path, left); !s)
        m_err << "warning: " << s.error << "\n";
    if (!restored)
        return fail(restored.error);
    return true;
}

void Cli::leave()
{
    // Runs its work once, guarded by m_left.
    if (m_left)
        return;
    m_left = true;
    // With the programmer there, closing the session takes every marker out, and the record
    // of the markers kept between runs goes with them.
    if (!m_session.linkLost()) {
        m_session.close();
        syncMarkerRecord();
        if (m_session.markerRecords().empty())
            return;
    }
    // Reached when the link is gone or markers survived close(): their addresses go to the error
    // stream and, with a known program, into the record beside it for the next run with that
    // program.
    const auto records = m_session.markerRecords();
    if (records.empty())
        return;
    m_err << "Breakpoint markers (the opcode 0xA5) may remain in the flash at";
    for (const MarkerRecord& r : records)
        m_err << " " << hex(r.address, 4);
    m_err << ": the programmer went away before they could be taken out.\n";
    if (m_programPath.empty()) {
        m_err << "Write the program again (kfp-cli program) to remove them.\n";
        return;
    }
    const std::string path = markerRecordPath(m_programPath);
    if (Status s = writeMarkerRecord(path, records); !s) {
        m_err << "They could not be recorded: " << s.error
              << ". Write the program again (kfp-cli program) to remove them.\n";
        return;
    }
    m_err << "They are recorded in " << path << ": the next kfp-debug run with " << m_programPath
          << " takes them out (writing the program again with kfp-cli removes them too).\n";
}

Cli::~Cli()
{
    // The condition check is cleared because its closure captures this, while the session is only
    // referenced and may outlive the Cli.
    m_session.setConditionCheck({});
}

bool Cli::fail(const std::string& text)
{
    // Prints the text as an error line and returns false, so a command can end with return
    // fail(...).
    m_err << text << "\n";
    return false;
}

bool Cli::needSymbols()
{
    // True when symbols are loaded; otherwise prints how to get them and returns false.
    if (m_symbols)
        return true;
    return fail("No symbol table is loaded.  Use the \"load\" command with a program that has "
                "its .cdb file beside it.");
}

// ---- Program and symbols -----------------------------------------------------------------------

bool Cli::load(const std::string& path)
{
    ProgramImage image;
    // The file is read before the target is touched, so a bad path changes nothing; then a lost
    // link is recovered and markers recorded by an earlier session are removed before the download
    // can overwrite that flash.
    if (Status s = readProgramFile(path, image); !s)
        return fail(s.error);
    if (!reconnectIfLost())
        return false;
    // Markers a lost session left (recorded beside the program) go out before anything else.
    if (!restoreRecordedMarkers(path))
        return false;
    std::string lastShown;
    // Prints one line per quarter a phase reaches, skipping 0% and repeats: with total 1000, done
    // 240 gives quarter 0 (nothing), 250 prints "25%", 400 repeats it and is skipped, and 1000
    // prints "100%". A total of 0 counts as complete. lastShown changes on every call.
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
    // When another program replaces the previous one, the old path's record is synced first, while
    // m_programPath still names it, and then the new path's below.
    if (!m_programPath.empty() && m_programPath != path)
        syncMarkerRecord(); // the old program's record follows what the download overwrote
    m_programPath = path;
    syncMarkerRecord();

    const std::filesystem::path program(path);
    m_programDir = program.parent_path().string();
    // Symbols come only from PROGRAM.cdb beside the program. Everything tied to the old symbols is
    // dropped first: the controller's source map points into them and cached source lines may
    // belong to other files, so a failed .cdb read leaves no symbols rather than stale ones.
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
    // Silently does nothing without symbols or a main function; otherwise resets the target and
    // runs to the start of main's body as bodyStart computes it, reporting the stop like any run.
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
    // Not a number, so a function: "main" or "a.c:main". With a file, the function's first line
    // must lie in it, compared in full or by base name, so "a.c:main" matches a main defined in
    // src/a.c.
    if (!lineNumber) {
        // FUNCTION or FILE:FUNCTION (the function must then be defined in that file).
        const std::string name = file.empty() ? location : lineText;
        const auto function = sources.function(name);
        if (!file.empty() && function) {
            const auto at = sources.lineAt(function->start);
            const auto base = [](const std::string& path) {
                return std::filesystem::path(path).filename().string();
            };
            if (!at || (at->file != file && base(at->file) != base(file))) {
                fail("Function \"" + name + "\" not defined in \"" + file + "\".");
                return std::nullopt;
            }
        }
        // A part after the colon that starts with a digit or '-' but is no number, such as
        // "a.c:12x" or "a.c:-3", is reported as a bad line number rather than an unknown function.
        if (!function && !file.empty() && !name.empty() &&
            (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-')) {
            fail("Invalid line number \"" + lineText + "\".");
            return std::nullopt;
        }
        if (!function) {
            fail("Function \"" + name + "\" not defined" +
                 (file.empty() ? std::string(".") : " in \"" + file + "\"."));
            return std::nullopt;
        }
        return std::vector<std::uint16_t>{static_cast<std::uint16_t>(bodyStart(m_symbols->sources(), *function))};
    }
    // A bare line number uses the file last listed or printed, else the file of the line at the
    // current PC; with neither, FILE:LINE is required.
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
    // codeAtOrAfter moves to the first line at or after the one asked for that has code; all its
    // addresses are returned, though break uses only the first.
    if (const auto code = codeAtOrAfter(sources, file, static_cast<int>(*lineNumber))) {
        std::vector<std::uint16_t> list;
        for (const auto a : code->addresses)
            list.push_back(static_cast<std::uint16_t>(a));
        return list;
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
    // Files are cached under the name the symbols use. Search order: the name itself if absolute,
    // beside the program, each directory folder (newest first, as they are inserted at the front),
    // then relative to the working directory. A file found nowhere gives null and is not cached.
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
            // Carriage returns at line ends are dropped so files with CRLF endings print cleanly.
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
    // Prints "N<TAB>text", or "N<TAB>in file" when the file or line is missing, and makes this
    // line the anchor for the next list and for bare line numbers in resolve().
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
    // A stop invalidates the frame chosen with frame, up or down, so frame 0 is selected again.
    m_frame = 0;
    // Markers a breakpoint keeps in the flash between runs are recorded beside the program
    // while they are there, so that even a killed debugger leaves the next run their record.
    if (event.reason != StopReason::LinkLost)
        syncMarkerRecord();
    // Failed and LinkLost end the report with false and no location; a breakpoint, watchpoint,
    // pause or halt prints its own heading, while Finished and Step print only the heading the
    // caller passed.
    switch (event.reason) {
    case StopReason::Failed:
        return fail(event.message.empty() ? "the command failed" : event.message);
    case StopReason::LinkLost:
        // The record is written for a lost link too, here rather than above, from the markers the
        // session still lists.
        syncMarkerRecord();
        return fail(event.message + ". Reconnect with \"reset\" when it is back.");
    case StopReason::Breakpoint:
        if (!event.message.empty()) // its condition could not be tested
            m_err << event.message << "\n";
        m_out << (event.temporary ? "\nTemporary breakpoint " : "\nBreakpoint ")
              << event.breakpoint << ", " << where(event.pc) << "\n";
        break;
    case StopReason::Watchpoint:
        reportWatch(event);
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
    // Without a line record the stop shows only the hex PC and where(). With one, a finish, a
    // watchpoint stop or a step whose line lies outside the file of the last printed line (the
    // test compares files) first prints the location, then the source line.
    const auto line = m_symbols ? m_symbols->sources().lineAt(event.pc) : std::nullopt;
    if (!line) {
        m_out << hex(event.pc, 4) << " in " << where(event.pc) << "\n";
        showDisplays();
        return true;
    }
    // A step that stays in the function shows only the line, as gdb does.
    const bool sameFunction = event.reason == StopReason::Step && m_listFrom &&
                              m_listFrom->file == line->file;
    if ((event.reason == StopReason::Step || event.reason == StopReason::Finished ||
         event.reason == StopReason::Watchpoint) &&
        !sameFunction)
        m_out << where(event.pc) << "\n";
    printSourceLine(*line);
    showDisplays();
    return true;
}

// gdb's report of a watchpoint: the old and the new value of what it watches (read watches
// show the value).
void Cli::reportWatch(const StopEvent& event)
{
    // Looks the watch up by number; if it was deleted meanwhile the heading shows "?" and no
    // values follow.
    const Watchpoint* watch = nullptr;
    for (const Watchpoint& w : m_session.watchpoints())
        if (w.number == event.watchpoint)
            watch = &w;
    const char* kind = !watch || watch->kind == WatchKind::Write ? "Hardware watchpoint"
                       : watch->kind == WatchKind::Read          ? "Hardware read watchpoint"
                                                                 : "Hardware access (read/write) watchpoint";
    m_out << "\n" << kind << " " << event.watchpoint << ": " << (watch ? watch->expression : "?")
          << "\n\n";
    if (!watch)
        return;
    // The values in the expression's type, evaluated where the watch was set; the old one
    // from the bytes the watch held before the run.
    const auto scope = m_watchScopes.find(watch->number);
    // Values are evaluated at the PC recorded when the watch was set, so a local resolves in its
    // own function; the stop PC is used only when none was recorded.
    const std::uint16_t pc = scope != m_watchScopes.end() ? scope->second : event.pc;
    const auto valueText = [&](const std::vector<std::uint8_t>& bytes) {
        WatchedBytes memory(m_session, *watch, bytes);
        std::string text;
        if (!m_symbols || !m_symbols->print(watch->expression, pc, 0, memory, text))
            text.clear();
        if (text.empty()) // no symbols for it: the bytes themselves
            for (const auto b : bytes)
                text += (text.empty() ? "" : " ") + hex(b, 2);
        return text;
    };
    // A write that changed the bytes shows both values; equal bytes, as with a read watch, show
    // only the value.
    if (event.oldValue != event.newValue) {
        m_out << "Old value = " << valueText(event.oldValue) << "\n";
        m_out << "New value = " << valueText(event.newValue) << "\n";
    } else {
        m_out << "Value = " << valueText(event.newValue) << "\n";
    }
}

void Cli::showDisplays()
{
    // Nothing is printed without displays, symbols or a readable PC. Each display is evaluated at
    // the current PC in its own format, and a failing one shows its error inline so the others
    // still print.
    if (m_displays.empty() || !m_symbols)
        return;
    std::uint16_t pc = 0;
    if (!m_session.readPc(pc).ok)
        return;
    for (const Display& d : m_displays) {
        std::string text;
        const Status s = m_symbols->print(d.expression, pc, d.format, m_session, text);
        m_out << d.number << ": " << (d.format ? std::string("/") + d.format + " " : "")
              << d.expression << " = " << (s ? text : "<error: " + s.error + ">") << "\n";
    }
}

// ---- Commands ---------------------------------------------------------------------------------------

bool Cli::execute(const std::string& rawLine)
{
    std::string line = trim(rawLine);
    // An empty line repeats the last repeatable command (list, x, continue, step and the like)
    // without arguments, and a line starting with '#' is a comment; after "x/4xb data:0x30", Enter
    // runs "x", which continues at the next address.
    if (line.empty() || line[0] == '#') {
        if (line.empty() && !m_lastRepeatable.empty())
            line = m_lastRepeatable;
        else
            return true;
    }
    // The command word is the leading run of letters, digits, '-' and '_', so "x/4xb 0x30" splits
    // into word "x", modifier "4xb" and rest "0x30".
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
    // Cleared before dispatch, so only a command that sets it again below can be repeated with an
    // empty line.
    m_lastRepeatable.clear();
    // Target commands need an open, answering link; a lost one points the user to reset.
    const auto needTarget = [&]() {
        if (m_session.connected() && !m_session.linkLost())
            return true;
        return fail(m_session.linkLost()
                        ? "The programmer does not answer; \"reset\" reconnects when it is back."
                        : "Not connected to a programmer.");
    };

    if (c == "quit") {
        m_quit = true;
        leave();
        return true;
    }
    if (c == "help")
        return cmdHelp();
    if (c == "directory") {
        if (args.empty())
            return fail("Argument required (a directory of source files).");
        // The whole rest is the directory, so names with spaces work; the newest goes first and
        // the cache is cleared so files are looked up again with it.
        m_directories.insert(m_directories.begin(), rest);
        m_files.clear();
        return true;
    }
    if (c == "load") {
        // Not refused after a lost link: the load opens the programmer again.
        if (!m_session.connected())
            return fail("Not connected to a programmer.");
        if (rest.empty())
            return fail("Argument required (a program file: .ihx/.hex or .bin).");
        return load(rest);
    }
    if (c == "break" || c == "tbreak")
        return cmdBreak(rest, c == "tbreak");
    if (c == "watch" || c == "rwatch" || c == "awatch")
        return needTarget() && cmdWatch(rest, c == "watch"    ? WatchKind::Write
                                              : c == "rwatch" ? WatchKind::Read
                                                              : WatchKind::Access);
    if (c == "condition")
        return cmdCondition(rest);
    if (c == "ignore")
        return cmdIgnore(args);
    if (c == "display")
        return cmdDisplay(modifier, rest);
    if (c == "undisplay")
        return cmdUndisplay(args);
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
    if (c == "set") {
        if (rest == "code-write" || rest.rfind("code-write ", 0) == 0)
            return cmdSet(rest); // a setting of the debugger, not of the target
        return needTarget() && cmdSet(rest);
    }
    if (c == "x") {
        m_lastRepeatable = "x";
        return needTarget() && cmdExamine(modifier, rest);
    }
    if (c == "disassemble")
        return needTarget() && cmdDisassemble(rest);
    if (c == "frame" || c == "up" || c == "down")
        return needTarget() && cmdFrame(c, rest);
    if (c == "reset") {
        // After a lost link this is the way back: the programmer is opened again and the
        // markers the lost run left are taken out.
        if (!m_session.connected())
            return fail("Not connected to a programmer.");
        if (!reconnectIfLost())
            return false;
        if (Status s = m_session.resetTarget(); !s)
            return fail(s.error);
        m_out << "The target was reset: PC 0x0000.\n";
        return true;
    }
    // Commands dispatched above either need no target or check it themselves; every command below
    // needs a live link.
    if (!needTarget())
        return false;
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
        // Without symbols there are no source lines, so step and next both fall back to one
        // instruction.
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
        // The chosen frame's function (frame 0 unless frame/up chose another) runs to its return.
        const auto frames = m_control.backtrace();
        // A chosen frame that no longer exists falls back to 0. "Run till exit" is printed only
        // when the frame has a caller, and the return value only when the run finished there and
        // the function is known.
        const std::size_t chosen = m_frame < frames.size() ? m_frame : 0;
        if (frames.size() >= chosen + 2)
            m_out << "Run till exit from " << frameText(chosen, frames[chosen]) << "\n";
        const StopEvent event = m_control.finish(chosen);
        if (!report(event))
            return false;
        // Back in the caller: the value the function returned, where SDCC leaves it.
        if (event.reason == StopReason::Finished && frames.size() >= chosen + 2 &&
            frames[chosen].function && m_symbols) {
            std::string text;
            if (m_symbols->returnValue(frames[chosen].function->name, m_session, text).ok &&
                !text.empty())
                m_out << "Value returned is $ = " << text << "\n";
        }
        return true;
    }
    if (c == "until" || c == "advance") {
        // Repeats next while each stop is a step still inside the starting function at or below
        // the starting PC, and reports anything else: from 0x0120 at the end of a loop, next lands
        // at 0x0110 and goes on, then at 0x0128 and stops there.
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
    // LOCATION [if CONDITION]
    std::string location = rest;
    std::string condition;
    // A leading blank lets " if " be found even when the location is empty, so "break if n > 3"
    // sets a conditional breakpoint at the current PC; "break a.c:20 if n > 3" gives location
    // "a.c:20" and condition "n > 3", and a text ending in " if" fails.
    const std::string padded = " " + rest;
    if (const auto at = padded.find(" if "); at != std::string::npos) {
        location = trim(padded.substr(0, at));
        condition = trim(padded.substr(at + 4));
    } else if (padded.size() >= 3 && padded.compare(padded.size() - 3, 3, " if") == 0) {
        return fail("Argument required (the condition after \"if\").");
    }
    // No location means the current PC, formatted as a literal "*0x...." address for resolve().
    if (location.empty()) {
        std::uint16_t pc = 0;
        if (Status s = m_session.readPc(pc); !s)
            return fail(s.error);
        location = "*" + hex(pc, 4);
    }
    const auto addresses = resolve(location);
    if (!addresses)
        return false;
    // Only the first address of the location gets a breakpoint; the condition is stored on it
    // afterwards, an empty one meaning unconditional.
    const std::uint16_t at = addresses->front();
    const int number = m_session.addBreakpoint(at, temporary);
    if (Breakpoint* b = m_session.findBreakpoint(number))
        b->condition = condition;
    m_out << (temporary ? "Temporary breakpoint " : "Breakpoint ") << number << " at "
          << hex(at, 4);
    if (const auto line = m_symbols ? m_symbols->sources().lineAt(at) : std::nullopt)
        m_out << ": file " << line->file << ", line " << line->line;
    m_out << ".\n";
    return true;
}

bool Cli::cmdDelete(const Args& args)
{
    // No argument, or "breakpoints", clears everything through the session. Otherwise each number
    // is tried on its own: a bad or unknown one is reported, the rest still go, and the result is
    // false if any failed.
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
    // Breakpoints and watchpoints share one numbering, so a number goes to setEnabled whichever
    // kind it is. With no arguments every one is changed; the lists are copied first so the loop
    // does not walk a list the calls could change, and only watchpoint failures are reported.
    bool ok = true;
    if (args.empty()) {
        for (const Breakpoint& b : std::vector<Breakpoint>(m_session.breakpoints()))
            m_session.setEnabled(b.number, enabled);
        for (const Watchpoint& w : std::vector<Watchpoint>(m_session.watchpoints()))
            if (Status s = m_session.setEnabled(w.number, enabled); !s)
                ok = fail(s.error);
        return ok;
    }
    for (const std::string& arg : args) {
        const auto n = number(arg);
        if (!n) {
            ok = fail("No breakpoint number " + arg + ".");
            continue;
        }
        if (Status s = m_session.setEnabled(static_cast<int>(*n), enabled); !s)
            ok = fail(s.error);
    }
    return ok;
}

bool Cli::cmdWatch(const std::string& text, WatchKind kind)
{
    // EXPR [if CONDITION]
    std::string rest = text;
    std::string condition;
    // The " if " search runs on a blank-prefixed copy, so its index points at the 'i' in text: "n
    // if n > 5" gives expression "n" and condition "n > 5".
    if (const auto at = (" " + text).find(" if "); at != std::string::npos) {
        rest = trim(text.substr(0, at));
        condition = trim(text.substr(std::min(text.size(), at + 3)));
    }
    if (rest.empty())
        return fail("Argument required (an expression to watch).");
    if (!needSymbols())
        return false;
    // The expression is placed (space, address, size) at the current PC, and that PC is kept in
    // m_watchScopes so the stop report later evaluates it in the same scope.
    std::uint16_t pc = 0;
    if (Status s = m_session.readPc(pc); !s)
        return fail(s.error);
    ProgramSymbols::Place place;
    if (Status s = m_symbols->place(rest, pc, m_session, place); !s)
        return fail("Cannot watch \"" + rest + "\": " + s.error + ".");
    // Only data, idata and xdata can be watched, and the size must fit the 16-bit field the
    // session takes.
    if (place.space != Space::Data && place.space != Space::Idata && place.space != Space::Xdata)
        return fail("Cannot watch \"" + rest + "\": it lies in " + spaceName(place.space) +
                    " memory; the chip's comparators watch data, idata and xdata.");
    if (place.size > 0xFFFF)
        return fail("Cannot watch \"" + rest + "\": it is too large.");
    int number = 0;
    if (Status s = m_session.addWatchpoint(place.space, static_cast<std::uint16_t>(place.address),
                                           static_cast<std::uint16_t>(place.size), kind, rest, number);
        !s)
        return fail("Cannot watch \"" + rest + "\": " + s.error + ".");
    m_watchScopes[number] = pc;
    if (Watchpoint* w = m_session.findWatchpoint(number))
        w->condition = condition;
    m_out << (kind == WatchKind::Write  ? "Hardware watchpoint "
              : kind == WatchKind::Read ? "Hardware read watchpoint "
                                        : "Hardware access (read/write) watchpoint ")
          << number << ": " << rest << "\n";
    return true;
}

bool Cli::cmdCondition(const std::string& rest)
{
    // The first word is the number; breakpoints are searched before watchpoints, as both share one
    // numbering. Everything after the first blank, trimmed, is the new condition, and none clears
    // it, so "condition 2" makes number 2 unconditional and says so.
    const auto blank = rest.find_first_of(" \t");
    const std::string first = rest.substr(0, blank);
    const auto n = number(first);
    if (rest.empty() || !n)
        return fail("Argument required (breakpoint number).");
    Breakpoint* b = m_session.findBreakpoint(static_cast<int>(*n));
    Watchpoint* w = b ? nullptr : m_session.findWatchpoint(static_cast<int>(*n));
    if (!b && !w)
        return fail("No breakpoint number " + first + ".");
    const std::string condition = blank == std::string::npos ? "" : trim(rest.substr(blank));
    (b ? b->condition : w->condition) = condition;
    if (condition.empty())
        m_out << "Breakpoint " << *n << " now unconditional.\n";
    return true;
}

bool Cli::cmdIgnore(const Args& args)
{
    // Needs exactly a number and a count; the count must fit 32 bits because it is stored as
    // unsigned. A count of 0 stops at the next hit; "ignore 1 3" ignores the next three crossings
    // of number 1.
    if (args.size() != 2)
        return fail("Usage: ignore BREAKPOINT-NUMBER COUNT");
    const auto n = number(args[0]);
    const auto count = number(args[1]);
    if (!n)
        return fail("Argument required (a breakpoint number).");
    if (!count || *count > 0xFFFFFFFFul)
        return fail("Invalid count \"" + args[1] + "\".");
    Breakpoint* b = m_session.findBreakpoint(static_cast<int>(*n));
    Watchpoint* w = b ? nullptr : m_session.findWatchpoint(static_cast<int>(*n));
    if (!b && !w)
        return fail("No breakpoint number " + args[0] + ".");
    (b ? b->ignoreCount : w->ignoreCount) = static_cast<unsigned>(*count);
    if (*count == 0)
        m_out << "Will stop next time breakpoint " << *n << " is reached.\n";
    else if (*count == 1)
        m_out << "Will ignore next crossing of breakpoint " << *n << ".\n";
    else
        m_out << "Will ignore next " << *count << " crossings of breakpoint " << *n << ".\n";
    return true;
}

bool Cli::cmdDisplay(const std::string& modifier, const std::string& rest)
{
    // Without an expression the current displays are shown, but only with an answering target;
    // otherwise nothing is printed and it still succeeds.
    if (rest.empty()) {
        if (!m_session.connected() || m_session.linkLost())
            return true;
        showDisplays();
        return true;
    }
    const char format = modifier.empty() ? 0 : modifier[0];
    if (modifier.size() > 1 || (format && std::string_view("xduotc").find(format) == std::string_view::npos))
        return fail("Undefined output format \"" + modifier + "\" (use /x /d /u /o /t /c).");
    if (!needSymbols())
        return false;
    // The display is added even while disconnected and printed at once only when the PC can be
    // read; numbers come from m_nextDisplay and are not reused.
    const Display display{m_nextDisplay++, rest, format};
    m_displays.push_back(display);
    if (m_session.connected() && !m_session.linkLost()) {
        std::uint16_t pc = 0;
        std::string text;
        if (m_session.readPc(pc).ok) {
            const Status s = m_symbols->print(rest, pc, format, m_session, text);
            m_out << display.number << ": " << (format ? std::string("/") + format + " " : "")
                  << rest << " = " << (s ? text : "<error: " + s.error + ">") << "\n";
        }
    }
    return true;
}

bool Cli::cmdUndisplay(const Args& args)
{
    // No argument removes all displays. Each argument is matched by number; a non-number matches
    // nothing and, like an unknown number, is reported while the others are still removed.
    if (args.empty()) {
        m_displays.clear();
        return true;
    }
    bool ok = true;
    for (const std::string& arg : args) {
        const auto n = number(arg);
        const auto it = std::find_if(m_displays.begin(), m_displays.end(), [&](const Display& d) {
            return n && d.number == static_cast<int>(*n);
        });
        if (it == m_displays.end()) {
            ok = fail("No display number " + arg + ".");
            continue;
        }
        m_displays.erase(it);
    }
    return ok;
}

bool Cli::cmdInfo(const Args& args)
{
    if (args.empty())
        return fail("\"info\" must be followed by: breakpoints, registers, locals, line or frame.");
    const std::string& what = args[0];
    const bool watchesOnly = what == "watchpoints";
    // Any prefix of "breakpoints" ("b", "br", ...) lists both kinds; "watchpoints" lists only
    // watches by substituting an empty breakpoint list.
    if ((std::string("breakpoints").rfind(what, 0) == 0 && what.size() >= 1) || watchesOnly) {
        const std::vector<Breakpoint> none;
        const auto& list = watchesOnly ? none : m_session.breakpoints();
        const auto& watches = m_session.watchpoints();
        if (list.empty() && watches.empty()) {
            m_out << (watchesOnly ? "No watchpoints.\n" : "No breakpoints or watchpoints.\n");
            return true;
        }
        m_out << "Num     Type           Disp Enb Address    What\n";
        // Breakpoints and watchpoints share the numbers: one table in their order.
        std::size_t bi = 0;
        std::size_t wi = 0;
        while (bi < list.size() || wi < watches.size()) {
            char row[80];
            // The merge takes whichever list holds the lower number next, so breakpoints 1 and 3
            // with watchpoint 2 come out as rows 1, 2, 3.
            if (wi >= watches.size() || (bi < list.size() && list[bi].number < watches[wi].number)) {
                const Breakpoint& b = list[bi++];
                std::snprintf(row, sizeof row, "%-7d %-14s %-4s %-3s 0x%04x     ", b.number,
                              "breakpoint", b.temporary ? "del" : "keep", b.enabled ? "y" : "n",
                              b.address);
                m_out << row;
                // The function part is where()'s text up to " at ", followed by the file and line
                // of the breakpoint's line record.
                if (const auto line = m_symbols ? m_symbols->sources().lineAt(b.address) : std::nullopt)
                    m_out << "in " << where(b.address).substr(0, where(b.address).find(" at ")) << " at "
                          << line->file << ":" << line->line;
                m_out << "\n";
                if (!b.condition.empty())
                    m_out << "\tstop only if " << b.condition << "\n";
                if (b.hits)
                    m_out << "\tbreakpoint already hit " << b.hits << (b.hits == 1 ? " time\n" : " times\n");
                if (b.ignoreCount)
                    m_out << "\tWill ignore next " << b.ignoreCount << " crossings of breakpoint.\n";
                continue;
            }
            const Watchpoint& w = watches[wi++];
            std::snprintf(row, sizeof row, "%-7d %-14s %-4s %-3s %-10s ", w.number,
                          w.kind == WatchKind::Write  ? "hw watchpoint"
                          : w.kind == WatchKind::Read ? "read watchpoint"
                                                      : "acc watchpoint",
                          "keep", w.enabled ? "y" : "n", "");
            m_out << row << w.expression << " (" << spaceName(w.space) << ":" << hex(w.address, 4);
            if (w.size > 1)
                m_out << ", " << w.size << " bytes";
            m_out << ")\n";
            if (!w.condition.empty())
                m_out << "\tstop only if " << w.condition << "\n";
            if (w.hits)
                m_out << "\tbreakpoint already hit " << w.hits << (w.hits == 1 ? " time\n" : " times\n");
            if (w.ignoreCount)
                m_out << "\tWill ignore next " << w.ignoreCount << " crossings of breakpoint.\n";
        }
        return true;
    }
    // Any prefix of "registers" ("r", "reg") and "all-registers" show the same registers. After a
    // lost link the programmer is asked to answer again before reading; failure points to reset.
    if (std::string("registers").rfind(what, 0) == 0 || what == "all-registers") {
        if (!m_session.connected())
            return fail("Not connected to a programmer.");
        // After a lost link the programmer is asked again: it may answer on the open link.
        if (m_session.linkLost()) {
            if (Status s = m_session.recover(); !s) {
                syncMarkerRecord();
                return fail("Cannot read the registers: " + s.error +
                            "; \"reset\" opens it again (the core restarts at 0x0000).");
            }
            m_out << "The programmer answers again; the target stopped where it was.\n";
        }
        syncMarkerRecord();
        return cmdInfoRegisters();
    }
    if (what == "display") {
        if (m_displays.empty()) {
            m_out << "There are no auto-display expressions now.\n";
            return true;
        }
        m_out << "Auto-display expressions now in effect:\nNum Enb Expression\n";
        for (const Display& d : m_displays)
            m_out << d.number << ":   y  " << (d.format ? std::string("/") + d.format + " " : "")
                  << d.expression << "\n";
        return true;
    }
    if (what == "locals") {
        // A selected caller frame (m_frame > 0 and not innermost) evaluates the locals with
        // printIn in that frame; otherwise they are read at the current PC. Each is printed with
        // its value or its error in angle brackets.
        if (m_session.linkLost())
            return fail("The programmer does not answer; \"reset\" reconnects when it is back.");
        if (!m_session.connected())
            return fail("Not connected to a programmer.");
        if (!needSymbols())
            return false;
        std::uint16_t pc = 0;
        std::optional<Frame> chosen; // a caller's frame after frame/up
        if (m_frame > 0) {
            std::vector<StackFrame> stack;
            Frame frame;
            if (!selectedFrame(stack, frame))
                return false;
            pc = static_cast<std::uint16_t>(frame.pc);
            if (!frame.innermost)
                chosen = frame;
        } else if (Status s = m_session.readPc(pc); !s) {
            return fail(s.error);
        }
        const std::vector<std::string> names = m_symbols->localNames(pc);
        if (names.empty()) {
            m_out << "No locals.\n";
            return true;
        }
        // A local that cannot be read (no address recorded, a stack frame not known) is named
        // with the reason, and the others are still shown.
        for (const std::string& name : names) {
            std::string text;
            const Status s = chosen ? m_symbols->printIn(name, *chosen, 0, m_session, text)
                                    : m_symbols->print(name, pc, 0, m_session, text);
            m_out << name << " = " << (s ? text : "<" + s.error + ">") << "\n";
        }
        return true;
    }
    if (what == "frame") {
        if (!m_session.connected())
            return fail("Not connected to a programmer.");
        return cmdInfoFrame();
    }
    if (what == "args") {
        if (!m_session.connected())
            return fail("Not connected to a programmer.");
        return needSymbols() && cmdInfoArgs();
    }
    if (what == "line") {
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
    // run resets first so the program starts from 0x0000, continue resumes where the target
    // stopped; both report the stop of cont().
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
    // R0..R7 are printed as the session reads them. Each row is the name padded to 15 columns, the
    // hex value, then the decimal.
    for (int i = 0; i < 8; ++i) {
        std::snprintf(row, sizeof row, "r%-14d0x%02x    %u\n", i, r.r[i], r.r[i]);
        m_out << row;
    }
    // The padding 4 + 2 - digits aligns the decimal column: "0x1f" is followed by 4 blanks, a
    // four-digit "0x1234" by 2.
    const auto line = [&](const char* name, unsigned value, int digits) {
        std::snprintf(row, sizeof row, "%-15s0x%0*x%*s%u\n", name, digits, value, 4 + 2 - digits,
                      "", value);
        m_out << row;
    };
    line("a", r.acc, 2);
    line("b", r.b, 2);
    // PSW flags are listed from bit 7 down, only those set: 0x81 shows "[ cy p ]".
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
    // The format must be a single letter of xduotc.
    if (modifier.size() > 1 || (format && std::string_view("xduotc").find(format) == std::string_view::npos))
        return fail("Undefined output format \"" + modifier + "\" (use /x /d /u /o /t /c).");
    // A register by itself is shown in hexadecimal as the registers list does; a register in
    // an expression ($sp + 1) is a number of the expression's.
    const bool bareRegister =
        rest[0] == '$' && std::all_of(rest.begin() + 1, rest.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        });
    // Recognised names are pc and dptr (4 digits), sp, a or acc, b, psw and r0..r7 (2 digits);
    // anything else fails. print/t $a with A = 5 gives "$ = 0b00000101".
    if (bareRegister) {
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
        m_out << "$ = " << registerText(*value, digits, format) << "\n";
        return true;
    }
    if (!needSymbols())
        return false;
    std::string text;
    // With a caller frame selected the expression is evaluated in that frame, otherwise at the
    // current PC.
    if (m_frame > 0) {
        std::vector<StackFrame> stack;
        Frame frame;
        if (!selectedFrame(stack, frame))
            return false;
        if (Status s = m_symbols->printIn(rest, frame, format, m_session, text); !s)
            return fail(s.error);
    } else {
        std::uint16_t pc = 0;
        if (Status s = m_session.readPc(pc); !s)
            return fail(s.error);
        if (Status s = m_symbols->print(rest, pc, format, m_session, text); !s)
            return fail(s.error);
    }
    m_out << "$ = " << text << "\n";
    return true;
}

bool Cli::cmdSet(const std::string& rest)
{
    if (rest == "code-write" || rest.rfind("code-write ", 0) == 0)
        return cmdCodeWrite(trim(rest.substr(std::strlen("code-write"))));
    std::string assignment = rest;
    // The "var" and "variable" prefixes are optional.
    if (assignment.rfind("var ", 0) == 0 || assignment.rfind("variable ", 0) == 0)
        assignment = trim(assignment.substr(assignment.find(' ') + 1));
    // The first '=' splits target and value; one followed by another '=' or at the end fails, so
    // "x = 3" assigns and "x == 3" does not.
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals + 1 >= assignment.size() ||
        assignment[equals + 1] == '=')
        return fail("Usage: set var TARGET = VALUE");
    const std::string target = trim(assignment.substr(0, equals));
    const std::string value = trim(assignment.substr(equals + 1));
    if (target.empty() || value.empty())
        return fail("Usage: set var TARGET = VALUE");
    // A register target takes a plain number and is passed without its '$'; values above 0x10000
    // reach the session as 0x10000.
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
    // As in print, a selected caller frame takes the assignment; otherwise the scope at the
    // current PC.
    if (m_frame > 0) {
        std::vector<StackFrame> stack;
        Frame frame;
        if (!selectedFrame(stack, frame))
            return false;
        if (Status s = m_symbols->assignIn(target, value, frame, m_session); !s)
            return fail(s.error);
        return true;
    }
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
    // N is a decimal count of 1..4096; each following letter sets the format or the unit, a later
    // letter replacing an earlier one, so "x/16xb" reads 16 one-byte units in hex.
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
    // [SPACE:]ADDRESS, where ADDRESS is a number or an expression: a pointer or an array gives
    // its own space (x/4xb &var), a number stays in the space named or last used.
    std::string spaceText = m_examineSpace;
    std::string addressText = rest;
    bool spaceGiven = false;
    // A space prefix is taken only when everything before the colon is alphanumeric, so a colon
    // inside an expression is not taken for one. Without it the space of the previous x is used,
    // and without an address x continues at m_examineNext.
    if (const auto colon = rest.find(':'); colon != std::string::npos && colon > 0 &&
                                           std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                                               return std::isalnum(static_cast<unsigned char>(c)) != 0;
                                           })) {
        spaceText = trim(rest.substr(0, colon));
        addressText = trim(rest.substr(colon + 1));
        spaceGiven = true;
    }
    std::optional<Space> space = spaceNamed(spaceText);
    if (!space)
        return fail("Unknown memory space \"" + spaceText +
                    "\" (code, data, idata, sfr, xdata, bit).");
    std::uint16_t start = m_examineNext;
    if (!addressText.empty()) {
        // A number keeps the space; $pc means code unless a space was named; other text is
        // evaluated with symbols, and a pointer's or array's own space replaces the current one
        // unless a space was named.
        if (const auto a = address(addressText)) {
            start = *a;
        } else if (addressText == "$pc") {
            if (Status s = m_session.readPc(start); !s)
                return fail(s.error);
            if (!spaceGiven)
                space = Space::Code;
        } else if (m_symbols) {
            std::uint16_t pc = 0;
            if (Status s = m_session.readPc(pc); !s)
                return fail(s.error);
            std::optional<Space> pointed;
            std::uint32_t found = 0;
            if (Status s = m_symbols->address(addressText, pc, m_session, pointed, found); !s)
                return fail(s.error);
            if (pointed && !spaceGiven)
                space = pointed;
            start = static_cast<std::uint16_t>(found);
        } else {
            return fail("Invalid address \"" + addressText + "\": give 0..0xFFFF.");
        }
    } else if (rest.empty() && m_lastRepeatable != "x") {
        return fail("Argument required (SPACE:ADDRESS).");
    }
    // Format i always reads code memory, and that space is remembered for the next x.
    if (format == 'i')
        space = Space::Code;
    m_examineSpace = spaceName(*space);
    // Decodes count instructions from start, allowing up to three bytes each for the range. The
    // current PC is marked "=>" (a failed PC read leaves it at 0), and the next x starts after the
    // last instruction decoded.
    if (format == 'i') {
        std::uint16_t pc = 0;
        (void)m_session.readPc(pc);
        std::vector<debugcore::Instruction> decoded;
        if (Status s = decodeInstructions(m_session, start, start + std::uint32_t{count} * 3, count,
                                          std::nullopt, decoded);
            !s)
            return fail(s.error);
        std::uint32_t address = start;
        for (const auto& ins : decoded) {
            m_out << (ins.address == pc ? "=> " : "   ") << hex(ins.address, 4) << ":\t" << ins.text
                  << "\n";
            address = ins.address + ins.length;
        }
        m_examineNext = static_cast<std::uint16_t>(address);
        return true;
    }
    // count*unit bytes are read in one call; a line holds 8 units of bytes or halfwords and 4 of
    // words, each line headed with its space and address.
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
            // Signed decimal subtracts 2^(8*unit) when the top bit is set: halfword 0xFFFE gives
            // 0xFFFE - 0x10000 = -2.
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
            // Hex pads to two digits per byte, so x/2xh over bytes 34 12 78 56 prints 0x1234 and
            // 0x5678.
            std::snprintf(text, sizeof text, "0x%0*lx", static_cast<int>(2 * unit), value);
        }
        m_out << "\t" << text;
    }
    m_out << "\n";
    // The next default address is start plus the bytes read, wrapping at 16 bits.
    m_examineNext = static_cast<std::uint16_t>(start + total);
    return true;
}

bool Cli::selectedFrame(std::vector<StackFrame>& stack, Frame& frame)
{
    Status status;
    // The stack is rebuilt each time; if it shrank below the selected level, the innermost frame
    // is selected again.
    stack = m_control.backtrace(&status);
    if (!status)
        return fail(status.error);
    if (stack.empty())
        return fail("No stack.");
    if (m_frame >= stack.size())
        m_frame = 0;
    // Without symbols the frame carries only the PC and whether it is innermost; with them the
    // symbols build frames for all PCs at once and the selected one is taken.
    if (!m_symbols) {
        frame = Frame{};
        frame.pc = stack[m_frame].pc;
        frame.innermost = m_frame == 0;
        return true;
    }
    std::vector<std::uint32_t> pcs;
    for (const StackFrame& f : stack)
        pcs.push_back(f.pc);
    frame = m_symbols->frames(pcs, m_session)[m_frame];
    return true;
}

std::optional<SourceLine> Cli::frameLine(std::size_t index, const StackFrame& frame) const
{
    // Needs symbols. For a caller whose return address is 0x0105, the line of 0x0104, inside the
    // call, is shown.
    if (!m_symbols)
        return std::nullopt;
    // A caller stands at the return address: its line is the one of the call before it. An
    // interrupted frame stands at the instruction it goes on with.
    if (index > 0 && !frame.interrupted && frame.pc > 0)
        return m_symbols->sources().lineAt(frame.pc - 1u);
    return m_symbols->sources().lineAt(frame.pc);
}

std::string Cli::frameText(std::size_t index, const StackFrame& frame) const
{
    std::string text = "#" + std::to_string(index) + "  ";
    if (index > 0)
        text += hex(frame.pc, 4) + " in ";
    text += frame.function ? frame.function->name + " ()" : "?? ()";
    if (const auto line = frameLine(index, frame))
        text += " at " + line->file + ":" + std::to_string(line->line);
    if (frame.function && frame.function->interrupt)
        text += " <interrupt>";
    return text;
}

bool Cli::cmdFrame(const std::string& command, const std::string& rest)
{
    // The optional number is checked before the stack is read. frame N selects N if it exists; up
    // N moves outward but stops at the outermost frame, failing only when already there; down N
    // moves inward and stops at 0. With 4 frames at level 1, "up 5" gives 3, then "down 5" gives
    // 0.
    std::size_t wanted = m_frame;
    std::optional<unsigned long> n;
    if (!rest.empty()) {
        n = number(rest);
        if (!n)
            return fail("Invalid number \"" + rest + "\".");
    }
    std::vector<StackFrame> stack;
    Frame frame;
    if (!selectedFrame(stack, frame))
        return false;
    if (command == "frame") {
        if (n) {
            if (*n >= stack.size())
                return fail("No frame at level " + rest + ".");
            wanted = static_cast<std::size_t>(*n);
        }
    } else if (command == "up") {
        const std::size_t by = n ? static_cast<std::size_t>(*n) : 1;
        if (m_frame + 1 >= stack.size())
            return fail("Initial frame selected; you cannot go up.");
        wanted = std::min(stack.size() - 1, m_frame + by);
    } else {
        const std::size_t by = n ? static_cast<std::size_t>(*n) : 1;
        if (m_frame == 0)
            return fail("Bottom (innermost) frame selected; you cannot go down.");
        wanted = by >= m_frame ? 0 : m_frame - by;
    }
    m_frame = wanted;
    // The new frame is shown and its line printed, which also makes that line the anchor for list.
    m_out << frameText(m_frame, stack[m_frame]) << "\n";
    if (const auto line = frameLine(m_frame, stack[m_frame]))
        printSourceLine(*line);
    return true;
}

bool Cli::cmdInfoFrame()
{
    // Describes the selected frame: its PC, function and line, whether it is an interrupt handler,
    // its caller with the saved PC (and, when a return slot is known, the idata address one below
    // it), its frame base when the symbols know it, and a note for frames other than the
    // innermost.
    std::vector<StackFrame> stack;
    Frame frame;
    if (!selectedFrame(stack, frame))
        return false;
    const StackFrame& here = stack[m_frame];
    m_out << "Stack level " << m_frame << ", pc = " << hex(here.pc, 4) << " in "
          << (here.function ? here.function->name : std::string("??"));
    if (const auto line = frameLine(m_frame, here))
        m_out << " (" << line->file << ":" << line->line << ")";
    m_out << "\n";
    if (here.function && here.function->interrupt)
        m_out << " interrupt handler\n";
    if (m_frame + 1 < stack.size()) {
        const StackFrame& caller = stack[m_frame + 1];
        m_out << (caller.interrupted ? " interrupted frame " : " called by frame ") << m_frame + 1
              << ", saved pc " << hex(caller.pc, 4);
        if (caller.returnSlot)
            m_out << " at idata " << hex(*caller.returnSlot - 1u, 2);
        m_out << "\n";
    } else {
        m_out << " outermost frame\n";
    }
    if (m_frame > 0)
        m_out << " caller of frame " << m_frame - 1 << "\n";
    if (frame.frameBase)
        m_out << " frame base (_bp) " << hex(*frame.frameBase, 2) << "\n";
    if (!frame.innermost)
        m_out << " register variables are known in frame 0 only\n";
    return true;
}

std::vector<std::string> Cli::parameterNames(const SourceMap::Function& function)
{
    // Reads parameter names from the source text, since the frames give only the function. The
    // function's first recorded line and up to four lines above it are joined, then up to eight
    // more follow until a ')' appears after the last "name(".
    std::vector<std::string> names;
    const auto line = m_symbols->sources().lineAt(function.start);
    const auto* lines = line ? sourceLines(line->file) : nullptr;
    if (!lines || line->line < 1 || static_cast<std::size_t>(line->line) > lines->size())
        return names;
    // The definition may start some lines above its first line record and span several lines:
    // look back a few lines for the name followed by "(", then read to the closing ")".
    std::string text;
    const int first = std::max(1, line->line - 4);
    for (int n = first; n <= line->line && n <= static_cast<int>(lines->size()); ++n)
        text += (*lines)[static_cast<std::size_t>(n - 1)] + "\n";
    for (int n = line->line + 1; n <= static_cast<int>(lines->size()) && n <= line->line + 8 &&
                                 text.find(')', text.rfind(function.name + "(")) == std::string::npos;
         ++n)
        text += (*lines)[static_cast<std::size_t>(n - 1)] + "\n";
    std::size_t open = std::string::npos;
    // The last occurrence of the name at a word start, followed by optional blanks and '(', opens
    // the parameter list.
    for (std::size_t at = text.find(function.name); at != std::string::npos;
         at = text.find(function.name, at + 1)) {
        std::size_t after = at + function.name.size();
        const bool wordStart =
            at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after])))
            ++after;
        if (wordStart && after < text.size() && text[after] == '(')
            open = after;
    }
    if (open == std::string::npos)
        return names;
    const std::size_t close = text.find(')', open);
    if (close == std::string::npos)
        return names;
    // Each comma-separated part contributes its last identifier before any '[': "unsigned char *p,
    // int n[4]" gives p and n, and "void" alone gives none.
    std::stringstream list(text.substr(open + 1, close - open - 1));
    for (std::string part; std::getline(list, part, ',');) {
        // The last identifier of each declaration is the name ("void" alone declares none).
        std::string name;
        for (std::size_t i = 0; i < part.size();) {
            if (std::isalpha(static_cast<unsigned char>(part[i])) || part[i] == '_') {
                std::size_t j = i;
                while (j < part.size() && (std::isalnum(static_cast<unsigned char>(part[j])) || part[j] == '_'))
                    ++j;
                name = part.substr(i, j - i);
                i = j;
            } else if (part[i] == '[') {
                break; // an array parameter's size is no name
            } else {
                ++i;
            }
        }
        if (!name.empty() && name != "void")
            names.push_back(name);
    }
    return names;
}

bool Cli::cmdInfoArgs()
{
    std::vector<StackFrame> stack;
    Frame frame;
    // Evaluates each parameter in the selected frame; a frame without a known function fails, and
    // one whose definition cannot be read from the source reports no arguments.
    if (!selectedFrame(stack, frame))
        return false;
    const StackFrame& here = stack[m_frame];
    if (!here.function)
        return fail("No symbol table info available.");
    const std::vector<std::string> names = parameterNames(*here.function);
    if (names.empty()) {
        m_out << "No arguments.\n";
        return true;
    }
    for (const std::string& name : names) {
        std::string text;
        const Status s = m_symbols->printIn(name, frame, 0, m_session, text);
        m_out << name << " = " << (s ? text : "<" + s.error + ">") << "\n";
    }
    return true;
}

bool Cli::cmdBacktrace()
{
    Status status;
    const auto frames = m_control.backtrace(&status);
    if (!status)
        return fail(status.error);
    // Each frame with its arguments as gdb shows them, evaluated in that frame (a register
    // argument of a caller is not known there).
    std::vector<Frame> evalFrames;
    // Frames for evaluation exist only with symbols, so without them each row is printed as
    // frameText gives it.
    if (m_symbols) {
        std::vector<std::uint32_t> pcs;
        for (const StackFrame& f : frames)
            pcs.push_back(f.pc);
        evalFrames = m_symbols->frames(pcs, m_session);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string text = frameText(i, frames[i]);
        if (frames[i].function && i < evalFrames.size()) {
            std::string args;
            // A parameter that cannot be read shows "<unavailable>"; the row's "sum ()" becomes
            // "sum (a=1, b=2)", and stays as it is when there are no parameters.
            for (const std::string& name : parameterNames(*frames[i].function)) {
                std::string value;
                if (!m_symbols->printIn(name, evalFrames[i], 0, m_session, value))
                    value = "<unavailable>";
                args += (args.empty() ? "" : ", ") + name + "=" + value;
            }
            const std::string empty = frames[i].function->name + " ()";
            if (const auto at = text.find(empty); at != std::string::npos && !args.empty())
                text.replace(at, empty.size(), frames[i].function->name + " (" + args + ")");
        }
        m_out << text << "\n";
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
    // A start past the end of the file fails with the file's line count; otherwise up to ten lines
    // are printed and m_listFrom moves past them.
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
    // The default range is 16 bytes from the PC, widened to the whole function around the PC when
    // the symbols know it.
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
    // The end is clamped to the 64 KiB program space, and decoding takes every instruction in the
    // range.
    if (to > 0x10000)
        to = 0x10000;
    if (!title.empty())
        m_out << title << "\n";
    std::optional<SourceLine> lastLine;
    std::vector<debugcore::Instruction> decoded;
    if (Status s = decodeInstructions(m_session, from, to, SIZE_MAX, std::nullopt, decoded); !s)
        return fail(s.error);
    for (const auto& ins : decoded) {
        const std::uint32_t address = ins.address;
        const auto line = m_symbols ? m_symbols->sources().lineAt(address) : std::nullopt;
        // A source header is printed whenever the line changes between instructions, with the
        // trimmed text when the file is found.
        if (line && line != lastLine) {
            const auto* lines = sourceLines(line->file);
            m_out << line->file << ":" << line->line;
            if (lines && line->line >= 1 && static_cast<std::size_t>(line->line) <= lines->size())
                m_out << "\t" << trim((*lines)[static_cast<std::size_t>(line->line) - 1]);
            m_out << "\n";
            lastLine = line;
        }
        std::string raw;
        // Raw bytes fill three columns, padded with blanks for shorter instructions, so the text
        // column lines up: a two-byte instruction shows "ab cd    ".
        for (int i = 0; i < 3; ++i) {
            char two[4];
            std::snprintf(two, sizeof two, i < ins.length ? "%02x " : "   ", ins.bytes[i]);
            raw += two;
        }
        m_out << (address == pc ? "=> " : "   ") << hex(address, 4) << ":  " << raw << " "
              << ins.text << "\n";
    }
    if (!title.empty())
        m_out << "End of code dump.\n";
    return true;
}

bool Cli::cmdHelp()
{
    // Prints the command summary and always succeeds.
    m_out << R"(Commands (abbreviations as in gdb):
  load FILE                  write a program (.ihx/.hex or .bin) into the flash, verify it, read FILE.cdb
  start                      reset and run to main
  run | continue | c         run from reset | run from here, until a breakpoint or Ctrl-C
  break LOCATION [if COND]   breakpoint at FILE:LINE, LINE, FUNCTION, FILE:FUNCTION or *ADDRESS,
  | tbreak ...               stopping only when COND is non-zero (tbreak: once)
  condition N [COND]         set or clear breakpoint N's condition
  ignore N COUNT             pass breakpoint N COUNT times before it stops
  watch | rwatch | awatch EXPR   stop after a write that changes a data, idata or xdata
                             variable | a read | either (the chip has two comparators for them)
  delete [N...] | disable [N...] | enable [N...] | info breakpoints
  step | next | finish       source line into calls | over calls | back to the caller (and
                             the value the function returned)
  stepi | nexti              one instruction | over a call
  until [LOCATION] | advance LOCATION   run to a line, or to the next line without going back
  print[/x|/d|/u|/o|/t|/c] EXPR   a variable, member, element, *pointer, cast, an expression
                             with registers ($pc, $sp, $r0.., e.g. $sp + 1)
  display[/F] EXPR           print EXPR after every stop | undisplay [N] | info display
  set var TARGET = VALUE     store into a variable or a register ($a, $r3, $dptr, ...)
  set code-write on|off      allow writes into program memory (the flash; off by default):
                             each one is written and read back
  x/NFU [SPACE:]ADDRESS      memory: N units, format x d u o t c i, unit b h w; SPACE code data
                             idata sfr xdata bit (e.g. x/16xb xdata:0x1000, x/4i code:0x100);
                             ADDRESS may be an expression: x/4xb &var, x/2i $pc
  info locals                the locals of the selected frame's function with their values
  info args                  the arguments of the selected frame's function
  frame [N] | up [N] | down [N]
                             select a frame of the call stack (print, set var and info locals
                             then work in it; register variables are known in frame 0 only)
  info frame                 the selected frame: its pc, its caller, its frame base
  info registers             R0..R7 of the current bank, A, B, PSW, SP, DPTR, PC
  backtrace | bt             the call stack (frame 0 exact, deeper frames best effort; calls
                             through function pointers and interrupts included)
  list [LOCATION]            source lines
  disassemble [FUNCTION | ADDRESS | START,END | START,+LENGTH]
  directory DIR              look for source files in DIR too
  reset                      reset the target; after the programmer was away, open it again
                             and take the breakpoint markers the lost run left out of the flash
  quit
)";
    return true;
}

} // namespace kfp::debug
