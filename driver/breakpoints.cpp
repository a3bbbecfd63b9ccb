/*
 * Keeps the chip's breakpoints while the target runs. Execution breakpoints go through g_code,
 * which writes marker bytes into program memory via ChipCode and remembers each original byte.
 * Access breakpoints go through the comparators in g_hardware, sent over cmd::ChipLink. installSet
 * walks the IDE's list once per nesting level and undoes everything with removeSet if any install
 * fails. removeSet, restorePending and removeSoftware put bytes back and report, through
 * sayNotRemoved, each marker they could not remove. Every entry point that touches g_code or
 * g_hardware holds g_mutex, which is recursive because installSet calls installSoftware and
 * removeSet while holding it.
 */
#include "driver/breakpoints.h"

#include "debugcore/breakpoint_placement.h"

#include "driver/commands.h"
#include "driver/memory.h"
#include "driver/session.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ztq::breakpoints {
namespace {

// The breakpoint state is touched by the IDE thread that runs a go and by the entry points
// of other threads; one lock keeps it whole.
std::recursive_mutex g_mutex;
// Zero means nothing is installed. removeSet drops it straight back to 0 whatever its value, so
// one removal undoes any number of nested installs.
int g_installed = 0; // nesting count of installSet
constexpr char kNotStarted[] = "the target was not started";
CodeBreakpoints g_code;
kfp::debugcore::Comparators g_hardware; // the access breakpoints set in the comparators

// Program memory through the shadow, and single marker bytes written past it.
class ChipCode final : public CodeAccess {
public:
    bool readCode(std::uint32_t address, std::uint8_t& byte) override
    {
        return memory::read(address, &byte, 1);
    }
    // Drops the shadowed byte first, so the read that follows cannot be answered from the shadow.
    bool readCodeFromChip(std::uint32_t address, std::uint8_t& byte) override
    {
        memory::forget(address, 1);
        return memory::read(address, &byte, 1);
    }
    CodeWrite writeCode(std::uint32_t address, std::uint8_t byte) override
    {
        return memory::writeCodeByte(address, byte);
    }
};

// One address per program byte: the bank byte counts only where it selects a bank.
std::uint32_t codeKey(std::uint32_t address)
{
    const std::uint8_t bank = AG_BANK(address);
    // Only banks 0x80 to 0x9F above offset 0x8000 keep their bank. Bank 0x85 at 0x9000 keys with
    // bank 0x85, while bank 0x85 at 0x1000 and bank 0 at 0x1000 share one key, so one byte reached
    // with or without a bank byte maps to one entry.
    const bool banked = bank >= 0x80 && bank <= 0x9F && AG_OFFSET(address) >= 0x8000;
    return AG_MAKE_ADDRESS(AG_AREA_CODE, banked ? bank : 0, AG_OFFSET(address));
}

std::string describe(std::uint32_t key)
{
    // Room for "C:0x", six hex digits and the terminator: a banked key reads as C:0x859000, an
    // unbanked one as C:0x1000.
    char text[24];
    if (AG_BANK(key))
        std::snprintf(text, sizeof text, "C:0x%02X%04X", AG_BANK(key), AG_OFFSET(key));
    else
        std::snprintf(text, sizeof text, "C:0x%04X", AG_OFFSET(key));
    return text;
}

char areaLetter(std::uint32_t address)
{
    switch (AG_AREA(address)) {
    case AG_AREA_DATA:
        return 'D';
    case AG_AREA_IDATA:
        return 'I';
    case AG_AREA_XDATA:
    case AG_AREA_PDATA:
        return 'X';
    default:
        return 'C';
    }
}

void sayNotRemoved(std::uint32_t key, std::uint8_t original)
{
    say("*** Error: cannot remove the breakpoint at %s: the chip may still hold 0xA5 there; its "
        "byte 0x%02X is written back at the next go or connection.\n",
        describe(key).c_str(), original);
}

void clearHardware()
{
    cmd::ChipLink link;
    g_hardware.clearAll(link);
    // Forgotten whether or not each clear was answered: a failed exchange has said so in the
    // command window.
    g_hardware.forget();
}

// The two hexadecimal digits after `marker`, optional spaces and "0x"/"0X".
std::optional<std::uint8_t> hexAfter(const char* text, const char* marker)
{
    const std::size_t markerLength = std::strlen(marker);
    // Tries each occurrence of marker in turn, so one not followed by 0x and two hex digits is
    // skipped rather than ending the search. "a == 0x3F & 0xF0" gives 0x3F after "==" and 0xF0
    // after "&".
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
        // Only the first two digits count: "0x123" yields 0x12.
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
    // A mask given always wins; an expression with neither "==" nor "&" (or a null one) leaves
    // value 0 and mask 0x00.
    result.mask = mask ? *mask : (value ? 0xFF : 0x00);
    return result;
}

Hardware hardwareFor(const AgBreakpoint& breakpoint)
{
    Hardware hw;
    hw.start = AG_OFFSET(breakpoint.address);
    // The range covers count items of size bytes, inclusive, and wraps at 16 bits: offset 0x30
    // with count 4 and size 2 spans 0x30 to 0x37.
    const std::uint32_t length = breakpoint.count * breakpoint.size;
    hw.end = static_cast<std::uint16_t>(hw.start + length - 1);
    // accessKind 1 and 2 swap to kind 2 and 1, 3 stays 3, and anything else leaves 0. The area
    // then ORs in 0x10 for DATA/IDATA or 0x04 for CODE, so a kind-1 record in DATA becomes 0x12.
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

bool installSoftware(std::uint32_t address, const char* consequence)
{
    std::lock_guard lock(g_mutex);
    ChipCode chip;
    // Keyed through codeKey, so removeSoftware and softwareInstalled find the same marker whatever
    // bank byte their caller passes.
    const std::uint32_t at = codeKey(address);
    const CodeBreakpoints::Install result = g_code.install(chip, at);
    if (result == CodeBreakpoints::Install::Installed)
        return true;
    const char* why = "";
    switch (result) {
    case CodeBreakpoints::Install::ReadFailed:
        why = "its program byte could not be read";
        break;
    case CodeBreakpoints::Install::Refused:
        why = "program memory refused the write";
        break;
    default:
        why = "the programmer did not confirm the write";
        break;
    }
    // consequence ends the message, e.g. kNotStarted when installSet is the caller.
    say("*** Error: cannot set the breakpoint at %s (%s): %s.\n", describe(at).c_str(), why,
        consequence);
    return false;
}

bool removeSoftware(std::uint32_t address)
{
    std::lock_guard lock(g_mutex);
    ChipCode chip;
    const std::uint32_t at = codeKey(address);
    // Fetched before remove, so the failure message can still name the byte to be written back.
    const auto original = g_code.original(at);
    if (g_code.remove(chip, at))
        return true;
    sayNotRemoved(at, *original);
    return false;
}

bool softwareInstalled(std::uint32_t address)
{
    std::lock_guard lock(g_mutex);
    return g_code.installed(codeKey(address));
}

bool installSet(std::optional<std::uint32_t> target, bool* remembered)
{
    // Counted before the lock and the nesting check, so a third enabled access breakpoint refuses
    // even a nested call.
    int access = 0;
    for (AgBreakpoint* bp = breakpointList(); bp; bp = bp->next)
        if (bothEnabled(*bp, AG_BREAK_ACCESS))
            ++access;
    if (access > 2) {
        say("Keil can't support more than 2 HW Break Points.\n");
        return false;
    }
    std::lock_guard lock(g_mutex);
    // Post-increment: only the call that finds 0 installs; later calls just deepen the nesting and
    // report success.
    if (g_installed++ > 0)
        return true;
    for (AgBreakpoint* bp = breakpointList(); bp; bp = bp->next) {
        if (!bp->enabled)
            continue;
        if (bp->type == AG_BREAK_EXEC) {
            // Offset and bank must both match; remembered is only ever set to true here, never
            // cleared.
            if (target && remembered && AG_OFFSET(bp->address) == AG_OFFSET(*target) &&
                AG_BANK(bp->address) == AG_BANK(*target))
                *remembered = true;
            // Any failure undoes everything installed so far, comparators included; removeSet also
            // resets the nesting count.
            if (!installSoftware(bp->address, kNotStarted)) {
                removeSet();
                return false;
            }
        } else if (bp->type == AG_BREAK_ACCESS) {
            const Hardware hw = hardwareFor(*bp);
            cmd::ChipLink link;
            if (!g_hardware.set(link, hw.start, hw.end, hw.value, hw.mask, hw.kind)) {
                say("*** Error: cannot set the access breakpoint at %c:0x%04X: %s.\n",
                    areaLetter(bp->address), hw.start, kNotStarted);
                removeSet();
                return false;
            }
        }
    }
    return true;
}

void removeSet()
{
    std::lock_guard lock(g_mutex);
    // A removal without an install, or a second removal, sends nothing.
    if (g_installed == 0)
        return;
    g_installed = 0;
    // Every frame now would only fail, each after its time-out: what stays set is recorded.
    if (session().linkLost)
        return;
    clearHardware();
    ChipCode chip;
    // A marker that cannot be removed is reported and the loop carries on with the rest.
    for (const std::uint32_t at : g_code.addresses()) {
        const auto original = g_code.original(at);
        if (!g_code.remove(chip, at))
            sayNotRemoved(at, *original);
    }
}

void restorePending()
{
    std::lock_guard lock(g_mutex);
    clearHardware();
    ChipCode chip;
    // restoreStale yields the addresses it could not restore; each is reported with its remembered
    // byte.
    for (const std::uint32_t at : g_code.restoreStale(chip))
        sayNotRemoved(at, *g_code.original(at));
}

bool pending()
{
    std::lock_guard lock(g_mutex);
    return !g_code.empty() || !g_hardware.empty();
}

AgBreakpoint* executionAt(std::uint32_t address)
{
    // Below 0x8000 the bank is ignored, so a stop at 0x1234 in any bank finds a breakpoint at
    // 0x1234; above it the banks must agree too.
    for (AgBreakpoint* bp = breakpointList(); bp; bp = bp->next)
        if (bothEnabled(*bp, AG_BREAK_EXEC) && AG_OFFSET(bp->address) == AG_OFFSET(address) &&
            (memory::isProgramMemory(bp->address)) &&
            (AG_OFFSET(address) < 0x8000 || AG_BANK(bp->address) == AG_BANK(address)))
            return bp;
    return nullptr;
}

void mark(std::uint32_t address, std::uint16_t setBits, std::uint16_t clearBits)
{
    // Does nothing when the address has no attribute word. Clear comes before set: word 0x0005
    // with clearBits 0x0001 and setBits 0x0010 becomes 0x0014.
    if (std::uint16_t* word = memory::attribute(address))
        *word = static_cast<std::uint16_t>((*word & ~clearBits) | setBits);
}

} // namespace ztq::breakpoints
