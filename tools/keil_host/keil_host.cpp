/*
 * Hosts a debug driver library in place of the IDE. load() opens it with dlopen and resolves its
 * entry points. configure() hands the driver pointers into the host: its settings, window hooks,
 * breakpoint list head, current PC and a callback. The public methods then call the entry points
 * to start, download, access memory and registers, set breakpoints and run. The driver calls back
 * through plain C hooks that forward to the host in g_host; it logs messages, callbacks, progress
 * and dialogs under m_mutex and answers modal dialogs from queued scripts.
 */
#include "tools/keil_host/keil_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

namespace kfp::keilhost {
namespace {

// The driver's hooks are plain C functions; they reach the host that handed them over.
KeilHost* g_host = nullptr;
// Passed to the driver as a pointer-sized integer through AG_INIT_MESSAGE in configure(); nothing
// in this file compares incoming codes with it.
constexpr std::uint32_t kUserMessage = 0x0400 + 7;

// Every driver callback lands here; with no host registered (before construction or after the
// host's destructor) it answers 0 instead of dereferencing null.
std::uint32_t callbackHook(std::uint32_t code, void* argument)
{
    return g_host ? g_host->onCallback(code, argument) : 0;
}

// The driver's synchronous message hook: only the code and parameter are kept (the window and
// message-number arguments are ignored), it is logged as not posted and the driver always gets 0
// back.
intptr_t sendHook(void*, std::uint32_t, std::uintptr_t code, std::intptr_t parameter)
{
    if (g_host)
        g_host->onMessage(static_cast<std::uint32_t>(code), parameter, false);
    return 0;
}

// Same as sendHook but for posted messages, which have no result; the logged message carries
// posted = true so the two paths stay apart in messages().
void postHook(void*, std::uint32_t, std::uintptr_t code, std::intptr_t parameter)
{
    if (g_host)
        g_host->onMessage(static_cast<std::uint32_t>(code), parameter, true);
}

// Without a host a modal dialog is answered with Cancel and a message box (below) with OK, so the
// driver always gets an answer.
std::int32_t modalHook(void*, std::int32_t dialogId)
{
    return g_host ? g_host->onModal(dialogId) : ZTQ_ID_CANCEL;
}

std::int32_t boxHook(void*, const char* text, const char* caption, std::uint32_t kind)
{
    return g_host ? g_host->onMessageBox(text, caption, kind) : ZTQ_ID_OK;
}

// Looks a symbol up with dlsym and casts it to the entry point's declared type; on failure it
// overwrites error with the missing name and returns false, so in load()'s && chain the error
// names the first absent symbol and later ones are not looked up.
template <typename Function>
bool resolve(void* library, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        error = std::string("missing entry point ") + name;
    return function != nullptr;
}

} // namespace

// Works line by line; a line is used only when it starts with ':', has at least 11 characters
// (colon plus count, two address bytes, type and checksum as hex pairs) and holds only hex digits
// or '\r' after the colon. Malformed lines are skipped silently.
void readIntelHex(const std::string& text, Bytes& image)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 11 || line[0] != ':' ||
            line.find_first_not_of("0123456789abcdefABCDEF\r", 1) != std::string::npos)
            continue;
        // Byte i of a record is the hex pair at characters 1+2i and 2+2i: byte 0 is the data
        // count, bytes 1 and 2 the big-endian address, byte 3 the record type and the data start
        // at byte 4.
        const auto byteAt = [&](std::size_t i) {
            return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
        };
        const std::size_t count = byteAt(0);
        const std::size_t address = std::size_t{byteAt(1)} << 8 | byteAt(2);
        // Only type 0 (data) records are laid out, so every address stays within 16 bits; a record
        // whose line is too short for its count is skipped as a whole.
        if (byteAt(3) != 0 || line.size() < 11 + 2 * count)
            continue;
        // The image grows to cover each record and new gaps hold 0xFF; a record with count 2 at
        // address 0x0010 on an empty image gives 0x12 bytes, 0x00..0x0F at 0xFF and its two data
        // bytes at 0x10 and 0x11. Later records overwrite earlier ones at the same address.
        if (image.size() < address + count)
            image.resize(address + count, 0xFF);
        for (std::size_t i = 0; i < count; ++i)
            image[address + i] = byteAt(4 + i);
    }
}

