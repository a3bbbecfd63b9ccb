// A debug session with one chip behind one programmer, over hidlink's debugging exports: the
// connection, program download, memories, registers, breakpoints and instruction-level run
// control. Source-level run control (step, next, finish, until) and the call stack live in
// run_control.h on top of it.
//
// The target is stopped between calls. Breakpoints go into the chip when it runs: the two
// hardware comparators take a run's own stops (step and finish targets) first, then enabled
// breakpoints, and the rest become the opcode 0xA5 over their program byte. Such a marker stays
// in the flash from run to run (no flash write per step) until its breakpoint is deleted or
// disabled, the target steps off it, or the session closes; the marker records say at every
// moment which bytes of the flash differ from the program and what they cover. Program memory
// is read through a shadow: the program cannot write its own flash, so what was read once below
// 0x8000 is served again without an exchange until this session writes it (markers read as the
// bytes they cover); the banked half above is read again after the target has run.
//
// One thread drives a session; only requestPause() may be called from another thread (or from a
// signal handler).
#pragma once

#include "app/debug/target_interfaces.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kfp::debugcore {
class CodeBreakpoints;
class CodeShadow;
class Comparators;
}

namespace kfp::debug {

// The registers a debugger shows, read in one go when the target stops.
struct Registers {
    std::uint8_t r[8] = {}; // R0..R7 of the bank PSW selects
    std::uint8_t acc = 0;
    std::uint8_t b = 0;
    std::uint8_t psw = 0;
    std::uint8_t sp = 0;
    std::uint16_t dptr = 0;
    std::uint16_t pc = 0;
    int bank() const { return (psw >> 3) & 3; }
};

// Why the target stopped.
enum class StopReason {
    Breakpoint, // at an enabled breakpoint of the user's
    Step,       // a step (instruction or source) finished
    Finished,   // finish/until/next reached where it was going
    Paused,     // requestPause()
    Halted,     // the target halted for another reason (a 0xA5 of the program's own, ...)
    Failed,     // an exchange failed or a breakpoint could not be set: see message
    LinkLost,   // the programmer stopped answering: the session must reconnect
    Watchpoint, // a watched variable was written (its value changed) or read
};

struct StopEvent {
    StopReason reason = StopReason::Failed;
    std::uint16_t pc = 0;
    int breakpoint = 0;  // the user's breakpoint number for StopReason::Breakpoint
    bool temporary = false; // that breakpoint was a tbreak (and is gone now)
    std::string message; // for Failed and LinkLost: what happened, in a sentence; for a
                         // Breakpoint whose condition could not be evaluated: why
    int watchpoint = 0;  // the watchpoint's number for StopReason::Watchpoint
    std::vector<std::uint8_t> oldValue; // its bytes before the run and at the stop
    std::vector<std::uint8_t> newValue;
};

// A DAP-style hit condition: stop only on the hits it accepts (counted from 1).
struct HitCondition {
    enum class Op { Any, Equal, AtLeast, Greater, Less, AtMost, Multiple } op = Op::Any;
    unsigned count = 0;
    bool accepts(unsigned hit) const;
};
// "5" (from the 5th hit on), "== 5", ">= 5", "> 5", "< 5", "<= 5", "% 5" (every 5th); nothing
// for any other text.
std::optional<HitCondition> parseHitCondition(const std::string& text);

struct Breakpoint {
    int number = 0;
    std::uint16_t address = 0;
    bool enabled = true;
    bool temporary = false; // removed when hit (tbreak)
    unsigned hits = 0;      // times reached with its condition true
    std::string condition;  // stop only when this expression is non-zero
    unsigned ignoreCount = 0; // crossings still to go through without stopping
    HitCondition hitCondition;
    std::string logMessage; // a logpoint: logged through the log sink, never stops
};

// Watchpoints use the chip's access comparators: what they watch and which accesses stop.
enum class WatchKind { Write, Read, Access };

struct Watchpoint {
    int number = 0; // shares the numbering with the breakpoints
    Space space = Space::Data; // Data, Idata or Xdata
    std::uint16_t address = 0;
    std::uint16_t size = 1;
    WatchKind kind = WatchKind::Write;
    std::string expression; // as the user wrote it
    bool enabled = true;
    unsigned hits = 0;        // accesses that stopped it or were counted, condition true
    std::string condition;    // stop only when this expression is non-zero
    unsigned ignoreCount = 0; // hits still to go through without stopping
    HitCondition hitCondition;
};

// Where a breakpoint sits while the target runs (for `info breakpoints` and tests).
enum class BreakpointPlace { None, Comparator, Marker };

// Download progress: bytes done of the total, and the phase ("write" or "verify").
using DownloadProgress =
    std::function<void(const char* phase, std::size_t done, std::size_t total)>;

// A program file (Intel HEX or BIN) read into a 64 KB program-memory image; `used` is one past
// the highest byte the file gave.
struct ProgramImage {
    std::vector<std::uint8_t> bytes; // 0x10000 bytes, blank 0xFF
    std::size_t used = 0;
};
// Reads a .hex/.ihx (Intel HEX) or any other name as raw BIN; the error names the file and line.
Status readProgramFile(const std::string& path, ProgramImage& image);

// A breakpoint marker a session could not take out of the flash (the programmer went away): its
// address and the program byte it covers.
struct MarkerRecord {
    std::uint32_t address = 0;
    std::uint8_t original = 0;
    bool operator==(const MarkerRecord&) const = default;
};
// Where the markers a session left are recorded for the next one: beside the program file,
// PROGRAM.breakpoint-markers.
std::string markerRecordPath(const std::string& programPath);
// Writes the records (replacing the file atomically); with none, removes the file.
Status writeMarkerRecord(const std::string& path, std::span<const MarkerRecord> records);
// Reads the records; a missing file is no records. A file that is not such a record is refused
// whole, naming its line.
Status readMarkerRecord(const std::string& path, std::vector<MarkerRecord>& records);

class Session : public MemoryAccess {
public:
    Session();
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens programmer `deviceIndex` (the HID backend already chosen), checks it runs its normal
    // firmware, enters ICD mode (the core is reset) and reads the firmware version.
    Status connect(int deviceIndex = 0);
    // After LinkLost: opens the programmer again and takes out any marker a lost run left in
    // the flash. The core is reset by entering ICD mode again.
    Status reconnect();
    void close();
    bool connected() const { return m_connected; }
    bool linkLost() const { return m_linkLost; }
    std::string firmwareVersion() const { return m_version; }

