// The IDE's entry points. Each one except DllUv3Cap and EnumUv351 returns at once while the
// connection is shutting down, and finishes the shutdown when its own work started it.
#include "driver/ztq_keil.h"

#include "driver/breakpoints.h"
#include "driver/commands.h"
#include "driver/connection.h"
#include "driver/dialogs.h"
#include "driver/memory.h"
#include "driver/options.h"
#include "driver/registers.h"
#include "driver/run_control.h"
#include "driver/session.h"

#include <optional>

using namespace ztq;

namespace {

// The identifier both DllUv3Cap (code 2) and EnumUv351 hand back to the IDE.
constexpr std::uint32_t kTargetId = 8051;
// Returned by the memory and register entry points while the target runs or the connection is
// shutting down.
constexpr std::uint32_t kBusy = 1;
// Returned by AG_BpInfo when the address has no attribute word.
constexpr std::uint32_t kNoAttribute = 0x80000000u;
constexpr std::uint32_t kReadFailed = 2;  // as AG_MemAcc's failed read
constexpr std::uint32_t kWriteFailed = 5; // as AG_MemAcc's failed write

// Runs the work of an entry point unless shutting down; closes what the shutdown leaves open.
template <typename Result, typename Work> Result guarded(Result whenShutdown, Work work)
{
    Session& s = session();
    if (s.shutdown)
        return whenShutdown;
    // The result is taken before finishing the shutdown, so the caller still gets what the work
    // produced.
    const Result result = work();
    if (s.shutdown)
        connection::finishShutdown();
    return result;
}

// True while the target runs; memory, register and attribute access then return kBusy, and
// AG_GoStep lets only op 1 through.
bool busy()
{
    return session().running;
}

std::uint32_t init(std::uint16_t code, void* item)
{
    Session& s = session();
    if (code >= AG_INIT_FEATURE_FIRST && code <= AG_INIT_FEATURE_LAST)
        return s.features >> (code - AG_INIT_FEATURE_FIRST) & 1u;
    switch (code) {
    case AG_INIT_START:
        return connection::start();
    case AG_INIT_ERASE:
        return connection::eraseStep();
    case AG_INIT_PROGRAM:
        return connection::programStep();
    case AG_INIT_END:
        connection::end();
        return 0;
    case AG_INIT_RESET:
        // Works only on a stopped, reachable target. After the control command, the memory shadow,
        // register image and run history are dropped, since they no longer describe the chip.
        if (!busy() && connection::reach()) {
            cmd::control(0x3A);
            memory::invalidate();
            registers::forgetImage();
            run::resetHistory();
        }
        return 0;
    case AG_INIT_CLEAR_POINTER:
        // A null item is ignored; otherwise the host's pointer slot is cleared.
        if (item)
            *static_cast<void**>(item) = nullptr;
        return 0;
    default:
        return 0;
    }
}

// Handing over a hook touches no link: it is kept also between connections.
bool keepHook(std::uint16_t code, void* item)
{
    // Returns true when the code handed over a hook. AG_Init then answers 0 without the shutdown
    // guard, so hooks are accepted even during shutdown.
    Session& s = session();
    switch (code) {
    case AG_INIT_ACTIVE_DIALOG:
        s.activeDialog = static_cast<void**>(item);
        return true;
    case AG_INIT_MAIN_WINDOW:
        s.mainWindow = static_cast<AgHostWindow*>(item);
        return true;
    case AG_INIT_INSTANCE:
        s.instance = item;
        return true;
    case AG_INIT_BREAK_LIST:
        s.breakList = static_cast<AgBreakpoint**>(item);
        return true;
    case AG_INIT_CURRENT_PC:
        s.currentPc = static_cast<std::uint32_t*>(item);
        return true;
    case AG_INIT_MESSAGE:
        // The message number arrives as the pointer's value, not as a pointer to it.
        s.message = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(item));
        return true;
    case AG_INIT_CALLBACK:
        s.callback = reinterpret_cast<AgCallback>(item);
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

ZTQ_API uint32_t AG_Init(uint16_t code, void* item)
{
    // Hooks are taken first, and AG_INIT_START is started outside guarded, so neither is blocked
    // by a pending shutdown.
    if (keepHook(code, item))
        return 0;
    if (code == AG_INIT_START)
        return connection::start();
    return guarded<std::uint32_t>(0, [&] { return init(code, item); });
}

// Ops 1 and 4 read and ops 2 and 3 write. Ops 4 and 3 rebuild a non-program address as a code-area
// address from address->value before the transfer.
ZTQ_API uint32_t AG_MemAcc(uint16_t op, uint8_t* buffer, AgAddress* address, uint32_t count)
{
    return guarded<std::uint32_t>(kBusy, [&]() -> std::uint32_t {
        if (busy())
            return kBusy;
        const bool writing = op == 2 || op == 3;
        // A null buffer is allowed only with a zero count. A missing address or an unreachable
        // link gives the failure code that matches the direction.
        if (!address || (!buffer && count) || (op >= 1 && op <= 4 && !connection::reach()))
            return writing ? kWriteFailed : kReadFailed;
        switch (op) {
        case 1:
        case 4: {
            const std::uint32_t at = op == 4 && !memory::isProgramMemory(address->value)
                                         ? AG_MAKE_ADDRESS(AG_AREA_CODE, 0, address->value)
                                         : address->value;
            return memory::read(at, buffer, count) ? 0 : kReadFailed;
        }
        case 2:
        case 3: {
            const std::uint32_t at = op == 3 && !memory::isProgramMemory(address->value)
                                         ? AG_MAKE_ADDRESS(AG_AREA_CODE, 0, address->value)
                                         : address->value;
            return memory::write(at, buffer, count) ? 0 : kWriteFailed;
        }
        default:
            // Unknown ops answer 3.
            return 3;
        }
    });
}

ZTQ_API uint32_t AG_RegAcc(uint16_t op, uint32_t kind, uint32_t* value)
{
    return guarded<std::uint32_t>(kBusy, [&]() -> std::uint32_t {
        if (busy())
            return kBusy;
        // A null value or an unknown register kind answers 0, as for success.
        if (!value || !registers::isKind(kind))
            return 0;
        // A register the chip could not be asked for is a failure, never a made-up value.
        if (op == 1)
            return connection::reach() && registers::get(kind, *value) ? 0 : kReadFailed;
        if (op == 2)
            return connection::reach() && registers::set(kind, *value) ? 0 : kWriteFailed;
        return 0;
    });
}

ZTQ_API uint32_t AG_AllReg(uint16_t op, void*)
{
    return guarded<std::uint32_t>(kBusy, [&]() -> std::uint32_t {
        if (busy())
            return kBusy;
        // Op 1 reads all registers into the image and op 2 writes the image back; other ops answer
        // 0.
        if (op == 1)
            return connection::reach() && registers::refresh() ? 0 : kReadFailed;
        if (op == 2)
            return connection::reach() && registers::writeBack() ? 0 : kWriteFailed;
        return 0;
    });
}

ZTQ_API uint32_t AG_MemAtt(uint16_t op, uint32_t value, uint32_t count, AgAddress* address)
{
    return guarded<std::uint32_t>(kBusy, [&]() -> std::uint32_t {
        if (busy())
            return kBusy;
        if (!address)
            return 0;
        // Op 1 sets the attribute word of count bytes, with a value of 0 replaced by 7. Op 2 hands
        // back a pointer to the address's attribute word, which is null when its region has no
        // storage.
        if (op == 1)
            memory::setAttributes(address->value, count,
                                  static_cast<std::uint16_t>(value ? value : 7));
        else if (op == 2)
            address->attribute = memory::attribute(address->value);
        return 0;
    });
}

ZTQ_API uint32_t AG_BpInfo(uint16_t op, AgAddress* address)
{
    return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
        switch (op) {
        case 1:
        case 7: {
            // Ops 1 and 7 return only the bits 0x58 of the attribute word.
            const std::uint16_t* word = address ? memory::attribute(address->value) : nullptr;
            return word ? (*word & 0x58u) : kNoAttribute;
        }
        case 5:
        case 6: {
            // Ops 5 and 6 walk the IDE's breakpoint list: op 5 marks each enabled breakpoint and
            // op 6 each execution breakpoint. They return how many were marked.
            std::uint32_t visited = 0;
            for (AgBreakpoint* bp = breakpointList(); bp; bp = bp->next) {
                if (op == 5 && bp->enabled) {
                    breakpoints::mark(bp->address, 0x40, 0x08);
                    ++visited;
                } else if (op == 6 && bp->type == AG_BREAK_EXEC) {
                    breakpoints::mark(bp->address, 0, 0x48);
                    ++visited;
                }
            }
            return visited;
        }
        case 8:
            // Ops 8 to 11 mark a single address and are ignored for a null address.
            if (address)
                breakpoints::mark(address->value, 0x08, 0x40);
            return 0;
        case 9:
            if (address)
                breakpoints::mark(address->value, 0x40, 0x08);
            return 0;
        case 10:
            if (address)
                breakpoints::mark(address->value, 0, 0x48);
            return 0;
        case 11:
            if (address)
                breakpoints::mark(address->value, 0x08, 0);
            return 0;
        default:
            return 0;
        }
    });
}

