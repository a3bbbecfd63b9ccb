// A program built by SDCC, downloaded and run through the debugging exports on the virtual
// chip, reaches the same state as in ucsim's s51: the program counter at its breakpoint, the
// SFRs, internal RAM and the external data it wrote.
#include "icd_fixture.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kfp::test {
namespace {

bool onPath(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string runCapturing(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> chunk;
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), got);
    ::pclose(pipe);
    return output;
}

// The data records of Intel HEX lines in `text` (other lines are skipped) laid into `memory`.
void readIntelHex(const std::string& text, Bytes& memory)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 11 || line[0] != ':')
            continue;
        const auto byteAt = [&](std::size_t i) {
            return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
        };
        const std::size_t count = byteAt(0);
        const std::size_t address = std::size_t{byteAt(1)} << 8 | byteAt(2);
        if (byteAt(3) != 0x00 || line.size() < 11 + 2 * count)
            continue;
        for (std::size_t i = 0; i < count; ++i) {
            if (address + i >= memory.size())
                memory.resize(address + i + 1, 0xFF);
            memory[address + i] = byteAt(4 + i);
        }
    }
}

// Arithmetic with 16-bit values, external, internal and indirectly addressed data, and a
// software breakpoint (opcode 0xA5) under a label whose address the map file gives.
constexpr char kProgram[] = R"(
__xdata unsigned char table[16];
volatile unsigned char sum;
unsigned int product;
__idata unsigned char deep[4];

unsigned int fib(unsigned char n)
{
    unsigned int a = 0, b = 1;
    while (n--) { unsigned int t = a + b; a = b; b = t; }
    return a;
}

void main(void)
{
    unsigned char i;
    for (i = 0; i < 16; ++i)
        table[i] = (unsigned char)(i * 3 + 1);
    for (i = 0; i < 16; ++i)
        sum += table[i];
    product = fib(20) * sum;
    for (i = 0; i < 4; ++i)
        deep[i] = sum ^ (i << 5);
    __asm
_kfp_break::
        .db 0xA5
    __endasm;
    for (;;) {}
}
)";

struct ChipState {
    unsigned pc = 0;
    Bytes sfrs = Bytes(128);
    Bytes ram = Bytes(256);
    Bytes xdata = Bytes(16);
};

class IcdSdccTest : public IcdTest {
protected:
    void SetUp() override
    {
        if (!onPath("sdcc") || !onPath("packihx") || !onPath("s51"))
            GTEST_SKIP() << "sdcc, packihx or s51 is not on PATH";
        m_dir = temporaryFile("sdcc-icd");
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
        IcdTest::TearDown();
    }

    // Builds the program; its image and the address of its breakpoint.
    void build(Bytes& image, unsigned& breakAt)
    {
        std::ofstream(m_dir / "prog.c") << kProgram;
        const std::string dir = m_dir.string();
        ASSERT_EQ(std::system(("cd '" + dir +
                               "' && sdcc -mmcs51 prog.c >sdcc.log 2>&1 && "
                               "packihx prog.ihx >prog.hex 2>/dev/null")
                                  .c_str()),
                  0);
        std::ifstream hex(m_dir / "prog.hex");
        readIntelHex(std::string(std::istreambuf_iterator<char>(hex), {}), image);
        std::ifstream map(m_dir / "prog.map");
        std::string line;
        breakAt = 0;
        while (std::getline(map, line)) {
            const auto at = line.find("_kfp_break");
            if (at == std::string::npos)
                continue;
            std::istringstream fields(line.substr(0, at));
            std::string token, last;
            while (fields >> token)
                last = token;
            breakAt = static_cast<unsigned>(std::stoul(last, nullptr, 16));
            break;
        }
        ASSERT_NE(breakAt, 0u) << "no _kfp_break in the map file";
        ASSERT_LT(breakAt, image.size());
        ASSERT_EQ(image[breakAt], 0xA5);
    }