    // After LinkLost, on the link still open: when the programmer answers again, the target is
    // stopped, the markers and comparators the lost run left are taken out and the session goes
    // on where the target stopped (no reset). Fails, naming the cause, while it does not answer.
    Status recover();

    // Writes the image's used bytes into the flash in 1024-byte chunks, reads them back and
    // compares; the core is reset afterwards so the program starts from 0. A program whose last
    // byte the chip's flash does not hold is refused before anything is written.
    Status download(const ProgramImage& image, const DownloadProgress& progress = {});
    Status resetTarget();

    // ---- Memories (MemoryAccess) ----
    // Code through the shadow; Data and Idata through internal RAM (0x00..0xFF, one page);
    // Sfr 0x80..0xFF; Xdata through the data EEPROM window; Bit 0x00..0xFF, one byte per bit.
    Status read(Space space, std::uint32_t address, std::span<std::uint8_t> out) override;
    Status write(Space space, std::uint32_t address, std::span<const std::uint8_t> data) override;
    // Program memory is the flash: writes into it (assignments, memory writes) are refused
    // unless allowed here. Allowed, they go the download's way: written, read back, compared,
    // the shadow updated; a breakpoint marker in the range is taken out first.
    void setCodeWrites(bool allowed) { m_codeWrites = allowed; }
    bool codeWrites() const { return m_codeWrites; }
    // Appended to the refusal: how this front end turns code writes on.
    void setCodeWriteHint(std::string hint) { m_codeWriteHint = std::move(hint); }
    // Forgets the code shadow (the next reads go to the chip).
    void invalidateCode();
    // Forgets the banked half (0x8000 up), which the program can switch: done at every run
    // and step.
    void invalidateBankedCode();

