/*
 * Runs SDCC and s51 as shell commands and turns their text output into data for the differential
 * tests. runS51 writes a command script into the TempDir and runs s51 with all output redirected
 * to a file. It then locates the echoed commands in that output: register blocks between the step
 * command and info registers become the trace, the block after info registers becomes the final
 * state, and each dump is read back as Intel HEX. buildWithSdcc compiles and packs a C file and
 * finds halt's address in the map file.
 */
#include "s51_runner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace kfp::i8051::testing {

namespace {

// POSIX shell single quoting: an embedded quote closes, escapes and reopens the string, so it's
// becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A trailing \r is dropped so that CRLF output still equals the command strings it is compared
// with.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The Intel HEX records that follow the echo of `command`, laid into `out` from `base`.
bool readDump(const std::vector<std::string>& output, const std::string& command, unsigned base,
              std::uint8_t* out, std::size_t size, std::string& error)
{
    std::size_t i = 0;
    while (i < output.size() && output[i] != command)
        ++i;
    if (i == output.size()) {
        error = "no output for '" + command + "'";
        return false;
    }
    std::string hex;
    // Records run until the first empty or non-record line.
    for (++i; i < output.size() && !output[i].empty() && output[i][0] == ':'; ++i)
        hex += output[i] + "\n";
    std::vector<std::uint8_t> image;
    if (!parseIntelHex(hex, image, error))
        return false;
    // The parsed image is indexed by address, so base 0x80 for the SFR dump skips the unused low
    // half.
    if (image.size() < base + size) {
        error = "short dump for '" + command + "'";
        return false;
    }
    std::copy(image.begin() + base, image.begin() + base + static_cast<std::ptrdiff_t>(size), out);
    return true;
}

unsigned hexValue(const std::string& text)
{
    return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

// Register blocks in the order s51 printed them; consecutive repeats (s51 prints the state at a
// breakpoint twice) are dropped: every instruction of the generated programs moves the PC.
std::vector<Registers> readBlocks(const std::vector<std::string>& output, std::size_t from,
                                  std::size_t to)
{
    static const std::regex accLine(R"(ACC= 0x([0-9a-f]{2}).*B= 0x([0-9a-f]{2}))");
    static const std::regex pswLine(R"(PSW= 0x([0-9a-f]{2}))");
    static const std::regex spLine(R"(^SP 0x([0-9a-f]{2}))");
    static const std::regex dptrLine(R"(DPTR= 0x([0-9a-f]{4}))");
    static const std::regex pcLine(R"(^0x([0-9a-f]{4,6}) )");
    std::vector<Registers> blocks;
    for (std::size_t i = from; i < to; ++i) {
        // A block is the header line plus the five lines after it: R0–R7 values, ACC and B, PSW,
        // SP, DPTR. A block that would run past to is skipped, and fields whose line does not
        // match keep their zero defaults.
        if (output[i].find("R0 R1 R2 R3 R4 R5 R6 R7") == std::string::npos || i + 5 >= to)
            continue;
        Registers reg;
        std::istringstream values(output[i + 1]);
        for (auto& r : reg.r) {
            std::string v;
            values >> v;
            r = static_cast<std::uint8_t>(hexValue(v));
        }
        std::smatch m;
        if (std::regex_search(output[i + 2], m, accLine)) {
            reg.acc = static_cast<std::uint8_t>(hexValue(m[1]));
            reg.b = static_cast<std::uint8_t>(hexValue(m[2]));
        }
        if (std::regex_search(output[i + 3], m, pswLine))
            reg.psw = static_cast<std::uint8_t>(hexValue(m[1]));
        if (std::regex_search(output[i + 4], m, spLine))
            reg.sp = static_cast<std::uint8_t>(hexValue(m[1]));
        if (std::regex_search(output[i + 5], m, dptrLine))
            reg.dptr = static_cast<std::uint16_t>(hexValue(m[1]));
        // The PC comes from the first of the next four lines that starts with a 0x address; if
        // none does, it stays 0.
        for (std::size_t j = i + 6; j < to && j < i + 10; ++j) {
            if (std::regex_search(output[j], m, pcLine)) {
                reg.pc = static_cast<std::uint16_t>(hexValue(m[1]));
                break;
            }
        }
        if (blocks.empty() || !(blocks.back() == reg))
            blocks.push_back(reg);
        i += 5;
    }
    return blocks;
}

} // namespace

bool onPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry stands for the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kfp-i8051-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; on failure m_path stays empty and the destructor
    // removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr)
        m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

std::string describe(const Registers& reg)
{
    char text[160];
    // Each register set becomes one fixed-width line, so a failed comparison shows both sets side
    // by side in the assertion message.
    std::snprintf(text, sizeof text,
                  "PC=%04X A=%02X B=%02X PSW=%02X SP=%02X DPTR=%04X R=%02X %02X %02X %02X %02X "
                  "%02X %02X %02X",
                  reg.pc, reg.acc, reg.b, reg.psw, reg.sp, reg.dptr, reg.r[0], reg.r[1], reg.r[2],
                  reg.r[3], reg.r[4], reg.r[5], reg.r[6], reg.r[7]);
    return text;
}

std::string readFile(const std::string& path)
{
    // Binary mode reads bytes unchanged; the serial capture is read through this function.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Returns the stream state after writing, so a file that could not be opened or written gives
    // false.
    return static_cast<bool>(out);
}

bool parseIntelHex(const std::string& text, std::vector<std::uint8_t>& image, std::string& error)
{
    for (const std::string& line : lines(text)) {
        if (line.empty())
            continue;
        // The shortest record is 11 characters, as in :00000001FF, and the hex digits must come in
        // pairs.
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0) {
            error = "bad record: " + line;
            return false;
        }
        std::vector<unsigned> bytes;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            bytes.push_back(hexValue(line.substr(i, 2)));
        unsigned sum = 0;
        for (unsigned b : bytes)
            sum += b;
        // The count byte must match the record length (count + 2 address bytes + type + checksum =
        // count + 5), and all bytes must sum to 0 modulo 256; for :00000001FF that sum is 0x01 +
        // 0xFF = 0x100.
        if (bytes.size() != bytes[0] + 5u || (sum & 0xFF) != 0) {
            error = "bad record: " + line;
            return false;
        }
        // Type 1 ends the data; other non-data types are skipped, so only 16-bit addresses are
        // used.
        if (bytes[3] == 1)
            break;
        if (bytes[3] != 0)
            continue;
        const unsigned address = bytes[1] << 8 | bytes[2];
        // The image only grows, zero-filled; bytes already in it are kept.
        if (image.size() < address + bytes[0])
            image.resize(address + bytes[0], 0);
        for (unsigned i = 0; i < bytes[0]; ++i)
            image[address + i] = static_cast<std::uint8_t>(bytes[4 + i]);
    }
    return true;
}

