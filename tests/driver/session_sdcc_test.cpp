// A whole debug session with a program built by SDCC: download, breakpoint on a function, go,
// registers at the stop, step, globals in internal RAM and XRAM, and no marker left behind.
#include "tests/driver/driver_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace kfp::test {
namespace {

constexpr char kProgram[] = R"(
__xdata unsigned char doubled;
unsigned char total;

unsigned char tick(unsigned char step)
{
    total += step;
    doubled = total * 2;
    return total;
}

void main(void)
{
    for (;;)
        tick(3);
}
)";

bool onPath(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class DriverSessionSdccTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (!onPath("sdcc") || !onPath("packihx"))
            GTEST_SKIP() << "sdcc or packihx is not on PATH";
        m_dir = std::filesystem::path(::testing::TempDir()) /
                (std::to_string(::getpid()) + "-driver-sdcc");
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
        DriverTest::TearDown();
    }

    void build(Bytes& image)
    {
        std::ofstream(m_dir / "prog.c") << kProgram;
        const std::string command = "cd '" + m_dir.string() +
                                    "' && sdcc -mmcs51 prog.c >sdcc.log 2>&1 && "
                                    "packihx prog.ihx >prog.hex 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream hex(m_dir / "prog.hex");
        keilhost::readIntelHex(std::string(std::istreambuf_iterator<char>(hex), {}), image);
        ASSERT_FALSE(image.empty());
    }

    // The address the map file gives a symbol.
    std::uint32_t symbol(const std::string& name)
    {
        std::ifstream map(m_dir / "prog.map");
        std::string line;
        while (std::getline(map, line)) {
            std::istringstream fields(line);
            std::vector<std::string> tokens;
            for (std::string token; fields >> token;)
                tokens.push_back(token);
            for (std::size_t i = 1; i < tokens.size(); ++i)
                if (tokens[i] == name)
                    return static_cast<std::uint32_t>(std::stoul(tokens[i - 1], nullptr, 16));
        }
        ADD_FAILURE() << name << " not in the map file";
        return 0;
    }

    std::filesystem::path m_dir;
};

TEST_F(DriverSessionSdccTest, DownloadBreakGoStepAndReadGlobals)
{
    Bytes image;
    ASSERT_NO_FATAL_FAILURE(build(image));
    const std::uint32_t tick = symbol("_tick");
    const std::uint32_t total = symbol("_total");
    const std::uint32_t doubled = symbol("_doubled");
    ASSERT_NE(tick, 0u);

    useVirtual();
    startSession("-O1792");
    ASSERT_EQ(host.download({Block{0, image}}), 0u);
    host.api().init(AG_INIT_RESET, nullptr);

    Breakpoint bp;
    bp.address = code(tick);
    ASSERT_NE(host.addBreakpoint(bp), nullptr);
    host.go();
    EXPECT_EQ(host.currentPc(), code(tick));
    EXPECT_EQ(host.reg(0x500), code(tick));
    EXPECT_EQ(host.reg(23) & 0xFF, 3u); // the first argument travels in DPL
    EXPECT_GT(host.read(data(0x81), 1).value_or(Bytes{0})[0], 7); // SP above the register bank

    host.step(1);
    EXPECT_NE(host.currentPc(), code(tick));

    host.go(); // the next call of tick, after the first one has run
    EXPECT_EQ(host.currentPc(), code(tick));
    EXPECT_EQ(host.read(data(total), 1), Bytes{3});
    EXPECT_EQ(host.read(xdata(doubled), 1), Bytes{6});

    host.removeAllBreakpoints();
    host.step(0); // empties the shadow: what follows is read from the chip
    const auto chip = host.read(code(0), static_cast<std::uint32_t>(image.size()));
    ASSERT_TRUE(chip);
    EXPECT_EQ(*chip, image);
    host.end();
}

} // namespace
} // namespace kfp::test
