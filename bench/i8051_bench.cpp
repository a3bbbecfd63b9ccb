// Instructions per second of the 8051 core against ucsim's s51 on the same SDCC-built program
// (CRC-16 over XRAM). The program is compiled at start; s51 runs it once and its own `state`
// report gives the instruction count, its `Host usage` line the time. Both rates and the ratio
// are reported as counters of the benchmark.
#include "sim/i8051/cpu.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FlatBus : public kfp::i8051::Bus {
public:
    std::vector<std::uint8_t> code = std::vector<std::uint8_t>(0x10000, 0xFF);
    std::vector<std::uint8_t> xdata = std::vector<std::uint8_t>(0x10000, 0);

    std::uint8_t readCode(std::uint32_t physical) override
    {
        return physical < code.size() ? code[physical] : 0xFF;
    }
    std::uint8_t readXdata(std::uint16_t address) override { return xdata[address]; }
    void writeXdata(std::uint16_t address, std::uint8_t value) override { xdata[address] = value; }
};

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Program {
    std::string error;
    fs::path dir;
    fs::path hex;
    std::vector<std::uint8_t> code;
    unsigned haltAddress = 0;
};

// Compiles the benchmark program once into a private temporary directory.
const Program& program()
{
    static const Program built = [] {
        Program p;
        std::string pattern = (fs::temp_directory_path() / "kfp-i8051-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            p.error = "no temporary directory";
            return p;
        }
        p.dir = pattern;
        const std::string command = "cd '" + p.dir.string() + "' && sdcc -mmcs51 '" +
                                    KFP_I8051_BENCH_SOURCE +
                                    "' > sdcc.log 2>&1 && packihx crc16.ihx > crc16.hex 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            p.error = "sdcc failed (is the Debian package sdcc installed?)";
            return p;
        }
        p.hex = p.dir / "crc16.hex";
        std::istringstream records(readText(p.hex));
        for (std::string line; std::getline(records, line);) {
            if (line.size() < 11 || line[0] != ':' || line.substr(7, 2) != "00")
                continue;
            const auto count = static_cast<unsigned>(std::stoul(line.substr(1, 2), nullptr, 16));
            const auto address = static_cast<unsigned>(std::stoul(line.substr(3, 4), nullptr, 16));
            for (unsigned i = 0; i < count && address + i < 0x10000; ++i) {
                if (p.code.size() < address + i + 1)
                    p.code.resize(address + i + 1, 0xFF);
                p.code[address + i] =
                    static_cast<std::uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
            }
        }
        std::smatch m;
        const std::string map = readText(p.dir / "crc16.map");
        if (!std::regex_search(map, m, std::regex(R"(C:\s+([0-9A-Fa-f]{8})\s+_halt\s)"))) {
            p.error = "no _halt in the map file";
            return p;
        }
        p.haltAddress = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
        return p;
    }();
    return built;
}

struct S51Rate {
    std::string error;
    double instructions = 0;
    double seconds = 0;
};

S51Rate runS51Once(const Program& p)
{
    S51Rate rate;
    char breakCommand[32];
    std::snprintf(breakCommand, sizeof breakCommand, "break 0x%04x", p.haltAddress);
    std::ofstream(p.dir / "bench.cmd") << "fill xram 0 0xffff 0\nfile \"" << p.hex.string()
                                       << "\"\n" << breakCommand << "\nstep 100000000\nstate\nquit\n";
    const std::string command = "cd '" + p.dir.string() +
                                "' && s51 -b -t 8052 -C bench.cmd < /dev/null > bench.out 2>&1";
    if (std::system(command.c_str()) != 0) {
        rate.error = "could not run s51 (Debian package sdcc-ucsim)";
        return rate;
    }
    const std::string output = readText(p.dir / "bench.out");
    std::smatch inst;
    std::smatch host;
    if (!std::regex_search(output, inst, std::regex(R"(Inst= (\d+))")) ||
        !std::regex_search(output, host, std::regex(R"(Host usage: ([0-9.e+-]+) sec)"))) {
        rate.error = "s51 output not understood";
        return rate;
    }
    rate.instructions = std::stod(inst[1]);
    rate.seconds = std::stod(host[1]);
    return rate;
}

void coreVersusS51(benchmark::State& state)
{
    const Program& p = program();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    FlatBus bus;
    std::copy(p.code.begin(), p.code.end(), bus.code.begin());
    kfp::i8051::Cpu cpu(bus);
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        cpu.reset();
        if (cpu.run(~std::uint64_t{0} >> 1) != kfp::i8051::Stop::Halted || cpu.pc() != p.haltAddress) {
            state.SkipWithError("the program did not reach halt");
            return;
        }
        instructions += cpu.instructions();
    }
    state.counters["core_ips"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);

    const S51Rate s51 = runS51Once(p);
    if (!s51.error.empty()) {
        state.SetLabel(s51.error);
        return;
    }
    const double s51Ips = s51.instructions / s51.seconds;
    state.counters["s51_ips"] = s51Ips;
    state.counters["instructions"] = static_cast<double>(cpu.instructions());
    state.counters["s51_instructions"] = s51.instructions;
    // Instructions of the core per s51-second, divided by the run time: the speed ratio.
    state.counters["ratio"] = benchmark::Counter(static_cast<double>(instructions) / s51Ips,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(coreVersusS51)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
