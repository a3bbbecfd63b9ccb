/*
 * Turns evaluator values into one-line text. formatValue starts the recursive format at depth 0,
 * and format chooses by type kind: void and function values, structures and arrays (children
 * fetched through the evaluator and formatted recursively), and scalars, which go to scalarText.
 * scalarText hands pointers to pointerText; pointerText names functions and globals through the
 * evaluator's symbols and, for char pointers, reads the text from target memory through
 * pointedText. The hex, binary and charText helpers build the digit and character forms that the
 * rest share.
 */
#include "app/debug/value_format.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace kfp::debug {

namespace {

std::string hex(std::uint64_t value, int digits)
{
    char text[32];
    // %0*llx pads to `digits` hex digits but never cuts a wider value: hex(0x1234, 2) gives
    // "0x1234", and hex(5, 4) gives "0x0005".
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string binary(std::uint64_t value, std::size_t bits)
{
    std::string text = "0b";
    // Counts down from the top bit and keeps leading zeros, so the width shows the type: binary(5,
    // 4) gives "0b0101".
    for (std::size_t i = bits; i-- > 0;)
        text += (value >> i) & 1 ? '1' : '0';
    return text;
}

std::string charText(std::int64_t code)
{
    // Only the low byte is used, so a code of 0x141 prints as 'A'.
    const auto c = static_cast<unsigned char>(code);
    switch (c) {
    case '\0':
        return "'\\0'";
    case '\n':
        return "'\\n'";
    case '\r':
        return "'\\r'";
    case '\t':
        return "'\\t'";
    case '\'':
        return "'\\''";
    case '\\':
        return "'\\\\'";
    default:
        break;
    }
    if (c >= 0x20 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    // Any other byte outside printable ASCII is shown as a hex escape, e.g. 0x07 gives '\x07'.
    char text[8];
    std::snprintf(text, sizeof text, "'\\x%02x'", c);
    return text;
}

// The text a char pointer points at, as gdb shows it beside the address: up to kMaxText
// characters until a NUL; nothing when the memory cannot be read or holds other bytes than text.
constexpr std::size_t kMaxText = 64;

std::optional<std::string> pointedText(Evaluator& evaluator, const ByteLocation& at)
{
    // Code and Xdata pointers cover 64 KiB and the others 256 bytes. Reading is stopped at the end
    // of the space, so it never runs past 0xFFFF or 0xFF. Sfr and Bit targets never show text.
    const std::uint32_t end = at.space == Space::Code || at.space == Space::Xdata ? 0x10000 : 0x100;
    if (at.address >= end || at.space == Space::Sfr || at.space == Space::Bit)
        return std::nullopt;
    // One byte more than kMaxText is read. A 64-character string whose NUL sits in byte 64 then
    // ends cleanly, because the NUL test runs before the kMaxText test; a longer string gets
    // "...".
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(kMaxText + 1, end - at.address));
    if (!evaluator.memory().read(at.space, at.address, bytes).ok)
        return std::nullopt;
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = bytes[i];
        if (c == 0)
            return text + "\"";
        if (i == kMaxText)
            return text + "\"...";
        if (c == '\n' || c == '\t' || c == '\r') {
            text += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            continue;
        }
        // A single control or non-ASCII byte means the memory is not text. The whole string is
        // dropped rather than shown in part.
        if (c < 0x20 || c >= 0x7F)
            return std::nullopt;
        if (c == '"' || c == '\\')
            text += '\\';
        text += static_cast<char>(c);
    }
    // This happens near the end of a space. A data pointer at 0xF0, for example, reads only 16
    // bytes.
    return text + "\"..."; // the memory ended first
}

std::string pointerText(Evaluator& evaluator, const Value& value, bool withText)
{
    const auto at = pointerTarget(value);
    // The pointer's space could not be worked out, so its raw bits are shown, two digits per byte
    // of the type: a 3-byte pointer shows 6 digits.
    if (!at) {
        const auto raw = integerOf(value);
        return raw ? hex(static_cast<std::uint64_t>(*raw), static_cast<int>(value.type->size * 2)) +
                         " (unknown space)"
                   : "?";
    }
    // A pdata pointer, or a generic one whose third byte is 0x60, shows only the low address byte,
    // under "P:". No global name or text is looked up for it.
    const bool pdata = value.type->pointer == PointerKind::Pdata ||
                       (value.type->pointer == PointerKind::Generic && value.bytes.size() >= 3 &&
                        value.bytes[2] == 0x60);
    std::string text = pdata ? "P:" + hex(at->address & 0xFF, 2)
                             : spacePrefix(at->space) +
                                   hex(at->address, at->space == Space::Code || at->space == Space::Xdata ? 4 : 2);
    // Name what it points at when it is the start of a function or a global.
    if (at->space == Space::Code && value.type->target &&
        value.type->target->kind == CType::Kind::Function) {
        // A function name is added only when the address is that function's first byte; a pointer
        // into a body stays unnamed. The function case returns here, before the lookup of globals
        // and text.
        if (const auto f = evaluator.symbols().functionAt(at->address); f && f->start == at->address)
            text += " <" + f->name + ">";
        return text;
    }
    // The first global in globals() order that matches the address wins. Data and Idata count as
    // one space for this match.
    for (const CdbSymbol* symbol : evaluator.symbols().globals()) {
        if (symbol->address && *symbol->address == at->address && !pdata) {
            const bool sameSpace =
                (at->space == Space::Xdata && symbol->storage == Storage::Xdata) ||
                (at->space == Space::Code && symbol->storage == Storage::Code) ||
                ((at->space == Space::Data || at->space == Space::Idata) &&
                 (symbol->storage == Storage::Data || symbol->storage == Storage::Idata));
            if (sameSpace) {
                text += " <" + symbol->name + ">";
                break;
            }
        }
    }
    const CType* target = value.type->target.get();
    // withText is true only in Natural format, so Hex shows just the address and the name.
    if (withText && target && target->kind == CType::Kind::Integer && target->size == 1 && !pdata) {
        if (const auto string = pointedText(evaluator, *at))
            text += " " + *string;
    }
    return text;
}

std::string scalarText(Evaluator& evaluator, const Value& value, NumberFormat format)
{
    const CType& type = *value.type;
    if (type.kind == CType::Kind::Pointer) {
        // In other formats a pointer falls through to the integer path and shows its raw bits.
        if (format == NumberFormat::Natural || format == NumberFormat::Hex)
            return pointerText(evaluator, value, format == NumberFormat::Natural);
    }
    if (type.kind == CType::Kind::Float && format == NumberFormat::Natural) {
        const auto n = numberOf(value);
        char text[48];
        // %.9g prints enough significant digits to tell any two floats apart. A value that cannot
        // be read prints 0.
        std::snprintf(text, sizeof text, "%.9g", n ? *n : 0.0);
        return text;
    }
    std::optional<std::int64_t> n = integerOf(value);
    std::size_t bits = type.kind == CType::Kind::Bit ? type.bitWidth : type.size * 8;
    // Outside Natural format a float shows its bit pattern, built with bytes[3] as the top byte. A
    // 1.0f stored as 00 00 80 3F becomes 0x3f800000.
    if (type.kind == CType::Kind::Float) {
        std::uint32_t raw = 0;
        for (std::size_t i = std::min<std::size_t>(value.bytes.size(), 4); i-- > 0;)
            raw = (raw << 8) | value.bytes[i];
        n = raw;
        bits = 32;
    }
    if (!n)
        return "?";
    // The value is masked to the type's width so negative values show their two's-complement bits:
    // -1 in a one-byte char gives 0xff and 0b11111111.
    const std::uint64_t raw =
        bits >= 64 ? static_cast<std::uint64_t>(*n)
                   : static_cast<std::uint64_t>(*n) & ((std::uint64_t{1} << bits) - 1);
    switch (format) {
    case NumberFormat::Hex:
        // The digit count is rounded up: a 3-bit field gets one hex digit and a 16-bit int gets
        // four.
        return hex(raw, static_cast<int>((bits + 3) / 4));
    case NumberFormat::Binary:
        return binary(raw, bits);
    case NumberFormat::Octal: {
        char text[32];
        // Octal has a leading 0 as in C. Zero prints as a plain "0".
        std::snprintf(text, sizeof text, raw ? "0%llo" : "0", static_cast<unsigned long long>(raw));
        return text;
    }
    case NumberFormat::Char:
        return std::to_string(*n) + " " + charText(*n);
    case NumberFormat::Decimal:
        // Pointers print the masked unsigned value; integers print the signed value integerOf
        // returned.
        if (type.kind == CType::Kind::Pointer)
            return std::to_string(raw);
        return std::to_string(*n);
    case NumberFormat::Natural:
        // One-byte integers in Natural format also show their character, e.g. 65 'A'.
        if (type.kind == CType::Kind::Integer && type.size == 1)
            return std::to_string(*n) + " " + charText(*n);
        return std::to_string(*n);
    }
    return std::to_string(*n);
}

bool isCharArray(const CType& type)
{
    return type.kind == CType::Kind::Array && type.target &&
           type.target->kind == CType::Kind::Integer && type.target->size == 1;
}

// A char array that holds text: printable characters, then only NULs.
std::optional<std::string> stringText(const Value& value)
{
    std::string text;
    std::size_t i = 0;
    for (; i < value.bytes.size() && value.bytes[i] != 0; ++i) {
        const auto c = value.bytes[i];
        if (c < 0x20 || c >= 0x7F)
            return std::nullopt;
        if (c == '"' || c == '\\')
            text += '\\';
        text += static_cast<char>(c);
    }
    // An empty text, or an array with no NUL in it, is not accepted as a string. That value is
    // then listed element by element.
    if (i == 0 || i == value.bytes.size())
        return std::nullopt;
    // Everything after the first NUL must also be NUL. Leftover bytes after the terminator make
    // the array print as elements.
    for (; i < value.bytes.size(); ++i) {
        if (value.bytes[i] != 0)
            return std::nullopt;
    }
    return "\"" + text + "\"";
}

std::string format(Evaluator& evaluator, const Value& value, NumberFormat numberFormat,
                   std::size_t maxElements, int depth)
{
    if (!value.type)
        return "void";
    if (value.optimizedOut)
        return "<optimized out>";
    const CType& type = *value.type;
    switch (type.kind) {
    case CType::Kind::Void:
        if (value.bytes.empty())
            return "void";
        [[fallthrough]];
    case CType::Kind::Function:
        // A function value with a location prints as its code address and name. A Void value with
        // bytes, or a function value with no location, falls through to a dump of its bytes.
        if (type.kind == CType::Kind::Function && !value.location.empty()) {
            const auto address = value.location.front().address;
            const auto f = evaluator.symbols().functionAt(address);
            return "{" + typeName(type) + "} " + spacePrefix(Space::Code) + hex(address, 4) +
                   (f ? " <" + f->name + ">" : "");
        }
        {
            std::string text = "{";
            for (std::size_t i = 0; i < value.bytes.size(); ++i)
                text += (i ? " " : "") + hex(value.bytes[i], 2);
            return text + "}";
        }
    case CType::Kind::Struct:
    case CType::Kind::Array: {
        // Nesting is cut off below nine levels, and deeper parts print as "{...}".
        if (depth > 8)
            return "{...}";
        if (isCharArray(type) && numberFormat == NumberFormat::Natural) {
            if (const auto text = stringText(value))
                return *text;
        }
        const std::size_t total = evaluator.childCount(value);
        // Only arrays are cut at maxElements; a structure always lists every member.
        const std::size_t shown = type.kind == CType::Kind::Array ? std::min(total, maxElements) : total;
        std::string text = "{";
        std::size_t index = 0;
        for (const auto& child : evaluator.children(value, 0, shown)) {
            if (index++)
                text += ", ";
            if (type.kind == CType::Kind::Struct)
                text += child.name + " = ";
            // A child that failed to evaluate prints its error in angle brackets, and the other
            // children still print.
            text += child.value.ok ? format(evaluator, child.value.value, numberFormat, maxElements, depth + 1)
                                   : "<" + child.value.error + ">";
        }
        if (shown < total)
            text += ", ...";
        return text + "}";
    }
    default:
        // A value with fewer bytes than its type's size was not fully read. Bit values are exempt,
        // since their width comes from bitWidth.
        if (value.bytes.size() < type.size && type.kind != CType::Kind::Bit)
            return "<not read>";
        return scalarText(evaluator, value, numberFormat);
    }
}

} // namespace

NumberFormat formatFromLetter(char letter)
{
    // 'u' maps to the same Decimal format as 'd'.
    switch (letter) {
    case 'x':
        return NumberFormat::Hex;
    case 'd':
    case 'u':
        return NumberFormat::Decimal;
    case 't':
        return NumberFormat::Binary;
    case 'c':
        return NumberFormat::Char;
    case 'o':
        return NumberFormat::Octal;
    default:
        return NumberFormat::Natural;
    }
}

std::string spacePrefix(Space space)
{
    switch (space) {
    case Space::Code:
        return "C:";
    case Space::Data:
        return "D:";
    case Space::Idata:
        return "I:";
    case Space::Sfr:
        return "S:";
    case Space::Xdata:
        return "X:";
    case Space::Bit:
        return "B:";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

std::string formatValue(Evaluator& evaluator, const Value& value, NumberFormat format,
                        std::size_t maxElements)
{
    return kfp::debug::format(evaluator, value, format, maxElements, 0);
}

} // namespace kfp::debug
