// printf-style message texts whose format comes from a file (the language tables). A format is
// checked against the kinds of the arguments its caller passes, and formatting never hands a
// conversion to the C library unless its argument is there and of the right kind: a user-edited
// text with "%s" where an integer comes, "%n", or too few arguments cannot crash or write memory.
#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::shell {

// Argument kinds, written as letters in argument lists: "is" = an integer, then a text.
enum class ArgKind : char {
    Integer = 'i', // %d %i %u %x %X %o %c
    Text = 's',    // %s
};

class FormatArg {
public:
    template <std::integral T>
    requires(!std::same_as<T, bool>) FormatArg(T value)
        : m_kind(ArgKind::Integer), m_integer(static_cast<long long>(value))
    {
    }
    FormatArg(std::string_view text) : m_kind(ArgKind::Text), m_text(text) {}
    FormatArg(const char* text) : m_kind(ArgKind::Text), m_text(text != nullptr ? text : "") {}
    FormatArg(const std::string& text) : m_kind(ArgKind::Text), m_text(text) {}

    ArgKind kind() const { return m_kind; }
    long long integer() const { return m_integer; }
    std::string_view text() const { return m_text; }

private:
    ArgKind m_kind;
    long long m_integer = 0;
    std::string_view m_text;
};

struct FormatCheck {
    bool ok = false;
    std::string kinds;   // the kinds the format's conversions take, in order, e.g. "iiii"
    std::string problem; // why the format is refused
};

// Parses the conversions of a format. Accepted: %% and conversions d i u x X o c s with the flags
// - + space # 0, a width and a precision as digits (at most three each); refused: anything else
// (%n, %p, floating point, '*', positional arguments, length modifiers, a lone '%' at the end).
FormatCheck checkFormat(std::string_view format);

// True when the format is accepted and its conversions take, in order, a leading part of
// `expectedKinds` (a text may leave out trailing arguments, never take others).
bool formatFits(std::string_view format, std::string_view expectedKinds);

// printf with the given arguments. A conversion whose argument is missing or of another kind is
// written out as it stands, and so is anything checkFormat refuses.
std::string formatMessage(std::string_view format, std::span<const FormatArg> args);

inline std::string formatMessage(std::string_view format, std::initializer_list<FormatArg> args)
{
    return formatMessage(format, std::span<const FormatArg>(args.begin(), args.size()));
}

} // namespace kfp::shell
