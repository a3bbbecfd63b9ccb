/*
 * Parses printf-style conversions one at a time, either to list the argument kinds a format takes
 * or to format it with FormatArg values. checkFormat and formatMessage share parseConversion, so
 * they accept the same conversions. printConversion rebuilds a format with one conversion from the
 * parsed options and passes it to snprintf with a value of the matching C type. formatMessage
 * calls it only after the argument's kind has matched.
 */
#include "message_format.h"

#include <climits>
#include <cstdio>
#include <optional>

namespace kfp::shell {

namespace {

// Caps width and precision at 999, which bounds the output of one conversion.
constexpr std::size_t kMaxNumberDigits = 3;

struct Conversion {
    std::size_t length = 0; // from '%' through the conversion character
    std::string options;    // flags, width and precision, between "%" and the conversion
    char conversion = 0;
    ArgKind kind = ArgKind::Integer;
};

struct ParseOutcome {
    std::optional<Conversion> conversion; // nothing for "%%"
    std::string problem;                  // set when refused
};

bool isIntegerConversion(char c)
{
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c';
}

// Parses the conversion that starts at format[start] == '%'.
ParseOutcome parseConversion(std::string_view format, std::size_t start)
{
    ParseOutcome outcome;
    std::size_t i = start + 1;
    // "%%" gives no conversion and no problem; callers then skip both characters.
    if (i < format.size() && format[i] == '%') {
        outcome.conversion.reset();
        return outcome;
    }
    Conversion conversion;
    std::string flags;
    while (i < format.size() &&
           std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
        flags += format[i++];
    }
    std::size_t digits = 0;
    std::string width;
    // Only width digits are counted here; the precision is measured by its string's size below.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        width += format[i++];
        ++digits;
    }
    bool hasPrecision = false;
    std::string precision;
    if (i < format.size() && format[i] == '.') {
        hasPrecision = true;
        ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            precision += format[i++];
        }
    }
    if (digits > kMaxNumberDigits || precision.size() > kMaxNumberDigits) {
        outcome.problem = "width or precision too large";
        return outcome;
    }
    if (i >= format.size()) {
        outcome.problem = "unfinished conversion at the end";
        return outcome;
    }
    const char c = format[i];
    // After digits this catches "%1$s"; after flags, "%*d".
    if (c == '$' || c == '*') {
        outcome.problem = "positional arguments and '*' are not supported";
        return outcome;
    }
    // Length modifiers end up here too: "%ld" stops at 'l' and is refused.
    if (!isIntegerConversion(c) && c != 's') {
        outcome.problem = std::string("conversion %") + c + " is not supported";
        return outcome;
    }
    const bool numeric = isIntegerConversion(c) && c != 'c';
    const bool signedConversion = c == 'd' || c == 'i';
    const bool alternate = c == 'o' || c == 'x' || c == 'X';
    // '#' goes only with o, x and X; '0' only with the numeric integer conversions, so not with %c
    // or %s; '+' and space only with d and i; '-' with all. So "%05s" and "%+u" are refused.
    for (const char flag : flags) {
        if ((flag == '#' && !alternate) || (flag == '0' && !numeric) ||
            ((flag == '+' || flag == ' ') && !signedConversion)) {
            outcome.problem = std::string("flag '") + flag + "' does not go with %" + c;
            return outcome;
        }
    }
    if (hasPrecision && c == 'c') {
        outcome.problem = "%c takes no precision";
        return outcome;
    }
    // Counts from '%' through the conversion character: "%-3d" at start 0 gives 4.
    conversion.length = i + 1 - start;
    conversion.options = flags + width + (hasPrecision ? "." + precision : std::string());
    conversion.conversion = c;
    conversion.kind = c == 's' ? ArgKind::Text : ArgKind::Integer;
    outcome.conversion = conversion;
    return outcome;
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
// The format holds exactly one conversion that parseConversion accepted, and `value` is of the
// type that conversion takes.
template <typename T> std::string printOne(const std::string& format, T value)
{
    const int size = std::snprintf(nullptr, 0, format.c_str(), value);
    // A negative result means an output error and zero means empty output; both give an empty
    // string.
    if (size <= 0) {
        return {};
    }
    // One byte more for the terminator snprintf writes, which the resize then cuts off.
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), value);
    out.resize(static_cast<std::size_t>(size));
    return out;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

std::string printConversion(const Conversion& conversion, const FormatArg& arg)
{
    const std::string prefix = "%" + conversion.options;
    if (conversion.conversion == 's') {
        // Copied into a std::string because a string_view need not be null-terminated.
        return printOne(prefix + "s", std::string(arg.text()).c_str());
    }
    const long long value = arg.integer();
    if (conversion.conversion == 'c') {
        // Only the low byte is kept: 321 prints as the character of code 65.
        return printOne(prefix + "c", static_cast<int>(static_cast<unsigned char>(value)));
    }
    if (conversion.conversion == 'd' || conversion.conversion == 'i') {
        return printOne(prefix + "ll" + conversion.conversion, value);
    }
    // Unsigned conversions print an int-sized value as printf would print an int.
    if (value >= INT_MIN && value <= static_cast<long long>(UINT_MAX)) {
        return printOne(prefix + conversion.conversion,
                        static_cast<unsigned int>(static_cast<unsigned long long>(value)));
    }
    return printOne(prefix + "ll" + conversion.conversion, static_cast<unsigned long long>(value));
}

} // namespace

FormatCheck checkFormat(std::string_view format)
{
    FormatCheck check;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        const ParseOutcome outcome = parseConversion(format, i);
        // On a refusal ok stays false, and kinds holds only the conversions before the refused
        // one.
        if (!outcome.problem.empty()) {
            check.problem = outcome.problem;
            return check;
        }
        if (!outcome.conversion) {
            ++i; // "%%"
            continue;
        }
        check.kinds += static_cast<char>(outcome.conversion->kind);
        i += outcome.conversion->length - 1;
    }
    check.ok = true;
    return check;
}

bool formatFits(std::string_view format, std::string_view expectedKinds)
{
    const FormatCheck check = checkFormat(format);
    // A leading-part match: with expected "is", both "%d" and "" fit, but "%s" and "%d%s%d" do
    // not.
    return check.ok && std::string_view(expectedKinds).starts_with(check.kinds);
}

std::string formatMessage(std::string_view format, std::span<const FormatArg> args)
{
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        const ParseOutcome outcome = parseConversion(format, i);
        if (!outcome.problem.empty()) {
            // A refused conversion writes only its '%' and the rest is copied as plain text, so
            // "%n" comes out as "%n".
            out += '%';
            ++i;
            continue;
        }
        if (!outcome.conversion) {
            out += '%';
            i += 2;
            continue;
        }
        const Conversion& conversion = *outcome.conversion;
        // The argument is used up even on a mismatch, so later conversions keep their positions:
        // "%s %d" with {5, 7} gives "%s 7".
        const std::size_t argIndex = next++;
        if (argIndex < args.size() && args[argIndex].kind() == conversion.kind) {
            out += printConversion(conversion, args[argIndex]);
        } else {
            out.append(format.substr(i, conversion.length));
        }
        i += conversion.length;
    }
    return out;
}

} // namespace kfp::shell
