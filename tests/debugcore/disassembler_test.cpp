// The 8051 disassembler against encodings from the instruction set's tables.
#include "debugcore/disassembler.h"
#include "tests/i8051/test_bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace kfp::test {
namespace {

using debugcore::Flow;

struct Case {
    std::uint16_t address;
    std::vector<std::uint8_t> bytes;
    const char* text;
    Flow flow;
    int target; // -1: none
};

TEST(DisassemblerTest, EncodingsTextLengthFlowAndTarget)
{
    const Case cases[] = {
        {0x0000, {0x00}, "nop", Flow::Next, -1},
        {0x0100, {0x12, 0x12, 0x34}, "lcall 0x1234", Flow::Call, 0x1234},
        {0x0100, {0x02, 0x00, 0x40}, "ljmp 0x0040", Flow::Jump, 0x0040},
        {0x0100, {0x80, 0xFE}, "sjmp 0x0100", Flow::Jump, 0x0100},
        {0x07FE, {0x31, 0x23}, "acall 0x0923", Flow::Call, 0x0923}, // next is 0x0800: its page
        {0x0100, {0xE1, 0x05}, "ajmp 0x0705", Flow::Jump, 0x0705},
        {0x0100, {0x22}, "ret", Flow::Return, -1},
        {0x0100, {0x32}, "reti", Flow::Return, -1},
        {0x0100, {0x74, 0x5A}, "mov a,#0x5a", Flow::Next, -1},
        {0x0100, {0x75, 0x81, 0x30}, "mov 0x81,#0x30", Flow::Next, -1},
        {0x0100, {0x85, 0x30, 0x40}, "mov 0x40,0x30", Flow::Next, -1}, // source byte first
        {0x0100, {0x90, 0x12, 0x34}, "mov dptr,#0x1234", Flow::Next, -1},
        {0x0100, {0xB4, 0x03, 0x02}, "cjne a,#0x03,0x0105", Flow::Branch, 0x0105},
        {0x0100, {0xD8, 0xFE}, "djnz r0,0x0100", Flow::Branch, 0x0100},
        {0x0100, {0xD5, 0x30, 0xFD}, "djnz 0x30,0x0100", Flow::Branch, 0x0100},
        {0x0100, {0x10, 0xD7, 0x00}, "jbc 0xd0.7,0x0103", Flow::Branch, 0x0103},
        {0x0100, {0x20, 0x05, 0x10}, "jb 0x05,0x0113", Flow::Branch, 0x0113},
        {0x0100, {0xA5}, "break", Flow::Break, -1},
        {0x0100, {0xE6}, "mov a,@r0", Flow::Next, -1},
        {0x0100, {0xAF, 0x82}, "mov r7,0x82", Flow::Next, -1},
        {0x0100, {0x73}, "jmp @a+dptr", Flow::Jump, -1},
        {0x0100, {0xC0, 0xE0}, "push 0xe0", Flow::Next, -1},
        {0x0100, {0x93}, "movc a,@a+dptr", Flow::Next, -1},
    };
    for (const Case& c : cases) {
        const auto ins = debugcore::disassemble(c.address, c.bytes);
        EXPECT_EQ(ins.text, c.text);
        EXPECT_EQ(ins.length, c.bytes.size()) << c.text;
        EXPECT_EQ(ins.flow, c.flow) << c.text;
        EXPECT_EQ(ins.target ? int{*ins.target} : -1, c.target) << c.text;
    }
}

TEST(DisassemblerTest, LengthsOfTheWholeOpcodeMap)
{
    // Counts of 1-, 2- and 3-byte opcodes in the 8051 map (0xA5 counted as one byte).
    int counts[4] = {};
    for (unsigned op = 0; op < 256; ++op) {
        const auto length = debugcore::instructionLength(static_cast<std::uint8_t>(op));
        ASSERT_GE(length, 1);
        ASSERT_LE(length, 3);
        ++counts[length];
        EXPECT_FALSE(debugcore::disassemble(0, std::vector<std::uint8_t>{static_cast<std::uint8_t>(op), 0, 0})
                         .text.empty())
            << op;
    }
    EXPECT_EQ(counts[1], 141);
    EXPECT_EQ(counts[2], 91);
    EXPECT_EQ(counts[3], 24);
}

// The length and flow of every opcode against the 8051 core: an instruction that falls through
// leaves the PC right after itself; a jump, branch or call to a target goes where the
// disassembler says (operands chosen so that each branch is taken).
TEST(DisassemblerTest, LengthsAndTargetsAgreeWithTheCore)
{
    for (unsigned op = 0; op < 256; ++op) {
        if (op == 0xA5)
            continue;
        i8051::testing::TestBus bus;
        i8051::Cpu cpu(bus);
        const std::uint16_t at = 0x0400;
        // Operands 0x00 0x10: direct address 0, bit 0x00, immediate 0, relative +16.
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(op), 0x00, 0x10};
        bus.load(at, {bytes[0], bytes[1], bytes[2]});
        cpu.setPc(at);
        cpu.setSfr(0x81, 0x40); // SP clear of the registers
        const auto ins = debugcore::disassemble(at, bytes);
        cpu.step();
        const auto pc = cpu.pc();
        switch (ins.flow) {
        case Flow::Next:
            EXPECT_EQ(pc, at + ins.length) << ins.text;
            break;
        case Flow::Jump:
        case Flow::Call:
            if (ins.target) {
                EXPECT_EQ(pc, *ins.target) << ins.text;
            }
            break;
        case Flow::Branch:
            // Taken or not, the core lands on one of the two places the disassembler names.
            EXPECT_TRUE(pc == at + ins.length || (ins.target && pc == *ins.target)) << ins.text;
            break;
        case Flow::Return:
        case Flow::Break:
            break;
        }
    }
}

} // namespace
} // namespace kfp::test