    // Runs the program in s51 up to the breakpoint's address (s51 takes 0xA5 for a NOP, so the
    // run stops on a breakpoint of its own there). Memories start zeroed.
    ChipState runInS51(unsigned breakAt)
    {
        char address[16];
        std::snprintf(address, sizeof address, "0x%04x", breakAt);
        std::ofstream(m_dir / "s51.cmd") << "fill iram_chip 0 0xff 0\n"
                                         << "fill xram 0 0xffff 0\n"
                                         << "file \"" << (m_dir / "prog.hex").string() << "\"\n"
                                         << "break " << address << "\n"
                                         << "run\n"
                                         << "dump /i iram 0 0xff\n"
                                         << "dump /i sfr 0x80 0xff\n"
                                         << "dump /i xram 0 0x0f\n"
                                         << "quit\n";
        const std::string output = runCapturing("s51 -b -t 8052 -C '" +
                                                (m_dir / "s51.cmd").string() + "' </dev/null 2>&1");
        ChipState state;
        char stop[32];
        std::snprintf(stop, sizeof stop, "Stop at 0x%06x", breakAt);
        EXPECT_NE(output.find(stop), std::string::npos) << output;
        state.pc = breakAt;
        const auto part = [&](const char* from, const char* to) {
            const auto begin = output.find(from);
            const auto end = to ? output.find(to) : output.size();
            EXPECT_NE(begin, std::string::npos) << from << " missing in:\n" << output;
            return begin == std::string::npos ? std::string() : output.substr(begin, end - begin);
        };
        Bytes ram, sfrs(0x80, 0), xdata;
        readIntelHex(part("dump /i iram", "dump /i sfr"), ram);
        readIntelHex(part("dump /i sfr", "dump /i xram"), sfrs);
        readIntelHex(part("dump /i xram", "quit"), xdata);
        ram.resize(256);
        sfrs.resize(256);
        xdata.resize(16);
        state.ram = ram;
        state.sfrs = Bytes(sfrs.begin() + 0x80, sfrs.end());
        state.xdata = xdata;
        return state;
    }

    std::filesystem::path m_dir;
};

TEST_F(IcdSdccTest, ProgramRunToItsBreakpointMatchesS51)
{
    Bytes image;
    unsigned breakAt = 0;
    ASSERT_NO_FATAL_FAILURE(build(image, breakAt));

    startIcd("chip=KR80B10S");
    ASSERT_EQ(ICD_Init_Emulator(0, status), 1) << status;
    ASSERT_EQ(ICD_WritePEE(0, 0, image.data(), static_cast<unsigned short>(image.size()), status),
              1)
        << status;
    // s51's memories are zeroed; the data EEPROM under the external data starts blank.
    const Bytes zeros(16, 0x00);
    ASSERT_EQ(ICD_WriteDEE(0, 0x0000, zeros.data(), 16, status), 1) << status;
    ASSERT_EQ(ICD_Run_Emulator(0, status), 1) << status;
    ASSERT_TRUE(waitForHalt()) << "the program did not reach its breakpoint";

    ChipState ours;
    ours.pc = pc();
    ASSERT_EQ(ICD_ReadSFR(0, 0x80, ours.sfrs.data(), 128, status), 1) << status;
    ASSERT_EQ(ICD_ReadRAM(0, 0x00, ours.ram.data(), 256, status), 1) << status;
    ASSERT_EQ(ICD_ReadDEE(0, 0x0000, ours.xdata.data(), 16, status), 1) << status;

    const ChipState reference = runInS51(breakAt);
    EXPECT_EQ(ours.pc, reference.pc);
    EXPECT_EQ(ours.ram, reference.ram);
    EXPECT_EQ(ours.xdata, reference.xdata);
    for (std::size_t i = 0; i < 128; ++i)
        EXPECT_EQ(ours.sfrs[i], reference.sfrs[i]) << "SFR 0x" << std::hex << 0x80 + i;
}

} // namespace
} // namespace kfp::test