// Finds the driver relative to the running executable: /proc/self/exe gives its path and the
// driver is looked for in lib beside its directory, so PREFIX/bin/tool leads to
// PREFIX/lib/libZTQ_Keil.so.
std::string defaultDriverPath()
{
    char self[PATH_MAX] = {};
    // readlink does not terminate the string, so only the returned length is used; one byte of the
    // buffer is held back, and a failure (-1) or empty result goes straight to the bare name.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const auto beside =
            std::filesystem::path(std::string(self, static_cast<std::size_t>(length)))
                .parent_path() /
            ".." / "lib" / "libZTQ_Keil.so";
        if (std::filesystem::exists(beside))
            return beside.lexically_normal().string();
    }
    // A bare file name makes dlopen search the library path instead of a fixed directory.
    return "libZTQ_Keil.so";
}

// Registers this object as the target of the C hooks; a later KeilHost replaces it, so one host at
// a time receives driver calls. The hook tables are filled here but reach the driver only in
// load() and configure().
KeilHost::KeilHost()
{
    g_host = this;
    m_window = {this, sendHook, postHook};
    m_dialogHost = {this, modalHook, boxHook, nullptr};
}

KeilHost::~KeilHost()
{
    // The driver is told to drop the dialog hooks before the object they point to goes away; this
    // needs the library loaded and that entry point resolved.
    if (m_library && m_api.setDialogHost)
        m_api.setDialogHost(nullptr);
    // The driver stays loaded: its process-wide state may still be referenced by its threads.
    if (g_host == this)
        g_host = nullptr;
}

bool KeilHost::load(const std::string& path)
{
    // RTLD_NOW makes unresolved references inside the driver fail here rather than on a later
    // call, and RTLD_LOCAL keeps its symbols out of the global namespace; dlerror() supplies the
    // loader's reason when it has one.
    m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* why = ::dlerror();
        m_error = why ? why : "cannot load " + path;
        return false;
    }
    EntryPoints& a = m_api;
    // All eighteen entry points must resolve, and the dialog host is handed over only after every
    // lookup succeeded; a failed lookup leaves m_library open and m_error naming the symbol.
    const bool ok = resolve(m_library, "AG_Init", a.init, m_error) &&
                    resolve(m_library, "AG_MemAcc", a.memAcc, m_error) &&
                    resolve(m_library, "AG_RegAcc", a.regAcc, m_error) &&
                    resolve(m_library, "AG_AllReg", a.allReg, m_error) &&
                    resolve(m_library, "AG_MemAtt", a.memAtt, m_error) &&
                    resolve(m_library, "AG_BpInfo", a.bpInfo, m_error) &&
                    resolve(m_library, "AG_BreakFunc", a.breakFunc, m_error) &&
                    resolve(m_library, "AG_GoStep", a.goStep, m_error) &&
                    resolve(m_library, "AG_Serial", a.serial, m_error) &&
                    resolve(m_library, "AG_HistFunc", a.histFunc, m_error) &&
                    resolve(m_library, "DllUv3Cap", a.uv3Cap, m_error) &&
                    resolve(m_library, "EnumUv351", a.enumUv351, m_error) &&
                    resolve(m_library, "ZTQ_SetDialogHost", a.setDialogHost, m_error) &&
                    resolve(m_library, "ZTQ_Dialog", a.dialog, m_error) &&
                    resolve(m_library, "ZTQ_DialogClick", a.dialogClick, m_error) &&
                    resolve(m_library, "ZTQ_MenuCount", a.menuCount, m_error) &&
                    resolve(m_library, "ZTQ_MenuText", a.menuText, m_error) &&
                    resolve(m_library, "ZTQ_MenuSelect", a.menuSelect, m_error);
    if (ok)
        m_api.setDialogHost(&m_dialogHost);
    return ok;
}

