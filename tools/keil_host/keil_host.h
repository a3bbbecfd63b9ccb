// A stand-in for the IDE: loads the debug driver with dlopen, hands it the IDE's hooks, records
// every message and callback it receives and drives debug sessions through its entry points.
#pragma once

#include "driver/ztq_keil.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kfp::keilhost {

using Bytes = std::vector<std::uint8_t>;

struct EntryPoints {
    decltype(&AG_Init) init = nullptr;
    decltype(&AG_MemAcc) memAcc = nullptr;
    decltype(&AG_RegAcc) regAcc = nullptr;
    decltype(&AG_AllReg) allReg = nullptr;
    decltype(&AG_MemAtt) memAtt = nullptr;
    decltype(&AG_BpInfo) bpInfo = nullptr;
    decltype(&AG_BreakFunc) breakFunc = nullptr;
    decltype(&AG_GoStep) goStep = nullptr;
    decltype(&AG_Serial) serial = nullptr;
    decltype(&AG_HistFunc) histFunc = nullptr;
    decltype(&DllUv3Cap) uv3Cap = nullptr;
    decltype(&EnumUv351) enumUv351 = nullptr;
    decltype(&ZTQ_SetDialogHost) setDialogHost = nullptr;
    decltype(&ZTQ_Dialog) dialog = nullptr;
    decltype(&ZTQ_DialogClick) dialogClick = nullptr;
    decltype(&ZTQ_MenuCount) menuCount = nullptr;
    decltype(&ZTQ_MenuText) menuText = nullptr;
    decltype(&ZTQ_MenuSelect) menuSelect = nullptr;
};

struct Message {
    std::uint32_t code = 0;
    std::string text; // codes 6 and 12
    bool posted = false;
};

struct MessageBox {
    std::string text;
    std::string caption;
    std::uint32_t kind = 0;
};

struct Block {
    std::uint32_t start = 0;
    Bytes data;
};

// A breakpoint as the IDE keeps it; the host links the records into the list it handed over.
struct Breakpoint {
    std::uint32_t address = 0;
    std::uint32_t type = AG_BREAK_EXEC;
    bool enabled = true;
    std::uint32_t count = 1;
    std::uint32_t size = 1;
    std::uint32_t accessKind = 0;
    std::uint32_t passCount = 1;
    std::string command;
    std::string expression;
};

class KeilHost {
public:
    KeilHost();
    ~KeilHost();
    KeilHost(const KeilHost&) = delete;
    KeilHost& operator=(const KeilHost&) = delete;

    // Loads the driver; on failure error() says why.
    bool load(const std::string& path);
    const std::string& error() const { return m_error; }
    const EntryPoints& api() const { return m_api; }

    // Configures the driver from the settings text and hands over every hook.
    void configure(const std::string& options = "");
    AgSettings& settings() { return m_settings; }

    std::uint32_t start();
    void end();

    // The flash download of these blocks: erase step, then program and verify.
    std::uint32_t download(const std::vector<Block>& blocks);

    bool read(std::uint32_t address, std::uint8_t* data, std::uint32_t count);
    std::optional<Bytes> read(std::uint32_t address, std::uint32_t count);
    std::uint32_t write(std::uint32_t address, const Bytes& data);
    std::uint32_t reg(std::uint32_t kind);
    void setReg(std::uint32_t kind, std::uint32_t value);

    // Adds a breakpoint to the IDE's list and marks it in the driver, as the IDE does.
    // Returns the record the driver sees, or null when the driver refused it.
    AgBreakpoint* addBreakpoint(const Breakpoint& breakpoint);
    void removeAllBreakpoints();
    std::uint32_t go();
    std::uint32_t goUntil(std::uint32_t address);
    std::uint32_t step(std::uint32_t count = 1);
    std::uint32_t stop();
    std::uint32_t currentPc() const { return m_currentPc; }

    // Modal dialogs: each queued script runs on the next dialog (clicks, then OK or Cancel).
    struct DialogScript {
        std::vector<std::int32_t> clicks;
        std::int32_t close = ZTQ_ID_OK;
    };
    void queueDialog(DialogScript script);
    std::int32_t messageBoxAnswer = ZTQ_ID_OK;

    // What the driver sent.
    std::vector<Message> messages() const;
    std::vector<std::string> texts() const; // the texts of codes 6 and 12, in order
    std::vector<MessageBox> messageBoxes() const;
    std::vector<std::int32_t> modalDialogs() const;
    std::vector<std::uint32_t> callbackCodes() const;
    std::vector<std::uint32_t> percentages() const;
    std::vector<std::string> progressLabels() const;
    std::vector<std::string> executedCommands() const;
    AgRegView* registerView() const { return m_view; }
    void* activeDialog() const { return m_activeDialog; }
    void forget();

    // Called by the driver through the plain C hooks.
    std::uint32_t onCallback(std::uint32_t code, void* argument);
    void onMessage(std::uint32_t code, std::intptr_t parameter, bool posted);
    std::int32_t onModal(std::int32_t dialogId);
    std::int32_t onMessageBox(const char* text, const char* caption, std::uint32_t kind);

private:
    void relink();

    void* m_library = nullptr;
    std::string m_error;
    EntryPoints m_api;
    AgSettings m_settings{};
    AgHostWindow m_window{};
    ZtqDialogHost m_dialogHost{};
    AgBreakpoint* m_breakHead = nullptr;
    std::list<Breakpoint> m_breakpoints;
    std::list<AgBreakpoint> m_records;
    std::uint32_t m_currentPc = 0;
    void* m_activeDialog = nullptr;
    AgRegView* m_view = nullptr;
    std::vector<Block> m_blocks;
    std::size_t m_nextBlock = 0;
    std::uint32_t m_total = 0;

    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::vector<MessageBox> m_boxes;
    std::vector<std::int32_t> m_modals;
    std::vector<std::uint32_t> m_callbacks;
    std::vector<std::uint32_t> m_percentages;
    std::vector<std::string> m_labels;
    std::vector<std::string> m_commands;
    std::deque<DialogScript> m_dialogScripts;
};

// Lays the data records of Intel HEX text into image (gaps 0xFF); other records are skipped.
void readIntelHex(const std::string& text, Bytes& image);

// The driver beside the running program (../lib/libZTQ_Keil.so), or the name alone.
std::string defaultDriverPath();

} // namespace kfp::keilhost