std::string toIntelHex(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char record[64];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        // The checksum covers the count, both address bytes, type 0 and the data, and is written
        // as the two's complement of their low byte.
        unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
        std::snprintf(record, sizeof record, ":%02X%04X00", static_cast<unsigned>(n),
                      static_cast<unsigned>(at));
        out += record;
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(record, sizeof record, "%02X", bytes[at + i]);
            out += record;
            sum += bytes[at + i];
        }
        std::snprintf(record, sizeof record, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += record;
    }
    return out + ":00000001FF\n";
}

S51Result runS51(const TempDir& dir, const S51Request& request)
{
    S51Result result;
    char breakCommand[32];
    std::snprintf(breakCommand, sizeof breakCommand, "break 0x%04x", request.breakAt);
    const std::string stepCommand = "step " + std::to_string(request.maxSteps);
    // The script zeroes internal RAM and xram before loading and sets the breakpoint. It adds jaj
    // 1 only when tracing, then steps, prints the registers and dumps the three memories.
    std::string script = "fill iram_chip 0 0xff 0\n"
                         "fill xram 0 0xffff 0\n"
                         "file \"" + request.hexFile + "\"\n" +
                         breakCommand + "\n" + (request.trace ? "jaj 1\n" : "") + stepCommand +
                         "\njaj 0\n"
                         "info registers\n"
                         "dump /i iram_chip 0 0xff\n"
                         "dump /i sfr 0x80 0xff\n"
                         "dump /i xram 0 0xffff\n"
                         "quit\n";
    const std::string scriptFile = dir.file("s51.cmd");
    const std::string outputFile = dir.file("s51.out");
    const std::string serialFile = dir.file("serial.out");
    writeFile(scriptFile, script);
    std::string command = "s51 -b -t 8052";
    if (request.serial)
        command += " -S out=" + quoted(serialFile);
    // Input comes from /dev/null, and stdout and stderr go to one file, which is parsed below.
    command += " -C " + quoted(scriptFile) + " < /dev/null > " + quoted(outputFile) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        result.error = "could not run s51";
        return result;
    }
    const std::vector<std::string> output = lines(readFile(outputFile));
    // 0 doubles as not found; the first step echo and the last info registers line bound the
    // trace.
    std::size_t stepAt = 0, infoAt = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] == stepCommand && stepAt == 0)
            stepAt = i;
        if (output[i] == "info registers")
            infoAt = i;
    }
    if (stepAt == 0 || infoAt == 0) {
        result.error = "s51 output not understood";
        return result;
    }
    const std::vector<Registers> finalBlock = readBlocks(output, infoAt, output.size());
    if (finalBlock.empty()) {
        result.error = "no register block after 'info registers'";
        return result;
    }
    result.final = finalBlock.front();
    if (request.trace)
        result.trace = readBlocks(output, stepAt, infoAt);
    // The vector must have its full size before readDump writes through data().
    result.xram.resize(0x10000);
    // Short-circuiting leaves the first failing dump's message in result.error.
    if (!readDump(output, "dump /i iram_chip 0 0xff", 0, result.iram.data(), 256, result.error) ||
        !readDump(output, "dump /i sfr 0x80 0xff", 0x80, result.sfr.data(), 128, result.error) ||
        !readDump(output, "dump /i xram 0 0xffff", 0, result.xram.data(), 0x10000, result.error))
        return result;
    if (request.serial) {
        const std::string bytes = readFile(serialFile);
        result.serial.assign(bytes.begin(), bytes.end());
    }
    return result;
}

