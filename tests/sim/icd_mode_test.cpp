// The programmer's ICD mode through hidlink's debugging exports: entering and leaving it, the
// chip's memories and registers, run control with software and hardware breakpoints, and frames
// the exports cannot send.
#include "icd_fixture.h"

#include "link/src/transport.h"

#include <random>

namespace kfp::test {
namespace {

using link::ExchangeMode;
using link::hidExchange;

constexpr std::uint8_t kAcc = 0xE0;
constexpr std::uint8_t kBankSfr = 0x94;

// Answers `frame` with a reply of `expected` bytes; the reply, or empty when none came.
Bytes exchange(const Bytes& frame, std::size_t expected, char* status)
{
    Bytes reply(link::replyAreaFor(expected));
    const auto result =
        hidExchange(0, frame, reply, expected, ExchangeMode::SendAndReceive, status, 0);
    if (!result.ok)
        return {};
    reply.resize(result.replyLength);
    return reply;
}

TEST_F(IcdTest, DebugCommandsAnswerOnlyInIcdMode)
{
    start("timeout=50");
    unsigned char bytes[64];
    // In programming mode the debugger is not there: no answer.
    EXPECT_EQ(ICD_ReadPC(0, bytes, status), 0);
    EXPECT_STREQ(status, "error.ICD_ReadPC_error");

    ASSERT_EQ(USB_EnterICD(0, status), 1);
    EXPECT_EQ(ICD_ReadPC(0, bytes, status), 1) << status;
    EXPECT_TRUE(programmer()->icdActive());
    // The programming commands are refused while debugging.
    EXPECT_EQ(USB_ReadCode(0, 0, bytes, 64, status), 0);
    EXPECT_STREQ(status, "error.Target_Board_No_Ack!");
    EXPECT_EQ(ICD_Check_OS(0, status), 1);
    EXPECT_STREQ(status, "ok NORMAL_OS");

    ASSERT_EQ(USB_EnterICP(0, status), 1);
    EXPECT_EQ(ICD_Run_Emulator(0, status), 0);
    EXPECT_EQ(USB_ReadCode(0, 0, bytes, 64, status), 1) << status;

    // The debugger's own way in: initialise the emulator.
    ASSERT_EQ(ICD_Init_Emulator(0, status), 1) << status;
    EXPECT_TRUE(programmer()->icdActive());
    EXPECT_EQ(pc(), 0u);
}

TEST_F(IcdTest, ProgramMemoryReadsWritesAndRefusals)
{
    startIcd("chip=KR80B10S");
    const Bytes image = pattern(1500, 0x21);
    ASSERT_EQ(ICD_WritePEE(0, 0x0100, image.data(), 1500, status), 1) << status;
    Bytes back(1500);
    ASSERT_EQ(ICD_ReadPEE(0, 0x0100, back.data(), 1500, status), 1) << status;
    EXPECT_EQ(back, image);
    programmer()->withChip([&](sim::Chip& chip) {
        const auto pee = chip.memory(sim::Memory::Pee);
        EXPECT_EQ(Bytes(pee.begin() + 0x100, pee.begin() + 0x100 + 1500), image);
    });

    // Past the end of the 16 KB program memory: refused at 0x4000, nothing written; reads 0xFF.
    EXPECT_EQ(ICD_WritePEE(0, 0x3FF8, image.data(), 16, status), 0);
    EXPECT_STREQ(status, "error.ICD_WritePEE_Error_value=16385");
    Bytes edge(16);
    ASSERT_EQ(ICD_ReadPEE(0, 0x3FF8, edge.data(), 16, status), 1);
    EXPECT_EQ(edge, Bytes(16, 0xFF));

    // Banked memory above 0x8000 (bank register 0x94 = 2 selects bank 1) lies beyond this chip.
    const unsigned char bank = 2;
    ASSERT_EQ(ICD_WriteSFR(0, kBankSfr, &bank, 1, status), 1);
    EXPECT_EQ(sfr(kBankSfr), 2);
    ASSERT_EQ(ICD_ReadPEE(0, 0x9000, edge.data(), 16, status), 1);
    EXPECT_EQ(edge, Bytes(16, 0xFF));
    EXPECT_EQ(ICD_WritePEE(0, 0x9000, image.data(), 4, status), 0);
    EXPECT_STREQ(status, "error.ICD_WritePEE_Error_value=36865");

    // A write whose last byte would be 0xFFFF still reports a refusal, not "written".
    EXPECT_EQ(ICD_WritePEE(0, 0xFFFF, image.data(), 1, status), 0);
    EXPECT_STREQ(status, "error.ICD_WritePEE_Error_value=65535");

    // A locked chip keeps its program from the debugger too.
    programmer()->withChip([](sim::Chip& chip) {
        chip.memory(sim::Memory::Nvr)[chip.model().code0Address] &= 0x7F;
        chip.latchLock();
    });
    ASSERT_EQ(ICD_ReadPEE(0, 0x0100, back.data(), 16, status), 1);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), Bytes(16, 0xFF));
    EXPECT_EQ(ICD_WritePEE(0, 0x0100, image.data(), 4, status), 0);
    EXPECT_STREQ(status, "error.ICD_WritePEE_Error_value=257");
}

