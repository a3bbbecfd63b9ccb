// Values as text for `print`, the variables views and hovers: numbers in the chosen base,
// characters with their glyph, pointers with their memory space ("X:0x1000") and, for char
// pointers, the text they point at; structures and arrays with their parts.
#pragma once

#include "app/debug/expression.h"

#include <string>

namespace kfp::debug {

enum class NumberFormat {
    Natural, // decimal; characters also as 'c'; pointers in hex
    Hex,
    Decimal,
    Binary,
    Char,
    Octal,
};

// Parses a gdb-style format letter (x, d, u, t, c, o); Natural for anything else.
NumberFormat formatFromLetter(char letter);

// The whole value on one line: `{channel = 1, value = 101, total = 402}`, `{1, 2, 3}`.
// Arrays longer than `maxElements` end with "...".
std::string formatValue(Evaluator& evaluator, const Value& value,
                        NumberFormat format = NumberFormat::Natural, std::size_t maxElements = 32);

// A memory-space prefix as 8051 tools write it: C: code, D: data, I: idata, X: xdata, S: SFR,
// B: bit.
std::string spacePrefix(Space space);

} // namespace kfp::debug