// Must follow a successful load(), since it calls entry points without checking them. The options
// are copied into the fixed-size settings buffer (snprintf truncates longer text), then AG_Init
// receives the addresses of host fields the driver fills or reads later, such as the breakpoint
// head and the current PC that currentPc() returns.
void KeilHost::configure(const std::string& options)
{
    std::snprintf(m_settings.options, sizeof m_settings.options, "%s", options.c_str());
    m_api.enumUv351(&m_settings, 2);
    m_api.init(AG_INIT_ACTIVE_DIALOG, &m_activeDialog);
    m_api.init(AG_INIT_MAIN_WINDOW, &m_window);
    m_api.init(AG_INIT_INSTANCE, this);
    m_api.init(AG_INIT_BREAK_LIST, &m_breakHead);
    m_api.init(AG_INIT_CURRENT_PC, &m_currentPc);
    // The message number travels as an integer cast to a pointer.
    m_api.init(AG_INIT_MESSAGE, reinterpret_cast<void*>(std::uintptr_t{kUserMessage}));
    m_api.init(AG_INIT_CALLBACK, reinterpret_cast<void*>(&callbackHook));
}

std::uint32_t KeilHost::start()
{
    // Returns the driver's status for AG_INIT_START; the tool in main treats 0 as started.
    return m_api.init(AG_INIT_START, nullptr);
}

void KeilHost::end()
{
    m_api.init(AG_INIT_END, nullptr);
}

std::uint32_t KeilHost::download(const std::vector<Block>& blocks)
{
    // Keeps a copy of the blocks for the driver to pull through AG_CB_NEXT_BLOCK while the erase
    // and program steps run, and totals their sizes so each handed block carries the whole
    // download's length.
    m_blocks = blocks;
    m_nextBlock = 0;
    m_total = 0;
    for (const Block& block : blocks)
        m_total += static_cast<std::uint32_t>(block.data.size());
    const std::uint32_t erase = m_api.init(AG_INIT_ERASE, nullptr);
    const std::uint32_t program = m_api.init(AG_INIT_PROGRAM, nullptr);
    // Both steps are always requested; a non-zero erase status wins, otherwise the program step's
    // status is returned.
    return erase ? erase : program;
}

bool KeilHost::read(std::uint32_t address, std::uint8_t* data, std::uint32_t count)
{
    AgAddress at{address, nullptr};
    // Only a zero result from the driver counts as a successful read.
    return m_api.memAcc(1, data, &at, count) == 0;
}

std::optional<Bytes> KeilHost::read(std::uint32_t address, std::uint32_t count)
{
    // Allocates exactly count bytes; any driver error gives std::nullopt, so a partly filled
    // buffer is not returned.
    Bytes data(count);
    if (!read(address, data.data(), count))
        return std::nullopt;
    return data;
}

std::uint32_t KeilHost::write(std::uint32_t address, const Bytes& data)
{
    AgAddress at{address, nullptr};
    // The data are copied because memAcc takes a writable buffer; the driver's status is returned
    // unchanged.
    Bytes copy = data;
    return m_api.memAcc(2, copy.data(), &at, static_cast<std::uint32_t>(copy.size()));
}

std::uint32_t KeilHost::reg(std::uint32_t kind)
{
    std::uint32_t value = 0;
    // The driver's status is dropped; if the driver leaves value untouched, 0 is returned.
    m_api.regAcc(1, kind, &value);
    return value;
}

void KeilHost::setReg(std::uint32_t kind, std::uint32_t value)
{
    m_api.regAcc(2, kind, &value);
}

