#include "sim/i8051/cpu.h"

#include "test_bus.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kfp::i8051 {
namespace {

constexpr std::uint8_t kAcc = 0xE0, kB = 0xF0, kPsw = 0xD0, kSp = 0x81, kTcon = 0x88,
                       kTmod = 0x89, kTl0 = 0x8A, kTh0 = 0x8C, kTh1 = 0x8D, kScon = 0x98,
                       kSbuf = 0x99, kIe = 0xA8, kIp = 0xB8, kBank = 0x94;
constexpr std::uint8_t kCy = 0x80, kAc = 0x40, kOv = 0x04, kP = 0x01;

struct CpuTest : ::testing::Test {
    testing::TestBus bus;
    Cpu cpu{bus};

    void runToHalt()
    {
        ASSERT_EQ(cpu.run(1'000'000), Stop::Halted);
    }
};

struct AluCase {
    std::uint8_t opcode; // with #data operand
    std::uint8_t a, operand, pswBefore;
    std::uint8_t result, flags; // CY, AC, OV
};

TEST_F(CpuTest, ArithmeticFlagsAndDecimalAdjust)
{
    const AluCase cases[] = {
        {0x24, 0x7F, 0x01, 0, 0x80, kAc | kOv},          // ADD: signed overflow, half carry
        {0x24, 0xFF, 0x01, 0, 0x00, kCy | kAc},          // ADD: carry out
        {0x24, 0x80, 0x80, 0, 0x00, kCy | kOv},          // ADD: two negatives
        {0x34, 0xFE, 0x01, kCy, 0x00, kCy | kAc},        // ADDC with carry in
        {0x34, 0x0E, 0x01, kCy, 0x10, kAc},              // ADDC: carry in makes the half carry
        {0x94, 0x00, 0x01, 0, 0xFF, kCy | kAc},          // SUBB borrow
        {0x94, 0x80, 0x00, kCy, 0x7F, kAc | kOv},        // SUBB: borrow in, signed overflow
        {0x94, 0x10, 0x0F, kCy, 0x00, kAc},              // SUBB: borrow in reaches zero
        {0x94, 0x7F, 0xFF, 0, 0x80, kCy | kOv},          // SUBB: positive minus negative
    };
    for (const AluCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "opcode " << int{c.opcode} << " a " << int{c.a});
        bus.load(0, {c.opcode, c.operand, 0xA5});
        cpu.reset();
        cpu.setSfr(kAcc, c.a);
        cpu.setSfr(kPsw, c.pswBefore);
        runToHalt();
        EXPECT_EQ(cpu.sfr(kAcc), c.result);
        EXPECT_EQ(cpu.sfr(kPsw) & (kCy | kAc | kOv), c.flags);
    }

    // DA A after ADD of packed decimals: low digit, high digit and both corrections.
    const std::uint8_t bcd[][4] = {// a, b, result, carry
                                   {0x19, 0x28, 0x47, 0}, {0x56, 0x67, 0x23, 1},
                                   {0x99, 0x99, 0x98, 1}, {0x50, 0x50, 0x00, 1},
                                   {0x08, 0x01, 0x09, 0}};
    for (const auto& c : bcd) {
        SCOPED_TRACE(::testing::Message() << "DA " << int{c[0]} << " + " << int{c[1]});
        bus.load(0, {0x24, c[1], 0xD4, 0xA5});
        cpu.reset();
        cpu.setSfr(kAcc, c[0]);
        runToHalt();
        EXPECT_EQ(cpu.sfr(kAcc), c[2]);
        EXPECT_EQ((cpu.sfr(kPsw) & kCy) != 0, c[3] != 0);
    }
}

TEST_F(CpuTest, MultiplyAndDivide)
{
    bus.load(0, {0xA4, 0xA5}); // MUL AB
    cpu.setSfr(kAcc, 0x50);
    cpu.setSfr(kB, 0xA0);
    cpu.setSfr(kPsw, kCy);
    runToHalt();
    EXPECT_EQ(cpu.sfr(kAcc), 0x00);
    EXPECT_EQ(cpu.sfr(kB), 0x32);
    EXPECT_EQ(cpu.sfr(kPsw) & (kCy | kOv), kOv);
    EXPECT_EQ(cpu.cycles(), 4u);

    bus.load(0, {0x84, 0xA5}); // DIV AB
    cpu.reset();
    cpu.setSfr(kAcc, 251);
    cpu.setSfr(kB, 18);
    runToHalt();
    EXPECT_EQ(cpu.sfr(kAcc), 13);
    EXPECT_EQ(cpu.sfr(kB), 17);
    EXPECT_EQ(cpu.sfr(kPsw) & (kCy | kOv), 0);

    cpu.reset(); // by zero: OV set, operands kept
    cpu.setSfr(kAcc, 7);
    cpu.setSfr(kB, 0);
    runToHalt();
    EXPECT_EQ(cpu.sfr(kAcc), 7);
    EXPECT_EQ(cpu.sfr(kPsw) & (kCy | kOv), kOv);
}

