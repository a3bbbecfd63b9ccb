// The 8051 instruction set as one table (mnemonic, length, operand forms) and a disassembler
// over it. Shared by the debug driver and the command-line debugger.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kfp::debugcore {

enum class Flow : std::uint8_t {
    Next,     // execution continues with the next instruction
    Jump,     // unconditional jump (target known, or indirect for JMP @A+DPTR)
    Branch,   // conditional: the target or the next instruction
    Call,     // ACALL/LCALL: returns to the next instruction
    Return,   // RET/RETI
    Break,    // the breakpoint opcode 0xA5
};

struct Instruction {
    std::uint16_t address = 0;
    std::uint8_t length = 1;
    std::uint8_t bytes[3] = {};
    std::string text; // e.g. "lcall 0x0123", "mov a,#0x12", "sjmp 0x0040"
    Flow flow = Flow::Next;
    std::optional<std::uint16_t> target; // jump/branch/call target when fixed
};

// Length in bytes of the instruction that starts with this opcode (1..3).
std::uint8_t instructionLength(std::uint8_t opcode);

// Decodes the instruction at `address` from its bytes (at least instructionLength(bytes[0])
// of them; missing bytes read as 0).
Instruction disassemble(std::uint16_t address, std::span<const std::uint8_t> bytes);

} // namespace kfp::debugcore
