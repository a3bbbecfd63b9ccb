/*
 * Compiles C source with SDCC for the 8051 and collects the program image and its symbol
 * addresses. buildSdcc writes the source into a new directory and runs sdcc and packihx through
 * the shell. On success it reads the Intel hex into the image and scans the map file for symbols;
 * on failure it keeps the compiler log as the error. The directory is removed either way.
 */
#include "tests/driver/sdcc_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace kfp::test {
namespace {

bool onPath(const char* tool)
{
    // command -v exits with zero only when the shell finds the tool, so any failure counts as
    // absent.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

bool sdccAvailable()
{
    return onPath("sdcc") && onPath("packihx");
}

SdccProgram buildSdcc(const std::string& source)
{
    // The process id plus this counter keeps directories apart across test processes and repeated
    // calls.
    static std::atomic<int> serial{0};
    SdccProgram program;
    const auto dir = std::filesystem::path(::testing::TempDir()) /
                     (std::to_string(::getpid()) + "-driver-sdcc-" + std::to_string(serial++));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "prog.c") << source;
    const std::string command = "cd '" + dir.string() +
                                "' && sdcc -mmcs51 prog.c >sdcc.log 2>&1 && "
                                "packihx prog.ihx >prog.hex 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::ifstream log(dir / "sdcc.log");
        program.error = "sdcc failed: " + std::string(std::istreambuf_iterator<char>(log), {});
    } else {
        std::ifstream hex(dir / "prog.hex");
        keilhost::readIntelHex(std::string(std::istreambuf_iterator<char>(hex), {}), program.image);
        std::ifstream map(dir / "prog.map");
        std::string line;
        while (std::getline(map, line)) {
            std::istringstream fields(line);
            std::vector<std::string> tokens;
            for (std::string token; fields >> token;)
                tokens.push_back(token);
            // A token starting with an underscore counts as a symbol when the token before it is
            // at most eight hex digits, so "0012 _total" gives _total = 0x12. emplace keeps the
            // first address seen for a repeated name.
            for (std::size_t i = 1; i < tokens.size(); ++i)
                if (tokens[i].size() > 1 && tokens[i][0] == '_' && !tokens[i - 1].empty() &&
                    tokens[i - 1].size() <= 8 &&
                    tokens[i - 1].find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos)
                    program.symbols.emplace(tokens[i], static_cast<std::uint32_t>(
                                                           std::stoul(tokens[i - 1], nullptr, 16)));
        }
        if (program.image.empty())
            program.error = "sdcc produced no program";
    }
    std::filesystem::remove_all(dir);
    return program;
}

} // namespace kfp::test
