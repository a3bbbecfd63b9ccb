// The target work the command line and the adapter share: space names, memory references and
// decoding instructions out of program memory.
#include "tests/debug/fake_memory.h"
#include "tests/debug/test_program.h"
#include "tools/kfp-debug/target_commands.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace kfp::test {
namespace {

using debug::Space;

TEST(TargetCommands, SpacesAndMemoryReferences)
{
    struct Case {
        const char* text;
        std::optional<Space> space;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"X:0x1000", Space::Xdata, 0x1000}, {"d:0x30", Space::Data, 0x30},
        {"C:16", Space::Code, 16},          {"0x0123", Space::Code, 0x123},
        {"B:0x7F", Space::Bit, 0x7F},       {"Q:0x10", std::nullopt, 0},
        {"X:", std::nullopt, 0},            {"X:0x1g", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto ref = debug::parseMemoryReference(c.text);
        ASSERT_EQ(ref.has_value(), c.space.has_value());
        if (ref) {
            EXPECT_EQ(ref->space, *c.space);
            EXPECT_EQ(ref->address, c.address);
        }
    }
    for (const Space space : {Space::Code, Space::Data, Space::Idata, Space::Sfr, Space::Xdata,
                              Space::Bit}) {
        EXPECT_EQ(debug::spaceNamed(debug::spaceName(space)), space);
        EXPECT_EQ(debug::spaceNamed(std::string(1, static_cast<char>(std::toupper(
                      static_cast<unsigned char>(debug::spaceName(space)[0]))))),
                  space);
    }
    EXPECT_FALSE(debug::spaceNamed("xd"));
}

TEST(TargetCommands, InstructionsAreDecodedFromOneReadAndLineUpWithTheAnchor)
{
    debug::FakeMemory memory;
    // 0x10: mov dptr,#0x1234 (3 bytes); 0x13: inc a; 0x14: ljmp 0x0010; 0x17: nop ...
    const std::vector<std::uint8_t> program = {0x90, 0x12, 0x34, 0x04, 0x02, 0x00, 0x10, 0x00};
    std::copy(program.begin(), program.end(), memory.code.begin() + 0x10);
    std::vector<debugcore::Instruction> decoded;

    ASSERT_TRUE(debug::decodeInstructions(memory, 0x10, 0x20, 3, std::nullopt, decoded).ok);
    EXPECT_EQ(memory.reads, 1);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].address, 0x10);
    EXPECT_EQ(decoded[1].address, 0x13);
    EXPECT_EQ(decoded[2].address, 0x14);
    EXPECT_EQ(decoded[2].length, 3);

    // From 0x11 the bytes 0x12 0x34 0x04 read as an lcall running across 0x13; with 0x13 as
    // the anchor that instruction is left out and decoding goes on at the anchor.
    ASSERT_TRUE(debug::decodeInstructions(memory, 0x11, 0x18, 16, std::nullopt, decoded).ok);
    ASSERT_GE(decoded.size(), 2u);
    EXPECT_EQ(decoded[1].address, 0x14);
    ASSERT_TRUE(debug::decodeInstructions(memory, 0x11, 0x18, 16, 0x13u, decoded).ok);
    ASSERT_GE(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].address, 0x13);
    EXPECT_EQ(decoded[1].address, 0x14);

    // The last bytes of program memory: nothing is read beyond 0xFFFF.
    memory.code[0xFFFF] = 0x02; // ljmp with its operands missing
    ASSERT_TRUE(debug::decodeInstructions(memory, 0xFFFE, 0x20000, 8, std::nullopt, decoded).ok);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[1].address, 0xFFFF);

    // A failed read decodes nothing.
    memory.failing = true;
    EXPECT_FALSE(debug::decodeInstructions(memory, 0x10, 0x20, 3, std::nullopt, decoded).ok);
    EXPECT_TRUE(decoded.empty());
}

TEST(TargetCommands, ALineWithoutCodeTakesTheNextLineWithSome)
{
    const TestSourceMap sources;
    struct Case {
        const char* file;
        int line;
        int found; // 0: none
        std::vector<std::uint32_t> addresses;
    };
    const Case cases[] = {
        {"prog.c", 12, 12, {0x0006}},
        {"prog.c", 14, 20, {0x0020}}, // 14..19 hold no code
        {"prog.c", 24, 0, {}},
        {"other.c", 12, 0, {}},
        {"prog.c", -3, 10, {0x0000}},
        {"prog.c", INT_MAX - 2, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto code = debug::codeAtOrAfter(sources, c.file, c.line);
        ASSERT_EQ(code.has_value(), c.found != 0);
        if (code) {
            EXPECT_EQ(code->line, c.found);
            EXPECT_EQ(code->addresses, c.addresses);
        }
    }
}

} // namespace
} // namespace kfp::test
