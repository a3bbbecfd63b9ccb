#include "driver/breakpoints.h"

#include "driver/commands.h"
#include "driver/memory.h"
#include "driver/session.h"

#include <cctype>
#include <cstring>

namespace ztq::breakpoints {
namespace {

constexpr std::uint8_t kBreakOpcode = 0xA5;
int g_installed = 0; // nesting count of installSet

// The two hexadecimal digits after `marker`, optional spaces and "0x"/"0X".
std::optional<std::uint8_t> hexAfter(const char* text, const char* marker)
{
    const std::size_t markerLength = std::strlen(marker);
    for (const char* at = std::strstr(text, marker); at; at = std::strstr(at + 1, marker)) {
        const char* p = at + markerLength;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X'))
            continue;
        p += 2;
        if (!std::isxdigit(static_cast<unsigned char>(p[0])) ||
            !std::isxdigit(static_cast<unsigned char>(p[1])))
            continue;
        const char digits[3] = {p[0], p[1], 0};
        return static_cast<std::uint8_t>(std::strtoul(digits, nullptr, 16));
    }
    return std::nullopt;
}

bool bothEnabled(const AgBreakpoint& bp, std::uint32_t type)
{
    return bp.enabled && bp.type == type;
}

} // namespace

Comparison parseComparison(const char* expression)
{
    Comparison result;
    if (!expression)
        return result;
    const auto value = hexAfter(expression, "==");
    const auto mask = hexAfter(expression, "&");
    result.value = value.value_or(0);
    result.mask = mask ? *mask : (value ? 0xFF : 0x00);
    return result;
}

Hardware hardwareFor(const AgBreakpoint& breakpoint)
{
    Hardware hw;
    hw.start = AG_OFFSET(breakpoint.address);
    const std::uint32_t length = breakpoint.count * breakpoint.size;
    hw.end = static_cast<std::uint16_t>(hw.start + length - 1);
    switch (breakpoint.accessKind) {
    case 1:
        hw.kind = 2;
        break;
    case 2:
        hw.kind = 1;
        break;
    case 3:
        hw.kind = 3;
        break;
    default:
        break;
    }
    const std::uint8_t area = AG_AREA(breakpoint.address);
    if (area == AG_AREA_DATA || area == AG_AREA_IDATA)
        hw.kind |= 0x10;
    if (area == AG_AREA_CODE)
        hw.kind |= 0x04;
    const Comparison comparison = parseComparison(breakpoint.expression);
    hw.value = comparison.value;
    hw.mask = comparison.mask;
    return hw;
}

bool installSoftware(std::uint32_t address)
{
    std::uint8_t original = 0;
    // Through the shadow: the original byte stays there for the removal.
    if (!memory::read(address, &original, 1))
        return false;
    return memory::writeCodeRaw(address, &kBreakOpcode, 1);
}

bool removeSoftware(std::uint32_t address)
{
    const auto original = memory::shadowByte(address);
    if (!original)
        return false;
    const std::uint8_t byte = *original;
    return memory::writeCodeRaw(address, &byte, 1);
}

bool installSet(std::optional<std::uint32_t> target, bool* remembered)
{
    int access = 0;
    for (AgBreakpoint* bp = breakpointList(); bp; bp = bp->next)
        if (bothEnabled(*bp, AG_BREAK_ACCESS))
            ++access;
    if (access > 2) {
        say("Keil can't support more than 2 HW Break Points.\n");
        return false;
    }
    if (g_installed++ > 0)
        return true;
    bool ok = true;
    for (AgBreakpoint* bp = breakpointList(); bp; bp = bp->next) {
        if (!bp->enabled)
            continue;
        if (bp->type == AG_BREAK_EXEC) {
            if (target && remembered && AG_OFFSET(bp->address) == AG_OFFSET(*target) &&
                AG_BANK(bp->address) == AG_BANK(*target))
                *remembered = true;
            ok = installSoftware(bp->address) && ok;
        } else if (bp->type == AG_BREAK_ACCESS) {
            const Hardware hw = hardwareFor(*bp);
            ok = cmd::hardwareBreakpoint(hw.start, hw.end, hw.value, hw.mask, hw.kind) && ok;
        }
    }
    return ok;
}

void removeSet()
{
    if (g_installed == 0)
        return;
    g_installed = 0;
    for (AgBreakpoint* bp = breakpointList(); bp; bp = bp->next) {
        if (!bp->enabled)
            continue;
        if (bp->type == AG_BREAK_EXEC) {
            removeSoftware(bp->address);
        } else if (bp->type == AG_BREAK_ACCESS) {
            const Hardware hw = hardwareFor(*bp);
            cmd::hardwareBreakpoint(hw.start, hw.end, 0, 0, 0);
        }
    }
}

AgBreakpoint* executionAt(std::uint32_t address)
{
    for (AgBreakpoint* bp = breakpointList(); bp; bp = bp->next)
        if (bothEnabled(*bp, AG_BREAK_EXEC) && AG_OFFSET(bp->address) == AG_OFFSET(address) &&
            (memory::isProgramMemory(bp->address)) &&
            (AG_OFFSET(address) < 0x8000 || AG_BANK(bp->address) == AG_BANK(address)))
            return bp;
    return nullptr;
}

void mark(std::uint32_t address, std::uint16_t setBits, std::uint16_t clearBits)
{
    if (std::uint16_t* word = memory::attribute(address))
        *word = static_cast<std::uint16_t>((*word & ~clearBits) | setBits);
}

} // namespace ztq::breakpoints