TEST_F(CpuTest, RegisterBanksBitAddressingAndParity)
{
    bus.load(0, {
                    0xD2, 0xD4,       // SETB RS1: bank 2
                    0x78, 0x33,       // MOV R0,#33h -> RAM 0x10
                    0xD2, 0x67,       // SETB 2Ch.7
                    0xB2, 0x67,       // CPL 2Ch.7 again -> clear
                    0xD2, 0x60,       // SETB 2Ch.0
                    0xA2, 0x60,       // MOV C,2Ch.0
                    0x92, 0xE7,       // MOV ACC.7,C
                    0x10, 0x60, 0x01, // JBC 2Ch.0 clears the bit and skips the next byte
                    0x04,             // INC A (skipped)
                    0xA5,
                });
    runToHalt();
    EXPECT_EQ(cpu.iram(0x10), 0x33);
    EXPECT_EQ(cpu.iram(0x00), 0x00);
    EXPECT_EQ(cpu.iram(0x2C), 0x00);
    EXPECT_EQ(cpu.sfr(kAcc), 0x80);
    EXPECT_EQ(cpu.sfr(kPsw), kCy | 0x10 | kP); // one bit set in A: odd parity
    cpu.setSfr(kAcc, 0x03);
    EXPECT_EQ(cpu.sfr(kPsw) & kP, 0);
}

TEST_F(CpuTest, HaltsOnBreakpointOpcodeAndResumes)
{
    bus.load(0, {0x04, 0xA5, 0x04, 0x80, 0xFE}); // INC A; <break>; INC A; SJMP $
    EXPECT_EQ(cpu.run(1000), Stop::Halted);
    EXPECT_TRUE(cpu.halted());
    EXPECT_EQ(cpu.pc(), 1);
    EXPECT_EQ(cpu.step(), 0u);
    EXPECT_EQ(cpu.pc(), 1);
    const std::uint64_t cycles = cpu.cycles();

    bus.code[1] = 0x04; // the debugger puts the original opcode back
    cpu.resume();
    EXPECT_EQ(cpu.step(), 1u);
    EXPECT_EQ(cpu.pc(), 2);
    EXPECT_EQ(cpu.run(10), Stop::Cycles);
    EXPECT_EQ(cpu.sfr(kAcc), 3);
    EXPECT_EQ(cpu.cycles(), cycles + 1 + 11); // the run ends after the instruction reaching it
    EXPECT_EQ(cpu.instructions(), 3u + 5u);
}

TEST_F(CpuTest, RunStopsOnRequestAndWatch)
{
    bus.load(0, {0x80, 0xFE}); // SJMP $
    std::atomic<bool> stop{true};
    EXPECT_EQ(cpu.run(1'000'000, &stop), Stop::Requested);
    EXPECT_LE(cpu.instructions(), 1000u);

    // MOV DPTR,#1234h; MOV A,#5Ah; MOVX @DPTR,A; INC A; SJMP $
    bus.load(0x100, {0x90, 0x12, 0x34, 0x74, 0x5A, 0xF0, 0x04, 0x80, 0xFE});
    cpu.setPc(0x100);
    int seen = 0;
    cpu.setWatch([&](Space space, std::uint16_t address, std::uint8_t value, bool write) {
        if (space != Space::Xdata)
            return false;
        ++seen;
        return address == 0x1234 && value == 0x5A && write;
    });
    EXPECT_EQ(cpu.run(1'000'000), Stop::Watch);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(cpu.pc(), 0x106); // stopped after the MOVX completed
    EXPECT_EQ(bus.xdata[0x1234], 0x5A);

    std::vector<std::uint16_t> fetched;
    cpu.setWatch([&](Space space, std::uint16_t address, std::uint8_t, bool) {
        if (space == Space::Code)
            fetched.push_back(address);
        return false;
    });
    cpu.step();
    cpu.step();
    EXPECT_EQ(fetched, (std::vector<std::uint16_t>{0x106, 0x107}));

    // A stop asked at an opcode fetch halts before the instruction: INC A at 0x106 is not run.
    bus.load(0x107, {0x80, 0xFD}); // SJMP back to the INC A
    cpu.setPc(0x106);
    cpu.setWatch([](Space space, std::uint16_t address, std::uint8_t, bool) {
        return space == Space::Code && address == 0x106;
    });
    const std::uint8_t acc = cpu.sfr(0xE0);
    EXPECT_EQ(cpu.run(1'000'000), Stop::Halted);
    EXPECT_EQ(cpu.pc(), 0x106);
    EXPECT_EQ(cpu.sfr(0xE0), acc);
    // Resumed with the watch still set, the instruction runs; the next arrival halts again.
    cpu.resume();
    EXPECT_EQ(cpu.run(1'000'000), Stop::Halted);
    EXPECT_EQ(cpu.pc(), 0x106);
    EXPECT_EQ(cpu.sfr(0xE0), static_cast<std::uint8_t>(acc + 1));
}