// Rebuilds the singly linked chain the driver walks from m_breakHead: walking m_records backward,
// each record points at the one after it, so the chain keeps insertion order and an empty list
// leaves the head null. std::list does not move its elements, so these pointers stay valid as
// records come and go.
void KeilHost::relink()
{
    AgBreakpoint* next = nullptr;
    for (auto record = m_records.rbegin(); record != m_records.rend(); ++record) {
        record->next = next;
        next = &*record;
    }
    m_breakHead = next;
}

AgBreakpoint* KeilHost::addBreakpoint(const Breakpoint& breakpoint)
{
    // The Breakpoint copy lives in m_breakpoints, a std::list, so command and expression point
    // into strings that last as long as the record; empty strings become null pointers.
    m_breakpoints.push_back(breakpoint);
    const Breakpoint& kept = m_breakpoints.back();
    AgBreakpoint record{};
    record.address = kept.address;
    record.type = kept.type;
    record.enabled = kept.enabled ? 1 : 0;
    record.count = kept.count;
    record.size = kept.size;
    record.accessKind = kept.accessKind;
    record.passCount = kept.passCount;
    record.command = kept.command.empty() ? nullptr : kept.command.c_str();
    record.expression = kept.expression.empty() ? nullptr : kept.expression.c_str();
    m_records.push_back(record);
    AgBreakpoint* added = &m_records.back();
    // The record is offered to the driver before it is linked; a refusal pops both copies and
    // relinks so the chain matches m_records again. Only an accepted record is linked and then
    // marked.
    if (!m_api.breakFunc(5, added)) {
        m_records.pop_back();
        m_breakpoints.pop_back();
        relink();
        return nullptr;
    }
    relink();
    m_api.breakFunc(1, added);
    return added;
}

void KeilHost::removeAllBreakpoints()
{
    // Each record goes to the driver while it still exists; afterwards both lists are cleared and
    // relink() sets the head to null.
    for (AgBreakpoint& record : m_records)
        m_api.breakFunc(2, &record);
    m_records.clear();
    m_breakpoints.clear();
    relink();
}

std::uint32_t KeilHost::go()
{
    // goStep takes a mode, a count and an optional address: go passes neither, goUntil the target
    // address, step the count and stop neither.
    return m_api.goStep(4, 0, nullptr);
}

std::uint32_t KeilHost::goUntil(std::uint32_t address)
{
    AgAddress at{address, nullptr};
    return m_api.goStep(3, 0, &at);
}

std::uint32_t KeilHost::step(std::uint32_t count)
{
    return m_api.goStep(2, count, nullptr);
}

std::uint32_t KeilHost::stop()
{
    return m_api.goStep(1, 0, nullptr);
}

void KeilHost::queueDialog(DialogScript script)
{
    // The lock guards the queue against onModal() taking a script at the same time.
    std::lock_guard lock(m_mutex);
    m_dialogScripts.push_back(std::move(script));
}

std::uint32_t KeilHost::onCallback(std::uint32_t code, void* argument)
{
    {
        // Every code is logged before dispatch, including codes with no case below. The log and
        // the percentage, label and command lists are guarded by m_mutex; m_view and the block
        // cursor are updated without it.
        std::lock_guard lock(m_mutex);
        m_callbacks.push_back(code);
    }
    switch (code) {
    case AG_CB_PROGRESS: {
        const auto* bar = static_cast<const AgProgress*>(argument);
        std::lock_guard lock(m_mutex);
        // A SET job records the percentage and a START job the bar's label (an empty string for
        // null); other jobs appear only in the code log.
        if (bar->job == AG_PROGRESS_SET)
            m_percentages.push_back(bar->value);
        else if (bar->job == AG_PROGRESS_START)
            m_labels.push_back(bar->label ? bar->label : "");
        return 0;
    }
    case AG_CB_REGISTER_VIEW:
        m_view = static_cast<AgRegView*>(argument);
        return 0;
    case AG_CB_EXECUTE: {
        std::lock_guard lock(m_mutex);
        m_commands.emplace_back(static_cast<const char*>(argument));
        return 0;
    }
    case AG_CB_NEXT_BLOCK: {
        auto* block = static_cast<AgDownloadBlock*>(argument);
        // Hands over the next stored block, whose data pointer points into m_blocks and stays
        // valid until the next download(). After the last block an empty one ends the list and
        // rewinds the cursor: with one block, erase gets block 0 then the empty block, and program
        // gets the same again.
        if (m_nextBlock < m_blocks.size()) {
            const Block& next = m_blocks[m_nextBlock++];
            *block = {next.start, static_cast<std::uint32_t>(next.data.size()), next.data.data(),
                      m_total};
        } else {
            *block = {0, 0, nullptr, m_total};
            m_nextBlock = 0; // the next step asks for the list again
        }
        return 0;
    }
    default:
        return 0;
    }
}

