// kfp-debug's command interpreter: gdb-like commands over a debug session, its run control and
// the program's symbols. Output goes to one stream, errors to another, so scripts can tell them
// apart.
#pragma once

#include "app/debug/run_control.h"
#include "app/debug/session.h"
#include "tools/kfp-debug/program_symbols.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kfp::debug {

class Cli {
public:
    Cli(Session& session, std::ostream& out, std::ostream& err);
    // The session may outlive the interpreter: its condition check (which uses this
    // interpreter's symbols) goes with it.
    ~Cli();
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    // Runs one command line; false when it failed (the error was printed). Empty lines repeat
    // the last step/next/stepi/continue/x/list, as gdb does.
    bool execute(const std::string& line);
    bool quitRequested() const { return m_quit; }

    // Downloads the program file and reads the symbols beside it (FILE.cdb), then resets.
    bool load(const std::string& path);
    // Runs from reset to main (when the symbols name one).
    bool start();
    // Directories searched for source files, after the program's own.
    void addSourceDirectory(const std::string& directory) { m_directories.push_back(directory); }
    // The session ends (quit, end of input, a signal): markers a lost programmer kept in the
    // flash are named plainly and recorded beside the program for the next run.
    void leave();

private:
    using Args = std::vector<std::string>;
    bool fail(const std::string& text);
    bool report(const StopEvent& event, const char* heading = nullptr);
    bool needSymbols();
    std::optional<std::vector<std::uint16_t>> resolve(const std::string& location);
    std::string where(std::uint16_t pc) const;
    bool printSourceLine(const SourceLine& line);
    const std::vector<std::string>* sourceLines(const std::string& file);

    bool cmdBreak(const std::string& rest, bool temporary);
    bool cmdDelete(const Args& args);
    bool cmdEnable(const Args& args, bool enabled);
    bool cmdInfo(const Args& args);
    bool cmdRun(bool fromReset);
    bool cmdUntil(const std::string& rest);
    bool cmdPrint(const std::string& modifier, const std::string& rest);
    bool cmdSet(const std::string& rest);
    bool cmdExamine(const std::string& modifier, const std::string& rest);
    bool cmdInfoRegisters();
    bool cmdBacktrace();
    bool cmdList(const std::string& rest);
    bool cmdDisassemble(const std::string& rest);
    bool cmdHelp();
    bool cmdWatch(const std::string& text, WatchKind kind);
    bool cmdCondition(const std::string& rest);
    bool cmdIgnore(const Args& args);
    bool cmdDisplay(const std::string& modifier, const std::string& rest);
    bool cmdUndisplay(const Args& args);
    void reportWatch(const StopEvent& event);
    // The display list's expressions, after each stop.
    void showDisplays();
    // frame [N], up [N], down [N]: selects a frame of the call stack and shows it.
    bool cmdFrame(const std::string& command, const std::string& rest);
    bool cmdInfoFrame();
    bool cmdInfoArgs();
    // The call stack with the selected frame's evaluation frame; false (error printed) when the
    // stack cannot be read.
    bool selectedFrame(std::vector<StackFrame>& stack, Frame& frame);
    // "#N  0x... in f () at file:line" for frame N of the stack, its line, and its text.
    std::optional<SourceLine> frameLine(std::size_t index, const StackFrame& frame) const;
    std::string frameText(std::size_t index, const StackFrame& frame) const;
    // The parameter names of a function, in order, read from its definition in the source.
    std::vector<std::string> parameterNames(const SourceMap::Function& function);
    bool cmdCodeWrite(const std::string& rest);
    // Brings the programmer back after a lost link: on the open link when it answers there,
    // else opened again (the core restarts at 0x0000).
    bool reconnectIfLost();
    // Keeps the record of stranded markers beside the program in step with the session.
    void syncMarkerRecord();
    // Takes out markers an earlier session recorded beside the program file.
    bool restoreRecordedMarkers(const std::string& programPath);

    Session& m_session;
    RunControl m_control;
    std::ostream& m_out;
    std::ostream& m_err;
    std::unique_ptr<ProgramSymbols> m_symbols;
    std::string m_programDir;
    struct Display {
        int number = 0;
        std::string expression;
        char format = 0; // a print format letter, 0 natural
    };
    std::vector<Display> m_displays;
    int m_nextDisplay = 1;
    std::map<int, std::uint16_t> m_watchScopes; // watchpoint -> PC its expression was set at
    std::string m_programPath; // the loaded program file, for the marker record beside it
    bool m_left = false;
    std::vector<std::string> m_directories;
    std::map<std::string, std::vector<std::string>> m_files;
    std::string m_lastRepeatable;
    std::optional<SourceLine> m_listFrom;
    std::uint16_t m_examineNext = 0;
    std::string m_examineSpace = "data";
    bool m_quit = false;
    std::size_t m_frame = 0; // selected by frame/up/down; 0 again whenever the target moves
};

} // namespace kfp::debug