TEST_F(CpuTest, ProgramMemoryBanksAndWrapAround)
{
    // LJMP 8000h from the common half; each bank holds MOV A,#bank; A5 there.
    bus.load(0, {0x02, 0x80, 0x00});
    for (std::uint8_t bank = 0; bank < 4; ++bank)
        bus.load(0x8000u + bank * 0x8000u, {0x74, static_cast<std::uint8_t>(0x10 + bank), 0xA5});
    for (unsigned selector : {0u, 1u, 2u, 4u}) {
        cpu.reset();
        cpu.setSfr(kBank, static_cast<std::uint8_t>(selector));
        runToHalt();
        EXPECT_EQ(cpu.sfr(kAcc), selector == 0 ? 0x10u : 0x10u + selector - 1);
    }
    // The program itself switching banks sees the new bank at once.
    bus.load(0x100, {0x75, kBank, 0x03, 0x02, 0x80, 0x00}); // MOV 94h,#3; LJMP 8000h
    cpu.reset();
    cpu.setPc(0x100);
    runToHalt();
    EXPECT_EQ(cpu.sfr(kAcc), 0x12);

    // A NOP at 0xFFFF (bank 0's last byte) leads to 0x0000.
    bus.code[0x8000 + 0x7FFF] = 0x00;
    bus.load(0, {0xA5});
    cpu.reset();
    cpu.setPc(0xFFFF);
    EXPECT_EQ(cpu.step(), 1u);
    EXPECT_EQ(cpu.pc(), 0);
}

TEST_F(CpuTest, TimerModes)
{
    bus.load(0, {0x80, 0xFE}); // SJMP $: two cycles per instruction
    struct Case {
        std::uint8_t tmod, tl0, th0, tcon;
        std::uint64_t cycles;
        std::uint8_t tl0After, th0After, flags; // TF1/TF0 in TCON
    };
    const Case cases[] = {
        {0x01, 0xF0, 0xFF, 0x10, 16, 0x00, 0x00, 0x20}, // 16-bit overflow after 16 cycles
        {0x01, 0xF0, 0xFF, 0x10, 14, 0xFE, 0xFF, 0x00},
        {0x00, 0x1E, 0xFF, 0x10, 2, 0x00, 0x00, 0x20},  // 13-bit: TL0 counts 5 bits
        {0x02, 0xFE, 0x80, 0x10, 4, 0x82, 0x80, 0x20},  // 8-bit auto-reload from TH0
        {0x03, 0xFE, 0xFF, 0x50, 2, 0x00, 0x01, 0xA0},  // split: TH0 runs on TR1, sets TF1
        {0x03, 0x00, 0x00, 0x40, 4, 0x00, 0x04, 0x00},  // split: TL0 off without TR0
        {0x05, 0x00, 0x00, 0x10, 20, 0x00, 0x00, 0x00}, // counter mode: no pin edges
        {0x09, 0x00, 0x00, 0x10, 4, 0x04, 0x00, 0x00},  // gate with INT0 high counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "TMOD " << int{c.tmod} << " TCON " << int{c.tcon});
        cpu.reset();
        cpu.setSfr(kTmod, c.tmod);
        cpu.setSfr(kTl0, c.tl0);
        cpu.setSfr(kTh0, c.th0);
        cpu.setSfr(kTcon, c.tcon);
        EXPECT_EQ(cpu.run(c.cycles), Stop::Cycles);
        EXPECT_EQ(cpu.sfr(kTl0), c.tl0After);
        EXPECT_EQ(cpu.sfr(kTh0), c.th0After);
        EXPECT_EQ(cpu.sfr(kTcon) & 0xA0, c.flags);
    }
}