TEST_F(IcdTest, ExternalDataHoldsTheDataEeprom)
{
    startIcd("chip=KR80B10S");
    const Bytes bytes{0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(ICD_WriteDEE(0, 0x00FE, bytes.data(), 4, status), 1) << status;
    programmer()->withChip([&](sim::Chip& chip) {
        const auto dee = chip.memory(sim::Memory::Dee);
        ASSERT_EQ(dee.size(), 256u);
        EXPECT_EQ(dee[0xFE], 0x11);
        EXPECT_EQ(dee[0xFF], 0x22);
    });
    Bytes back(4);
    ASSERT_EQ(ICD_ReadDEE(0, 0x00FE, back.data(), 4, status), 1) << status;
    EXPECT_EQ(back, bytes) << "the last two bytes are plain XRAM above the data EEPROM";

    // With the data EEPROM locked its part of a write is refused (first address + 1) and reads
    // blank; XRAM above it is still the program's.
    programmer()->withChip([](sim::Chip& chip) {
        chip.memory(sim::Memory::Nvr)[chip.model().code0Address] &= 0xBF;
        chip.latchLock();
    });
    EXPECT_EQ(ICD_WriteDEE(0, 0x00FC, bytes.data(), 4, status), 0);
    EXPECT_STREQ(status, "error.ICD_WriteDEE_Error_value=253");
    ASSERT_EQ(ICD_ReadDEE(0, 0x00FE, back.data(), 4, status), 1);
    EXPECT_EQ(back, (Bytes{0xFF, 0xFF, 0x33, 0x44}));
    ASSERT_EQ(ICD_WriteDEE(0, 0x8000, bytes.data(), 4, status), 1) << status;
}

TEST_F(IcdTest, RegistersAndInternalRam)
{
    startIcd();
    const Bytes bytes{0xA1, 0xB2, 0xC3};
    ASSERT_EQ(ICD_WriteRAM(0, 0xFE, bytes.data(), 3, status), 1) << status;
    EXPECT_EQ(ram(0xFE), 0xA1);
    EXPECT_EQ(ram(0x00), 0xC3) << "addresses wrap within the 256 bytes";

    // A count of 256 goes out as the 8-bit count 0 and reads the whole space.
    Bytes all(256);
    ASSERT_EQ(ICD_ReadRAM(0, 0x00, all.data(), 256, status), 1) << status;
    EXPECT_EQ(all[0xFE], 0xA1);
    EXPECT_EQ(all[0xFF], 0xB2);

    const unsigned char acc = 0x5C;
    ASSERT_EQ(ICD_WriteSFR(0, kAcc, &acc, 1, status), 1);
    EXPECT_EQ(sfr(kAcc), 0x5C);
    Bytes sfrs(128);
    ASSERT_EQ(ICD_ReadSFR(0, 0x80, sfrs.data(), 128, status), 1);
    EXPECT_EQ(sfrs[0x81 - 0x80], 0x07) << "SP after reset";
    EXPECT_EQ(sfrs[kAcc - 0x80], 0x5C);
}

// 0000 MOV A,#5Ah; 0002 MOV 30h,A; 0004 breakpoint; 0005 INC A; 0006 SJMP $
const Bytes kBreakProgram{0x74, 0x5A, 0xF5, 0x30, 0xA5, 0x04, 0x80, 0xFE};

TEST_F(IcdTest, RunsToASoftwareBreakpointAndStops)
{
    startIcd();
    load(kBreakProgram);
    EXPECT_EQ(emulatorStatus() & 0x08, 0x08) << "halted before the first run";
    ASSERT_EQ(ICD_Run_Emulator(0, status), 1) << status;
    ASSERT_TRUE(waitForHalt());
    EXPECT_EQ(pc(), 0x0004u) << "PC stays on the breakpoint";
    EXPECT_EQ(ram(0x30), 0x5A);
    EXPECT_EQ(sfr(kAcc), 0x5A);

    // While the breakpoint is in place a run halts on it again.
    ASSERT_EQ(ICD_Run_Emulator(0, status), 1);
    ASSERT_TRUE(waitForHalt());
    EXPECT_EQ(pc(), 0x0004u);

    // The debugger puts the original instruction back (a NOP here) and goes on: the loop runs
    // until it is stopped, and the status and registers are answered meanwhile.
    const unsigned char nop = 0x00;
    ASSERT_EQ(ICD_WritePEE(0, 0x0004, &nop, 1, status), 1);
    ASSERT_EQ(ICD_Run_Emulator(0, status), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(emulatorStatus() & 0x08, 0) << "running";
    EXPECT_EQ(pc(), 0x0006u);
    EXPECT_EQ(sfr(kAcc), 0x5B);
    ASSERT_EQ(ICD_Stop_Emulator(0, status), 1) << status;
    EXPECT_EQ(emulatorStatus() & 0x08, 0x08);
    EXPECT_EQ(pc(), 0x0006u);

    // Reset, then single steps, and a program counter the debugger sets.
    ASSERT_EQ(ICD_Reset_Emulator(0, status), 1);
    EXPECT_EQ(pc(), 0x0000u);
    ASSERT_EQ(ICD_Step_Emulator(0, status), 1);
    EXPECT_EQ(pc(), 0x0002u);
    ASSERT_EQ(ICD_Step_Emulator(0, status), 1);
    ASSERT_EQ(ICD_Step_Emulator(0, status), 1);
    EXPECT_EQ(pc(), 0x0005u);
    EXPECT_EQ(exchange({0x61, 0x00, 0x02, 0x00, 0x02}, 3, status), (Bytes{0x61, 0x00, 0x00}));
    EXPECT_EQ(pc(), 0x0002u);
}

TEST_F(IcdTest, RunInstructionExecutesInPlace)
{
    startIcd();
    load(kBreakProgram);
    const unsigned char movA[3] = {0x74, 0x77, 0x00}; // MOV A,#77h
    ASSERT_EQ(ICD_Run_instr(0, movA, 0, 0, status), 1) << status;
    EXPECT_STREQ(status, "ok Run_Instr_Success");
    EXPECT_EQ(sfr(kAcc), 0x77);
    EXPECT_EQ(pc(), 0x0000u);
    unsigned char first = 0;
    ASSERT_EQ(ICD_ReadPEE(0, 0, &first, 1, status), 1);
    EXPECT_EQ(first, 0x74) << "program memory untouched";
    EXPECT_EQ(ICD_Polling_nr(0, 1, 2, status), 1);
    EXPECT_STREQ(status, "ok Polling_Nr_Success");
}

// 0000 MOV DPTR,#0100h; 0003 CLR A; 0004 MOVX @DPTR,A; 0005 MOV 30h,A; 0007 INC A; 0008 SJMP 0004
const Bytes kAccessProgram{0x90, 0x01, 0x00, 0xE4, 0xF0, 0xF5, 0x30, 0x04, 0x80, 0xFA};

TEST_F(IcdTest, HardwareBreakpointsHaltOnMatchingAccesses)
{
    startIcd();
    struct Case {
        const char* what;
        unsigned short address;
        unsigned char value, mask, kind;
        bool halts;
        unsigned pc;
        std::uint8_t acc;
    };
    const Case cases[] = {
        {"external write of 3", 0x0100, 0x03, 0xFF, 0x01, true, 0x0005, 0x03},
        {"external write with bit 7 set", 0x0100, 0x80, 0x80, 0x01, true, 0x0005, 0x80},
        {"external read or write of 5", 0x0100, 0x05, 0xFF, 0x03, true, 0x0005, 0x05},
        {"internal write of 2", 0x0030, 0x02, 0xFF, 0x11, true, 0x0007, 0x02},
        // An instruction fetch halts before the instruction, as an execution breakpoint.
        {"program fetch at 0007", 0x0007, 0x00, 0x00, 0x06, true, 0x0007, 0x00},
        {"external read: the program only writes", 0x0100, 0x00, 0x00, 0x02, false, 0, 0},
        {"internal write at another address", 0x0031, 0x00, 0x00, 0x11, false, 0, 0},
    };
    for (const Case& c : cases) {
        load(kAccessProgram);
        ASSERT_EQ(ICD_SetClrHWBp(0, c.address, c.address, c.value, c.mask, c.kind, status), 1)
            << status;
        ASSERT_EQ(ICD_Run_Emulator(0, status), 1);
        if (c.halts) {
            ASSERT_TRUE(waitForHalt()) << c.what;
            EXPECT_EQ(pc(), c.pc) << c.what;
            EXPECT_EQ(sfr(kAcc), c.acc) << c.what;
        } else {
            EXPECT_FALSE(waitForHalt(std::chrono::milliseconds(50))) << c.what;
            ASSERT_EQ(ICD_Stop_Emulator(0, status), 1);
        }
        // Kind 0 clears the breakpoint on the range: the loop then runs until stopped.
        ASSERT_EQ(ICD_SetClrHWBp(0, c.address, c.address, 0, 0, 0, status), 1);
        ASSERT_EQ(ICD_Run_Emulator(0, status), 1);
        EXPECT_FALSE(waitForHalt(std::chrono::milliseconds(20))) << c.what;
        ASSERT_EQ(ICD_Stop_Emulator(0, status), 1);
    }
    // Two comparators: a third breakpoint is not installed.
    for (const unsigned address : {0x0200u, 0x0201u, 0x0100u})
        ASSERT_EQ(ICD_SetClrHWBp(0, static_cast<unsigned short>(address),
                                 static_cast<unsigned short>(address), 0, 0, 0x01, status),
                  1);
    load(kAccessProgram);
    ASSERT_EQ(ICD_Run_Emulator(0, status), 1);
    EXPECT_FALSE(waitForHalt(std::chrono::milliseconds(50)));
    ASSERT_EQ(ICD_Stop_Emulator(0, status), 1);
}

TEST_F(IcdTest, FirmwareVersionInPackedDecimal)
{
    startIcd("fw=12.3.4.5");
    EXPECT_EQ(exchange({0x93, 0x00, 0x00}, 5, status), (Bytes{0x93, 0x00, 0x02, 0x12, 0x34}));
}

// The program-EEPROM command is three header bytes whose length field says 3; the programmer
// must not wait for a body, and what the debugger wrote is kept in the state file.
TEST_F(IcdTest, ProgramEepromKeepsWhatWasWritten)
{
    const auto path = temporaryFile("icd.state");
    startIcd("state=" + path.string());
    const Bytes code{0x12, 0x34, 0x56};
    ASSERT_EQ(ICD_WritePEE(0, 0x0010, code.data(), 3, status), 1);
    ASSERT_EQ(ICD_Program_eep(0, status), 1) << status;
    EXPECT_STREQ(status, "ok Program_eep_Success");
    EXPECT_EQ(pc(), 0u) << "the next frame is read as a frame of its own";

    sim::VirtualProgrammer reloaded(programmer()->options());
    reloaded.withChip([&](sim::Chip& chip) {
        const auto pee = chip.memory(sim::Memory::Pee);
        EXPECT_EQ(Bytes(pee.begin() + 0x10, pee.begin() + 0x13), code);
    });
    std::filesystem::remove(path);
}

TEST_F(IcdTest, MalformedFramesGetSilenceOrBoundedAnswers)
{
    startIcd("timeout=50");
    const char* const timeout = "error.read data from usb fail\xA3\xAC"
                                "overtime!";
    struct Case {
        const char* what;
        Bytes frame;
        std::size_t expected;
        std::size_t answered; // reply length, 0 for no answer
    };
    const Case cases[] = {
        {"RAM read without its count", {0x34, 0x00, 0x01, 0x10}, 3, 0},
        {"RAM write without an address", {0x35, 0x00, 0x00}, 3, 0},
        {"XRAM read without its count", {0x66, 0x00, 0x02, 0x00, 0x00}, 3, 0},
        {"program write without an address", {0x69, 0x00, 0x01, 0x00}, 5, 0},
        {"breakpoint cut short", {0x6E, 0x00, 0x03, 0x01, 0x02, 0x03}, 3, 0},
        {"PC write cut short", {0x61, 0x00, 0x01, 0x12}, 3, 0},
        {"instruction cut short", {0x70, 0x00, 0x02, 0x74, 0x00}, 3, 0},
        {"polling without its bytes", {0x71, 0x00, 0x00}, 3, 0},
        {"program read of 64 KB", {0x68, 0x00, 0x04, 0xFF, 0xF0, 0xFF, 0xFF}, 1027, 1027},
        {"SFR read of count 0", {0x32, 0x00, 0x02, 0x80, 0x00}, 259, 259},
        {"program write of nothing", {0x69, 0x00, 0x02, 0x00, 0x10}, 5, 5},
    };
    for (const Case& c : cases) {
        const Bytes reply = exchange(c.frame, c.expected, status);
        EXPECT_EQ(reply.size(), c.answered) << c.what;
        if (c.answered == 0) {
            EXPECT_STREQ(status, timeout) << c.what;
        } else {
            EXPECT_EQ(reply[0], c.frame[0]) << c.what;
            EXPECT_EQ(std::size_t{reply[1]} << 8 | reply[2], c.answered - 3) << c.what;
        }
    }
    EXPECT_EQ(pc(), 0u) << "still answers well-formed frames";
}

// Garbage while the target runs: the core's thread and the command handling share the chip; the
// sanitizer build catches a race-free but out-of-bounds access, the test a crash or a hang.
TEST_F(IcdTest, RandomFramesWhileTheTargetRuns)
{
    startIcd("timeout=50");
    load(kAccessProgram);
    ASSERT_EQ(ICD_Run_Emulator(0, status), 1);
    const HID_DEVICE handle = link::slotHandle(0);
    std::mt19937 random(4051);
    std::uniform_int_distribution<int> byte(0, 255);
    static const std::uint8_t codes[] = {0x32, 0x33, 0x34, 0x35, 0x42, 0x60, 0x61, 0x66,
                                         0x67, 0x68, 0x69, 0x6E, 0x70, 0x71, 0x72, 0x93};
    for (int i = 0; i < 2000; ++i) {
        std::uint8_t report[61];
        for (auto& b : report)
            b = static_cast<std::uint8_t>(byte(random));
        report[2] = codes[i % std::size(codes)];
        report[3] = 0x00;
        report[4] = static_cast<std::uint8_t>(report[4] % 60);
        HidDevice_SetOutputReport_Interrupt(handle, report, 61);
    }
    std::this_thread::sleep_for(sim::FrameAssembler::kStaleAfter + std::chrono::milliseconds(20));
    std::vector<std::uint8_t> drain(61 * 512);
    std::uint32_t returned = 0;
    HidDevice_SetTimeouts(handle, 1, 1000);
    HidDevice_GetInputReport_Interrupt(handle, drain.data(),
                                       static_cast<std::uint32_t>(drain.size()), 512, &returned);

    ASSERT_EQ(ICD_Init_Emulator(0, status), 1) << status;
    EXPECT_EQ(emulatorStatus() & 0x08, 0x08);
    EXPECT_EQ(pc(), 0u);
}

} // namespace
} // namespace kfp::test