    // ---- Registers ----
    // Cached until the target runs or memory under them is written: PC, the 128 SFRs and the
    // bank's R0..R7 cost three exchanges, then none.
    Status registers(Registers& out);
    // Names: r0..r7, a/acc, b, psw, sp, dpl, dph, dptr. The PC cannot be written over the link.
    Status setRegister(const std::string& name, unsigned value);
    Status readPc(std::uint16_t& pc);

    // ---- Breakpoints ----
    // A new enabled breakpoint; its number, or a failure for an address beyond 0xFFFF.
    int addBreakpoint(std::uint16_t address, bool temporary = false);
    bool removeBreakpoint(int number);
    bool enableBreakpoint(int number, bool enabled);
    void removeAllBreakpoints();
    const std::vector<Breakpoint>& breakpoints() const { return m_breakpoints; }
    const Breakpoint* breakpointAt(std::uint16_t address) const;
    // The breakpoint with this number, to set its condition, ignore count, hit condition or
    // log message; null when there is none.
    Breakpoint* findBreakpoint(int number);
    // Enables or disables a breakpoint or watchpoint; a watchpoint is refused when no
    // comparator is free for it.
    Status setEnabled(int number, bool enabled);

    // How a front end evaluates a breakpoint's condition at `pc` (an error stops the target and
    // is reported), and where logpoints go. Without a condition check a conditional breakpoint
    // stops and says why.
    using ConditionCheck =
        std::function<Status(const std::string& condition, std::uint16_t pc, bool& truth)>;
    using LogSink = std::function<void(const Breakpoint& breakpoint, std::uint16_t pc)>;
    void setConditionCheck(ConditionCheck check) { m_conditionCheck = std::move(check); }
    void setLogSink(LogSink sink) { m_logSink = std::move(sink); }

    // ---- Watchpoints ----
    // Watches `size` bytes at `address` in Data/Idata (internal RAM) or Xdata with one of the
    // chip's two access comparators, which watchpoints have before breakpoints (a breakpoint can
    // use a marker instead). Refused when both are watching already. A write watch stops only
    // when the value changed, as gdb's watch does; read and access watches stop at every match.
    // The target halts after the instruction that made the access.
    Status addWatchpoint(Space space, std::uint16_t address, std::uint16_t size, WatchKind kind,
                         const std::string& expression, int& number);
    const std::vector<Watchpoint>& watchpoints() const { return m_watchpoints; }
    // The watchpoint with this number (for its condition and counts); null when there is none.
    Watchpoint* findWatchpoint(int number);
    static constexpr std::size_t kWatchComparators = 2;

    // ---- Instruction-level run control ----
    StopEvent stepInstruction();
    // Runs until a breakpoint, a halt, a pause or a lost link. `extra` are one-shot stops (the
    // return address of next/finish, the lines of until) that count as Finished when reached;
    // they are installed like breakpoints and taken out at the end.
    StopEvent resume(std::span<const std::uint16_t> extra = {});
    // Asks a running resume() (or a long source step) to stop. Safe from any thread. A request
    // made before the run starts stops it at once; every run's end spends the request, and a
    // front end clears a stale one (clearPause) before it starts the next command.
    void requestPause() { m_pause = true; }
    bool pauseRequested() const { return m_pause; }
    void clearPause() { m_pause = false; }

    // Where each address of the last run's set sat (comparator or marker), for tests and
    // `info breakpoints`; empty between runs when nothing was left behind.
    BreakpointPlace lastPlace(std::uint16_t address) const;
    // Addresses whose marker is in the flash now: kept for an enabled breakpoint between runs,
    // or left behind when the link went away (restored by reconnect()).
    std::vector<std::uint32_t> strandedMarkers() const;
    // The same with the byte each marker covers, for the record kept beside the program.
    std::vector<MarkerRecord> markerRecords() const;
    // Takes over the markers an earlier session recorded and takes them out of the flash: an
    // address that still holds 0xA5 gets its byte back, one that holds anything else was
    // written since and is left alone. `handled` lists the addresses settled either way; the
    // failure names those that could not be.
    Status restoreMarkers(std::span<const MarkerRecord> records,
                          std::vector<std::uint32_t>& handled);

