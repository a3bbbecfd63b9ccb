#include "driver/run_control.h"

#include "driver/breakpoints.h"
#include "driver/commands.h"
#include "driver/memory.h"
#include "driver/registers.h"
#include "driver/session.h"

#include <chrono>
#include <thread>

namespace ztq::run {
namespace {

constexpr std::uint8_t kHalted = 0x08;
constexpr std::uint16_t kHistory[] = {0x0000, 0x0047, 0x0049, 0x004B, 0x004C,
                                      0x0050, 0x0050, 0x0050, 0x0050, 0x0050};
std::uint32_t g_historyCount = 0;
std::uint32_t g_historyIndex = 0;

void publishPc()
{
    const std::uint32_t address = registers::readPc();
    registers::setPc(address);
    if (std::uint32_t* location = session().currentPc)
        *location = address;
}

// One run of the target: start it and poll its status every millisecond until it halts or a
// stop is requested; a target still running then is stopped.
void runOnce()
{
    Session& s = session();
    cmd::control(0x40);
    std::uint8_t status = 0;
    while (!(status & kHalted) && !s.runStopRequest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (const auto reply = cmd::status())
            status = *reply;
    }
    s.runStopRequest = false;
    if (!(status & kHalted))
        cmd::control(0x3C);
}

void go(std::optional<std::uint32_t> target)
{
    Session& s = session();
    if (s.stopRequest.exchange(false))
        return;
    bool remembered = false;
    if (!breakpoints::installSet(target, &remembered)) {
        breakpoints::removeSet();
        s.stopRequest = false;
        return;
    }
    while (!s.stopRequest) {
        const std::uint32_t pcNow = registers::pc();
        if (AgBreakpoint* here = breakpoints::executionAt(pcNow)) {
            // Step over the breakpoint the target stands on before running.
            breakpoints::removeSoftware(here->address);
            cmd::control(0x3F);
            breakpoints::installSoftware(here->address);
            publishPc();
            if (breakpoints::executionAt(registers::pc()))
                break;
        }
        const bool temporary = target && !remembered;
        if (temporary)
            breakpoints::installSoftware(*target);
        runOnce();
        if (temporary)
            breakpoints::removeSoftware(*target);
        if (s.shutdown)
            break;
        publishPc();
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
    // The stop that ended this go is used up: left standing it would cancel the next go.
    s.stopRequest = false;
}

void step(std::uint32_t count)
{
    Session& s = session();
    for (std::uint32_t i = 0; i < count && !s.stopRequest; ++i)
        cmd::control(0x3F);
    s.stopRequest = false;
}

} // namespace

std::uint32_t goStep(std::uint16_t op, std::uint32_t count, std::optional<std::uint32_t> target)
{
    Session& s = session();
    std::uint32_t result = 0;
    bool wasRunning = false;
    switch (op) {
    case 1:
        s.stopRequest = true;
        wasRunning = s.running;
        if (wasRunning) {
            s.runStopRequest = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s.running = false;
            result = 1;
        }
        break;
    case 2:
    case 3:
    case 4:
        s.running = true;
        if (op == 2) {
            step(count);
        } else {
            // A go looks for a breakpoint under the PC where the chip stands.
            publishPc();
            go(op == 3 ? target : std::nullopt);
        }
        s.running = false;
        break;
    default:
        return 0;
    }
    memory::invalidate();
    s.imageValid = false;
    resetHistory();
    // A stop that interrupted a go leaves reading the PC to the go's own thread.
    if (!s.shutdown && !wasRunning)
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
