#include "driver/run_control.h"

#include "driver/breakpoints.h"
#include "driver/commands.h"
#include "driver/connection.h"
#include "driver/link.h"
#include "driver/memory.h"
#include "driver/registers.h"
#include "driver/session.h"

#include <chrono>
#include <optional>
#include <thread>

namespace ztq::run {
namespace {

constexpr std::uint8_t kHalted = 0x08;
constexpr std::uint16_t kHistory[] = {0x0000, 0x0047, 0x0049, 0x004B, 0x004C,
                                      0x0050, 0x0050, 0x0050, 0x0050, 0x0050};
std::uint32_t g_historyCount = 0;
std::uint32_t g_historyIndex = 0;

// A run of failed status queries this long means the programmer is gone.
constexpr auto kLostAfter = std::chrono::milliseconds(300);

// Reads the PC into the image and the IDE's current-PC location; false, changing neither, when
// the chip does not say.
bool publishPc()
{
    const auto address = registers::readPc();
    if (!address)
        return false;
    registers::setPc(*address);
    if (std::uint32_t* location = session().currentPc)
        *location = *address;
    return true;
}

bool sameCode(std::uint32_t a, std::uint32_t b)
{
    return AG_OFFSET(a) == AG_OFFSET(b) && (AG_OFFSET(a) < 0x8000 || AG_BANK(a) == AG_BANK(b));
}

// One run of the target: start it and poll its status every millisecond until it halts or a
// stop is requested; a target still running then is stopped. When the status queries keep
// failing the link is marked lost and the run ends with one line saying so.
void runOnce()
{
    Session& s = session();
    cmd::control(0x40);
    std::uint8_t status = 0;
    std::optional<std::chrono::steady_clock::time_point> failingSince;
    while (!(status & kHalted) && !s.runStopRequest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (const auto reply = cmd::pollStatus(cmd::kPollTimeoutMs)) {
            status = *reply;
            failingSince.reset();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!failingSince)
            failingSince = now;
        else if (now - *failingSince >= kLostAfter) {
            s.linkLost = true;
            say("*** Error: the programmer does not answer (%s): the go has ended and the "
                "target is out of reach.\n",
                Link::instance().status().c_str());
            break;
        }
    }
    s.runStopRequest = false;
    if (!(status & kHalted) && !s.linkLost)
        cmd::control(0x3C);
}

// Single-steps off the PC where a breakpoint (or the go-until target) sits, so that a go
// executes at least one instruction. Returns false when the go must end: the step could not be
// made, or it landed on a breakpoint or the target.
bool stepOff(std::uint32_t pcNow, std::optional<std::uint32_t> target)
{
    Session& s = session();
    AgBreakpoint* here = breakpoints::executionAt(pcNow);
    if (here && !breakpoints::removeSoftware(here->address))
        return false;
    const bool stepped = cmd::control(0x3F);
    if (here && !breakpoints::installSoftware(here->address, "the go has ended"))
        return false;
    if (!stepped || !publishPc() || s.linkLost)
        return false;
    const std::uint32_t pcAfter = registers::pc();
    return !breakpoints::executionAt(pcAfter) && !(target && sameCode(*target, pcAfter));
}

void go(std::optional<std::uint32_t> target)
{
    Session& s = session();
    bool remembered = false;
    if (!breakpoints::installSet(target, &remembered))
        return;
    bool started = false;
    while (!s.stopRequest) {
        const std::uint32_t pcNow = registers::pc();
        // Off a breakpoint under the PC first, and off the go-until target when the target
        // stands on it: otherwise the run would halt at once without executing anything.
        if (breakpoints::executionAt(pcNow) || (target && sameCode(*target, pcNow))) {
            if (!stepOff(pcNow, target))
                break;
        }
        const bool temporary = target && !remembered && !breakpoints::softwareInstalled(*target);
        if (temporary && !breakpoints::installSoftware(
                             *target, started ? "the go has ended" : "the target was not started"))
            break;
        runOnce();
        started = true;
        if (temporary && !s.linkLost)
            breakpoints::removeSoftware(*target);
        if (s.shutdown || s.linkLost)
            break;
        if (!publishPc())
            break;
        AgBreakpoint* reached = breakpoints::executionAt(registers::pc());
        if (!reached)
            break;
        if (reached->passCount > 1) {
            --reached->passCount;
            continue;
        }
        if (reached->command && reached->command[0]) {
            callIde(AG_CB_EXECUTE, const_cast<char*>(reached->command));
            continue;
        }
        break;
    }
    breakpoints::removeSet();
}

// Stops at the first step the programmer does not take.
void step(std::uint32_t count)
{
    Session& s = session();
    for (std::uint32_t i = 0; i < count && !s.stopRequest; ++i)
        if (!cmd::control(0x3F))
            break;
}

} // namespace

std::uint32_t goStep(std::uint16_t op, std::uint32_t count, std::optional<std::uint32_t> target)
{
    Session& s = session();
    std::uint32_t result = 0;
    bool wasRunning = false;
    switch (op) {
    case 1:
        // A stop acts only on a go or step under way; with the target halted there is nothing to
        // stop, and a request left standing would cancel the next go or step.
        wasRunning = s.running;
        if (wasRunning) {
            s.stopRequest = true;
            s.runStopRequest = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s.running = false;
            result = 1;
        }
        break;
    case 2:
    case 3:
    case 4:
        if (!connection::reach()) {
            say("*** Error: the programmer does not answer: the target was not started.\n");
            return 0;
        }
        s.stopRequest = false;
        s.runStopRequest = false;
        s.running = true;
        if (op == 2) {
            step(count);
        } else if (publishPc()) {
            // A go looks for a breakpoint under the PC where the chip stands.
            go(op == 3 ? target : std::nullopt);
        } else {
            say("*** Error: the program counter could not be read: the target was not "
                "started.\n");
        }
        s.running = false;
        s.stopRequest = false;
        break;
    default:
        return 0;
    }
    memory::invalidate();
    registers::forgetImage();
    resetHistory();
    // A stop that interrupted a go leaves reading the PC to the go's own thread; a lost link
    // has nothing to say.
    if (!s.shutdown && !wasRunning && !s.linkLost)
        publishPc();
    return result;
}

void resetHistory()
{
    g_historyCount = 0;
    g_historyIndex = 0;
}

std::uint32_t history(std::uint32_t op, std::int32_t direction, std::uint32_t n)
{
    switch (op) {
    case 3:
        if (session().running)
            return 0;
        g_historyCount = sizeof kHistory / sizeof kHistory[0];
        g_historyIndex = 0;
        return g_historyCount;
    case 1:
        if (n > 255 || n >= g_historyCount)
            return 0;
        return AG_MAKE_ADDRESS(AG_AREA_CODE, 0, kHistory[n]);
    case 0:
        if (direction > 0 && g_historyIndex + 1 < g_historyCount)
            ++g_historyIndex;
        else if (direction < 0 && g_historyIndex > 0)
            --g_historyIndex;
        return g_historyIndex;
    default:
        return 0;
    }
}

} // namespace ztq::run