ZTQ_API AgBreakpoint* AG_BreakFunc(uint16_t op, AgBreakpoint* breakpoint)
{
    // Each op returns the breakpoint back, except that op 5 returns null for a conditional
    // breakpoint, and a null breakpoint always gives null.
    return guarded<AgBreakpoint*>(nullptr, [&]() -> AgBreakpoint* {
        if (!breakpoint)
            return nullptr;
        switch (op) {
        case 1:
        case 4:
            if (breakpoint->enabled)
                breakpoints::mark(breakpoint->address, 0x08, 0x40);
            else
                breakpoints::mark(breakpoint->address, 0x40, 0x08);
            return breakpoint;
        case 2:
            breakpoints::mark(breakpoint->address, 0, 0x48);
            return breakpoint;
        case 5:
            return breakpoint->type == AG_BREAK_COND ? nullptr : breakpoint;
        default:
            return breakpoint;
        }
    });
}

ZTQ_API uint32_t AG_GoStep(uint16_t op, uint32_t count, AgAddress* address)
{
    // A stop must get through while a go holds the other thread.
    return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
        if (op != 1 && busy())
            return 0;
        // Only op 3 carries a target address and needs a non-null one; the other ops pass no
        // target.
        std::optional<std::uint32_t> target;
        if (op == 3) {
            if (!address)
                return 0;
            target = address->value;
        }
        return run::goStep(op, count, target);
    });
}