TEST_F(CpuTest, InterruptPriorities)
{
    // Main: endless loop. Timer 0 (low) routine at 0x0B: MOV 30h,#1; set TF1 by hand; loop until
    // 31h is set, RETI. Timer 1 (high) routine at 0x1B: MOV 31h,#2; RETI.
    bus.load(0x00, {0x80, 0xFE});
    bus.load(0x0B, {0x02, 0x01, 0x00});
    bus.load(0x1B, {0x75, 0x31, 0x02, 0x32});
    bus.load(0x100, {0x75, 0x30, 0x01, 0xD2, 0x8F, 0xE5, 0x31, 0x60, 0xFC, 0x32});
    cpu.setSfr(kIe, 0x8A);
    cpu.setSfr(kIp, 0x08);
    cpu.setSfr(kTcon, 0x20); // TF0 pending
    EXPECT_EQ(cpu.step(), 1u); // entering the routine
    EXPECT_EQ(cpu.pc(), 0x0B);
    EXPECT_EQ(cpu.sfr(kTcon) & 0x20, 0); // TF0 cleared on the way in
    EXPECT_EQ(cpu.run(200), Stop::Cycles);
    EXPECT_EQ(cpu.iram(0x30), 1);
    EXPECT_EQ(cpu.iram(0x31), 2); // the high-priority routine interrupted the low one
    EXPECT_EQ(cpu.pc(), 0);
    EXPECT_EQ(cpu.sfr(kSp), 7);

    // With both at the same level, the second request waits for RETI and one more instruction.
    cpu.reset();
    cpu.setIram(0x31, 0);
    cpu.setSfr(kIe, 0x8A);
    cpu.setSfr(kTcon, 0x20);
    std::vector<std::uint16_t> pcs;
    for (int i = 0; i < 12; ++i)
        cpu.step();
    // Low routine spins until 31h is set, which only timer 1's routine does: it must not nest.
    EXPECT_EQ(cpu.iram(0x31), 0);
    EXPECT_EQ(cpu.sfr(kTcon) & 0x80, 0x80);
    cpu.setIram(0x31, 9); // release the loop: RETI, then one main instruction, then timer 1
    for (int i = 0; i < 4 && cpu.pc() != 0x109; ++i)
        cpu.step();
    ASSERT_EQ(cpu.pc(), 0x109);
    pcs.clear();
    for (int i = 0; i < 3; ++i) {
        cpu.step();
        pcs.push_back(cpu.pc());
    }
    EXPECT_EQ(pcs, (std::vector<std::uint16_t>{0x000, 0x000, 0x01B}));
}

TEST_F(CpuTest, SerialPort)
{
    // Mode 1, timer 1 auto-reload at TH1 = FFh: one overflow per cycle, 32 per bit, 10 bits.
    bus.load(0, {0x75, kSbuf, 'K', 0x80, 0xFE});
    cpu.setSfr(kScon, 0x50);
    cpu.setSfr(kTmod, 0x20);
    cpu.setSfr(kTh1, 0xFF);
    cpu.setSfr(0x8B, 0xFF);
    cpu.setSfr(kTcon, 0x40);
    cpu.step();
    EXPECT_EQ(cpu.takeSerialOutput(), std::vector<std::uint8_t>{'K'});
    EXPECT_TRUE(cpu.takeSerialOutput().empty());
    cpu.run(316);
    EXPECT_EQ(cpu.sfr(kScon) & 0x02, 0);
    cpu.run(4);
    EXPECT_EQ(cpu.sfr(kScon) & 0x02, 0x02);

    // A queued byte arrives while REN is set and RI clear; the debugger's SBUF write sends
    // nothing.
    cpu.receiveSerial(0x42);
    cpu.receiveSerial(0x43);
    cpu.step();
    EXPECT_EQ(cpu.sfr(kSbuf), 0x42);
    EXPECT_EQ(cpu.sfr(kScon) & 0x01, 0x01);
    cpu.step();
    EXPECT_EQ(cpu.sfr(kSbuf), 0x42); // RI still set: the next byte waits
    cpu.setSfr(kScon, 0x50);
    cpu.step();
    EXPECT_EQ(cpu.sfr(kSbuf), 0x43);
    cpu.setSfr(kSbuf, 0x99);
    EXPECT_TRUE(cpu.takeSerialOutput().empty());
}

TEST_F(CpuTest, ResetKeepsRamAndSetsRegisters)
{
    cpu.setIram(0x40, 0x77);
    cpu.setSfr(kSp, 0x50);
    cpu.setSfr(kAcc, 1);
    cpu.setPc(0x1234);
    cpu.reset();
    EXPECT_EQ(cpu.iram(0x40), 0x77);
    EXPECT_EQ(cpu.pc(), 0);
    EXPECT_EQ(cpu.sfr(kSp), 7);
    EXPECT_EQ(cpu.sfr(kAcc), 0);
    for (unsigned port : {0x80u, 0x90u, 0xA0u, 0xB0u})
        EXPECT_EQ(cpu.sfr(static_cast<std::uint8_t>(port)), 0xFF);
    EXPECT_EQ(cpu.cycles(), 0u);
}

} // namespace
} // namespace kfp::i8051
