/*
 * Implements the helpers for memory-space names, number and memory-reference parsing, instruction
 * decoding and finding a line's code. One table drives both directions of space naming, so
 * spaceNamed and spaceName agree. parseMemoryReference builds on spaceNamed and parseNumber.
 * decodeInstructions reads code memory once and decodes from that buffer.
 */
#include "tools/kfp-debug/target_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <stdexcept>

namespace kfp::debug {
namespace {

struct SpaceNames {
    const char* name;
    char letter;
    Space space;
};
// The letters are distinct, so each name or letter matches at most one space.
constexpr SpaceNames kSpaces[] = {
    {"code", 'c', Space::Code}, {"data", 'd', Space::Data}, {"idata", 'i', Space::Idata},
    {"sfr", 's', Space::Sfr},   {"xdata", 'x', Space::Xdata}, {"bit", 'b', Space::Bit},
};

} // namespace

std::optional<Space> spaceNamed(const std::string& name)
{
    for (const SpaceNames& s : kSpaces) {
        if (name == s.name)
            return s.space;
        // A one-letter name matches in either case, so "X" and "x" both give xdata. A full name
        // must match exactly.
        if (name.size() == 1 && std::tolower(static_cast<unsigned char>(name[0])) == s.letter)
            return s.space;
    }
    return std::nullopt;
}

const char* spaceName(Space space)
{
    for (const SpaceNames& s : kSpaces)
        if (s.space == space)
            return s.name;
    // A space absent from the table is shown as "?".
    return "?";
}

std::uint32_t spaceEnd(Space space)
{
    switch (space) {
    case Space::Code:
    case Space::Xdata:
        return 0x10000;
    default:
        return 0x100;
    }
}

std::optional<std::uint32_t> parseNumber(const std::string& text)
{
    // Twelve characters are enough for every 32-bit form: "0xFFFFFFFF" has 10 and the octal
    // "037777777777" has 12.
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    try {
        std::size_t used = 0;
        // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. Trailing text
        // leaves used short of the length, and the number is refused.
        const unsigned long value = std::stoul(text, &used, 0);
        if (used != text.size() || value > 0xFFFFFFFFul)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<MemoryReference> parseMemoryReference(const std::string& text)
{
    MemoryReference ref;
    std::string number = text;
    // Only one character before the colon is taken as a space, so "x:0x100" gives xdata 0x100.
    // Without a prefix, the default code space stays.
    if (text.size() > 2 && text[1] == ':') {
        const auto space = spaceNamed(text.substr(0, 1));
        if (!space)
            return std::nullopt;
        ref.space = *space;
        number = text.substr(2);
    }
    const auto address = parseNumber(number);
    if (!address)
        return std::nullopt;
    ref.address = *address;
    return ref;
}

Status decodeInstructions(MemoryAccess& memory, std::uint32_t from, std::uint32_t to,
                          std::size_t maxCount, std::optional<std::uint32_t> anchor,
                          std::vector<debugcore::Instruction>& out)
{
    out.clear();
    to = std::min<std::uint32_t>(to, 0x10000);
    if (from >= to || maxCount == 0)
        return Status::success();
    // The last instruction starts below `to` and is at most three bytes long.
    const std::uint32_t readEnd = std::min<std::uint32_t>(to + 2, 0x10000);
    // For example, from 0x100 to 0x110 reads 0x100 to 0x111, which is 18 bytes, so an instruction
    // at 0x10F still has both of its operand bytes.
    std::vector<std::uint8_t> code(readEnd - from);
    if (Status s = memory.read(Space::Code, from, code); !s)
        return s;
    for (std::uint32_t at = from; at < to && out.size() < maxCount;) {
        const std::uint8_t opcode = code[at - from];
        // With anchor 0x105, a 3-byte opcode at 0x104 would cover 0x105. Decoding jumps to 0x105,
        // and 0x104 is not listed.
        if (anchor && at < *anchor && at + debugcore::instructionLength(opcode) > *anchor) {
            at = *anchor; // resynchronise on the anchor
            continue;
        }
        std::array<std::uint8_t, 3> bytes{};
        // Near the end of memory fewer than three bytes remain, and the rest of bytes stays zero.
        std::copy_n(code.begin() + (at - from), std::min<std::uint32_t>(3, readEnd - at),
                    bytes.begin());
        const auto ins = debugcore::disassemble(static_cast<std::uint16_t>(at), bytes);
        out.push_back(ins);
        at += ins.length;
    }
    return Status::success();
}

std::optional<LineCode> codeAtOrAfter(const SourceMap& sources, const std::string& file, int line)
{
    // Counted wide: a line number near the top of int must not overflow.
    for (long long at = line; at < static_cast<long long>(line) + 50 && at <= INT_MAX; ++at) {
        // Lines are tried from line to line + 49 in order, and the first one with any addresses is
        // taken.
        auto found = sources.addressesOf({file, static_cast<int>(at)});
        if (!found.empty())
            return LineCode{static_cast<int>(at), std::move(found)};
    }
    return std::nullopt;
}

} // namespace kfp::debug
