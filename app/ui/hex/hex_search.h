// What Go to address and Find read from the user and how they search the bytes of a view.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kfp::ui {

// An address typed in hexadecimal: blanks around it and a "0x" prefix are allowed, at most eight
// digits; nullopt for anything else (empty text included).
std::optional<std::int64_t> parseHexAddress(const QString& text);

// Bytes typed as hexadecimal pairs, such as "12 AB" or "12AB"; blanks, commas and "0x" prefixes
// separate them. nullopt when a group has an odd number of digits or a character is not a digit,
// or when no byte is given.
std::optional<std::vector<std::uint8_t>> parseHexBytes(const QString& text);

// The first index at or after `from` where `pattern` starts, continuing from byte 0 up to `from`
// when nothing follows; nullopt when the pattern is empty or occurs nowhere.
std::optional<int> findBytes(std::span<const std::uint8_t> data,
                             std::span<const std::uint8_t> pattern, int from);

} // namespace kfp::ui