SdccProgram buildWithSdcc(const TempDir& dir, const std::string& source)
{
    SdccProgram program;
    const std::string stem = std::filesystem::path(source).stem().string();
    const std::string log = dir.file(stem + ".log");
    // The cd makes sdcc write its .ihx and .map into the temporary directory. && stops at the
    // first failing tool, and the log collects sdcc's output and packihx's errors.
    const std::string compile = "cd " + quoted(dir.path()) + " && sdcc -mmcs51 " + quoted(source) +
                                " > " + quoted(log) + " 2>&1 && packihx " + quoted(stem + ".ihx") +
                                " > " + quoted(stem + ".hex") + " 2>> " + quoted(log);
    if (std::system(compile.c_str()) != 0) {
        program.error = "sdcc failed: " + readFile(log);
        return program;
    }
    program.hexFile = dir.file(stem + ".hex");
    if (!parseIntelHex(readFile(program.hexFile), program.code, program.error))
        return program;
    // Matches the map line with C:, an eight-digit address and _halt; only the low 16 bits of that
    // address are kept.
    static const std::regex haltSymbol(R"(C:\s+([0-9A-Fa-f]{8})\s+_halt\s)");
    std::smatch m;
    const std::string map = readFile(dir.file(stem + ".map"));
    if (!std::regex_search(map, m, haltSymbol)) {
        program.error = "no _halt in the map file";
        return program;
    }
    program.haltAddress = static_cast<std::uint16_t>(hexValue(m[1]));
    return program;
}

} // namespace kfp::i8051::testing
