// Go, go-until, step and stop, and the fixed instruction history.
#pragma once

#include <cstdint>
#include <optional>

namespace ztq::run {

// AG_GoStep: 1 stop, 2 step count instructions, 3 go until target, 4 go.
std::uint32_t goStep(std::uint16_t op, std::uint32_t count, std::optional<std::uint32_t> target);

void resetHistory();
std::uint32_t history(std::uint32_t op, std::int32_t direction, std::uint32_t n);

} // namespace ztq::run
