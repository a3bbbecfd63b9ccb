// Execution breakpoints as the opcode 0xA5 put over a program byte: which are really in the
// chip and the byte each one covers. Only a breakpoint whose original byte was read from the chip
// is ever "removed", so a failed installation can never write a guessed byte into the flash.
//
// The unit keeps no process-wide state and talks to the chip only through the CodeAccess it is
// handed, so any debugger front end can keep one per target.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kfp::debugcore {

inline constexpr std::uint8_t kBreakOpcode = 0xA5;

// What a single-byte program-memory write did to the chip.
enum class CodeWrite {
    Written,    // acknowledged: the chip holds the byte
    NotWritten, // refused or never sent: the chip holds what it held before
    Unknown,    // the exchange failed midway: the chip may hold either byte
};

class CodeAccess {
public:
    virtual ~CodeAccess() = default;
    // Reads the program byte at an address (through whatever cache the caller keeps).
    virtual bool readCode(std::uint32_t address, std::uint8_t& byte) = 0;
    // Reads the program byte at an address from the chip itself, bypassing any cache.
    virtual bool readCodeFromChip(std::uint32_t address, std::uint8_t& byte) = 0;
    virtual CodeWrite writeCode(std::uint32_t address, std::uint8_t byte) = 0;
};

class CodeBreakpoints {
public:
    enum class Install {
        Installed,   // the marker is in the chip
        ReadFailed,  // the original byte could not be read: nothing was written
        Refused,     // the chip refused the marker: nothing was written
        NotAnswered, // the marker write was not acknowledged; the original byte is kept so that
                     // removing puts it back whatever the chip holds
    };

    // Reads the original byte and writes the marker. An address already installed stays as it
    // is: its byte in the chip is the marker, not the original.
    Install install(CodeAccess& chip, std::uint32_t address);
    // Puts the original byte back. True when the address holds no marker of ours afterwards
    // (also when none was installed there); a failed write keeps the record for a later try.
    bool remove(CodeAccess& chip, std::uint32_t address);
    // Removes every installed marker; the addresses that could not be restored are returned.
    std::vector<std::uint32_t> removeAll(CodeAccess& chip);
    // After the chip was out of reach: restores each recorded address that still holds the
    // marker, forgets those that hold something else (the flash was written meanwhile) and keeps
    // those it could not read or write.
    std::vector<std::uint32_t> restoreStale(CodeAccess& chip);

    bool installed(std::uint32_t address) const;
    std::optional<std::uint8_t> original(std::uint32_t address) const;
    bool empty() const { return m_original.empty(); }
    std::vector<std::uint32_t> addresses() const;
    // Forgets every record without touching the chip.
    void clear() { m_original.clear(); }
    // Forgets one record without touching the chip (its byte was written over since).
    void forget(std::uint32_t address) { m_original.erase(address); }
    // Takes over the record of a marker an earlier session left (read back from where it kept
    // it), for restoreStale to take out. An address already recorded keeps its own record.
    void adopt(std::uint32_t address, std::uint8_t original) { m_original.emplace(address, original); }

private:
    std::map<std::uint32_t, std::uint8_t> m_original;
};

} // namespace kfp::debugcore
