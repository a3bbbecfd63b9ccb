#include "app/debug/run_control.h"

#include "app/debug/sfr_addresses.h"
#include "debugcore/disassembler.h"

#include <algorithm>
#include <array>

namespace kfp::debug {
namespace {

// Calls into code without source that take longer than this many single steps are left by a
// run to their return address instead.
constexpr int kMaxStepsWithoutSource = 64;

// True when a single step from `ins` landed on an interrupt vector the instruction does not lead
// to: the core took an interrupt instead of executing it.
bool tookInterrupt(const debugcore::Instruction& ins, std::uint16_t landed)
{
    const bool vector = landed >= 0x0003 && landed <= 0x0043 && (landed - 3) % 8 == 0;
    if (!vector)
        return false;
    if (landed == static_cast<std::uint16_t>(ins.address + ins.length) || ins.target == landed)
        return false;
    // Returns and indirect jumps may go anywhere: only a vector nobody jumps to counts.
    return ins.flow != debugcore::Flow::Return &&
           !(ins.flow == debugcore::Flow::Jump && !ins.target);
}

// More exits than this and a line is single-stepped instead: each stop beyond the two
// comparators costs two flash writes per run.
constexpr std::size_t kMaxLineStops = 8;

// How far an instruction moves SP (push, pop, inc/dec sp); calls and returns are balanced.
int stackEffect(const debugcore::Instruction& ins)
{
    switch (ins.bytes[0]) {
    case 0xC0: // push direct
        return 1;
    case 0xD0: // pop direct
        return -1;
    case 0x05: // inc direct
        return ins.bytes[1] == sfr::kSp ? 1 : 0;
    case 0x15: // dec direct
        return ins.bytes[1] == sfr::kSp ? -1 : 0;
    default:
        return 0;
    }
}

} // namespace

RunControl::RunControl(Session& session, const SourceMap* sources)
    : m_session(session), m_sources(sources)
{
}

std::optional<SourceLine> RunControl::lineAt(std::uint16_t pc) const
{
    return m_sources ? m_sources->lineAt(pc) : std::nullopt;
}

StopEvent RunControl::stepInstruction()
{
    return m_session.stepInstruction();
}

StopEvent RunControl::nextInstruction()
{
    Registers regs;
    if (Status s = m_session.registers(regs); !s) {
        StopEvent failed;
        failed.message = s.error;
        return failed;
    }
    std::array<std::uint8_t, 3> bytes{};
    if (Status s = m_session.read(Space::Code, regs.pc,
                                  {bytes.data(), std::min<std::size_t>(3, 0x10000u - regs.pc)});
        !s) {
        StopEvent failed;
        failed.pc = regs.pc;
        failed.message = s.error;
        return failed;
    }
    const auto ins = debugcore::disassemble(regs.pc, bytes);
    if (ins.flow != debugcore::Flow::Call)
        return m_session.stepInstruction();
    StopEvent event = runOver(static_cast<std::uint16_t>(regs.pc + ins.length), regs.sp);
    if (event.reason == StopReason::Finished)
        event.reason = StopReason::Step;
    return event;
}

StopEvent RunControl::cont()
{
    return m_session.resume();
}

StopEvent RunControl::runTo(const std::vector<std::uint16_t>& addresses)
{
    return m_session.resume(addresses);
}

// Runs the call at the PC to its return: a one-shot stop at the return address, accepted only
// when the stack is back where it was before the call (a recursive call reaching the same
// address deeper down runs on).
StopEvent RunControl::runOver(std::uint16_t returnTo, std::uint8_t spAfter)
{
    const std::uint16_t stops[1] = {returnTo};
    for (;;) {
        StopEvent event = m_session.resume(stops);
        if (event.reason != StopReason::Finished)
            return event;
        std::uint8_t sp = 0;
        if (Status s = m_session.read(Space::Sfr, sfr::kSp, {&sp, 1}); !s) {
            event.reason = StopReason::Failed;
            event.message = s.error;
            return event;
        }
        if (sp == spAfter)
            return event;
    }
}

Status RunControl::planLine(const SourceLine& line, const SourceMap::Function& function,
                           LinePlan& plan)
{
    plan = LinePlan{};
    plan.line = line;
    plan.functionStart = function.start;
    if (function.end < function.start || function.end - function.start >= 0x4000)
        return Status::failure("the function's code range is not plausible");
    // The whole function in one read (the shadow keeps it for the next steps).
    std::vector<std::uint8_t> code(std::size_t{function.end} - function.start + 3, 0);
    const std::size_t readable = std::min<std::size_t>(code.size(), 0x10000u - function.start);
    if (Status s = m_session.read(Space::Code, function.start, {code.data(), readable}); !s)
        return s;
    const auto starts = m_sources->addressesOf(line);
    const auto isStart = [&](std::uint32_t address) {
        return std::find(starts.begin(), starts.end(), address) != starts.end();
    };
    const auto inFunction = [&](std::uint32_t address) {
        return address >= function.start && address <= function.end;
    };
    // Inside the line: its code, but not the start of one of its ranges (reaching that again
    // is a loop around the line, which ends a step).
    const auto inLine = [&](std::uint32_t address) {
        if (!inFunction(address) || isStart(address))
            return false;
        const auto at = m_sources->lineAt(address);
        return at && *at == line;
    };
    const auto addStop = [&](std::uint32_t address) {
        const auto stop = static_cast<std::uint16_t>(address);
        if (std::find(plan.stops.begin(), plan.stops.end(), stop) == plan.stops.end())
            plan.stops.push_back(stop);
    };
    for (const std::uint32_t start : starts) {
        if (!inFunction(start))
            continue;
        for (std::uint32_t at = start; inFunction(at) && (at == start || inLine(at));) {
            const std::size_t offset = at - function.start;
            const auto ins = debugcore::disassemble(static_cast<std::uint16_t>(at),
                                                    std::span(code).subspan(offset, 3));
            plan.instructions.push_back(static_cast<std::uint16_t>(at));
            const std::uint32_t next = at + ins.length;
            switch (ins.flow) {
            case debugcore::Flow::Next:
                if (!inLine(next))
                    addStop(next);
                break;
            case debugcore::Flow::Branch:
                if (!inLine(next))
                    addStop(next);
                if (!ins.target || !inLine(*ins.target))
                    addStop(ins.target ? *ins.target : at);
                break;
            case debugcore::Flow::Jump:
                // JMP @A+DPTR goes where the registers say: stepped, not predicted.
                if (!ins.target)
                    addStop(at);
                else if (!inLine(*ins.target))
                    addStop(*ins.target);
                break;
            case debugcore::Flow::Call:   // entered or run over by the step itself
            case debugcore::Flow::Return: // where to is on the stack: stepped
                addStop(at);
                break;
            case debugcore::Flow::Break: // the program's own 0xA5 halts the run by itself
                break;
            }
            at = next;
        }
    }
    std::sort(plan.instructions.begin(), plan.instructions.end());
    return Status::success();
}

StopEvent RunControl::stepLine(bool intoCalls)
{
    Registers regs;
    if (Status s = m_session.registers(regs); !s) {
        StopEvent failed;
        failed.message = s.error;
        return failed;
    }
    const std::optional<SourceLine> start = lineAt(regs.pc);
    const auto startFunction =
        m_sources ? m_sources->functionAt(regs.pc) : std::optional<SourceMap::Function>{};
    std::uint16_t pc = regs.pc;
    int stepsWithoutSource = 0;
    std::optional<LinePlan> plan;
    if (m_fastLines && start && startFunction) {
        plan.emplace();
        if (!planLine(*start, *startFunction, *plan) || plan->stops.empty() ||
            plan->stops.size() > kMaxLineStops)
            plan.reset();
    }
    for (;;) {
        if (m_session.pauseRequested()) {
            StopEvent paused;
            paused.reason = StopReason::Paused;
            paused.pc = pc;
            m_session.clearPause();
            return paused;
        }
        std::array<std::uint8_t, 3> bytes{};
        if (Status s = m_session.read(Space::Code, pc, {bytes.data(), std::min<std::size_t>(3, 0x10000u - pc)}); !s) {
            StopEvent failed;
            failed.pc = pc;
            failed.message = s.error;
            return failed;
        }
        const auto ins = debugcore::disassemble(pc, bytes);
        StopEvent event;
        // Inside the line on an instruction whose way on the code tells: run at full speed to
        // the line's exits and its instructions that must be stepped.
        const bool plain = ins.flow == debugcore::Flow::Next ||
                           ins.flow == debugcore::Flow::Branch ||
                           (ins.flow == debugcore::Flow::Jump && ins.target);
        if (plan && plain &&
            std::binary_search(plan->instructions.begin(), plan->instructions.end(), pc) &&
            std::find(plan->stops.begin(), plan->stops.end(), pc) == plan->stops.end()) {
            event = m_session.resume(plan->stops);
            if (event.reason != StopReason::Finished)
                return event;
            event.reason = StopReason::Step;
            pc = event.pc;
            const std::optional<SourceLine> now = lineAt(pc);
            const auto function = m_sources->functionAt(pc);
            const bool inside = now && *now == *start && function &&
                                function->start == startFunction->start;
            const auto starts = m_sources->addressesOf(*start);
            if (!inside || std::find(starts.begin(), starts.end(), pc) != starts.end())
                return event;
            continue; // a call, return or indirect jump of the line: handled below
        }
        if (ins.flow == debugcore::Flow::Call) {
            const auto returnTo = static_cast<std::uint16_t>(pc + ins.length);
            const bool enter = intoCalls && ins.target && lineAt(*ins.target).has_value();
            if (!enter) {
                std::uint8_t sp = regs.sp;
                if (pc != regs.pc) {
                    if (Status s = m_session.read(Space::Sfr, sfr::kSp, {&sp, 1}); !s) {
                        event.pc = pc;
                        event.message = s.error;
                        return event;
                    }
                }
                event = runOver(returnTo, sp);
                if (event.reason != StopReason::Finished)
                    return event;
                event.reason = StopReason::Step;
            } else {
                event = m_session.stepInstruction();
                // Into a function: on past its prologue to its body's first line, where a
                // breakpoint on the function stops too (not on the header's line).
                const auto callee = event.reason == StopReason::Step
                                        ? m_sources->functionAt(event.pc)
                                        : std::nullopt;
                if (callee && callee->start == event.pc) {
                    const auto body = static_cast<std::uint16_t>(m_sources->bodyStart(*callee));
                    if (body != event.pc) {
                        const std::uint16_t stops[1] = {body};
                        StopEvent in = m_session.resume(stops);
                        if (in.reason == StopReason::Finished)
                            in.reason = StopReason::Step;
                        return in;
                    }
                }
            }
        } else {
            event = m_session.stepInstruction();
        }
        if (event.reason != StopReason::Step)
            return event;
        if (tookInterrupt(ins, event.pc)) {
            // The step entered an interrupt handler before the instruction: run the handler to
            // its return to the instruction, with the stack back where it was.
            std::uint8_t sp = 0;
            if (Status s = m_session.read(Space::Sfr, sfr::kSp, {&sp, 1}); !s) {
                event.reason = StopReason::Failed;
                event.message = s.error;
                return event;
            }
            event = runOver(pc, static_cast<std::uint8_t>(sp - 2));
            if (event.reason != StopReason::Finished)
                return event;
            continue;
        }
        pc = event.pc;
        std::optional<SourceLine> now = lineAt(pc);
        if (!now) {
            // Code without source (a library routine, the start-up code): leave it at full speed
            // through its return address once it takes long.
            if (++stepsWithoutSource > kMaxStepsWithoutSource) {
                const std::vector<StackFrame> frames = backtrace();
                if (frames.size() < 2 || !frames[1].returnSlot)
                    continue;
                const auto spAfter = static_cast<std::uint8_t>(*frames[1].returnSlot - 2);
                StopEvent out = runOver(frames[1].pc, spAfter);
                if (out.reason != StopReason::Finished)
                    return out;
                pc = out.pc;
                event = out;
                event.reason = StopReason::Step;
                stepsWithoutSource = 0;
                now = lineAt(pc);
                if (!now)
                    continue;
            } else {
                continue;
            }
        }
        stepsWithoutSource = 0;
        const std::optional<SourceLine>& line = now;
        const auto function = m_sources->functionAt(pc);
        const bool sameFunction =
            function && startFunction && function->start == startFunction->start;
        const auto starts = m_sources->addressesOf(*line);
        const bool lineStart = std::find(starts.begin(), starts.end(), pc) != starts.end();
        // Another line, another function (entered or returned to), or the start of one of this
        // line's code ranges again (a loop around one line).
        if (!start || !sameFunction || *line != *start || lineStart) {
            // Entered at its start some other way than by a call (the return of a
            // function-pointer stub, a jump): on past the prologue too, as a call is entered.
            if (intoCalls && function && !sameFunction && pc == function->start) {
                const auto body = static_cast<std::uint16_t>(m_sources->bodyStart(*function));
                if (body != pc) {
                    const std::uint16_t stops[1] = {body};
                    StopEvent in = m_session.resume(stops);
                    if (in.reason == StopReason::Finished)
                        in.reason = StopReason::Step;
                    return in;
                }
            }
            event.reason = StopReason::Step;
            return event;
        }
    }
}

StopEvent RunControl::step()
{
    return stepLine(true);
}

StopEvent RunControl::next()
{
    return stepLine(false);
}

StopEvent RunControl::finish(std::size_t frame)
{
    Status status;
    const std::vector<StackFrame> frames = backtrace(&status);
    StopEvent event;
    if (!status) {
        event.message = status.error;
        return event;
    }
    if (frame + 1 >= frames.size() || !frames[frame + 1].returnSlot) {
        event.message = "\"finish\" not meaningful in the outermost frame";
        return event;
    }
    const StackFrame& caller = frames[frame + 1];
    return runOver(caller.pc, static_cast<std::uint8_t>(*caller.returnSlot - 2));
}

std::vector<StackFrame> RunControl::backtrace(Status* status)
{
    std::vector<StackFrame> frames;
    Registers regs;
    if (Status s = m_session.registers(regs); !s) {
        if (status)
            *status = s;
        return frames;
    }
    const auto describe = [&](StackFrame& frame) {
        if (m_sources) {
            frame.function = m_sources->functionAt(frame.pc);
            frame.line = m_sources->lineAt(frame.pc);
        }
    };
    StackFrame top;
    top.pc = regs.pc;
    describe(top);
    frames.push_back(top);
    if (regs.sp < 0x08) {
        if (status)
            *status = Status::success();
        return frames;
    }
    // The stack from just above the register bank 0 to SP, in one read.
    std::array<std::uint8_t, 256> stack{};
    const std::size_t count = std::size_t{regs.sp} + 1 - 0x08;
    if (Status s = m_session.read(Space::Idata, 0x08, {stack.data() + 0x08, count}); !s) {
        if (status)
            *status = s;
        return frames;
    }
    // A call through a function pointer calls a stub that jumps to the function: SDCC's
    // `push lo; push hi; ret` in the caller, or a library helper's `jmp @a+dptr`. A stub is
    // straight code that reaches RET with the target pushed, or the indirect jump.
    const auto isStub = [&](std::uint16_t address) -> bool {
        std::array<std::uint8_t, 24> code{};
        if (!m_session.read(Space::Code, address,
                            {code.data(), std::min<std::size_t>(code.size(), 0x10000u - address)}))
            return false;
        int pushed = 0;
        for (std::size_t offset = 0; offset + 3 <= code.size();) {
            const auto ins = debugcore::disassemble(static_cast<std::uint16_t>(address + offset),
                                                    std::span(code).subspan(offset, 3));
            if (ins.flow == debugcore::Flow::Return)
                return ins.bytes[0] == 0x22 && pushed >= 2;
            if (ins.flow == debugcore::Flow::Jump)
                return !ins.target;
            if (ins.flow != debugcore::Flow::Next)
                return false;
            pushed += stackEffect(ins);
            offset += ins.length;
        }
        return false;
    };
    // How many bytes the frame's function has pushed from its start to `pc` (straight through
    // its code): an interrupt handler's saved registers lie between its return address and SP.
    const auto pushedBy = [&](const SourceMap::Function& function, std::uint16_t pc) -> int {
        if (pc < function.start || pc - function.start > 0x1000)
            return -1;
        std::vector<std::uint8_t> code(std::size_t{pc} - function.start + 3, 0);
        if (!m_session.read(Space::Code, function.start,
                            {code.data(), std::min<std::size_t>(code.size(), 0x10000u - function.start)}))
            return -1;
        int pushed = 0;
        std::size_t offset = 0;
        while (function.start + offset < pc) {
            const auto ins = debugcore::disassemble(
                static_cast<std::uint16_t>(function.start + offset), std::span(code).subspan(offset, 3));
            pushed += stackEffect(ins);
            offset += ins.length;
        }
        return function.start + offset == pc ? std::max(pushed, 0) : -1;
    };
    // A return address sits high byte on top of low byte. It is taken when the instruction
    // before it is a call of the function the frame above is in (any call when that function
    // is not known, or a call of a function-pointer stub).
    const auto callsInto = [&](std::uint16_t returnTo, const StackFrame& callee) -> bool {
        std::array<std::uint8_t, 3> code{};
        if (returnTo < 3 || !m_session.read(Space::Code, returnTo - 3u, code))
            return false;
        std::optional<std::uint16_t> target;
        if (code[0] == 0x12)
            target = static_cast<std::uint16_t>(code[1] << 8 | code[2]);
        else if ((code[1] & 0x1F) == 0x11) {
            const auto ins = debugcore::disassemble(static_cast<std::uint16_t>(returnTo - 2),
                                                    std::span(code).subspan(1));
            target = ins.target;
        }
        if (!target)
            return false;
        if (!callee.function || isStub(*target))
            return true;
        // The start of the callee, or a jump table entry in front of it (library helpers
        // reached through LJMP stubs are accepted when the call lands anywhere in the callee).
        return *target >= callee.function->start && *target <= callee.function->end;
    };
    int slot = regs.sp;
    StackFrame callee = top;
    while (slot >= 0x09 && frames.size() < 64) {
        if (callee.function && callee.function->interrupt) {
            // Entered by the core: the interrupted address lies under the handler's pushes.
            const int pushed = pushedBy(*callee.function, callee.pc);
            const int at = slot - pushed;
            if (pushed < 0 || at < 0x09)
                break;
            StackFrame frame;
            frame.pc = static_cast<std::uint16_t>(stack[at] << 8 | stack[at - 1]);
            frame.returnSlot = static_cast<std::uint8_t>(at);
            frame.interrupted = true;
            describe(frame);
            frames.push_back(frame);
            callee = frame;
            slot = at - 2;
            continue;
        }
        const auto returnTo = static_cast<std::uint16_t>(stack[slot] << 8 | stack[slot - 1]);
        if (callsInto(returnTo, callee)) {
            StackFrame frame;
            frame.pc = returnTo;
            frame.returnSlot = static_cast<std::uint8_t>(slot);
            describe(frame);
            frames.push_back(frame);
            callee = frame;
            slot -= 2;
            continue;
        }
        --slot;
    }
    if (status)
        *status = Status::success();
    return frames;
}

} // namespace kfp::debug
