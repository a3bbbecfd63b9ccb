// The start and end of a debug connection and the flash download steps.
#pragma once

#include <cstdint>

namespace ztq::connection {

// Counts the programmers and opens device 0; failures are shown in a warning box.
bool openLink();
// AG_Init 0x0100: 0 started, 1 failed.
std::uint32_t start();
// AG_Init 0x040C: sets the shutdown flag; the entry point's epilogue closes the link.
void end();
// Closes the link, frees the shadow and tells the IDE the connection has ended.
void finishShutdown();
// Whether the chip can be asked: true unless the link was lost during a go and the programmer
// still does not answer (neither on the old link nor, plugged in again, on a new one). Reaching
// it again puts back breakpoint markers the loss left in the chip.
bool reach();

std::uint32_t eraseStep();
std::uint32_t programStep();

} // namespace ztq::connection
