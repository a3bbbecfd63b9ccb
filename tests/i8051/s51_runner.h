// Drives ucsim's s51 (an independent 8051 simulator) and SDCC for the differential tests: writes a
// command script, runs s51 in batch mode and reads registers and memories back from its output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kfp::i8051::testing {

bool onPath(const std::string& tool);

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The register block s51 prints after an instruction.
struct Registers {
    std::array<std::uint8_t, 8> r{};
    std::uint8_t acc = 0;
    std::uint8_t b = 0;
    std::uint8_t psw = 0;
    std::uint8_t sp = 0;
    std::uint16_t dptr = 0;
    std::uint16_t pc = 0;
    bool operator==(const Registers&) const = default;
};
std::string describe(const Registers& registers);

struct S51Result {
    std::string error; // empty when s51 ran and its output was understood
    std::vector<Registers> trace; // after every instruction when tracing
    Registers final;
    std::array<std::uint8_t, 256> iram{};
    std::array<std::uint8_t, 128> sfr{};
    std::vector<std::uint8_t> xram;
    std::vector<std::uint8_t> serial;
};

struct S51Request {
    std::string hexFile;       // 16-byte Intel HEX records
    std::uint16_t breakAt = 0; // s51 stops before executing this address
    unsigned maxSteps = 0;
    bool trace = false;    // print the registers after every instruction (slow)
    bool serial = false;   // capture the serial output
};

S51Result runS51(const TempDir& dir, const S51Request& request);

// Image of program memory from Intel HEX text; false on a malformed record.
bool parseIntelHex(const std::string& text, std::vector<std::uint8_t>& image, std::string& error);
std::string toIntelHex(const std::vector<std::uint8_t>& bytes);

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& text);

struct SdccProgram {
    std::string error;
    std::string hexFile; // packed to 16-byte records for s51
    std::vector<std::uint8_t> code;
    std::uint16_t haltAddress = 0; // address of the function `halt` (opcode 0xA5)
};
// Compiles one C source with SDCC into the directory.
SdccProgram buildWithSdcc(const TempDir& dir, const std::string& source);

} // namespace kfp::i8051::testing
