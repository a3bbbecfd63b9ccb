// Source-level run control over a Session and a SourceMap: step (into calls), next (over them,
// with a one-shot stop at the return address instead of stepping through the callee), finish
// (to the caller), until/advance (to a line or address), and the call stack read from the 8051
// stack and the functions' code ranges.
#pragma once

#include "app/debug/session.h"
#include "app/debug/target_interfaces.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfp::debug {

// One frame of the call stack. Frame 0 is where the target stands; each further frame is the
// return address found on the stack for the frame above it.
struct StackFrame {
    std::uint16_t pc = 0;
    std::optional<SourceMap::Function> function;
    std::optional<SourceLine> line;
    std::optional<std::uint8_t> returnSlot; // idata address of the return address's high byte
};

class RunControl {
public:
    // Both must outlive the run control; the source map may be null (instruction level only).
    RunControl(Session& session, const SourceMap* sources);
    void setSourceMap(const SourceMap* sources) { m_sources = sources; }

    StopEvent stepInstruction();
    // One instruction, but a call runs at full speed to its return (with the stack back where it
    // was, so a recursive call reaching the same address deeper down runs on).
    StopEvent nextInstruction();
    // Runs to the next source line, entering called functions that have source (calls into
    // code without source are run through at full speed).
    StopEvent step();
    // Runs to the next source line of this function or its caller; calls run at full speed.
    StopEvent next();
    // Runs until the current function has returned to its caller.
    StopEvent finish();
    // Runs until one of the addresses (a line's code ranges, a function) or a breakpoint.
    StopEvent runTo(const std::vector<std::uint16_t>& addresses);
    StopEvent cont();

    // The call stack: frame 0 exact, deeper frames best effort (return addresses on the stack
    // that follow a call of the frame above's function).
    std::vector<StackFrame> backtrace(Status* status = nullptr);

private:
    StopEvent stepLine(bool intoCalls);
    StopEvent runOver(std::uint16_t returnTo, std::uint8_t spAfter);
    std::optional<SourceLine> lineAt(std::uint16_t pc) const;

    Session& m_session;
    const SourceMap* m_sources;
};

} // namespace kfp::debug
