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
    // The core entered the frame above through an interrupt: pc is the instruction it will go
    // on with (not a return address after a call).
    bool interrupted = false;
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
    // Runs until the function of frame `frame` (0: where the target stands) has returned to its
    // caller.
    StopEvent finish(std::size_t frame = 0);
    // Runs until one of the addresses (a line's code ranges, a function) or a breakpoint.
    StopEvent runTo(const std::vector<std::uint16_t>& addresses);
    StopEvent cont();

    // The call stack: frame 0 exact, deeper frames best effort (return addresses on the stack
    // that follow a call of the frame above's function, or of a stub that jumps through a
    // function pointer; below an interrupt handler, the address it interrupted).
    std::vector<StackFrame> backtrace(Status* status = nullptr);

    // Source steps run a line's code at full speed to its exits (on by default); off, they
    // single-step every instruction, as a benchmark's baseline.
    void setFastLineSteps(bool on) { m_fastLines = on; }

private:
    // The places a run through the current line must stop at: where its code leaves the line
    // (jump, branch and fall-through targets outside it, the start of one of its ranges again),
    // and its instructions whose next address is not known from the code or that a step must
    // handle itself (calls, returns, indirect jumps).
    struct LinePlan {
        SourceLine line;
        std::uint32_t functionStart = 0;
        std::vector<std::uint16_t> instructions; // the line's instruction addresses, sorted
        std::vector<std::uint16_t> stops;
    };
    Status planLine(const SourceLine& line, const SourceMap::Function& function, LinePlan& plan);
    StopEvent stepLine(bool intoCalls);
    StopEvent runOver(std::uint16_t returnTo, std::uint8_t spAfter);
    std::optional<SourceLine> lineAt(std::uint16_t pc) const;

    Session& m_session;
    const SourceMap* m_sources;
    bool m_fastLines = true;
};

} // namespace kfp::debug
