// The core against ucsim's s51: generated instruction sequences compared instruction by
// instruction, and C programs compiled with SDCC compared in their final state.
#include "sim/i8051/cpu.h"

#include "opcode_sequences.h"
#include "s51_runner.h"
#include "test_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kfp::i8051 {
namespace {

using testing::Registers;

// The SFRs the core models; s51 has more (timer 2 and others), which the programs leave alone.
constexpr std::uint8_t kModelledSfrs[] = {0x80, 0x81, 0x82, 0x83, 0x87, 0x88, 0x89,
                                          0x8A, 0x8B, 0x8C, 0x8D, 0x90, 0x98, 0xA0,
                                          0xA8, 0xB0, 0xB8, 0xD0, 0xE0, 0xF0};

// Builds a Registers value in the shape of s51's register block so that describe() can compare the
// two. R0–R7 are read from the bank that PSW bits 3–4 select: PSW 0x18 masks to 0x18, so R0 is
// iram 0x18. DPTR joins DPH (0x83) as the high byte with DPL (0x82) as the low byte.
Registers snapshot(const Cpu& cpu)
{
    Registers reg;
    const std::uint8_t psw = cpu.sfr(0xD0);
    for (unsigned n = 0; n < 8; ++n)
        reg.r[n] = cpu.iram(static_cast<std::uint8_t>((psw & 0x18) + n));
    reg.acc = cpu.sfr(0xE0);
    reg.b = cpu.sfr(0xF0);
    reg.psw = psw;
    reg.sp = cpu.sfr(0x81);
    reg.dptr = static_cast<std::uint16_t>(cpu.sfr(0x83) << 8 | cpu.sfr(0x82));
    reg.pc = cpu.pc();
    return reg;
}

// Compares all 256 bytes of internal RAM, only the SFRs listed in kModelledSfrs, and the whole 64
// KB of xdata. s51.sfr starts at SFR 0x80, so PSW (0xD0) is s51.sfr[0x50]. A failed ASSERT returns
// from this helper only; the calling test goes on.
void expectSameMemories(const Cpu& cpu, const testing::TestBus& bus,
                        const testing::S51Result& s51)
{
    for (unsigned a = 0; a < 256; ++a)
        ASSERT_EQ(cpu.iram(static_cast<std::uint8_t>(a)), s51.iram[a]) << "iram " << a;
    for (std::uint8_t a : kModelledSfrs)
        ASSERT_EQ(cpu.sfr(a), s51.sfr[a - 0x80u]) << "sfr 0x" << std::hex << unsigned{a};
    for (unsigned a = 0; a < 0x10000; ++a)
        ASSERT_EQ(bus.xdata[a], s51.xram[a]) << "xram 0x" << std::hex << a;
}

TEST(S51Differential, GeneratedSequencesMatchInstructionByInstruction)
{
    if (!testing::onPath("s51"))
        GTEST_SKIP() << "s51 (Debian package sdcc-ucsim) is not on PATH";
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const testing::GeneratedProgram program = testing::generateProgram(seed, 2);
        // The two passes together must use each opcode except the stop byte 0xA5, so every
        // instruction gets compared.
        for (unsigned op = 0; op < 256; ++op)
            ASSERT_EQ(program.opcodesUsed[op], op != 0xA5) << "opcode " << op;

        testing::TestBus bus;
        std::copy(program.code.begin(), program.code.end(), bus.code.begin());
        Cpu cpu(bus);
        std::vector<Registers> ours;
        std::vector<std::uint16_t> executedAt;
        // The cap only keeps a runaway program from looping forever; the assertion after the loop
        // fails if the cap was reached.
        while (ours.size() < 100000) {
            const std::uint16_t at = cpu.pc();
            cpu.step();
            // The stop instruction is not recorded: s51 breaks before executing the break address,
            // so its trace has no entry for it either.
            if (cpu.halted())
                break;
            executedAt.push_back(at);
            ours.push_back(snapshot(cpu));
        }
        ASSERT_TRUE(cpu.halted());
        ASSERT_EQ(cpu.pc(), program.end);

        testing::TempDir dir;
        const std::string hex = dir.file("program.hex");
        ASSERT_TRUE(testing::writeFile(hex, testing::toIntelHex(program.code)));
        testing::S51Request request;
        request.hexFile = hex;
        request.breakAt = program.end;
        // Ten spare steps let s51 reach the breakpoint rather than run out of steps; any
        // difference in count is caught after the comparison loop.
        request.maxSteps = static_cast<unsigned>(ours.size() + 10);
        request.trace = true;
        const testing::S51Result s51 = testing::runS51(dir, request);
        ASSERT_EQ(s51.error, "");

        // The common prefix is compared first, so a divergence is reported at its first
        // instruction, with its address, opcode and the state before it, ahead of any length
        // mismatch.
        const std::size_t n = std::min(ours.size(), s51.trace.size());
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(testing::describe(ours[i]), testing::describe(s51.trace[i]))
                << "after instruction " << i << " at 0x" << std::hex << executedAt[i]
                << " (opcode 0x" << unsigned{bus.code[executedAt[i]]} << "), before it "
                << (i > 0 ? testing::describe(ours[i - 1]) : std::string("reset"));
        }
        ASSERT_EQ(ours.size(), s51.trace.size());
        expectSameMemories(cpu, bus, s51);
    }
}

class SdccProgram : public ::testing::TestWithParam<const char*> {};

// Compiles the named program and runs the core until it halts at the address of halt. It then runs
// s51 to the same breakpoint with 1000 steps beyond the core's instruction count, and compares
// final registers, memories and serial bytes.
TEST_P(SdccProgram, FinalStateMatchesS51)
{
    if (!testing::onPath("sdcc") || !testing::onPath("packihx"))
        GTEST_SKIP() << "sdcc (Debian package sdcc) is not on PATH";
    if (!testing::onPath("s51"))
        GTEST_SKIP() << "s51 (Debian package sdcc-ucsim) is not on PATH";
    testing::TempDir dir;
    const std::string source = std::string(KFP_I8051_PROGRAMS) + "/" + GetParam() + ".c";
    const testing::SdccProgram program = testing::buildWithSdcc(dir, source);
    ASSERT_EQ(program.error, "");

    testing::TestBus bus;
    std::copy(program.code.begin(), program.code.end(), bus.code.begin());
    Cpu cpu(bus);
    ASSERT_EQ(cpu.run(200'000'000), Stop::Halted);
    ASSERT_EQ(cpu.pc(), program.haltAddress);

    testing::S51Request request;
    request.hexFile = program.hexFile;
    request.breakAt = program.haltAddress;
    request.maxSteps = static_cast<unsigned>(cpu.instructions() + 1000);
    request.serial = true;
    const testing::S51Result s51 = testing::runS51(dir, request);
    ASSERT_EQ(s51.error, "");
    EXPECT_EQ(testing::describe(snapshot(cpu)), testing::describe(s51.final));
    expectSameMemories(cpu, bus, s51);
    const std::vector<std::uint8_t> serial = cpu.takeSerialOutput();
    EXPECT_EQ(serial, s51.serial);
    // The literal check fails even when both simulators agree on wrong or missing output.
    if (std::string(GetParam()) == "serial_output") {
        EXPECT_EQ(std::string(serial.begin(), serial.end()), "KR80 says hi\r\n");
    }
}

// Each name is the stem of a C file under KFP_I8051_PROGRAMS.
INSTANTIATE_TEST_SUITE_P(Programs, SdccProgram,
                         ::testing::Values("arithmetic", "bits", "pointers", "timer_interrupt",
                                           "serial_output"));

} // namespace
} // namespace kfp::i8051