    // Exchanges with the programmer since the session started (every ICD_* call, each chunk of
    // a chunked transfer counted), for benchmarks and tests.
    std::uint64_t exchanges() const { return m_exchanges; }
    // Of those, the status queries of running targets: one per millisecond of run time, so
    // their number follows how long the target ran rather than what the debugger did.
    std::uint64_t statusPolls() const { return m_polls; }

    // Program bytes written for breakpoint markers (putting one in or taking one out: each a
    // flash write), for benchmarks and tests.
    std::uint64_t markerWrites() const { return m_markerWrites; }

    // The text of the last failed exchange (hidlink's status text).
    const std::string& lastStatus() const { return m_status; }

private:
    class Chip;
    friend class Chip;

    Status fail(const std::string& what);
    bool exchangeOk(int result, const char* what);
    Status readCode(std::uint16_t address, std::span<std::uint8_t> out);
    Status readInternal(bool sfr, std::uint8_t address, std::span<std::uint8_t> out);
    Status writeInternal(bool sfr, std::uint8_t address, std::span<const std::uint8_t> data);
    Status writeCode(std::uint16_t address, std::span<const std::uint8_t> data);
    Status checkFits(std::size_t used);
    Status stepOff(std::uint16_t pc, bool& landedOnStop, std::span<const std::uint16_t> extra);
    Status installSet(const std::vector<std::uint16_t>& addresses);
    void removeSet();
    // True when every marker in the flash belongs to an enabled breakpoint of the user's.
    bool onlyKeptMarkers() const;
    StopEvent lost(const std::string& what);
    StopEvent stoppedAt(std::span<const std::uint16_t> extra);
    StopEvent runOnce(std::span<const std::uint16_t> extra);
    // At a breakpoint: its condition, ignore count, hit condition and log message decide
    // whether the target stops there (false: it goes on). A condition that cannot be evaluated
    // stops, with the reason in `why`.
    bool stopsAt(Breakpoint& breakpoint, std::uint16_t pc, std::string& why);
    // The condition, hit count, ignore count and hit condition a breakpoint or a watchpoint
    // shares: true when this crossing stops.
    bool countsAndStops(const char* kind, int number, const std::string& condition,
                        unsigned& hits, unsigned& ignoreCount, const HitCondition& hitCondition,
                        std::uint16_t pc, std::string& why);
    Status readWatched(std::vector<std::vector<std::uint8_t>>& values);
    std::size_t enabledWatches() const;
    // The target moved (run, step, reset): the PC and the registers must be read again.
    void forgetRegisters()
    {
        m_registersValid = false;
        m_knownPc.reset();
    }

    int m_device = 0;
    bool m_connected = false;
    bool m_linkLost = false;
    std::string m_version;
    std::string m_status;
    std::uint64_t m_exchanges = 0;
    std::uint64_t m_polls = 0;
    std::uint64_t m_markerWrites = 0;
    std::optional<std::uint16_t> m_steppedOff; // a marker a step took out, for the next run
    std::atomic<bool> m_pause{false};
    bool m_codeWrites = false;
    std::string m_codeWriteHint;


    Registers m_registers;
    bool m_registersValid = false;
    std::optional<std::uint16_t> m_knownPc; // read since the target last moved

    std::vector<Breakpoint> m_breakpoints;
    int m_nextNumber = 1;
    std::unique_ptr<debugcore::CodeBreakpoints> m_markers;
    std::unique_ptr<debugcore::CodeShadow> m_code; // what the flash holds, markers read through
    std::unique_ptr<debugcore::Comparators> m_armed; // set in the chip now (watches and stops)
    std::vector<std::pair<std::uint16_t, BreakpointPlace>> m_lastPlaces;

    std::vector<Watchpoint> m_watchpoints;
    std::vector<std::vector<std::uint8_t>> m_watchedBefore; // per enabled watch, at run start
    ConditionCheck m_conditionCheck;
    LogSink m_logSink;
    bool m_passOn = false;  // the last stop was at a breakpoint that lets the target go on
    bool m_atReset = false; // nothing has run since the reset: a breakpoint at the PC stops
};

} // namespace kfp::debug