ZTQ_API uint32_t AG_Serial(uint16_t op, uint32_t value1, uint32_t value2, uint32_t value3)
{
    return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
        Session& s = session();
        // Only op 1 sends anything, and only when the IDE handed over a main window with a send
        // callback.
        if (op == 1 && s.mainWindow && s.mainWindow->send) {
            // The data lives on the stack, so it is valid only during the send call.
            AgSerialData data{{value1, value2, value3}};
            s.mainWindow->send(s.mainWindow->context, s.message, AG_MSG_SERIAL,
                               reinterpret_cast<std::intptr_t>(&data));
        }
        return 0;
    });
}

ZTQ_API uint32_t AG_HistFunc(uint32_t op, int32_t direction, uint32_t n)
{
    return guarded<std::uint32_t>(0, [&] { return run::history(op, direction, n); });
}

ZTQ_API uint32_t DllUv3Cap(uint32_t code, AgSettings* settings)
{
    // Not guarded, so it works during shutdown. Codes 1 and 110 load the options from the settings
    // block and run a dialog, writing the options back only on OK. Code 110 also warns when erase,
    // program and verify are all off. Unknown codes answer 0.
    switch (code) {
    case 1:
        readOptions(settings ? settings->options : nullptr, currentOptions());
        if (dialogs::runModal(ZTQ_DIALOG_VERSION) && settings)
            writeOptions(currentOptions(), settings->options, sizeof settings->options);
        return 1;
    case 2:
        return kTargetId;
    case 110:
        readOptions(settings ? settings->options : nullptr, currentOptions());
        if (dialogs::runModal(ZTQ_DIALOG_OPTION)) {
            if (settings)
                writeOptions(currentOptions(), settings->options, sizeof settings->options);
            if (!(currentOptions().o & (Options::kErase | Options::kProgram | Options::kVerify)))
                dialogs::messageBox("Nothing to do. All Download Functions are now disabled.",
                                    "Flash Download Warning", ZTQ_BOX_WARNING);
        }
        return 1;
    case 100:
        return 1;
    default:
        return 0;
    }
}

ZTQ_API uint32_t EnumUv351(AgSettings* settings, uint32_t code)
{
    // Only code 2 is served. The settings pointer is kept in the session and the options are
    // loaded from it.
    if (code != 2)
        return 0;
    session().settings = settings;
    readOptions(settings ? settings->options : nullptr, currentOptions());
    return kTargetId;
}

} // extern "C"
