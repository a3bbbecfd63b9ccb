// The virtual programmer's state file: its chip and its stand-alone store survive a restart of
// the program, so a programmed virtual chip reads back the same the next day.
#pragma once

#include "sim/chip.h"

#include <array>
#include <optional>
#include <string>

namespace kfp::sim {

// Writes the state atomically (beside the file, then renamed over it), creating the folder.
bool saveProgrammerState(const std::string& path, const Chip& chip, const Chip& store,
                         const std::array<std::uint8_t, 4>& firmware);

// Loads a saved state into `chip` and `store` and returns the saved firmware version. Nothing when
// there is no file (problem stays empty) or when the file cannot be used: then `problem` says why,
// the chips are untouched, and the file is moved aside (to PATH.bad, or PATH.<MODEL> when it
// holds another chip model) so that nothing saved is overwritten.
std::optional<std::array<std::uint8_t, 4>> loadProgrammerState(const std::string& path, Chip& chip,
                                                               Chip& store, std::string& problem);

} // namespace kfp::sim