void KeilHost::onMessage(std::uint32_t code, std::intptr_t parameter, bool posted)
{
    Message message;
    message.code = code;
    message.posted = posted;
    // The text is copied at once because the parameter points into the driver; only output and
    // command codes carry text, and a zero parameter leaves it empty.
    if ((code == AG_MSG_OUTPUT || code == AG_MSG_COMMAND) && parameter)
        message.text = reinterpret_cast<const char*>(parameter);
    std::lock_guard lock(m_mutex);
    m_messages.push_back(std::move(message));
}

std::int32_t KeilHost::onModal(std::int32_t dialogId)
{
    // Logs the dialog id, then takes the oldest script under the lock; with none queued the dialog
    // is cancelled. The clicks run after the lock is released: dialogClick goes back into the
    // driver, which may report through hooks that take the same non-recursive mutex.
    DialogScript script;
    {
        std::lock_guard lock(m_mutex);
        m_modals.push_back(dialogId);
        if (m_dialogScripts.empty())
            return ZTQ_ID_CANCEL;
        script = m_dialogScripts.front();
        m_dialogScripts.pop_front();
    }
    for (const std::int32_t control : script.clicks)
        m_api.dialogClick(dialogId, control);
    return script.close;
}

std::int32_t KeilHost::onMessageBox(const char* text, const char* caption, std::uint32_t kind)
{
    std::lock_guard lock(m_mutex);
    // Null text or caption are stored as empty strings; every box gets the same answer,
    // messageBoxAnswer.
    m_boxes.push_back({text ? text : "", caption ? caption : "", kind});
    return messageBoxAnswer;
}

std::vector<Message> KeilHost::messages() const
{
    // Returns a copy taken under the lock, so callers can iterate while the hooks keep appending;
    // the other accessors below work the same way.
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> KeilHost::texts() const
{
    std::vector<std::string> result;
    // Built from a copy of the messages, so the texts keep their arrival order; messages of other
    // codes are left out.
    for (const Message& message : messages())
        if (message.code == AG_MSG_OUTPUT || message.code == AG_MSG_COMMAND)
            result.push_back(message.text);
    return result;
}

std::vector<MessageBox> KeilHost::messageBoxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<std::int32_t> KeilHost::modalDialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_modals;
}

std::vector<std::uint32_t> KeilHost::callbackCodes() const
{
    std::lock_guard lock(m_mutex);
    return m_callbacks;
}

std::vector<std::uint32_t> KeilHost::percentages() const
{
    std::lock_guard lock(m_mutex);
    return m_percentages;
}

std::vector<std::string> KeilHost::progressLabels() const
{
    std::lock_guard lock(m_mutex);
    return m_labels;
}

std::vector<std::string> KeilHost::executedCommands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void KeilHost::forget()
{
    // Clears only the logs of what the driver sent; queued dialog scripts, breakpoints, download
    // blocks and messageBoxAnswer stay as they are.
    std::lock_guard lock(m_mutex);
    m_messages.clear();
    m_boxes.clear();
    m_modals.clear();
    m_callbacks.clear();
    m_percentages.clear();
    m_labels.clear();
    m_commands.clear();
}

} // namespace kfp::keilhost
